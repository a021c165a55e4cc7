/*
 * Turns one gateway event into changes on the hub's areas. `dispatch` first drops what was read
 * under rights the event may change, then passes type and payload to `apply`; an answer of false
 * leads on to `commonTail`, which re-checks access, updates the badge and schedules the
 * publication. READY replaces most of the state in `_ready`, while the other handlers edit records
 * that the areas already hold. Channel records are found through an id index that follows the
 * server and conversation revisions, and members of the open server through a second index. Slow
 * work runs in the background, and its coroutines read `_alive` again after waiting, before they
 * touch this object.
 */
#include "state/realtime/realtime_dispatcher.h"

#include "core/models/ids.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/threads_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The default level is warnings, so the "READY applied" line, written at info level, appears only
// once this category's info output is switched on.
Q_LOGGING_CATEGORY(startupLog, "plimor.startup", QtWarningMsg)

// Every event's name is compared with dozens of others: by length and then
// inline, where Qt's comparison calls into the library for each name of the
// same length.
template <std::size_t N>
bool named(const QString &type, const char16_t (&name)[N])
{
    // `N` counts the literal's closing zero: for u"READY" it is 6, so only types of length 5 go on
    // to the comparison. The length test has to come first, because `std::equal` reads N - 1 units
    // from the type and would run past the end of a shorter one.
    return type.size() == qsizetype(N - 1) && std::equal(name, name + N - 1, type.utf16());
}

// Events after which the user may be allowed to read more or less than before. `dispatch` acts on
// READY whatever is open, and on the others only when they name the open server or channel.
bool accessChangingEvent(const QString &type)
{
    return named(type, u"CHANNEL_UPDATE") || named(type, u"GUILD_UPDATE") || named(type, u"GUILD_MEMBER_UPDATE") ||
           named(type, u"ROLE_CREATE") || named(type, u"ROLE_UPDATE") || named(type, u"ROLE_DELETE") ||
           named(type, u"READY");
}

// These two replace or end the session itself, so `dispatch` does not ask which channel or server
// they target. READY is an access change as well; SESSION_REVOKED is not, so no message context is
// reopened after it.
bool sessionEvent(const QString &type)
{
    return named(type, u"READY") || named(type, u"SESSION_REVOKED");
}

// These take something away without granting anything. When they hit the open channel or server
// they move the access generation like an access change does, but they neither clear the attention
// records nor reopen the message context.
bool removalEvent(const QString &type)
{
    return named(type, u"MESSAGE_DELETE") || named(type, u"CHANNEL_DELETE") || named(type, u"GUILD_DELETE") ||
           named(type, u"GUILD_MEMBER_REMOVE") || named(type, u"CHANNEL_RECIPIENT_REMOVE");
}

// The "user" object's id of a member or relationship record.
QString userIdOf(const Json &record)
{
    const JsonMap *map = record.asMap();
    const JsonMap *user = map ? (*map)[u"user"].asMap() : nullptr;
    // A record without a user object gives an empty id. `indexMembers` relies on that to leave
    // such records out of the index.
    return user ? string((*user)[u"id"]) : QString();
}

// The records of a payload list as they are: the payload is this event's own
// copy, so its records can be kept without copying each one again. Elements
// that are not objects read as empty ones.
QList<JsonMap> records(const Json &value)
{
    QList<JsonMap> list;
    if (const JsonList *elements = value.asList()) {
        list.reserve(elements->size());
        for (const Json &element : *elements)
            list.append(element.isMap() ? *element.asMap() : JsonMap());
    }
    return list;
}

// `userIdOf(record) == userId` without building the id's text: the member
// list is walked on every member event.
bool hasUserId(const Json &record, const QString &userId)
{
    const JsonMap *map = record.asMap();
    const JsonMap *user = map ? (*map)[u"user"].asMap() : nullptr;
    // Gives the same answer as `userIdOf`: a record without a user has the empty id. In
    // `applyMember` this lets an event that names no user remove exactly the records that name
    // none either.
    if (!user)
        return userId.isEmpty();
    const Json &id = (*user)[u"id"];
    return id.isText() ? id.toText() == userId : string(id) == userId;
}

// The mentions a read state counts as waiting; a count the service left out
// is none.
std::int64_t mentionsWaiting(const ReadState &state)
{
    const Json &count = state.mentionCount;
    // A count of any other kind also reads as zero, so callers can add or subtract one without a
    // check of their own.
    return count.isNumber() ? truncatedToInteger(count.toNumber()) : 0;
}

// `string(first, string(second))`, reading the second only when the first
// is not there.
QString firstString(const Json &first, const Json &second)
{
    return first.isMissing() ? string(second) : string(first);
}

// The author's id read in place, where `author()` would copy the record.
QString authorIdOf(const Message &message)
{
    const JsonMap *author = message.record()[u"author"].asMap();
    return author ? string((*author)[u"id"]) : QString();
}

// Read in place: every arrival in a channel not being read asks.
bool mentions(const Message &message, const QString &userId)
{
    const JsonMap &record = message.record();
    if (const JsonList *listed = record[u"mentions"].asList()) {
        QString scratch;
        for (const Json &element : *listed)
            if (stringView(element, scratch) == userId)
                return true;
    }
    // Counts for every reader, so the user's id need not appear anywhere in the message.
    if (record[u"mention_everyone"].isTrue())
        return true;
    QString scratch;
    const QStringView content = stringView(record[u"content"], scratch);
    // Offset of the closing bracket from the start of "<@". With user id "42" it is 4: "<@42>" has
    // its bracket at index 4 and matches, while "<@421>" has a "1" there and does not. The loop's
    // bound `at + end < content.size()` keeps both the slice and the bracket lookup inside the
    // text.
    const qsizetype end = 2 + userId.size();
    for (qsizetype at = content.indexOf(u"<@"); at >= 0 && at + end < content.size();
         at = content.indexOf(u"<@", at + 1)) {
        if (content.sliced(at + 2, userId.size()) == userId && content.at(at + end) == u'>')
            return true;
    }
    return false;
}

} // namespace

RealtimeDispatcher::RealtimeDispatcher(PlimorState &hub) : _hub(hub) {}

// Coroutines and callbacks may still be waiting when this object goes. They hold their own pointer
// to the flag, read false from it and return without touching a member.
RealtimeDispatcher::~RealtimeDispatcher()
{
    *_alive = false;
}

