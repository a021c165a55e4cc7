/*
 * Turns notification payloads into desktop alerts, tells the service which messages were read, and
 * opens the place a tapped alert or a link points to. A payload that passes the checks in
 * deliverNotification becomes an AlertRequest, whose callbacks lead back into routeNotification
 * and notificationAction. What cannot open before sign-in waits in _pendingRoute or
 * _pendingProfile until _routePendingRoute and _openPendingProfile replay it. The work runs in
 * coroutines, so the object or the account may be gone after a wait: a copy of _alive, and in
 * places the user id, is tested before the hub is used again.
 */
#include "state/navigation/notifications_state.h"

#include "core/async/nonce.h"
#include "core/models/guild.h"
#include "core/models/social_invitation.h"
#include "core/rules/links.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/unread_state.h"
#include "state/error_texts.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_states_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// keepPendingProfile writes this key, _openPendingProfile reads it and openProfileLink removes it.
// All three must use the same text, or a name that was already opened would stay in the store.
const QString pendingProfileKey = u"pending_profile"_s;

// A text value, or the fallback when the key is missing, null or empty.
QString textOr(const Json &value, const QString &fallback)
{
    const QString text = string(value);
    return text.isEmpty() ? fallback : text;
}

// An already finished task, for callbacks that must return a task but have no work left.
QCoro::Task<> nothingToDo()
{
    co_return;
}

// True for a message that is neither on its way nor failed. Both the flags and the status text are
// read, so a record that carries just one of the two forms is still recognised; a record with
// neither passes.
bool sendable(const Message &message)
{
    const JsonMap &record = message.record();
    const QString status = string(record[u"status"]);
    return !record[u"pending"].isTrue() && !record[u"failed"].isTrue() && status != u"pending" && status != u"failed" &&
           status != u"sending";
}

} // namespace

NotificationsState::NotificationsState(PlimorState &hub) : _hub(hub) {}

// Coroutines and alert callbacks hold their own shared copy of this flag, so they can still read
// it after the object is gone and stop before using a member.
NotificationsState::~NotificationsState()
{
    *_alive = false;
}

// Looks through the guilds' channels first, then the direct messages, and returns a copy, so the
// result stays usable when those lists change during a wait. An empty id finds nothing.
std::optional<Channel> NotificationsState::findChannel(const QString &channelId) const
{
    if (channelId.isEmpty())
        return std::nullopt;
    for (const Guild &guild : _hub.guilds().guilds())
        for (const Channel &channel : guild.channels())
            if (channel.id() == channelId)
                return channel;
    for (const Channel &channel : _hub.directMessages().dms())
        if (channel.id() == channelId)
            return channel;
    return std::nullopt;
}

