#pragma once

// The demo's friend answers each direct message the user sends him with a
// reply a few seconds later, so that a person sees a reply notification.

#include "core/async/clock.h"
#include "support/fake_service/fake_records.h"

#include <QObject>
#include <QSet>

#include <vector>

namespace plimor::test {

class FakeService;

class DemoReplies : public QObject {
public:
    DemoReplies(FakeService &service, FakeSeededAccount account, Milliseconds delay = Milliseconds(4000));

private:
    void look();
    void answer(const JsonMap &message);

    FakeService &_service;
    FakeSeededAccount _account;
    Milliseconds _delay;
    QSet<QString> _seen;
    std::vector<TimerHandle> _pending;
};

} // namespace plimor::test