// The order of the steps matters. What is open and what the event targets are read before `apply`
// can change the navigation, histories are discarded while the records naming their channels still
// exist, and the shared tail runs last. Nothing happens once the hub is disposed or while no one
// is signed in.
void RealtimeDispatcher::dispatch(const JsonMap &event, Payload payload)
{
    if (_hub.disposed() || !_hub.session().signedIn())
        return;
    const QString type = string(event[u"t"]);
    try {
        const JsonMap *sent = event[u"d"].asMap();
        // The areas keep nested records of this map, so it must not be one that someone else goes
        // on writing. With `Payload::kept` the frame's own map is taken as it is; other payloads,
        // and a `d` that is no object, go through `object`.
        const JsonMap data = payload == Payload::kept && sent ? *sent : object(event[u"d"]);
        const bool accessChanging = accessChangingEvent(type);
        const bool session = sessionEvent(type);
        const NavigationState &navigation = _hub.navigation();
        // Read once: every event compares with it, and reading a record's id
        // looks it up and copies it.
        const QString openChannelId = navigation.channel() ? navigation.channel()->id() : QString();
        QString targetId;
        std::optional<QString> openId;
        // Channel events are compared with the open channel and the rest with the open server.
        // MESSAGE_DELETE needs its own case because its `id` is the message's: for {id: 9,
        // channel_id: 7} the target is "7". A member event {guild_id: 3} targets server "3".
        if (type.startsWith(u"CHANNEL_") || named(type, u"MESSAGE_DELETE")) {
            targetId = named(type, u"MESSAGE_DELETE") ? string(data[u"channel_id"])
                                                      : firstString(data[u"id"], data[u"channel_id"]);
            if (navigation.channel())
                openId = openChannelId;
        } else {
            targetId = firstString(data[u"guild_id"], data[u"id"]);
            if (navigation.guild())
                openId = navigation.guild()->id();
        }
        // `openId` stays unset when nothing is open. With plain strings, an event carrying no id
        // would compare empty with empty and pass for one about the open channel.
        const bool targetsOpen = openId && *openId == targetId;
        ChatState &chat = _hub.chat();
        // Taken now, before the event is applied, and handed to `commonTail`, which uses it to
        // reopen the message context under the new rights if its channel can still be read.
        const std::optional<QString> reopenTarget =
            accessChanging && (session || targetsOpen) ? chat.messageContextTarget() : std::nullopt;

        // A role change in a server that is not open therefore disturbs nothing here, while READY
        // and SESSION_REVOKED pass whatever is on screen.
        if (session || (targetsOpen && (accessChanging || removalEvent(type)))) {
            _hub.session().bumpMessageAccessGeneration();
            chat.setLoadingMessageContext(false);
            // Announcements and polls read under the old rights (or the old
            // session) must not be offered any more.
            if (accessChanging || session)
                _hub.chatAttention().clearSignedOut();
            // `_ready` clears the typing state itself and decides there between invalidating and
            // resetting the styles, so READY is left out. A deleted message says nothing about who
            // is typing.
            if (!named(type, u"READY") && !named(type, u"MESSAGE_DELETE")) {
                _hub.typing()._clearTyping();
                _hub.typing().invalidateTypingStyles();
            }
        }

        QString scratch;
        if (!openChannelId.isEmpty() && stringView(data[u"channel_id"], scratch) == openChannelId) {
            // True for edits as well: a poll or an announcement that comes with an edited message
            // changes the channel's attention records just as a new one does.
            const bool created = named(type, u"MESSAGE_CREATE") || named(type, u"MESSAGE_UPDATE");
            if ((created && (data[u"poll"].isMap() || data[u"announcement"].isMap())) ||
                (named(type, u"MESSAGE_DELETE") && data[u"affects_attention"].isTrue()))
                reloadChatAttention(openChannelId);
        }

        // Done ahead of `apply`, which drops a deleted server from the list: afterwards its
        // channels could no longer be listed, and their histories would stay behind.
        if (named(type, u"CHANNEL_DELETE")) {
            runInBackground(chat._discardChannelHistory(string(data[u"id"])), u"history discard"_s);
        } else if (named(type, u"CHANNEL_RECIPIENT_REMOVE") && string(data[u"user_id"]) == _hub.session().userId()) {
            runInBackground(chat._discardChannelHistory(string(data[u"channel_id"])), u"history discard"_s);
        } else if (named(type, u"GUILD_DELETE") ||
                   (named(type, u"GUILD_MEMBER_REMOVE") &&
                    string(data[u"user_id"], string(object(object(data[u"member"])[u"user"])[u"id"])) ==
                        _hub.session().userId())) {
            // A member event names the server in `guild_id`, while a server's own event may carry
            // it only as `id`, hence the fallback.
            const QString guildId = string(data[u"guild_id"], string(data[u"id"]));
            for (const Guild &guild : _hub.guilds().guilds()) {
                if (guild.id() != guildId)
                    continue;
                for (const Channel &channel : guild.channels())
                    runInBackground(chat._discardChannelHistory(channel.id()), u"history discard"_s);
            }
        }

        // True means the event needs no shared tail: its handler has scheduled its own publication
        // or has nothing left to publish. This spares frequent events, such as presences, typing
        // and messages in other channels, the thread and context checks.
        if (apply(type, data))
            return;
        commonTail(type, accessChanging, targetsOpen, reopenTarget);
    } catch (...) {
        // One bad event must not stop the ones behind it.
        ++_failedEvents;
        // The log gets the event's type and the exception's text, not the payload.
        qDebug().noquote() << u"Plimor gateway event %1 failed: %2"_s.arg(type,
                                                                          describeException(std::current_exception()));
    }
}

// Shared end of the events for which `apply` returned false. It runs on the state as the event
// left it, so a channel that has just become unreadable is noticed here and its history discarded,
// whichever handler caused it.
void RealtimeDispatcher::commonTail(const QString &, bool accessChanging, bool targetsOpen,
                                    const std::optional<QString> &reopenTarget)
{
    ChatState &chat = _hub.chat();
    _hub.threads().recheckAccess(accessChanging && targetsOpen);
    if (const std::optional<MessageContextWindow> &window = chat.messageContext()) {
        const QString channelId = window->channelId();
        if (!chat._readableChannel(channelId)) {
            runInBackground(chat._discardChannelHistory(channelId), u"history discard"_s);
        } else if (reopenTarget && hooks.openMessageContext) {
            // Reached only when a context was open before an access change and its channel is
            // still readable. The window is then requested again rather than kept, since its
            // messages were read under the earlier rights.
            hooks.openMessageContext(JsonMap{{u"id"_s, *reopenTarget}, {u"channel_id"_s, channelId}});
        }
    }
    _hub.unread().updateBadge();
    _hub._scheduleGateway();
    const std::optional<Channel> &open = _hub.navigation().channel();
    // Several role or member events often come in one burst, so the reload goes through the
    // variant that joins them into one per channel.
    if (accessChanging && targetsOpen && open)
        reloadChatAttentionOnce(open->id());
}