// The checks run from the cheapest reason to stay silent to the final alert, and their order
// matters: a payload dropped early is not entered in _delivered and may still be shown when it
// comes again. The payload is taken by value because the coroutine uses it after its caller may
// have moved on.
QCoro::Task<> NotificationsState::deliverNotification(JsonMap payload, bool reminder)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString channelId = string(payload[u"channel_id"], string(object(payload[u"channel"])[u"id"]));
    const QString messageId = string(payload[u"message_id"], string(object(payload[u"message"])[u"id"]));
    // A reminder gets its own kind whatever the payload says. Its key below is then "reminder:42"
    // and not "message:42", so the first alert for message 42 does not suppress the reminder for
    // it.
    const QString kind = reminder ? u"reminder"_s : textOr(payload[u"kind"], textOr(payload[u"type"], u"message"_s));

    SocialInvitationsState &invitations = _hub.socialInvitations();
    const QString inviteId = string(payload[u"invite_id"]);
    const bool invitation = SocialInvitation::validId(inviteId);
    // An invitation is remembered before anything is shown, and a false answer from either call
    // ends the delivery. One that gets through continues below and becomes an alert like other
    // kinds.
    if (invitation) {
        if (!invitations._allowsSocialInvitations() || !invitations._rememberSocialInvitation(inviteId))
            co_return;
        if (!_hub.services().alerts->privateMode) {
            // No banner when the invitations page already has this very invitation open; another
            // invitation on that page still gets one.
            if (!(_hub.navigation().page() == u"invitations" && invitations.openedInvitationId() == inviteId)) {
                invitations.setSocialInvitationBanner(payload);
                _hub.notifyListeners();
            }
        }
        const QList<SocialInvitation> &held = invitations.socialInvitations();
        // The list is fetched again just when it lacks this invitation and no load is running, so
        // a burst of payloads does not start overlapping loads from here.
        if (!invitations.socialInvitationsLoading() &&
            std::none_of(held.begin(), held.end(), [&](const SocialInvitation &one) { return one.id == inviteId; }))
            runInBackground(invitations.refreshSocialInvitations(), u"social invitations refresh"_s);
    }

    // A message at or before the channel's read position needs no alert. Reminders skip this test,
    // since they are about messages that may have been read long ago. Without a known channel
    // there is no position to compare with, and the payload goes on.
    const std::optional<Channel> channel = findChannel(channelId);
    if (!reminder && !messageId.isEmpty() && channel &&
        ChatState::_atOrBefore(messageId, _hub.unread().readState(*channel).lastReadId))
        co_return;

    // The end of a call shows nothing itself; it withdraws the call. It is handled before the
    // duplicate check, so it leaves no entry in _delivered.
    if (kind == u"call_end") {
        co_await cancelCallNotification(payload);
        co_return;
    }
    // A call alert is shown just while the call area reports the same call as incoming. A late
    // payload for a call that was replaced or withdrawn ends here, and so does one for a teen
    // account whose guardian settings do not allow notifications.
    if (kind == u"call") {
        const std::optional<JsonMap> incoming = hooks.incomingCall();
        if (!incoming || string((*incoming)[u"id"]) != string(payload[u"call_id"]))
            co_return;
        const std::optional<User> &user = _hub.session().user();
        if (user && user->teen() && !_hub.guardian().notificationsAllowed())
            co_return;
    }
    // The key joins kind and id, so "message:42" and "mention:42" count as two alerts while a
    // second "mention:42" is dropped. It is stored before the alert is awaited, so a copy that
    // arrives during that wait is caught too. At 201 entries the oldest goes. A payload without a
    // message id is not checked for repeats.
    if (!messageId.isEmpty()) {
        const QString key = kind + u':' + messageId;
        if (_delivered.contains(key))
            co_return;
        _delivered.append(key);
        while (_delivered.size() > deliveredLimit)
            _delivered.removeFirst();
    }

    JsonMap author;
    // The payload's author wins; otherwise the author comes from the channel's loaded messages. If
    // neither has one, the map stays empty and the name below falls back to the payload's title,
    // then to the app's name.
    if (const JsonMap *given = payload[u"author"].asMap()) {
        author = given->copy();
    } else {
        for (const Message &message : _hub.chat().messages(channelId))
            if (message.id() == messageId)
                author = object(message.record()[u"author"]);
    }
    const std::optional<Guild> guild = channel ? _hub.guilds().guild(channel->guildId()) : std::nullopt;
    const JsonMap guildObject = object(payload[u"guild"]);
    const QString name = textOr(author[u"display_name"], textOr(payload[u"title"], u"Plimor"_s));
    const QString channelName =
        textOr(object(payload[u"channel"])[u"name"], channel ? channel->record()[u"name"].toText() : QString());
    const QString guildName = textOr(guildObject[u"name"], guild ? guild->name() : QString());

    AlertRequest request;
    // A title in the payload is used as it is. Otherwise one is built: with author "Kim", channel
    // "general" and guild "Team" the result is "Kim • #general (Team)", and without a guild name
    // it is "Kim • general".
    request.title = string(payload[u"title"]);
    if (request.title.isEmpty()) {
        // A call and an invitation name no channel a person would know (a
        // conversation's has no name): they say what they are instead.
        if (kind == u"reply")
            request.title = _hub.t(u"notificationReplyTitle").replace(u"{name}"_s, name);
        else if (kind == u"call")
            request.title = _hub.t(u"notificationCallTitle").replace(u"{name}"_s, name);
        else if (invitation)
            request.title = _hub.t(u"notificationInvitationTitle").replace(u"{name}"_s, name);
        else if (kind != u"friend_request" && !author.isEmpty() && !channelName.isEmpty())
            request.title = name + u" • "_s +
                            (guildName.isEmpty() ? channelName : u"#"_s + channelName + u" ("_s + guildName + u")"_s);
        else
            request.title = name;
    }
    request.body = textOr(payload[u"body"], string(object(payload[u"message"])[u"content"]));
    if (request.body.isEmpty() && invitation)
        request.body = _hub.t(u"notificationInvitationBody");
    // A case id makes the alert a security one whatever its kind. Just the alert's type changes:
    // the routing map below keeps the real kind.
    const Json &caseId = payload[u"case_id"];
    request.type = kind == u"safety" || kind == u"security" || !caseId.isMissing() ? u"security"_s : kind;
    request.channel = channelId;
    request.guild = textOr(guildObject[u"id"], guild ? guild->id() : QString());
    request.image = textOr(payload[u"notification_avatar_url"], string(author[u"avatar_url"]));
    request.serverImage = string(guildObject[u"icon_url"]);
    request.mention = kind == u"mention" || kind == u"reply";
    // The two flags have opposite defaults: a payload that says nothing can be replied to, and
    // does not count as a mention of everyone.
    request.canReply = !payload[u"can_reply"].isFalse();
    request.everyone = payload[u"mention_everyone"].isTrue();
    // The tap gets the payload with kind, channel and message id already resolved, so
    // routeNotification finds them under the flat keys even if they came nested or, as for a
    // reminder, were decided here.
    JsonMap routing = payload.copy();
    routing.insert(u"kind"_s, kind);
    routing.insert(u"channel_id"_s, channelId);
    routing.insert(u"message_id"_s, messageId);
    if (const QString token = string(payload[u"action_token"]); !token.isEmpty())
        routing.insert(u"action_token"_s, token);
    request.routing = routing;
    PlimorState *hub = &_hub;
    const std::shared_ptr<bool> tapAlive = _alive;
    // The alert can be tapped long after this coroutine has ended, so the callback owns its data
    // and tests the flag before it follows the hub pointer.
    request.onTap = [hub, tapAlive, routing] {
        if (*tapAlive)
            runInBackground(hub->notifications().routeNotification(routing.copy()), u"notification route"_s);
    };
    if (!channelId.isEmpty()) {
        // The alert service awaits the action, so a failed quick reply
        // reaches it instead of ending in the log.
        request.onAction = [this, tapAlive, payload, kind, channelId, messageId,
                            channel](QString action, QString text) -> QCoro::Task<> {
            // The lambda is no coroutine itself: it tests the flag at once and hands copies to
            // notificationAction, whose frame keeps them. A coroutine lambda would read its
            // captures through the lambda object, which may be destroyed during a wait.
            if (!*tapAlive)
                return nothingToDo();
            return notificationAction(payload, kind, channelId, messageId, channel, action, text);
        };
    }
    co_await _hub.services().alerts->notify(request);
    if (!*alive || _hub.disposed())
        co_return;
    runInBackground(_hub.unread().refreshUnreadSummary(), u"unread summary"_s);
}

