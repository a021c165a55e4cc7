#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/guild_onboarding.h"
#include "core/models/message.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Message polls (create, vote, end) and the realtime poll merges, servers'
// onboarding questionnaires and their answers, and the one walk over every
// cached copy of a message that both merge into.
class CommunityLiveState {
public:
    explicit CommunityLiveState(PlimorState &hub);
    ~CommunityLiveState();

    // ---- polls
    bool pollsAvailable() const;
    bool pollsSwitchedOff() const { return _pollsOff; }
    // Fails with ApiError "polls_unavailable" where polls are not offered,
    // "forbidden" where the user may not send; a service without polls
    // switches them off for the session and fails the same way.
    QCoro::Task<> createPoll(JsonMap body);
    // Votes for the option indexes, or ends the poll without them; a poll
    // that closed meanwhile is marked closed here and the failure reaches
    // the caller.
    QCoro::Task<> changePoll(Message message, std::optional<QList<qint64>> options);
    void _applyPoll(const QString &channelId, const QString &messageId, const JsonMap &update);

    // ---- onboarding
    // None for a server that offers the user no questionnaire; absent while
    // it was never loaded.
    std::optional<std::optional<GuildOnboarding>> onboarding(const QString &guildId) const;
    bool onboardingLoading(const QString &guildId) const { return _onboardingLoading.contains(guildId); }
    // Loads once, or again with `refresh`; never fails.
    QCoro::Task<> loadOnboarding(QString guildId, bool refresh = false);
    // Answers: question id to the chosen option ids. Failures reach the
    // caller; afterwards the questionnaire and, for the open server, its
    // members are reloaded (answers can grant roles).
    QCoro::Task<> submitOnboarding(QString guildId, JsonMap answers);
    // The servers whose questions came up by themselves in this sign-in, so
    // that each does so once even when the user closed them unanswered.
    // True when `guildId` was not in the set before.
    bool markPrompted(const QString &guildId);
    bool prompted(const QString &guildId) const { return _prompted.contains(guildId); }

    // Every cached copy of one message: the channel's list, the context
    // window, the thread pane's, the attention record's next message and
    // announcements. A record held twice is listed twice.
    QList<Message> _communityMessages(const QString &channelId, const QString &messageId) const;

    // Polls switched back on, every questionnaire and prompted server
    // forgotten.
    void _resetCommunityLive();

private:
    PlimorState &_hub;
    bool _pollsOff = false;
    QHash<QString, std::optional<GuildOnboarding>> _onboarding;
    QHash<QString, qint64> _onboardingRequests;
    QSet<QString> _onboardingLoading;
    QSet<QString> _prompted;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