// Routes an event to its area or handler. The first matching name wins. A type that no branch
// knows changes nothing and returns false, so it still passes through `commonTail`.
bool RealtimeDispatcher::apply(const QString &type, const JsonMap &data)
{
    ChatState &chat = _hub.chat();
    if (named(type, u"LIVE_STATE")) {
        _hub.voiceStates().applyLiveState(data);
    } else if (named(type, u"voice_sound")) {
        if (hooks.receiveVoiceSound)
            hooks.receiveVoiceSound(data);
    } else if (named(type, u"SESSION_REVOKED")) {
        runInBackground(_gatewayRevoked(), u"session revocation"_s);
    } else if (named(type, u"READY")) {
        applyReadyEvent(data);
    } else if (named(type, u"THREAD_UPDATE")) {
        _hub.threads().applyEvent(type, data);
    } else if (named(type, u"MESSAGE_ANNOUNCEMENT_UPDATE") || named(type, u"MESSAGE_ANNOUNCEMENT_SELF_UPDATE")) {
        _hub.chatAttention()._applyAnnouncement(string(data[u"channel_id"]), string(data[u"message_id"]),
                                                object(data[u"announcement"]));
    } else if (named(type, u"MESSAGE_POLL_UPDATE") || named(type, u"MESSAGE_POLL_SELF_UPDATE")) {
        const QString channelId = string(data[u"channel_id"]);
        const JsonMap poll = object(data[u"poll"]);
        _hub.communityLive()._applyPoll(channelId, string(data[u"message_id"]), poll);
        const std::optional<Channel> &open = _hub.navigation().channel();
        // Another person's vote changes only the cached poll. The user's own update, or a poll
        // that has closed, also changes what the open channel asks of the user, so the attention
        // records are read again.
        if (open && channelId == open->id() && (named(type, u"MESSAGE_POLL_SELF_UPDATE") || poll[u"closed"].isTrue()))
            reloadChatAttention(open->id());
    } else if (named(type, u"GUILD_ONBOARDING_UPDATE")) {
        // Only questionnaires someone looks at, or already loaded, follow.
        const QString guildId = string(data[u"guild_id"]);
        const std::optional<Guild> &open = _hub.navigation().guild();
        if ((open && open->id() == guildId) || _hub.communityLive().onboarding(guildId))
            runInBackground(_hub.communityLive().loadOnboarding(guildId, true), u"onboarding reload"_s);
    } else if (named(type, u"THREAD_MESSAGE_CREATE") || named(type, u"THREAD_MESSAGE_UPDATE") ||
               named(type, u"THREAD_MESSAGE_DELETE")) {
        // Here the threads area decides through its answer whether the tail runs; for
        // THREAD_UPDATE above its answer is not used and the tail follows in any case.
        return _hub.threads().applyEvent(type, data);
    } else if (named(type, u"MESSAGE_CREATE") || named(type, u"MESSAGE_UPDATE")) {
        return applyMessage(type, data);
    } else if (named(type, u"LIBRARY_ITEM_UPDATE")) {
        chat.updateLibraryItem(data);
    } else if (named(type, u"MESSAGE_DELETE")) {
        const QString channelId = string(data[u"channel_id"]);
        const QString messageId = string(data[u"id"]);
        // Must come before `removeMessage`: whether the message mentioned the user is read from
        // the cached copy, which is gone afterwards.
        forgetDeletedMention(channelId, messageId);
        _hub.threads().messageDeleted(channelId, messageId);
        chat.removeMessage(channelId, messageId);
        _hub.unread().requestUnreadSummary();
    } else if (named(type, u"REACTION_ADD") || named(type, u"REACTION_REMOVE")) {
        chat.applyReaction(type, data);
    } else if (named(type, u"SESSIONS_UPDATE") || named(type, u"SESSION_UPDATE")) {
        // The payload is not read; a moved revision is the whole effect of the event on the
        // session area.
        _hub.session().setSessionsRevision(_hub.session().sessionsRevision() + 1);
    } else if (named(type, u"GUILD_RAIL_UPDATE")) {
        _hub.unread()._receiveRail(data);
    } else if (named(type, u"USER_SETTINGS_UPDATE") || named(type, u"SETTINGS_UPDATE")) {
        runInBackground(_receiveSettings(data), u"settings event"_s);
    } else if (named(type, u"PRESENCE_UPDATE")) {
        _hub.session().presences().insert(string(data[u"user_id"]), data);
        // Published under its own signal, and the `true` below skips the tail, so a stream of
        // presence changes does not recompute the badge each time.
        _hub._scheduleGateway(ChangeBatcher::Signal::presence);
        return true;
    } else if (named(type, u"TYPING_START")) {
        _hub.typing().receiveTyping(data);
        return true;
    } else if (named(type, u"TYPING_STYLE_UPDATE")) {
        _hub.typing()._removeTyping(string(data[u"user_id"]));
        _hub.typing().invalidateTypingStyles();
        return true;
    } else if (named(type, u"VOICE_STATE_UPDATE") || named(type, u"GOLIVE_UPDATE") ||
               named(type, u"VOICE_ACTIVITY_UPDATE")) {
        _hub.voiceStates().applyVoiceState(type, data);
    } else if (named(type, u"MEDIA_SESSION_TRANSFER") || named(type, u"VOICE_SIGNAL") ||
               named(type, u"VOICE_TRANSPORT_UPDATE") || named(type, u"CALL_CREATE") || named(type, u"CALL_UPDATE") ||
               named(type, u"CALL_PEER_TRANSFER") || named(type, u"VOICE_PEER_TRANSFER") ||
               named(type, u"CALL_SIGNAL") || named(type, u"CALL_END")) {
        // Without a hook the event is dropped, not queued, so whoever handles calls has to set it
        // before these events arrive.
        if (hooks.callEvent)
            hooks.callEvent(type, data);
    } else if (named(type, u"USER_UPDATE")) {
        applyUser(data);
    } else if (named(type, u"USER_BADGES_UPDATE")) {
        _hub.badges().receive(data);
    } else if (named(type, u"GUILD_EVENT_CREATE") || named(type, u"GUILD_EVENT_UPDATE") ||
               named(type, u"GUILD_EVENT_DELETE")) {
        const QString guildId = string(data[u"guild_id"]);
        for (const Guild &guild : _hub.guilds().guilds()) {
            if (guild.id() == guildId) {
                // Reads the events again only for a server whose record already carries an
                // `events` key. For the others the change costs no request.
                if (guild.record().contains(u"events"))
                    runInBackground(chat.loadGuildEvents(guild), u"guild events"_s);
                break;
            }
        }
    } else if (named(type, u"GUILD_CREATE") || named(type, u"GUILD_UPDATE") || named(type, u"GUILD_DELETE")) {
        applyGuild(type, data);
    } else if (named(type, u"CHANNEL_CREATE") || named(type, u"CHANNEL_UPDATE") || named(type, u"CHANNEL_DELETE")) {
        applyChannel(type, data);
    } else if (named(type, u"CHANNEL_RECIPIENT_REMOVE")) {
        applyRecipientRemove(data);
    } else if (named(type, u"RELATIONSHIP_ADD") || named(type, u"RELATIONSHIP_REMOVE")) {
        applyRelationship(type, data);
    } else if (named(type, u"SOCIAL_INVITATION_UPDATE")) {
        _hub.socialInvitations()._receiveSocialInvitationUpdate(data);
    } else if (named(type, u"REMINDER_DUE") || named(type, u"NOTIFICATION")) {
        applyNotification(type, data);
    } else if (named(type, u"GUILD_MEMBER_ADD") || named(type, u"GUILD_MEMBER_UPDATE") ||
               named(type, u"GUILD_MEMBER_REMOVE")) {
        applyMember(type, data);
    } else if (named(type, u"ROLE_CREATE") || named(type, u"ROLE_UPDATE") || named(type, u"ROLE_DELETE")) {
        applyRole(type, data);
    } else if (named(type, u"STANDING_UPDATE")) {
        applyStanding(data);
    } else if (named(type, u"FAMILY_REQUEST")) {
        applyFamily(data);
    } else if (named(type, u"READ_STATE_UPDATE")) {
        applyReadState(data);
    } else if (named(type, u"UNREAD_STATE_UPDATE")) {
        _hub.unread().requestUnreadSummary();
    }
    return false;
}

// Brings the id index in line with the server and conversation lists, and returns at once while
// both revisions stand where the last refresh left them. Code that replaces a channel record
// therefore has to move one of the two revisions, or lookups go on returning the replaced record.
void RealtimeDispatcher::refreshChannelIndex()
{
    const qint64 guildsRevision = _hub.guilds().guildsRevision();
    const qint64 dmsRevision = _hub.directMessages().dmsRevision();
    if (guildsRevision == _indexedGuilds && dmsRevision == _indexedDms)
        return;
    // Updated in place rather than rebuilt: a changed channel list keeps
    // nearly all its ids, so their slots are reused.
    const quint64 refresh = ++_indexRefresh;
    _channelIndexExtra.clear();
    qsizetype live = 0;
    // The refresh number tells two cases apart when an id is already present. An older number
    // marks an entry from an earlier refresh, which is overwritten; the current number means the
    // id has turned up twice in this pass, and the further record goes to the extra map.
    const auto index = [&](const QString &id, const JsonMap &record) {
        const auto held = _channelIndex.find(id);
        if (held == _channelIndex.end()) {
            _channelIndex.insert(id, IndexedChannel{record, refresh});
            ++live;
        } else if (held->seen == refresh) {
            // Ids are unique in practice; a repeated one keeps every record.
            _channelIndexExtra.insert(id, record);
        } else {
            held->record = record;
            held->seen = refresh;
            ++live;
        }
    };
    if (_channelIndex.isEmpty()) {
        // Built afresh (after a start-up payload): sized once rather than
        // grown through every doubling.
        qsizetype expected = _hub.directMessages().dms().size();
        for (const Guild &guild : _hub.guilds().guilds())
            if (const JsonList *channels = guild.record()[u"channels"].asList())
                expected += channels->size();
        _channelIndex.reserve(expected);
    }
    QString scratch;
    for (const Guild &guild : _hub.guilds().guilds()) {
        if (const JsonList *channels = guild.record()[u"channels"].asList())
            for (const Json &channel : *channels)
                if (const JsonMap *record = channel.asMap())
                    index(stringView((*record)[u"id"], scratch), *record);
    }
    for (const Channel &channel : _hub.directMessages().dms())
        index(channel.id(), channel.record());
    // `live` counts the distinct ids met in this pass, so a larger index must hold stale ones.
    // With 5 ids held, of which 4 are met again along with 1 new one, `live` is 5 and the size 6:
    // the entry with the old number is removed. Equal numbers save the walk.
    if (live != _channelIndex.size())
        _channelIndex.removeIf([refresh](const auto &entry) { return entry.value().seen != refresh; });
    _indexedGuilds = guildsRevision;
    _indexedDms = dmsRevision;
}