// Carries out a button or quick reply of an alert. The parameters are values because they must
// outlast the waits. An action that fits no branch, such as "answer" on something that is not a
// call, does nothing.
QCoro::Task<> NotificationsState::notificationAction(JsonMap payload, QString kind, QString channelId,
                                                     QString messageId, std::optional<Channel> channel, QString action,
                                                     QString text)
{
    if (action == u"reply") {
        const QString content = text.trimmed();
        if (content.isEmpty())
            co_return;
        // The user id in front keeps the nonces of two accounts apart even if the counter part
        // were the same.
        const QString nonce = _hub.session().userId() + u'-' + nextNonce(*_hub.services().clock);
        const JsonMap body{{u"content"_s, content}, {u"reply_to"_s, messageId}, {u"nonce"_s, nonce}};
        co_await _hub.services().rest().request(HttpMethod::Post, apiPathOf(u"channels"_s, channelId, u"messages"_s),
                                                body);
    } else if (action == u"read") {
        if (channel)
            co_await acknowledge(*channel);
    } else if ((action == u"answer" || action == u"decline") && kind == u"call") {
        // The alert may be older than the present state, so the call is looked up again: answering
        // an alert for call A must not accept call B that rings now.
        const std::optional<JsonMap> incoming = hooks.incomingCall();
        if (!incoming || string((*incoming)[u"id"]) != string(payload[u"call_id"]))
            co_return;
        // A reference to the chosen hook, not a copy. It may be unset, and calling an empty
        // std::function throws, hence the test.
        const auto &step = action == u"answer" ? hooks.acceptCall : hooks.declineCall;
        if (step)
            co_await step();
    }
}

void NotificationsState::_recordEndedCall(const QString &callId)
{
    if (callId.isEmpty())
        return;
    // A repeated id keeps its old place and is not renewed. When a 201st id is added, the one that
    // has been in the list longest is dropped.
    if (!_endedCalls.contains(callId))
        _endedCalls.append(callId);
    while (_endedCalls.size() > endedCallsLimit)
        _endedCalls.removeFirst();
}

