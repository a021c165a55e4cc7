#pragma once

#include "core/models/message.h"
#include "ui/kit/controls/p_control.h"

#include <QDateTime>

namespace plimor {

class PlimorContext;

// The chip and forum-row text: the replies, and how long ago the last one
// came when the service says so.
QString threadLabel(const PlimorContext &context, const ThreadSummary &summary);
QString threadLabel(const PlimorContext &context, const ThreadSummary &summary, const QDateTime &now);

// The chip under a message with replies: the last repliers' avatars and
// `threadLabel`; pressing it opens the thread. Draws nothing and takes no
// room while threads are unavailable or the message has no replies.
class ThreadChip : public PControl {
    Q_OBJECT

public:
    ThreadChip(PlimorContext &context, Message message, QWidget *parent = nullptr);

    const Message &message() const { return _message; }
    // The label as last built; empty while the chip is hidden.
    QString label() const { return _label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild(bool available);

    Message _message;
    QWidget *_body;
    QString _label;
};

} // namespace plimor