// Calls `visit` for each held record with this channel id, and not at all for an unknown id.
// Copies of a `JsonMap` share one record, so a visitor's `insert` reaches the server or
// conversation that holds it, even when the visitor takes its argument by value.
template <typename Visit>
void RealtimeDispatcher::forEachChannelRecord(const QString &channelId, Visit &&visit)
{
    refreshChannelIndex();
    const auto first = _channelIndex.constFind(channelId);
    if (first == _channelIndex.constEnd())
        return;
    // Usual case: no id is repeated anywhere, so there is no list of further records to build.
    if (_channelIndexExtra.isEmpty()) {
        visit(first->record);
        return;
    }
    // A copy: the visitor may change the records, never the index.
    const QList<JsonMap> extra = _channelIndexExtra.values(channelId);
    visit(first->record);
    for (const JsonMap &record : extra)
        visit(record);
}

// Returns true when the tail has nothing to do: for a thread reply, for an edit that
// `_upsertChange` turns down, and for a message outside the open channel, which is published from
// here under the unread signal. A message in the open channel returns false and takes the tail.
bool RealtimeDispatcher::applyMessage(const QString &type, const JsonMap &data)
{
    const Message message(data);
    // A reply inside a thread is neither stored in the channel's history nor counted as unread for
    // the channel.
    if (message.threadRootId())
        return true;
    ChatState &chat = _hub.chat();
    if (named(type, u"MESSAGE_UPDATE")) {
        if (!chat._upsertChange(message))
            return true;
    } else {
        chat._upsert(message);
    }
    const QString me = _hub.session().userId();
    const QString channelId = message.channelId();
    const std::optional<Channel> &open = _hub.navigation().channel();
    const bool inOpenChannel = open && open->id() == channelId;
    if (named(type, u"MESSAGE_CREATE")) {
        _hub.unread().requestUnreadSummary();
        // The user's own messages, sent from here or from another device, are stored like the rest
        // but never make a channel unread.
        if (authorIdOf(message) != me) {
            const QString &page = _hub.navigation().page();
            // Having the channel open is not enough. With the settings page in front, the window
            // in the background or an older stretch of history on view, the new message is off
            // screen and has to count as unread.
            const bool seen = _hub.windowActive() && inOpenChannel && !chat.browsingMessageContext() &&
                              (page == u"chat" || page == u"voice");
            if (!seen) {
                const QString id = message.id();
                // One walk of the channel's records: the first gives the
                // read state, and each takes the new last message. A message
                // at or before the read position has been read already: its
                // event came late, after the reading (a stalled connection,
                // another device's acknowledgement).
                ReadState *state = nullptr;
                bool unreadNow = false;
                forEachChannelRecord(channelId, [&](JsonMap record) {
                    if (!state) {
                        state = &_hub.unread().changeReadState(channelId, record);
                        // Decided once, at the first record, and then applied to all of them. With
                        // the read position at message 100, a late message 90 changes nothing,
                        // while 110 becomes the last message and marks the channel unread. An
                        // empty position means nothing has been read yet.
                        unreadNow = state->lastReadId.isEmpty() || !ChatState::_atOrBefore(id, state->lastReadId);
                    }
                    if (unreadNow)
                        record.insert(u"last_message_id"_s, id);
                });
                // `state` is set in the same visit that can set `unreadNow`, so it is not null
                // here. A channel without any record leaves both untouched and is skipped.
                if (unreadNow) {
                    state->unread = true;
                    if (mentions(message, me))
                        state->mentionCount = mentionsWaiting(*state) + 1;
                }
            }
        }
    }
    chat._scheduleCache(channelId);
    if (inOpenChannel)
        return false;
    _hub.unread().updateBadge();
    _hub._scheduleGateway(ChangeBatcher::Signal::unread);
    return true;
}

// Applies the payload through `_ready` and then starts the reads that depend on it. The navigation
// is looked at only afterwards, because a guardian lock in the payload closes the open server and
// channel, and then neither members nor messages are reloaded.
void RealtimeDispatcher::applyReadyEvent(const JsonMap &data)
{
    SessionState &session = _hub.session();
    const Json &family = data[u"session_family"];
    // Compared before the new family is stored. A different one means another sign-in, whose
    // typing style must not carry over; a payload without a family keeps the one that is held.
    if (session.sessionFamily() && !family.isMissing() && string(family) != *session.sessionFamily())
        _hub.typing()._resetTypingStyle();
    if (!family.isMissing())
        session.setSessionFamily(string(family));
    _ready(data);
    // The account is in place: a benchmark of the signed-in client measures
    // from here. Sizes only, nothing of the account itself.
    qCInfo(startupLog).noquote() << "READY applied:" << _hub.guilds().guilds().size() << "servers,"
                                 << _hub.directMessages().dms().size() << "conversations";
    runInBackground(_hub.voiceStates().refreshLiveNow(), u"live refresh"_s);
    if (const std::optional<Guild> &guild = _hub.navigation().guild(); guild && _hub.services().api)
        runInBackground(_hub._reloadMembers(guild->id()), u"members reload"_s);
    _hub._scheduleGateway(ChangeBatcher::Signal::presence);
    // Reports the focus as it is now, so that the service does not have to wait for the next focus
    // change to learn it.
    if (SocketGateway *gateway = _hub.services().gateway.get())
        gateway->send(u"focus"_s, JsonMap{{u"active"_s, _hub.windowActive()}});
    _hub.unread().requestUnreadSummary();
    if (const std::optional<Channel> &open = _hub.navigation().channel()) {
        reloadChatAttention(open->id());
        // A new gateway session replays nothing of the one before: what the
        // open channel missed in between is read again.
        if (!_hub.chat().messages(open->id()).isEmpty() && !_hub.chat().browsingMessageContext())
            runInBackground(_hub.chat().catchUp(open->id()), u"channel catch-up"_s);
    }
}

// Moves official servers to the front and, being stable, keeps the order within both groups: with
// only B official, A, B, C becomes B, A, C.
void RealtimeDispatcher::sortGuilds(QList<Guild> &guilds) const
{
    std::stable_sort(guilds.begin(), guilds.end(), [](const Guild &a, const Guild &b) {
        return a.record()[u"official"].isTrue() && !b.record()[u"official"].isTrue();
    });
}

// The dismissal is stored per user id, so a second account on this device still gets its own
// welcome. Having no store, or no entry in it, counts as not dismissed.
void RealtimeDispatcher::updateWelcome(bool anyOfficial)
{
    if (!anyOfficial) {
        _hub.settings().setWelcomeCommunity(false);
        return;
    }
    PreferenceStore *store = _hub.services().preferences.get();
    const bool dismissed = store && store->boolean(u"community-welcome:"_s + _hub.session().userId()).value_or(false);
    _hub.settings().setWelcomeCommunity(!dismissed);
}

