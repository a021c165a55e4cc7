/*
 * Creates and updates message polls over HTTP and keeps the per-guild onboarding answers for the
 * signed-in session. Poll replies are merged into the message records the chat and thread areas
 * hold, then the stored copy is refreshed and listeners are told. Onboarding replies go into a
 * hash that views read synchronously. Since requests suspend, coroutines note the session before
 * the call and compare it afterwards, so a late reply does not land in another session.
 * `_resetCommunityLive` empties this state, after which polls are offered and onboarding is asked
 * for afresh.
 */
#include "state/chat/community_live_state.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/repositories/community_live_api.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

CommunityLiveState::CommunityLiveState(PlimorState &hub) : _hub(hub) {}

// Suspended coroutines hold their own copy of the shared flag, so it outlives the object and tells
// them not to touch its members. That is why `*alive` comes first in their checks.
CommunityLiveState::~CommunityLiveState()
{
    *_alive = false;
}

// Wraps the records held for one message id, which may be more than one. `_applyPoll` depends on
// getting the held records here rather than detached ones.
QList<Message> CommunityLiveState::_communityMessages(const QString &channelId, const QString &messageId) const
{
    QList<Message> copies;
    _hub.threads()._communityMessages(channelId, messageId, [&](const JsonMap &record) {
        copies.append(Message(record));
        return true;
    });
    return copies;
}

// ---- polls

bool CommunityLiveState::pollsAvailable() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    if (_pollsOff || !open)
        return false;
    const QString type = open->type();
    if (type == u"text" || type == u"announcement" || type == u"group_dm")
        return true;
    // These channel types offer polls only while chat attention is available; types not named in
    // either test get none.
    if (type == u"dm" || type == u"voice" || type == u"stage")
        return _hub.chatAttention().chatAttentionAvailable();
    return false;
}

// Failures reach the caller as `ApiError`, while a success that arrives after the session changed
// ends quietly without touching the cache.
QCoro::Task<> CommunityLiveState::createPoll(JsonMap body)
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    // The editor closes on success, so a poll that was never posted must
    // not look like one that was.
    if (!open || !pollsAvailable())
        throw ApiError(u"polls_unavailable"_s, u"Polls are not offered here"_s);
    if (!_hub.guilds().can(Permissions::send))
        throw ApiError(u"forbidden"_s, u"Missing send permission"_s, 403);
    const std::shared_ptr<bool> alive = _alive;
    // Copied before the request: `open` refers to live navigation state, and the user may have
    // moved to another channel by the time the reply comes.
    const QString channelId = open->id();
    const qint64 access = _hub.session().messageAccessGeneration();
    std::optional<Message> created;
    std::optional<ApiError> failure;
    try {
        created = co_await CommunityLiveApi::createMessagePoll(_hub.services().rest(), channelId, body);
    } catch (const ApiError &error) {
        failure = error;
    }
    if (failure) {
        if (!failure->unsupported())
            throw *failure;
        // A service without polls: the feature goes for this session, and
        // the user learns that nothing was posted.
        if (*alive && !_hub.disposed() && _hub.session().messageAccessGeneration() == access) {
            // Makes `pollsAvailable` false for every channel until the reset. The generation check
            // keeps a late refusal from switching polls off for the next session.
            _pollsOff = true;
            _hub.notifyListeners();
        }
        throw ApiError(u"polls_unavailable"_s, failure->message, failure->status);
    }
    if (!*alive || _hub.disposed())
        co_return;
    // A reply without an id cannot be filed under a message, so it is left out of the cache.
    if (_hub.session().messageAccessGeneration() != access || created->id().isEmpty())
        co_return;
    _hub.chat()._upsert(*created);
    co_await _hub.chat()._cache(channelId);
    if (*alive && !_hub.disposed())
        _hub.notifyListeners();
}

// Sends the change, then overlays the reply on the poll the message carried. With {a: 1, b: 2}
// held and {b: 3} returned, {a: 1, b: 3} is applied. An error is always rethrown, even when the
// closed state could be recorded first.
QCoro::Task<> CommunityLiveState::changePoll(Message message, std::optional<QList<qint64>> options)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString channelId = message.channelId();
    const qint64 access = _hub.session().messageAccessGeneration();
    const auto current = [&] {
        return *alive && !_hub.disposed() && _hub.session().messageAccessGeneration() == access;
    };
    JsonMap result;
    std::optional<ApiError> failure;
    try {
        result = co_await CommunityLiveApi::updateMessagePoll(_hub.services().rest(), channelId, message.id(), options);
    } catch (const ApiError &error) {
        failure = error;
    }
    if (failure) {
        // The service says the poll has ended, so the held copies are marked closed at once.
        // Attention is reloaded in the background so that the caller gets its error without
        // waiting for it.
        if (current() && failure->code == u"poll_closed") {
            JsonMap closed;
            closed.insert(u"closed"_s, true);
            _applyPoll(channelId, message.id(), closed);
            runInBackground(_hub.chatAttention().loadChatAttention(channelId), u"chat attention"_s);
            _hub.notifyListeners();
        }
        throw *failure;
    }
    if (!*alive || _hub.disposed())
        co_return;
    if (!current() || result.isEmpty())
        co_return;
    const JsonMap own = message.record()[u"poll"].isMap() ? *message.record()[u"poll"].asMap() : JsonMap();
    // A copy, because inserting into `own` would alter the caller's message before `_applyPoll`
    // compares and announces the change.
    JsonMap merged = own.copy();
    for (const JsonEntry &entry : result)
        merged.insert(entry.key, entry.value);
    _applyPoll(channelId, message.id(), merged);
    co_await _hub.chatAttention().loadChatAttention(channelId);
    if (*alive && !_hub.disposed())
        _hub.notifyListeners();
}

