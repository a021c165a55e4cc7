#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/chat_attention.h"
#include "core/models/message.h"

#include <QHash>
#include <QString>

#include <memory>

namespace plimor {

class PlimorState;

// Per channel, what the service says asks for the user's attention: the
// pending announcements and the next item. Posting and reading
// announcements, and the composer's questions whether an announcement, a
// mention of everyone or a decision poll may be offered.
class ChatAttentionState {
public:
    explicit ChatAttentionState(PlimorState &hub);
    ~ChatAttentionState();

    // The last accepted record of a channel, if any.
    const ChatAttention *attention(const QString &channelId) const;
    // The same record, shared: every accepted reply is a new object, even
    // when its values equal the last one's, so that holders can tell a
    // reload from the record they already saw.
    std::shared_ptr<const ChatAttention> attentionRecord(const QString &channelId) const;

    // Never fails; a channel without the feature loses its record.
    QCoro::Task<> loadChatAttention(QString channelId);
    // Fails with ApiError "forbidden" before any request when the user may
    // not announce in the open channel.
    QCoro::Task<> createAnnouncement(JsonMap body);
    QCoro::Task<> readAnnouncement(Message message);
    // Merges an announcement update into every cached copy of the message;
    // a read count never goes down.
    void _applyAnnouncement(const QString &channelId, const QString &messageId, const JsonMap &update);

    bool chatAttentionAvailable() const;
    bool canAnnounce() const;
    bool canMentionEveryone() const;
    bool canDecide() const;

    // The channel's history went away.
    void forget(const QString &channelId);
    void clearSignedOut();

private:
    PlimorState &_hub;
    QHash<QString, std::shared_ptr<const ChatAttention>> _attention;
    QHash<QString, qint64> _loads;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