void RealtimeDispatcher::_ready(const JsonMap &data)
{
    TypingState &typing = _hub.typing();
    typing._clearTyping();
    const bool capability = object(data[u"capabilities"])[u"digitando_v1"].isTrue();
    // Only a service that had the styles and no longer offers them leads to a reset; in the other
    // three combinations they are merely invalidated. The old value is needed for this, so it is
    // overwritten after the test.
    if (!typing.typingStylesEnabled() || capability)
        _hub.typing().invalidateTypingStyles();
    else
        typing._resetTypingStyle();
    typing.setTypingStylesEnabled(capability);

    SessionState &session = _hub.session();
    DirectMessagesState &direct = _hub.directMessages();
    // The last READY's records stay alive until this one is published, so
    // that replacing them frees nothing here.
    ChangeBatcher &batcher = _hub.batcher();
    // These take the present records and so have to stand before the setters below, which replace
    // them.
    batcher.releaseAfterFrame(_hub.guilds().guilds());
    batcher.releaseAfterFrame(direct.dms());
    batcher.releaseAfterFrame(direct.relationships());
    // The presence map is emptied in place further down. Handing over the map itself would share
    // that record and have it cleared too early, hence the copy.
    batcher.releaseAfterFrame(session.presences().copy());
    // So does the channel index, which holds the last payload's channel
    // records; the first event that asks for a channel builds it afresh.
    batcher.releaseAfterFrame(std::exchange(_channelIndex, {}));
    batcher.releaseAfterFrame(std::exchange(_channelIndexExtra, {}));
    // Matches no recorded revision, so the next `refreshChannelIndex` cannot take its early return
    // and mistake the emptied index for a current one.
    _indexedGuilds = -1;
    _indexedDms = -1;

    if (data[u"user"].isMap())
        session.setUser(User(object(data[u"user"])));

    QList<Guild> guilds;
    bool anyOfficial = false;
    for (const JsonMap &record : records(data[u"guilds"])) {
        guilds.append(Guild(record));
        anyOfficial = anyOfficial || record[u"official"].isTrue();
    }
    sortGuilds(guilds);
    _hub.guilds().setGuilds(guilds);
    updateWelcome(anyOfficial);

    QList<Channel> dms;
    for (const JsonMap &record : records(data[u"dms"]))
        dms.append(Channel(record));
    direct.setDms(dms);
    direct.replaceRelationships(objects(data[u"relationships"]));
    direct.bumpRelationshipsRevision();
    runInBackground(direct.refreshDmSendState(), u"send state refresh"_s);
    // Compares the announced badges with the records just received, so it has to follow the user,
    // server, conversation and relationship updates above.
    _hub.badges()._refreshGameMasterBadges();

    SettingsState &settings = _hub.settings();
    settings._mergeSettingsFromServer(object(data[u"settings"]));
    settings.setSettingsRevision(settings.settingsRevision() + 1);
    // Shares its record with the settings, so the insert below writes the status into them without
    // setting them back. `presence_status` wins over `status`, and "online" stands in when both
    // are missing: a record with only status "idle" stays "idle".
    JsonMap merged = settings.settings();
    const Json status = !merged[u"presence_status"].isMissing() ? merged[u"presence_status"]
                        : !merged[u"status"].isMissing()        ? merged[u"status"]
                                                                : Json(u"online"_s);
    merged.insert(u"status"_s, status);
    settings._restoreStatusDuration();

    JsonMap &presences = session.presences();
    presences.clear();
    for (const JsonMap &record : records(data[u"presences"]))
        presences.insert(string(record[u"user_id"]), record);

    _hub.unread().replaceReadStates(data[u"read_states"]);

    // A locked account is left with the family page alone. The open channel and server are let go
    // as well, so nothing that follows reloads them.
    if (session.guardianLocked()) {
        _hub.navigation().setPage(u"family"_s);
        _hub.navigation().setChannel(std::nullopt);
        _hub.navigation().setGuild(std::nullopt);
    }
    runInBackground(_hub.socialInvitations().refreshSocialInvitations(), u"social invitations refresh"_s);
}

void RealtimeDispatcher::applyGuild(const QString &type, const JsonMap &data)
{
    GuildsState &guilds = _hub.guilds();
    NavigationState &navigation = _hub.navigation();
    const QString id = string(data[u"id"]);
    if (named(type, u"GUILD_DELETE")) {
        // The server of the current voice channel is looked up while the deleted server is still
        // in the list. After `setGuilds` below, the channel could no longer be found and the voice
        // room would stay joined.
        if (const std::optional<QString> voiceChannel = _hub.voiceStates().hooks.voiceChannelId()) {
            const std::optional<Channel> readable = _hub.chat()._readableChannel(*voiceChannel);
            if (readable && readable->guildId() == id)
                runInBackground(_hub.voice().leaveVoice(), u"voice leave"_s);
        }
        _hub.unread().requestUnreadSummary();
        QList<Guild> kept;
        for (const Guild &guild : guilds.guilds()) {
            if (guild.id() != id)
                kept.append(guild);
        }
        guilds.setGuilds(kept);
        if (navigation.guild() && navigation.guild()->id() == id) {
            navigation.setGuild(std::nullopt);
            navigation.setChannel(std::nullopt);
            navigation.setPage(u"home"_s);
        }
        return;
    }
    // The event is laid over a copy of the held record, so keys it leaves out survive: an update
    // with only a new name keeps the channels and roles. For a server not held before, the event's
    // own keys are the whole record.
    JsonMap merged;
    QList<Guild> list;
    for (const Guild &guild : guilds.guilds()) {
        if (guild.id() == id) {
            if (merged.isEmpty())
                merged = guild.record().copy();
        } else {
            list.append(guild);
        }
    }
    for (const JsonEntry &entry : data)
        merged.insert(entry.key, entry.value);
    const Guild updated(merged);
    list.append(updated);
    sortGuilds(list);
    guilds.setGuilds(list);
    // The navigation has its own `Guild`, which would go on showing the earlier record if only the
    // list were updated.
    if (navigation.guild() && navigation.guild()->id() == updated.id())
        navigation.setGuild(updated);
    if (data[u"official"].isTrue())
        updateWelcome(true);
}