// Merges the update key by key, so keys it does not name keep their values. Nothing is handed back
// after the loop: the change reaches the held messages only because `JsonMap` shares its contents
// between copies.
void CommunityLiveState::_applyPoll(const QString &channelId, const QString &messageId, const JsonMap &update)
{
    // Without this return an empty update would give a message that has no poll an empty one.
    if (update.isEmpty())
        return;
    bool appeared = false;
    bool found = false;
    for (const Message &copy : _communityMessages(channelId, messageId)) {
        found = true;
        const bool before = copy.poll().has_value();
        JsonMap record = copy.record();
        JsonMap poll = record[u"poll"].isMap() ? record[u"poll"].asMap()->copy() : JsonMap();
        for (const JsonEntry &entry : update)
            poll.insert(entry.key, entry.value);
        record.insert(u"poll"_s, poll);
        // The poll is read again after the insert, so this is true only for a message that had
        // none before. Only then is the channel's message list reported as changed.
        appeared = appeared || (!before && copy.poll().has_value());
    }
    if (appeared)
        _hub.chat()._messageChanged(channelId);
    // The stored newest messages follow the change; polls update with every
    // vote, so the copy is written once per interval rather than on each.
    if (found)
        _hub.chat()._scheduleCache(channelId);
}

// ---- onboarding

std::optional<std::optional<GuildOnboarding>> CommunityLiveState::onboarding(const QString &guildId) const
{
    // Two levels of answer: an empty outer value means nothing is known yet, an empty inner one
    // means the guild was asked about and has no onboarding to show.
    const auto found = _onboarding.constFind(guildId);
    if (found == _onboarding.constEnd())
        return std::nullopt;
    return *found;
}

// Without `refresh`, a held answer or a running request ends the call early. A refresh always
// asks, and the earlier answer stays readable until the new one replaces it.
QCoro::Task<> CommunityLiveState::loadOnboarding(QString guildId, bool refresh)
{
    if (!refresh && (_onboarding.contains(guildId) || _onboardingLoading.contains(guildId)))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    // The latest request wins. If a refresh takes token 2 while request 1 runs, reply 1 finds 2 in
    // the hash and is dropped, leaving the loading mark to request 2.
    const qint64 token = ++_onboardingRequests[guildId];
    _onboardingLoading.insert(guildId);
    std::optional<GuildOnboarding> result;
    try {
        result = co_await CommunityLiveApi::guildOnboarding(_hub.services().rest(), guildId);
    } catch (const ApiError &error) {
        // Unsupported and 403 count as a settled "none": `result` stays empty and is stored below,
        // so ordinary calls do not ask again.
        const bool none = error.unsupported() || error.status == 403;
        if (!none) {
            // No entry, so the next call asks again.
            if (*alive && _onboardingRequests.value(guildId) == token)
                _onboardingLoading.remove(guildId);
            co_return;
        }
    } catch (...) {
        if (*alive && _onboardingRequests.value(guildId) == token)
            _onboardingLoading.remove(guildId);
        co_return;
    }
    if (!*alive || _onboardingRequests.value(guildId) != token)
        co_return;
    _onboardingLoading.remove(guildId);
    // The token alone cannot tell sessions apart, since the reset clears the counters and they
    // start again at 1.
    if (_hub.disposed() || _hub.session().userId() != userId || _hub.session().sessionFamily() != family)
        co_return;
    _onboarding.insert(guildId, result);
    _hub.notifyListeners();
}

// An error from sending the answers goes to the caller and nothing is reloaded.
QCoro::Task<> CommunityLiveState::submitOnboarding(QString guildId, JsonMap answers)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    const auto current = [&] {
        return *alive && !_hub.disposed() && _hub.session().userId() == userId &&
               _hub.session().sessionFamily() == family;
    };
    co_await CommunityLiveApi::answerGuildOnboarding(_hub.services().rest(), guildId, answers);
    if (!current())
        co_return;
    // Refresh is needed here: the answer from before the submission is usually still held and
    // would end the load early.
    co_await loadOnboarding(guildId, true);
    if (!current())
        co_return;
    // Read only after the waits, so members are reloaded only if this guild is the one open now.
    const std::optional<Guild> &open = _hub.navigation().guild();
    if (open && open->id() == guildId)
        co_await _hub._reloadMembers(guildId);
}

// True on the first call for a guild, false afterwards until the reset, so the caller can prompt
// once.
bool CommunityLiveState::markPrompted(const QString &guildId)
{
    if (_prompted.contains(guildId))
        return false;
    _prompted.insert(guildId);
    return true;
}

void CommunityLiveState::_resetCommunityLive()
{
    _pollsOff = false;
    _onboarding.clear();
    _prompted.clear();
    // With the counters gone, a reply still on its way reads 0, which matches no token because
    // tokens start at 1.
    _onboardingRequests.clear();
    _onboardingLoading.clear();
    _hub.chatAttention().clearSignedOut();
}

} // namespace plimor
