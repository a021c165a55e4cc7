#pragma once

#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class PIcon;
class PlimorContext;

// The subtitle of a thread root in lists: "threadOneReply" for one reply,
// else "threadReplyCount" with {n}.
QString threadReplyLabel(const PlimorContext &context, const ThreadSummary &thread);

// The channel header's threads button: nothing while the open channel offers
// no threads; otherwise an icon that lists the channel's threads in the
// community panel and opens the one chosen, as long as the channel is still
// the open one.
class ChannelThreadsButton : public QWidget {
    Q_OBJECT

public:
    explicit ChannelThreadsButton(PlimorContext &context, QWidget *parent = nullptr);

    PIcon *icon() const { return _icon; }

    QSize sizeHint() const override;

private:
    void follow(bool available);
    static QCoro::Task<> open(QPointer<ChannelThreadsButton> self, PlimorContext *context);

    PlimorContext &_context;
    PIcon *_icon;
};

} // namespace plimor