// Handles a server's channel and a direct conversation on separate paths, chosen by whether a held
// server has the event's `guild_id`. A conversation's update is merged into its record, while a
// server channel's record is replaced by the payload as a whole.
void RealtimeDispatcher::applyChannel(const QString &type, const JsonMap &data)
{
    _hub.unread().requestUnreadSummary();
    GuildsState &guilds = _hub.guilds();
    DirectMessagesState &direct = _hub.directMessages();
    NavigationState &navigation = _hub.navigation();
    direct.bumpDmsRevision();
    const QString id = string(data[u"id"]);
    const bool deleted = named(type, u"CHANNEL_DELETE");
    std::optional<Guild> owner;
    for (const Guild &guild : guilds.guilds()) {
        if (guild.id() == string(data[u"guild_id"])) {
            owner = guild;
            break;
        }
    }
    if (!owner) {
        const bool held =
            std::any_of(direct.dms().cbegin(), direct.dms().cend(), [&](const Channel &dm) { return dm.id() == id; });
        guilds.setGuilds(guilds.guilds());
        // Without an owning server, the event is a conversation's if its type contains "dm" or its
        // id is already in the list. Anything else belongs to a server that is not held here and
        // is ignored.
        if (!string(data[u"type"]).contains(u"dm") && !held)
            return;
        JsonMap merged;
        JsonMap replaced;
        QList<Channel> kept;
        for (const Channel &dm : direct.dms()) {
            if (dm.id() == id) {
                if (merged.isEmpty()) {
                    // The merge works on a copy, so `replaced` keeps the record as it was.
                    // `keepReadState` needs that earlier version to recover a read position the
                    // event does not mention.
                    merged = dm.record().copy();
                    replaced = dm.record();
                }
            } else {
                kept.append(dm);
            }
        }
        for (const JsonEntry &entry : data)
            merged.insert(entry.key, entry.value);
        const Channel channel(merged, _hub.session().userId());
        if (!deleted) {
            keepReadState(id, replaced, data, merged);
            // A conversation that is created or updated moves to the top of the list; a deleted
            // one is simply not put back.
            kept.prepend(channel);
        }
        direct.replaceDms(kept);
        direct.bumpDmsRevision();
        if (!deleted)
            runInBackground(direct.hydrateDmRecipients(), u"recipient hydration"_s);
        if (navigation.channel() && navigation.channel()->id() == id) {
            if (deleted) {
                navigation.setChannel(std::nullopt);
                navigation.setPage(u"home"_s);
            } else {
                navigation.setChannel(channel);
            }
        }
        return;
    }
    JsonList channels;
    JsonMap replaced;
    for (const Json &channel : objects(owner->record()[u"channels"])) {
        if (string(channel.toMap()[u"id"]) != id)
            channels.append(channel);
        else if (replaced.isEmpty())
            replaced = channel.toMap();
    }
    if (!deleted) {
        // The payload is both the event and the record to be stored, as nothing is merged on this
        // path.
        keepReadState(id, replaced, data, data);
        channels.append(data);
    }
    JsonMap record = owner->record();
    record.insert(u"channels"_s, channels);
    // The channels were written into the server's record in place, which the list itself does not
    // show. Setting the same list again announces the change.
    guilds.setGuilds(guilds.guilds());
    if (!deleted && navigation.channel() && navigation.channel()->id() == id)
        navigation.setChannel(Channel(data));
    // Asked only after the new record is in place, since the updated channel may have taken away
    // the user's right to read it.
    if (named(type, u"CHANNEL_UPDATE") && !_hub.chat()._readableChannel(id))
        runInBackground(_hub.chat()._discardChannelHistory(id), u"history discard"_s);
}

// `update` is the event as sent and decides whether the service said anything about reading;
// `updated` is the record being stored, so for a conversation the values the event omits come from
// the merge. An empty `replaced` means the channel is new and there is nothing to carry over.
void RealtimeDispatcher::keepReadState(const QString &channelId, const JsonMap &replaced, const JsonMap &update,
                                       const JsonMap &updated)
{
    UnreadState &unread = _hub.unread();
    // An update that says where its viewer has read to is the service's
    // newer word; one that says nothing keeps what was held, even though
    // its record replaces the one that carried it.
    if (!update[u"last_read_id"].isAbsent() || !update[u"unread"].isAbsent() || !update[u"mention_count"].isAbsent())
        unread.setReadState(channelId, channelRecordReadState(updated));
    else if (!unread.holdsReadState(channelId) && !replaced.isEmpty())
        unread.setReadState(channelId, channelRecordReadState(replaced));
}

void RealtimeDispatcher::applyRecipientRemove(const JsonMap &data)
{
    const QString user = string(data[u"user_id"]);
    const QString channelId = string(data[u"channel_id"]);
    DirectMessagesState &direct = _hub.directMessages();
    // The open channel can hold a record of its own apart from the list's, so it is handled too.
    // If both share one record, the second pass finds the recipient already gone and changes
    // nothing.
    QList<Channel> candidates = direct.dms();
    if (const std::optional<Channel> &open = _hub.navigation().channel(); open && open->id() == channelId)
        candidates.append(*open);
    for (const Channel &channel : candidates) {
        if (channel.id() != channelId)
            continue;
        JsonList kept;
        for (const Json &recipient : objects(channel.record()[u"recipients"])) {
            if (string(recipient.toMap()[u"id"]) != user)
                kept.append(recipient);
        }
        JsonMap record = channel.record();
        record.insert(u"recipients"_s, kept);
    }
    direct.bumpDmsRevision();
}

// Members are held for the open server only, so events of other servers are dropped. An update is
// a removal followed by an append, which puts the member at the end of the list.
void RealtimeDispatcher::applyMember(const QString &type, const JsonMap &data)
{
    const std::optional<Guild> &open = _hub.navigation().guild();
    if (!open || string(data[u"guild_id"]) != open->id())
        return;
    // The member comes either under `member` or as the payload itself, and the user's id either in
    // its `user` object or beside it as `user_id`.
    const JsonMap member = data[u"member"].isMap() ? object(data[u"member"]) : data;
    const QString userId = string(object(member[u"user"])[u"id"], string(data[u"user_id"]));
    // Edited in place: the list is the open server's and every view of it
    // sees the change.
    GuildsState &guilds = _hub.guilds();
    JsonList members = guilds.members();
    MemberIndex &index = _memberIndex;
    // The index is trusted only while list, revision and size are all as it last saw them. Any
    // other writer changes at least one of the three, and the index is then rebuilt before use.
    if (!index.list.isSameAs(members) || index.revision != guilds.membersRevision() || index.size != members.size())
        indexMembers(members, guilds.membersRevision());
    bool indexed = index.unique && !userId.isEmpty();
    if (indexed) {
        if (const auto held = index.byUser.constFind(userId); held != index.byUser.cend()) {
            const std::vector<Json> &elements = members.values();
            // The index holds records rather than positions, because each removal shifts the
            // positions behind it. The record is found by identity; if it is no longer in the
            // list, someone replaced it and the full walk below takes over. A user missing from
            // the index has nothing to remove.
            const auto found = std::find_if(elements.cbegin(), elements.cend(), [&](const Json &element) {
                const JsonMap *record = element.asMap();
                return record && record->isSameAs(*held);
            });
            if (found != elements.cend())
                members.removeAt(found - elements.cbegin());
            else
                indexed = false;
        }
    }
    if (!indexed) {
        // Walks backwards, so a removal does not shift the elements still to be visited.
        for (qsizetype at = members.size() - 1; at >= 0; --at) {
            if (hasUserId(members.at(at), userId))
                members.removeAt(at);
        }
    }
    if (!named(type, u"GUILD_MEMBER_REMOVE"))
        members.append(member);
    guilds.setMembersRevision(guilds.membersRevision() + 1);
    if (indexed) {
        // A record without the user's id is one the walk would never find.
        if (!named(type, u"GUILD_MEMBER_REMOVE") && userIdOf(member) == userId)
            index.byUser.insert(userId, member);
        else
            index.byUser.remove(userId);
        // Takes over the revision this event has just set, so that the next event finds the index
        // current instead of building it again.
        index.revision = guilds.membersRevision();
        index.size = members.size();
    } else if (index.unique && !userId.isEmpty()) {
        // A record was replaced behind the index: it is built again.
        index.revision = -1;
    } else {
        // Either a user is listed twice, and walking remains the method for this list, or the
        // event named no user and touched only records the index leaves out. The index needs no
        // change in either case and is marked current.
        index.revision = guilds.membersRevision();
        index.size = members.size();
    }
}

void RealtimeDispatcher::indexMembers(const JsonList &members, qint64 revision)
{
    MemberIndex &index = _memberIndex;
    index.list = members;
    index.revision = revision;
    index.size = members.size();
    index.unique = true;
    index.byUser.clear();
    index.byUser.reserve(members.size());
    for (const Json &element : members) {
        // Only an event without a user id matches a record without one, and
        // such an event walks the list.
        const QString userId = userIdOf(element);
        if (userId.isEmpty())
            continue;
        if (index.byUser.contains(userId)) {
            // A user listed twice: every event walks the list, which removes
            // all of them.
            index.unique = false;
            // Leaves the index half filled, which does no harm: with `unique` false, `applyMember`
            // does not look anything up in it.
            return;
        }
        index.byUser.insert(userId, *element.asMap());
    }
}