QCoro::Task<> NotificationsState::cancelCallNotification(JsonMap payload)
{
    const QString callId = string(payload[u"call_id"]);
    // An empty id must stop here: it would equal the id of a call record that has none, and that
    // call would be hung up.
    if (callId.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Recorded before the first wait, so whoever looks at endedCalls while the hooks run already
    // finds this call there.
    _recordEndedCall(callId);
    if (const std::optional<JsonMap> incoming = hooks.incomingCall();
        incoming && string((*incoming)[u"id"]) == callId && hooks.clearIncoming)
        co_await hooks.clearIncoming();
    if (!*alive)
        co_return;
    // The running call is asked for after the wait above, because clearing the incoming call takes
    // time in which the state can change.
    if (const std::optional<JsonMap> call = hooks.call(); call && string((*call)[u"id"]) == callId && hooks.hangUp)
        co_await hooks.hangUp();
    if (*alive)
        _hub.notifyListeners();
}

// Asks for a single message and returns its id, or an empty text for a channel without messages. A
// failed request throws; acknowledge catches it.
QCoro::Task<QString> NotificationsState::latestMessageId(QString channelId)
{
    const JsonMap query{{u"limit"_s, 1}};
    const Json reply = co_await _hub.services().rest().request(
        HttpMethod::Get, apiPathOf(u"channels"_s, channelId, u"messages"_s), Json(), query);
    const JsonList list = objects(reply);
    if (list.isEmpty())
        co_return QString();
    const QString id = string(object(list.at(0))[u"id"]);
    co_return id;
}

// Picks the newest message the service knows, posts the acknowledgement, and moves the local read
// state after the service has accepted it. If that message no longer exists there, the channel's
// latest one is fetched and acknowledged instead. Without a target it works on the open channel.
QCoro::Task<> NotificationsState::acknowledge(std::optional<Channel> target, bool fetchLatest)
{
    const std::shared_ptr<bool> alive = _alive;
    ChatState &chat = _hub.chat();
    const std::optional<Channel> channel = target ? target : _hub.navigation().channel();
    if (!channel)
        co_return;
    const QString channelId = channel->id();
    // Reading an older part of the channel does not mark it read.
    if (!target && !fetchLatest && chat.messageContext() && chat.messageContext()->channelId() == channelId)
        co_return;
    const QString userId = _hub.session().userId();
    const QString candidate = newestAcknowledgeable(channelId);
    // True while the answer still belongs to the same object and account. The flag must come
    // first: the other two tests use the hub, which may not be touched once the object is gone.
    const auto same = [&] { return *alive && !_hub.disposed() && _hub.session().userId() == userId; };
    QString acknowledged;
    try {
        QString id = candidate;
        // The cached message saves a request. The service is asked when the caller wants that or
        // when the cache holds nothing that can be acknowledged.
        if (fetchLatest || id.isEmpty()) {
            id = co_await latestMessageId(channelId);
            if (!*alive)
                co_return;
            // Remembering the id lets newestAcknowledgeable accept this message later, as it skips
            // ids that are not known to come from the service.
            if (!id.isEmpty())
                chat._rememberServerMessage(id);
        }
        if (id.isEmpty() || !same())
            co_return;
        const QString path = apiPathOf(u"channels"_s, channelId, u"messages"_s, id, u"ack"_s);
        try {
            co_await _hub.services().rest().request(HttpMethod::Post, path);
            acknowledged = id;
        } catch (const ApiError &error) {
            // Just a missing message is worth a second try. Other errors leave the read state as
            // it is.
            if (!error.notFound())
                co_return;
        }
        // The second try stands outside the handler because C++ does not allow co_await inside a
        // catch block. An empty value here means the first message was not found.
        if (acknowledged.isEmpty()) {
            if (!same())
                co_return;
            const QString latest = co_await latestMessageId(channelId);
            if (latest.isEmpty() || !same())
                co_return;
            chat._rememberServerMessage(latest);
            co_await _hub.services().rest().request(
                HttpMethod::Post, apiPathOf(u"channels"_s, channelId, u"messages"_s, latest, u"ack"_s));
            acknowledged = latest;
        }
    } catch (...) {
        // Callers depend on a normal return: acknowledgeShown removes its in-flight entry after
        // this call, and an exception would skip that.
        co_return;
    }
    // A sign-out or a change of account during the request must not put this position into another
    // user's read state.
    if (!same())
        co_return;
    // Two acknowledgements of one channel may finish in either order: the
    // read state keeps the later position, never the one that finished last.
    // When the service's own word on this position came first, the gateway
    // has already set the read state, and a mention counted since is one of
    // a message after it: clearing it here would lose it.
    UnreadState &unread = _hub.unread();
    const QString current = unread.readState(*channel).lastReadId;
    // With 10 stored and 12 acknowledged the state moves to 12 and the mention count is cleared.
    // With 12 stored, or 15, it is left alone.
    if (current.isEmpty() || (current != acknowledged && ChatState::_atOrBefore(current, acknowledged)))
        unread.setReadState(channelId, ReadState{.lastReadId = acknowledged, .mentionCount = 0, .unread = false});
    chat._channelChanged(channelId);
    _hub.unread().setUnreadSummary(std::nullopt);
    _hub.unread().updateBadge();
    _hub.batcher().raise(ChangeBatcher::Signal::unread);
    runInBackground(_hub.unread().refreshUnreadSummary(), u"unread summary"_s);
    _hub.notifyListeners();
}

QString NotificationsState::newestAcknowledgeable(const QString &channelId) const
{
    const ChatState &chat = _hub.chat();
    const QList<Message> messages = chat.messages(channelId);
    // Walks from the end of the list, where the newest message is. With m1, m2 and a message still
    // being sent, the last is skipped and m2 is returned. An empty result means nothing in the
    // cache can be acknowledged.
    for (auto message = messages.crbegin(); message != messages.crend(); ++message)
        if (chat.serverMessageIds().contains(message->id()) && sendable(*message))
            return message->id();
    return {};
}

QCoro::Task<> NotificationsState::acknowledgeShown()
{
    const std::optional<Channel> open = _hub.navigation().channel();
    if (!open || _hub.chat().browsingMessageContext())
        co_return;
    const QString channelId = open->id();
    const QString newest = newestAcknowledgeable(channelId);
    // An own message moves the newest id past the read position too, so the
    // channel stays read after a send.
    // Read that far already, the service has nothing to learn from this
    // device, even while the channel says unread: what it has not read is a
    // message this device does not hold (deleted, or not fetched yet), and
    // acknowledging again would only be answered the same way, for ever.
    const QString read = _hub.unread().readState(*open).lastReadId;
    // An empty position means nothing is known to be read, so it must not count as having read
    // this far.
    const bool readThere = !read.isEmpty() && ChatState::_atOrBefore(newest, read);
    if (newest.isEmpty() || readThere || _shownAcknowledging.value(channelId) == newest)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Entered before the wait, so a repeated call for the same newest message returns above. A
    // newer message replaces the entry and gets its own request. That is why the entry is removed
    // afterwards just if it still holds this id: the end of m7 must not clear the mark of m8.
    _shownAcknowledging.insert(channelId, newest);
    co_await acknowledge();
    // Records that say unread again later (a READY older than the
    // acknowledgement) are acknowledged again.
    if (*alive && _shownAcknowledging.value(channelId) == newest)
        _shownAcknowledging.remove(channelId);
}

// Decides where a notification leads. The order of the tests is part of the result: a valid
// invitation id wins over the kind, then sign-in is required, and then the kind chooses the page.
// A kind that is not listed is treated as a message.
QCoro::Task<> NotificationsState::routeNotification(JsonMap map)
{
    const QString kind = textOr(map[u"kind"], textOr(map[u"type"], u"message"_s));
    const QString inviteId = string(map[u"invite_id"]);
    SessionState &session = _hub.session();
    if (SocialInvitation::validId(inviteId)) {
        // Kind and invitation id are enough to come back to this branch after sign-in.
        // _pendingRoute has one place, so a later notification replaces an earlier one.
        if (!session.signedIn())
            _pendingRoute = JsonMap{{u"kind"_s, kind}, {u"invite_id"_s, inviteId}};
        else
            co_await _hub.socialInvitations().openSocialInvitation(inviteId);
        co_return;
    }
    if (!session.signedIn()) {
        // Invite codes are the exception among the kinds: their link is handled without a
        // signed-in session instead of being kept.
        if (kind == u"invite")
            co_await openInviteCode(map);
        else
            _pendingRoute = map;
        co_return;
    }
    NavigationState &navigation = _hub.navigation();
    if (kind == u"event_start") {
        const QString guildId = textOr(object(map[u"guild"])[u"id"], string(map[u"guild_id"]));
        // A guild the user is in opens on its events page, another one as a preview. Without a
        // guild id nothing opens.
        if (_hub.guilds().guild(guildId)) {
            const std::shared_ptr<bool> alive = _alive;
            co_await _hub.guildEntry().selectGuild(guildId);
            if (!*alive || _hub.disposed())
                co_return;
            navigation.open(u"events"_s);
        } else if (!guildId.isEmpty()) {
            co_await _hub.links().openGuildPreview(guildId);
        }
    } else if (kind == u"live") {
        const QString username = string(map[u"username"]);
        // Either a username or a clip is enough. The optional keeps "no clip" apart from a clip
        // whose text is empty.
        const Json &clip = map[u"clip_slug"];
        const bool hasClip = !clip.isMissing();
        if (username.isEmpty() && !hasClip)
            co_return;
        openLive(username, hasClip ? std::optional<QString>(string(clip)) : std::nullopt);
    } else if (kind == u"call") {
        const QString callId = string(map[u"call_id"]);
        const std::optional<JsonMap> call = hooks.call();
        // If this call is already running, its conversation opens; otherwise the call area decides
        // what to do with the launch.
        if (call && string((*call)[u"id"]) == callId) {
            co_await _hub.calls().openConversation();
        } else if (hooks.handleCallLaunch) {
            const QString action = string(map[u"action"]);
            // The alert's "answer" is called "accept" by the launch. Other actions pass unchanged,
            // and a missing one becomes "open".
            const JsonMap launch{{u"call_id"_s, callId},
                                 {u"action"_s, action == u"answer" ? u"accept"_s : textOr(map[u"action"], u"open"_s)}};
            co_await hooks.handleCallLaunch(launch);
        }
    } else if (kind == u"invite") {
        co_await openInviteCode(map);
    } else if (kind == u"uvo_relato") {
        _openReportsOnHelp = true;
        navigation.open(u"help"_s);
    } else if (kind == u"friend_request" || kind == u"friend_accept") {
        // Both flags are written, so a new notification also withdraws what an earlier one asked
        // for: after "friend_accept" the pending tab is no longer requested.
        _showPendingFriends = kind == u"friend_request";
        _showAllFriends = kind == u"friend_accept";
        navigation.open(u"friends"_s);
    } else if (kind == u"security" || kind == u"safety" || !map[u"case_id"].isMissing()) {
        // A null case is no case, as for the notification's own type.
        navigation.open(u"safety"_s);
    } else {
        co_await openMessageTarget(map, kind);
    }
}

// Opens the channel through a link first, then does what the notification asked for inside it:
// mark read, reply, join, or jump to the message. A guild without a channel gets a preview, and a
// map with neither does nothing.
QCoro::Task<> NotificationsState::openMessageTarget(JsonMap map, QString kind)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString channelId = textOr(map[u"channel_id"], string(object(map[u"channel"])[u"id"]));
    const QString guildId = textOr(map[u"guild_id"], string(object(map[u"guild"])[u"id"]));
    if (channelId.isEmpty()) {
        if (!guildId.isEmpty())
            co_await _hub.links().openGuildPreview(guildId);
        co_return;
    }
    QString link = u"plimor://channel/"_s + encodeUriComponent(channelId);
    if (!guildId.isEmpty())
        link += u"?guild_id="_s + encodeUriComponent(guildId);
    co_await _hub.links().handleLink(link, LinkSource::desktop, kind != u"golive");
    if (!*alive)
        co_return;
    const NavigationState &navigation = _hub.navigation();
    const std::optional<Channel> open = navigation.channel();
    // The link may have led elsewhere or nowhere. Unless the wanted channel is really open, the
    // rest is dropped; otherwise a reply could be sent into the wrong channel.
    if (!open || open->id() != channelId || (navigation.page() != u"chat" && navigation.page() != u"voice"))
        co_return;
    const QString action = string(map[u"action"]);
    const QString input = string(map[u"input"]).trimmed();
    const QString messageId = textOr(map[u"message_id"], string(object(map[u"message"])[u"id"]));
    if (action == u"read") {
        co_await acknowledge(*open);
    } else if (action == u"reply" && !input.isEmpty()) {
        co_await _hub.messageActions().sendMessage(input, messageId);
    } else if (kind == u"golive" && open->voice()) {
        // Set before joining: the hook receives just the channel, so selfMute() is where the wish
        // to join muted can be read.
        _selfMute = true;
        if (hooks.joinVoice) {
            co_await hooks.joinVoice(*open);
        } else {
            // Until the voice area joins rooms itself the engine is asked
            // directly; the stand-in engine reports that voice is missing.
            const JsonMap room{{u"channel_id"_s, open->id()}, {u"guild_id"_s, open->guildId()}};
            co_await _hub.services().voice->join(room, _selfMute);
        }
    } else if (kind == u"missed_call") {
        _missedCallChannel = channelId;
        _hub.notifyListeners();
    } else if (!messageId.isEmpty()) {
        const QList<Message> loaded = _hub.chat().messages(channelId);
        const bool held = std::any_of(loaded.begin(), loaded.end(),
                                      [&](const Message &message) { return message.id() == messageId; });
        // A jump works just for a message that is already loaded in a text channel. One that is
        // not loaded, is in a voice channel or belongs to a thread is opened with its context.
        if (!held || open->voice() || map.contains(u"thread_root_id")) {
            const JsonMap record{{u"id"_s, messageId}, {u"channel_id"_s, channelId}};
            co_await openMessageContext(record);
        } else {
            _hub.chat().setJumpMessageId(messageId);
            _hub.notifyListeners();
        }
    }
}

