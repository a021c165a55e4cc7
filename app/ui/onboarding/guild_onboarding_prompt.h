#pragma once

#include "core/async/clock.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// Shows its page unchanged, and brings the open server's onboarding
// questions up by themselves once a sign-in, the first time that server
// opens with questions still unanswered.
class GuildOnboardingPrompt : public QWidget {
    Q_OBJECT

public:
    GuildOnboardingPrompt(PlimorContext &context, QWidget *page, QWidget *parent = nullptr);

    QWidget *page() const { return _page; }

private:
    void build();
    void check(const QString &guildId);

    PlimorContext &_context;
    QWidget *_page;
    TimerHandle _check;
};

} // namespace plimor