void RealtimeDispatcher::applyRole(const QString &type, const JsonMap &data)
{
    GuildsState &guilds = _hub.guilds();
    guilds.setGuilds(guilds.guilds());
    for (const Guild &guild : guilds.guilds()) {
        if (guild.id() != string(data[u"guild_id"]))
            continue;
        const JsonMap role = data[u"role"].isMap() ? object(data[u"role"]) : data;
        JsonList roles;
        for (const Json &held : objects(guild.record()[u"roles"])) {
            // Create and update are handled alike: a held role with the same id is dropped and the
            // new one appended, so a repeated ROLE_CREATE does not list a role twice.
            if (held.toMap()[u"id"] != role[u"id"])
                roles.append(held);
        }
        if (!named(type, u"ROLE_DELETE"))
            roles.append(role);
        // Shares its data with the server's record, so the insert below already reaches the server
        // list and nothing has to be set back.
        JsonMap record = guild.record();
        record.insert(u"roles"_s, roles);
        return;
    }
}

void RealtimeDispatcher::applyRelationship(const QString &type, const JsonMap &data)
{
    DirectMessagesState &direct = _hub.directMessages();
    SocialInvitationsState &invitations = _hub.socialInvitations();
    runInBackground(direct.refreshDmSendState(), u"send state refresh"_s);
    direct.bumpRelationshipsRevision();
    // An added relationship carries the other person as a `user` object, with `user_id` as
    // fallback; a removal names only the id.
    const QString other = named(type, u"RELATIONSHIP_ADD")
                              ? string(object(data[u"user"])[u"id"], string(data[u"user_id"]))
                              : string(data[u"user_id"]);
    _hub.typing()._removeTyping(other);
    _hub.typing().invalidateTypingStyles();
    bool wasIncoming = false;
    JsonList kept;
    for (const Json &relationship : direct.relationships()) {
        if (userIdOf(relationship) == other) {
            // Remembers whether the entry being dropped was a request waiting for an answer. The
            // steps after the loop need this to tell a new request from a repeated one, and an
            // answered request from other changes.
            wasIncoming = wasIncoming || string(object(relationship)[u"type"]) == u"incoming";
            continue;
        }
        kept.append(relationship);
    }
    if (named(type, u"RELATIONSHIP_REMOVE")) {
        direct.replaceRelationships(kept);
        invitations._forgetSocialInvitation(u"contact-"_s + other);
        return;
    }
    kept.append(data);
    direct.replaceRelationships(kept);
    const bool incoming = string(data[u"type"]) == u"incoming";
    if (wasIncoming && !incoming)
        invitations._forgetSocialInvitation(u"contact-"_s + other);
    // Notifies only of a request that was not there before, so the same event delivered twice
    // rings once. Requests that carry an `invite_id` are not announced from here.
    if (incoming && !wasIncoming && !data.contains(u"invite_id") && hooks.deliverNotification)
        hooks.deliverNotification(JsonMap{{u"kind"_s, u"friend_request"_s},
                                          {u"author"_s, data[u"user"]},
                                          {u"body"_s, _hub.t(u"notify_friend_request")}},
                                  false);
}

void RealtimeDispatcher::applyUser(const JsonMap &data)
{
    SessionState &session = _hub.session();
    // Only the signed-in user's own record is kept up to date here; updates of other people end at
    // this line.
    if (!session.user() || string(data[u"id"]) != session.userId())
        return;
    JsonMap merged = session.user()->record().copy();
    for (const JsonEntry &entry : data)
        merged.insert(entry.key, entry.value);
    session.setUser(User(merged));
    // The merged record may have brought a guardian lock with it. It takes effect at once: the
    // family page comes up and the voice room is left.
    if (session.guardianLocked()) {
        _hub.navigation().setPage(u"family"_s);
        runInBackground(_hub.voice().leaveVoice(), u"voice leave"_s);
    }
}

void RealtimeDispatcher::applyStanding(const JsonMap &data)
{
    SettingsState &settings = _hub.settings();
    JsonMap record = settings.settings();
    record.insert(u"standing"_s, data);
    settings.setSettingsRevision(settings.settingsRevision() + 1);
    const QString action = string(data[u"action"]);
    // Other actions, such as a mere warning, are stored with the settings and end here; only a ban
    // or a suspension goes on to close the session.
    if (action != u"ban" && action != u"suspensao" && action != u"suspend" && action != u"suspension")
        return;
    // A copy, because the settings now hold `data` as the standing and must not receive the reason
    // added below. Without a reason of its own, the sanction shows the letter's body.
    JsonMap sanction = data.copy();
    sanction.insert(u"reason"_s, data[u"reason"].isAbsent() ? object(data[u"letter"])[u"body"] : data[u"reason"]);
    // Set before the session is ended, so that the sign-out finds the sanction and keeps it to
    // show. `_gatewayRevoked` also tests for it and then skips the renewal.
    _hub.session().setSanction(sanction);
    runInBackground(_hub.sessionRevoked(), u"session revocation"_s);
}

// The hook is offered guardian link requests only, but the desktop alert goes out for every family
// request, with or without a hook.
void RealtimeDispatcher::applyFamily(const JsonMap &data)
{
    if (string(data[u"kind"]) == u"guardian_link" && hooks.receiveGuardianRequest)
        hooks.receiveGuardianRequest(data);
    AlertRequest request;
    request.body = _hub.t(u"approvalRequests");
    request.title = _hub.t(u"family");
    request.type = u"system"_s;
    const std::shared_ptr<bool> alive = _alive;
    // The alert can be tapped long after this event, even once the dispatcher is gone, so the
    // callback carries its own pointer to the flag.
    request.onTap = [this, alive] {
        if (*alive)
            _hub.navigation().open(u"family"_s);
    };
    runInBackground(_hub.services().alerts->notify(std::move(request)), u"family notification"_s);
}

void RealtimeDispatcher::applyNotification(const QString &type, const JsonMap &data)
{
    const QString kind = string(data[u"kind"]);
    // Calls announced as notifications take the same hook as the gateway's call events, so both
    // routes end in one handler and no ordinary notification is shown for them.
    if (kind == u"call" || kind == u"call_end") {
        if (hooks.callEvent)
            hooks.callEvent(type, data);
    } else if (kind == u"break_reminder") {
        _breakReminder = _hub.t(u"breakReminder");
    } else if (hooks.deliverNotification) {
        hooks.deliverNotification(data, named(type, u"REMINDER_DUE"));
    }
}

void RealtimeDispatcher::applyReadState(const JsonMap &data)
{
    const QString channelId = string(data[u"channel_id"]);
    _hub.chat()._channelChanged(channelId);
    _hub._scheduleGateway(ChangeBatcher::Signal::unread);
    // The held summary still counts what has just been read on another device, so it is dropped
    // before a new one is requested.
    _hub.unread().setUnreadSummary(std::nullopt);
    _hub.unread().requestUnreadSummary();
    std::optional<JsonMap> first;
    forEachChannelRecord(channelId, [&](const JsonMap &record) {
        if (!first)
            first = record;
    });
    // A channel that is in no list gets no read state; the refreshed summary is all that changes
    // for it.
    if (!first)
        return;
    ReadState &state = _hub.unread().changeReadState(channelId, *first);
    const QString read = string(data[u"last_read_id"]);
    // The read position never moves back. At the same position the service
    // still has a word on the mentions: it takes one back when its message
    // is deleted, which the client cannot do for a message it never held.
    // The gateway brings its updates in order, so the count is current.
    if (!state.lastReadId.isEmpty() && read != state.lastReadId && ChatState::_atOrBefore(read, state.lastReadId))
        return;
    const QString last = string((*first)[u"last_message_id"]);
    state.lastReadId = read;
    state.mentionCount = data[u"mention_count"].isAbsent() ? Json(0) : data[u"mention_count"];
    // Reading up to a point does not always clear the channel: with the last message at 130, a
    // position of 120 leaves it unread and 130 clears it. A channel without a last message is
    // never unread.
    state.unread = !last.isEmpty() && !ChatState::_atOrBefore(last, read);
}

