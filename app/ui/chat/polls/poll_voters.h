#pragma once

#include "core/json/json.h"
#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace plimor {

class AsyncContent;
class PlimorContext;

// Who voted for what in a public poll: the service's latest voters, each
// with the texts of the options they chose, in the poll's order.
class PollVotersList : public QWidget {
    Q_OBJECT

public:
    PollVotersList(PlimorContext &context, Message message, QWidget *parent = nullptr);

    AsyncContent *content() const { return _content; }
    // The options' texts of `chosen`, in the poll's order, joined by ", ".
    static QString chosenText(const MessagePoll &poll, const Json &chosen);

private:
    QWidget *build(const JsonList &voters) const;

    PlimorContext &_context;
    Message _message;
    AsyncContent *_content;
};

} // namespace plimor