QCoro::Task<> NotificationsState::openInviteCode(JsonMap map)
{
    const bool signedIn = _hub.session().signedIn();
    // The session decides which key is read first, the other one serves as fallback. With code "a"
    // and invite_code "b", a signed-in user opens "a" and a signed-out one "b". The nested invite
    // object is the last resort.
    QString code = string(map[signedIn ? u"code" : u"invite_code"]);
    if (code.isEmpty())
        code = string(map[signedIn ? u"invite_code" : u"code"]);
    if (code.isEmpty())
        code = string(object(map[u"invite"])[u"code"]);
    if (code.isEmpty())
        co_return;
    co_await _hub.links().handleLink(u"plimor://invite/"_s + encodeUriComponent(code), LinkSource::desktop);
}

// Keeps the name in memory for this run and in the preferences for a later start. Without a store,
// memory is all there is.
void NotificationsState::keepPendingProfile(const QString &username)
{
    _pendingProfile = username;
    if (PreferenceStore *store = _hub.services().preferences.get())
        runInBackground(store->setText(pendingProfileKey, username), u"pending profile"_s);
}

QCoro::Task<> NotificationsState::openProfileLink(QString username)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    // Raised before the session test, so each new link outdates a lookup still running, even when
    // the new name is just kept for later. If links for two names are opened quickly, the answer
    // for the first is ignored whichever arrives last.
    const qint64 generation = ++_profileLinkGeneration;
    const QString userId = session.userId();
    if (!session.fullSession()) {
        keepPendingProfile(username);
        co_return;
    }
    const auto current = [&] {
        return *alive && !_hub.disposed() && generation == _profileLinkGeneration && session.userId() == userId;
    };
    PreferenceStore *store = _hub.services().preferences.get();
    try {
        const Json reply = co_await _hub.services().rest().request(
            HttpMethod::Get, apiPathOf(u"profiles"_s, u"by-username"_s, username));
        if (!current())
            co_return;
        _profileLinkUser = User(object(reply));
        _pendingProfile.reset();
        if (store)
            runInBackground(store->remove(pendingProfileKey), u"pending profile removal"_s);
        // The user's own name leads to the normal profile page, which is why the ids are compared
        // after the lookup.
        _hub.navigation().open(_profileLinkUser->id() == userId ? u"profile"_s : u"linkedProfile"_s);
    } catch (const ApiError &error) {
        if (!current())
            co_return;
        // A name that does not exist is forgotten, as trying again would give the same answer.
        // After other errors it is kept, so _openPendingProfile can try once more, and the error
        // is shown.
        if (error.status == 404) {
            _pendingProfile.reset();
            if (store)
                runInBackground(store->remove(pendingProfileKey), u"pending profile removal"_s);
        } else {
            keepPendingProfile(username);
            _hub.setErrorText(_hub.errors().errorMessage(error));
        }
    }
}