// Takes back the mention counted by `applyMessage` when its message is deleted. This works only
// while the message is cached; for the rest the count comes with the service's next read state.
void RealtimeDispatcher::forgetDeletedMention(const QString &channelId, const QString &messageId)
{
    const std::optional<Message> held = _hub.chat().heldMessage(channelId, messageId);
    if (!held)
        return;
    const Message &message = *held;
    const QString me = _hub.session().userId();
    if (authorIdOf(message) == me || !mentions(message, me))
        return;
    ReadState *state = channelReadState(channelId);
    // A mention at or before the read position is no longer in the count, so subtracting it would
    // take away someone else's.
    if (!state || (!state->lastReadId.isEmpty() && ChatState::_atOrBefore(messageId, state->lastReadId)))
        return;
    // From 3 waiting mentions the count goes to 2; at 0 it stays, so it never turns negative.
    if (const std::int64_t before = mentionsWaiting(*state); before > 0)
        state->mentionCount = before - 1;
}

// Gives the state kept by the unread area, so writing through the pointer changes it directly. The
// result is null when no list holds the channel, and callers have to test for that.
ReadState *RealtimeDispatcher::channelReadState(const QString &channelId)
{
    std::optional<JsonMap> first;
    forEachChannelRecord(channelId, [&](const JsonMap &record) {
        if (!first)
            first = record;
    });
    return first ? &_hub.unread().changeReadState(channelId, *first) : nullptr;
}

// Takes the payload by value, because the coroutine goes on after `apply` has returned and the
// event's map is gone. Everything up to the first wait is applied at once; storing and the audio
// engines follow.
QCoro::Task<> RealtimeDispatcher::_receiveSettings(JsonMap data)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const JsonMap record = data[u"settings"].isMap() ? object(data[u"settings"]) : data;
    SettingsState &settings = _hub.settings();
    settings._mergeSettingsFromServer(record);
    settings.setSettingsRevision(settings.settingsRevision() + 1);
    JsonMap merged = settings.settings();
    const Json status = !merged[u"presence_status"].isMissing() ? merged[u"presence_status"]
                        : !merged[u"status"].isMissing()        ? merged[u"status"]
                                                                : Json(u"online"_s);
    merged.insert(u"status"_s, status);
    settings._restoreStatusDuration();
    settings._applyNotificationCatalog();
    DesktopAlerts &alerts = *_hub.services().alerts;
    // The defaults differ: a missing `notify_golive` leaves live notices on, while streamer mode
    // needs an explicit true. All alert settings are in place before the first wait, so a
    // notification arriving meanwhile already follows them.
    alerts.policy().goLive = !merged[u"notify_golive"].isFalse();
    alerts.policy().quietHours = object(merged[u"quiet_hours"]);
    alerts.privateMode = merged[u"streamer_mode"].isTrue();
    alerts.doNotDisturb = string(merged[u"status"]) == u"dnd";
    settings._applySavedSounds();
    _hub.notifyListeners();
    if (PreferenceStore *store = _hub.services().preferences.get()) {
        co_await store->setText(u"settings.local"_s, QString::fromUtf8(encodeJson(settings.settings())));
        if (!*alive)
            co_return;
    }
    // Another account may have signed in while the settings were being written. Going on would set
    // up the microphone and the engines for the wrong user.
    if (_hub.disposed() || _hub.session().userId() != userId)
        co_return;
    const JsonMap voiceSettings = object(settings.settings()[u"voice"]);
    const Json &sensitivity = voiceSettings[u"sensitivity"];
    co_await _hub.services().noiseSuppression->apply(sensitivity.isNumber() ? sensitivity.toNumber() : -50.0);
    if (!*alive)
        co_return;
    // A running private call has its own engine, so the options go to that one and the voice
    // room's engine is left alone.
    if (settings.hooks.activeCallId())
        co_await _hub.services().callEngine->configure(settings._voiceOptions());
    else
        co_await _hub.services().voice->configure(settings._voiceOptions());
    if (!*alive)
        co_return;
    settings.hooks.configurePushToTalk();
}

// A revocation is first answered with a renewal, as the session may only need a new token. Success
// reconnects, a session that is gone leads to the sign-in page, and a refusal that leaves the user
// signed in waits for a later attempt.
QCoro::Task<> RealtimeDispatcher::_gatewayRevoked()
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    // A sanction already explains the revocation, so no renewal is tried and the hub signs out
    // directly.
    if (session.sanction()) {
        co_await _hub.sessionRevoked();
        co_return;
    }
    const bool ok = co_await session.refresh();
    if (!*alive)
        co_return;
    Backoff &backoff = session.renewalBackoff();
    HttpApi *api = _hub.services().api.get();
    if (ok) {
        backoff.succeeded();
        // The renewed session is limited to the account's standing: the voice room is left first,
        // and `bootstrap` then loads what such a session may have instead of a plain reconnect.
        if (session.standingOnly()) {
            co_await _hub.voice().leaveVoice();
            if (!*alive)
                co_return;
            co_await _hub.bootstrap();
        } else if (session.signedIn() && api && api->accessToken()) {
            _connectGateway(*api->accessToken());
        }
        co_return;
    }
    // Recorded before `scheduleReconnect` further down, which takes its delay from this back-off.
    backoff.failed();
    if (!session.signedIn()) {
        // With a sanction set, its own reason is shown and the general notice would only cover it.
        if (!session.sanction())
            _hub.signIn().setNotice(_hub.t(u"sessionRevoked"));
        _hub.signIn().setAuthStep(u"login"_s);
        _hub.notifyListeners();
        co_return;
    }
    if (!session.standingOnly() && api && api->accessToken()) {
        runInBackground(_hub.voiceStates().refreshLiveNow(), u"live refresh"_s);
        // The service refused the renewal without ending the session: come
        // back after the renewal's back-off rather than at once.
        scheduleReconnect();
    }
}

void RealtimeDispatcher::scheduleReconnect()
{
    Backoff &backoff = _hub.session().renewalBackoff();
    _reconnectTimer = _hub.services().clock->schedule(backoff.remaining(), [this] {
        _reconnectTimer = TimerHandle();
        HttpApi *api = _hub.services().api.get();
        // Everything is asked again when the timer fires, since the user may have signed out in
        // the meantime. Reading the token here also picks up one renewed during the wait.
        if (!_hub.disposed() && _hub.session().signedIn() && api && api->accessToken())
            _connectGateway(*api->accessToken());
    });
}

void RealtimeDispatcher::reloadChatAttention(const QString &channelId)
{
    runInBackground(_hub.chatAttention().loadChatAttention(channelId), u"chat attention"_s);
}

// Collects the channels asked for within one turn of the event loop and loads each once: five role
// events for the open channel lead to a single request. Only the first call starts the timer;
// later ones just add to the set.
void RealtimeDispatcher::reloadChatAttentionOnce(const QString &channelId)
{
    const bool queued = !_attentionReloads.isEmpty();
    _attentionReloads.insert(channelId);
    if (queued)
        return;
    // The end of this turn of the event loop, not a time: a clock that
    // stands still in a test must not hold the reload back.
    QTimer::singleShot(0, &_hub, [this, alive = std::weak_ptr<bool>(_alive)] {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living)
            return;
        // The set is emptied before the loads start, so a request made while they run finds it
        // empty and starts a timer of its own.
        for (const QString &channel : std::exchange(_attentionReloads, {}))
            runInBackground(_hub.chatAttention().loadChatAttention(channel), u"chat attention"_s);
    });
}

void RealtimeDispatcher::_connectGateway(const QString &token)
{
    if (SocketGateway *gateway = _hub.services().gateway.get())
        gateway->connect(token);
}

} // namespace plimor
