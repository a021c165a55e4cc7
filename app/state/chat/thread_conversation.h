#pragma once

#include "core/models/message.h"

#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// The open thread pane: the root message and the replies loaded so far,
// oldest first and unique by id, with the paging flags of both ends.
class ThreadConversation {
public:
    explicit ThreadConversation(Message root, std::optional<QString> focusedReplyId = std::nullopt,
                                bool fromContext = false);

    Message root;
    // The reply to scroll to, when the pane was opened at a reply.
    std::optional<QString> focusedReplyId;
    // Opened from a jump to a message rather than from the thread button.
    bool fromContext = false;
    bool loading = false;
    bool hasOlder = true;
    // The pane does not reach the newest replies.
    bool hasNewer = false;
    std::optional<QString> error;

    const QList<Message> &replies() const { return _replies; }
    // Raised by every change of the replies, and by reactions on the root
    // or a reply; the pane rebuilds when it moves.
    qint64 revision() const { return _revision; }
    void bumpRevision() { ++_revision; }

    QString rootId() const { return root.id(); }
    QString channelId() const { return root.channelId(); }

    void upsert(const Message &message);
    bool removeReply(const QString &id);
    // Clears the pane after the thread became unreadable or vanished.
    void clearReplies();
    // A new reply is merged only while the pane shows the newest replies,
    // since it would otherwise open a gap; edits of loaded replies always.
    bool acceptsLive(const Message &message) const;
    bool holds(const QString &id) const;

private:
    QList<Message> _replies;
    qint64 _revision = 0;
};

} // namespace plimor