// Opens the channel around one message. The record needs just "id" and "channel_id"; a channel
// that cannot be read gives an error text and leaves the navigation as it was.
QCoro::Task<> NotificationsState::openMessageContext(JsonMap message)
{
    const std::shared_ptr<bool> alive = _alive;
    ChatState &chat = _hub.chat();
    const QString channelId = string(message[u"channel_id"]);
    const QString messageId = string(message[u"id"]);
    const std::optional<Channel> channel = chat._readableChannel(channelId);
    if (!channel) {
        _hub.setErrorText(_hub.t(u"noPermission"));
        _hub.notifyListeners();
        co_return;
    }
    NavigationState &navigation = _hub.navigation();
    // Both values describe the state before the switch, so they must be taken before selectChannel
    // starts.
    const QString before = navigation.guild() ? navigation.guild()->id() : QString();
    const bool stayInChat =
        navigation.channel() && navigation.channel()->id() == channelId && navigation.page() == u"chat";
    // A QCoro task starts running when it is created. The guild can therefore be compared right
    // after the first stretch of the switch, and the loads for a new guild run beside the rest of
    // it instead of after it.
    QCoro::Task<> opening = chat.selectChannel(*channel, messageId, true, stayInChat);
    if (const std::optional<Guild> guild = navigation.guild(); guild && guild->id() != before) {
        runInBackground(_hub._reloadMembers(guild->id()), u"members reload"_s);
        runInBackground(_hub.voiceStates()._loadVoiceStates(*guild), u"voice states load"_s);
        runInBackground(chat.loadGuildEvents(*guild), u"events load"_s);
    }
    // The task can be moved but not copied. Waiting for it here means the caller continues when
    // the switch is done.
    co_await std::move(opening);
}

void NotificationsState::openLive(QString username, std::optional<QString> clipSlug)
{
    if (!_hub.session().signedIn()) {
        // Uses the same keys that routeNotification reads for "live", so the replay after sign-in
        // ends in this method again.
        JsonMap route{{u"kind"_s, u"live"_s}, {u"username"_s, username}};
        if (clipSlug)
            route.insert(u"clip_slug"_s, *clipSlug);
        _pendingRoute = route;
        return;
    }
    NavigationState &navigation = _hub.navigation();
    // Going from one live to another keeps the page the user came from: chat, live A, live B, then
    // close leads back to chat and not to live A.
    if (navigation.page() != u"liveViewer")
        _liveReturnPage = navigation.page();
    _liveSlug = username;
    _liveClipSlug = clipSlug;
    navigation.open(u"liveViewer"_s);
}

void NotificationsState::closeLive()
{
    _liveSlug.reset();
    _liveClipSlug.reset();
    // The viewer itself is no place to return to, since both slugs were just cleared.
    _hub.navigation().open(_liveReturnPage == u"liveViewer" ? u"explore"_s : _liveReturnPage);
}

QCoro::Task<> NotificationsState::_routePendingRoute()
{
    if (!_pendingRoute)
        co_return;
    // The slot is emptied before routing, because routeNotification may fill it again when the
    // session is still signed out. Clearing it afterwards would lose that route.
    const JsonMap route = *std::exchange(_pendingRoute, std::nullopt);
    co_await routeNotification(route);
}

QCoro::Task<> NotificationsState::_openPendingProfile()
{
    // The name from this run comes before the stored one. It is not cleared here: openProfileLink
    // does that once the service has answered, so a failed lookup does not lose it.
    std::optional<QString> name = _pendingProfile;
    if (!name) {
        if (PreferenceStore *store = _hub.services().preferences.get())
            name = store->text(pendingProfileKey);
    }
    if (!name || name->isEmpty() || !_hub.session().fullSession())
        co_return;
    co_await openProfileLink(*name);
}

// Drops what belonged to the account and returns the flags and the tab to their starting values. A
// route meant to survive until the next sign-in must be kept after this has run. Ended calls are
// not touched; they have their own clearEndedCalls.
void NotificationsState::clearSignedOut()
{
    _delivered.clear();
    _shownAcknowledging.clear();
    _pendingRoute.reset();
    _profileLinkUser.reset();
    _pendingProfile.reset();
    // Stops a running profile lookup even if the same user signs in again before it ends, a case
    // in which the user id alone would still match.
    ++_profileLinkGeneration;
    _liveSlug.reset();
    _liveClipSlug.reset();
    _missedCallChannel.reset();
    _showPendingFriends = false;
    _showAllFriends = false;
    _friendsTab = u"online"_s;
    _openReportsOnHelp = false;
    _selfMute = false;
}

} // namespace plimor
