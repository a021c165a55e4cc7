/*
 * Runs a user's message operations as coroutines: check local state, send one HTTP request, then
 * merge the reply into the hub's chat state and notify listeners. Because the user, the open
 * channel or the hub itself may change while a request runs, sending and paging take snapshots of
 * ids and generations first and drop a reply whose snapshot no longer matches. Replies that belong
 * to a thread go through the hooks to the thread pane, the rest into the channel's cache. Refused
 * sends pass through one handler that updates the local send state and then rethrows, so callers
 * still see a failure.
 */
#include "state/chat/message_actions.h"

#include "core/argument_error.h"
#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The refusals that failedSend answers by marking the conversation as closed for sending; other
// codes leave its record untouched.
bool isDmSendCode(const QString &code)
{
    return code == u"dm_friends_only" || code == u"dm_server_members_only" || code == u"dm_blocked" ||
           code == u"dm_teen_friends_only";
}

// Entries with a thread root are left out, so a page merged into the channel's list brings in no
// thread replies.
QList<Message> messagesOf(const Json &reply)
{
    QList<Message> list;
    for (const Json &entry : objects(reply)) {
        Message message(entry.toMap());
        if (!message.threadRootId())
            list.append(message);
    }
    return list;
}

// Paths are built outside the coroutines: g++ 12 cannot keep an
// initializer list in a coroutine frame.
QString channelPath(const QString &channelId, QStringView what)
{
    return apiPath({u"channels", channelId, what});
}

QString messagePath(const QString &channelId, const QString &messageId)
{
    return apiPath({u"channels", channelId, u"messages", messageId});
}

QString pinPath(const QString &channelId, const QString &messageId)
{
    return apiPath({u"channels", channelId, u"pins", messageId});
}

QString reactionPath(const QString &channelId, const QString &messageId, const QString &emoji)
{
    // The emoji is data and escaped; "@me" is the service's own name and
    // goes as it is, which `apiPath` would not leave it.
    return apiPath({u"channels", channelId, u"messages", messageId, u"reactions", emoji}) + u"/@me"_s;
}

QString contextPath(const QString &channelId, const QString &anchor)
{
    return apiPath({u"channels", channelId, u"messages", anchor, u"context"});
}

QString favoritePath(const QString &messageId)
{
    return apiPath({u"inbox", u"favorites", messageId});
}

// The time is converted to UTC before it is formatted, so the text carries its zone: 14:30 at
// +02:00 is sent as 12:30:00.000Z.
JsonMap reminderBody(const QString &messageId, const QDateTime &at)
{
    return JsonMap{{u"message_id"_s, messageId}, {u"remind_at"_s, at.toUTC().toString(Qt::ISODateWithMs)}};
}

JsonMap olderPageQuery(const QString &before, int limit)
{
    return JsonMap{{u"before"_s, before}, {u"limit"_s, limit}};
}

// Filled by insert instead of a braced list, because the coroutines below call it inside their
// co_await expressions.
JsonMap oneEntry(const QString &key, Json value)
{
    JsonMap map;
    map.insert(key, std::move(value));
    return map;
}

} // namespace

MessageActions::MessageActions(PlimorState &hub) : _hub(hub) {}

// Running coroutines hold their own copy of this shared flag, so after a resume they can still
// read it and stop before they touch members or the hub.
MessageActions::~MessageActions()
{
    *_alive = false;
}

// The window is filtered on each read, while the cached list is returned as it is stored. While a
// window is browsed the open channel is not consulted; without either the list is empty.
QList<Message> MessageActions::messages() const
{
    ChatState &chat = _hub.chat();
    if (chat.browsingMessageContext()) {
        QList<Message> list;
        for (const JsonMap &record : chat.messageContext()->messages()) {
            Message message(record);
            if (!message.threadRootId())
                list.append(message);
        }
        return list;
    }
    const std::optional<Channel> &channel = _hub.navigation().channel();
    if (!channel)
        return {};
    return chat.messageCache().value(channel->id());
}

qint64 MessageActions::messageRevision() const
{
    const std::optional<Channel> &channel = _hub.navigation().channel();
    return channel ? _hub.chat().messageRevision(channel->id()) : 0;
}

qint64 MessageActions::channelRevision() const
{
    const std::optional<Channel> &channel = _hub.navigation().channel();
    return channel ? _hub.chat().channelRevision(channel->id()) : 0;
}

// The order matters: the context is dereferenced only once browsing is known to be on.
bool MessageActions::hasNewerContext() const
{
    return _hub.chat().browsingMessageContext() && _hub.chat().messageContext()->hasAfter();
}

// A snapshot taken before a send or upload and again after it; if any field differs, the two
// compare unequal and the composer's follow-up no longer belongs to what is on screen.
MessageActions::ComposerScope MessageActions::chatComposerScope() const
{
    SessionState &session = _hub.session();
    ComposerScope scope;
    scope.userId = session.userId();
    scope.session = session.sessionFamily();
    if (!scope.session && _hub.services().api)
        scope.session = _hub.services().api->accessToken();
    const std::optional<Channel> &channel = _hub.navigation().channel();
    scope.channelId = channel ? channel->id() : QString();
    scope.access = session.messageAccessGeneration();
    scope.selection = _hub.chat().channelLoadGeneration();
    scope.drafts = _hub.chat().textDrafts().generation();
    return scope;
}

// Empty unless the channel is both open and readable now. The scope itself holds no channel id, so
// a caller has to ask again with the same id, which repeats those two checks as well.
std::optional<MessageActions::ForumScope> MessageActions::forumAccessScope(const QString &channelId) const
{
    const std::optional<Channel> &channel = _hub.navigation().channel();
    if (!channel || channel->id() != channelId || !_hub.chat()._readableChannel(channelId))
        return std::nullopt;
    SessionState &session = _hub.session();
    ForumScope scope{session.userId(), session.sessionFamily(), session.messageAccessGeneration()};
    return scope;
}

// The checks run before the request, so a failure there means nothing was sent. Once the service
// has accepted the message the call returns normally, even when the reply is no longer merged
// because the user or the access generation changed.
QCoro::Task<> MessageActions::sendMessage(QString content, std::optional<QString> replyTo, SendOptions options)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    // Copied, not referenced: the user may open another conversation while the request runs, and
    // the rest of the call must keep to the one it started with.
    const std::optional<Channel> channel = _hub.navigation().channel();
    if (options.expectedUserId && (!session.signedIn() || session.userId() != *options.expectedUserId))
        throw ApiError(u"unauthorized"_s, u"Message session changed"_s, 401);
    // Whatever is not sent fails, so that the composer keeps the text and
    // says why instead of clearing it as if it had gone.
    if (options.threadRootId) {
        // An unset hook counts as no open thread, so a threaded send then fails. A channel without
        // a guild id cannot take a thread reply either.
        const std::optional<Message> root = hooks.activeThreadRoot ? hooks.activeThreadRoot() : std::nullopt;
        if (!channel || channel->guildId().isEmpty() || !root || root->id() != *options.threadRootId)
            throw ApiError(unsentThreadClosed, _hub.t(unsentThreadClosed));
    }
    if (!channel)
        throw ApiError(unsentNoConversation, _hub.t(unsentNoConversation));
    // Trimming serves the test only. Two spaces alone fail, two spaces with one attachment pass,
    // and " hi " goes out with its spaces.
    if (content.trimmed().isEmpty() && options.attachments.isEmpty() && !options.libraryId)
        throw ArgumentError(u"content"_s, u"Empty message"_s);
    const QString userId = session.userId();
    const qint64 access = session.messageAccessGeneration();
    if (const std::optional<QString> code = channel->dmSendCode())
        throw ApiError(*code, _hub.t(*code), 403);
    // A library item travels alone, without text or attachments. Passing this check also
    // guarantees that libraryKind is set, which the unchecked dereference for the body's type
    // relies on.
    if (options.libraryId) {
        const QString kind = options.libraryKind.value_or(QString());
        const bool knownKind = kind == u"gif" || kind == u"sticker" || kind == u"sound";
        if (!knownKind || !options.attachments.isEmpty() || !content.trimmed().isEmpty())
            throw ArgumentError(u"libraryId"_s, u"Invalid library message"_s);
    }
    if (!_hub.guilds().can(Permissions::send))
        throw ApiError(unsentNoPermission, _hub.t(unsentNoPermission), 403);

    const QString channelId = channel->id();
    JsonMap body;
    body.insert(u"content"_s, content);
    // A caller's own nonce is used unchanged; otherwise the user id is put in front, so user 42
    // with a generated 7 gives "42-7".
    const QString nonce = options.nonce.value_or(userId + u"-"_s + nextNonce(*_hub.services().clock));
    body.insert(u"nonce"_s, nonce);
    if (replyTo)
        body.insert(u"reply_to"_s, *replyTo);
    if (options.threadRootId)
        body.insert(u"thread_root_id"_s, *options.threadRootId);
    if (!options.attachments.isEmpty()) {
        JsonList ids;
        for (const QString &id : std::as_const(options.attachments))
            ids.append(id);
        body.insert(u"attachment_ids"_s, ids);
    }
    if (options.libraryId) {
        body.insert(u"library_id"_s, *options.libraryId);
        body.insert(u"type"_s, *options.libraryKind);
    }

    Json reply;
    // C++ allows no co_await inside a catch handler, so the error is copied out and handled after
    // the block.
    std::optional<ApiError> refused;
    try {
        reply = co_await _hub.services().rest().request(HttpMethod::Post, channelPath(channelId, u"messages"), body);
    } catch (const ApiError &error) {
        refused = error;
    }
    if (refused) {
        if (!*alive || _hub.disposed())
            throw *refused;
        // failedSend ends by throwing on each of its paths, so the caller gets the refusal from
        // this await.
        co_await failedSend(*refused, channelId, channel->guildId().isEmpty(), userId, access);
        co_return;
    }
    if (!*alive || _hub.disposed())
        co_return;
    // The reply belongs to the user and access generation the send began with; merging it after
    // either changed would put it into someone else's or outdated state.
    if (session.userId() != userId || session.messageAccessGeneration() != access)
        co_return;
    const Message message(reply.toMap());
    if (message.threadRootId()) {
        if (hooks.upsertThreadReply)
            hooks.upsertThreadReply(message);
    } else {
        // The reply can come after another device of the account edited or
        // deleted the message: the held copy is the later news.
        _hub.chat()._upsertChange(message);
    }
    // Runs unawaited and under a key per user, so a slow or failing preference write does not hold
    // up the send.
    if (PreferenceStore *store = _hub.services().preferences.get())
        runInBackground(store->setBoolean(u"mission:message:"_s + userId, true), u"message mission flag"_s);
    co_await _hub.chat()._cache(channelId);
    if (*alive && !_hub.disposed())
        _hub.notifyListeners();
}

// Marks the listed conversations and the open channel, which navigation holds separately. The
// changed map is not written back, so this relies on JsonMap copies sharing their storage;
// failedSend calls copy() where it needs a separate one.
void MessageActions::markDmBlocked(const QString &channelId, const QString &code)
{
    const auto mark = [&](const Channel &channel) {
        if (channel.id() != channelId)
            return;
        JsonMap record = channel.record();
        record.insert(u"can_send"_s, false);
        record.insert(u"dm_send_code"_s, code);
        record.insert(u"dm_can_request_friend"_s, false);
    };
    for (const Channel &channel : _hub.directMessages().dms())
        mark(channel);
    if (const std::optional<Channel> &open = _hub.navigation().channel())
        mark(*open);
}

QCoro::Task<> MessageActions::failedSend(ApiError error, QString channelId, bool direct, QString userId, qint64 access)
{
    SessionState &session = _hub.session();
    // A refusal that arrives after a change of user or access must not mark conversations of the
    // new scope.
    const bool sameScope = session.userId() == userId && session.messageAccessGeneration() == access;
    if (isDmSendCode(error.code) && direct && sameScope) {
        // Raised before marking, so a refresh already under way turns stale and cannot replace the
        // marks with an older answer; a new refresh starts below.
        _hub.directMessages().bumpDmSendStateGeneration();
        markDmBlocked(channelId, error.code);
        _hub.notifyListeners();
        runInBackground(_hub.directMessages().refreshDmSendState(), u"DM send state"_s);
    }
    // Lifts the fields of a nested "error" object to the top, where they win over outer ones of
    // the same name: {"error": {"until": X}} reads as until = X. Working on a copy keeps the body
    // as received for the rethrow.
    JsonMap details = error.body.copy();
    if (const Json &inner = error.body[u"error"]; inner.isMap()) {
        for (const JsonEntry &entry : inner.toMap())
            details.insert(entry.key, entry.value);
    }
    // Without the explicit code, a 403 counts as muted only when both until and case_id are
    // present and not null; one of them alone is passed on as an ordinary refusal.
    const bool muted = error.code == u"chat_silenciado" ||
                       (error.status == 403 && !details[u"until"].isAbsent() && !details[u"until"].isNull() &&
                        !details[u"case_id"].isAbsent() && !details[u"case_id"].isNull());
    if (muted) {
        const QString text = _hub.t(u"messageMuted");
        _hub.setErrorText(text);
        _hub.navigation().open(u"safety"_s);
        throw ApiError(u"messageMuted"_s, text, error.status, error.body);
    }
    throw error;
    // Never reached, but it makes this function a coroutine, as there is no co_await in it. The
    // throws above are therefore stored in the task and surface where it is awaited.
    co_return;
}

// Each branch sends its request first and changes local state only after it succeeded; a failed
// request leaves through the exception. An action that matches no branch sends nothing and still
// reaches the notification at the end.
QCoro::Task<> MessageActions::messageAction(Message message, QString action, ActionValue value)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString channelId = message.channelId();
    const QString messageId = message.id();
    HttpApi &api = _hub.services().rest();
    // Yields an empty string when the value holds another type, where a plain std::get would
    // throw.
    const auto text = [&] { return std::holds_alternative<QString>(value) ? std::get<QString>(value) : QString(); };
    if (action == u"delete") {
        co_await IdempotentApi::deleteIfExists(api, messagePath(channelId, messageId));
        if (!*alive)
            co_return;
        // Makes replies requested earlier stale: a history page that was already on its way may
        // still contain the deleted message, and history() drops it when this generation has
        // moved.
        _hub.session().bumpMessageAccessGeneration();
        _hub.chat().removeMessage(channelId, messageId);
        const std::optional<Message> root = hooks.activeThreadRoot ? hooks.activeThreadRoot() : std::nullopt;
        if (root && root->id() == messageId && root->channelId() == channelId) {
            if (hooks.closeThread)
                hooks.closeThread();
        } else if (root && hooks.removeThreadReply) {
            // Called for any deleted message other than the open root, so the hook has to accept
            // ids that the pane does not hold.
            hooks.removeThreadReply(messageId);
        }
    } else if (action == u"edit") {
        const Json reply =
            co_await api.request(HttpMethod::Patch, messagePath(channelId, messageId), oneEntry(u"content"_s, text()));
        if (!*alive)
            co_return;
        const Message edited(reply.toMap());
        if (edited.threadRootId()) {
            if (hooks.upsertThreadReply)
                hooks.upsertThreadReply(edited);
        } else {
            // The stored copy must not keep the text as it was before.
            if (_hub.chat()._upsertChange(edited))
                _hub.chat()._scheduleCache(channelId);
        }
    } else if (action == u"pin") {
        const QString path = pinPath(channelId, messageId);
        // Read before the request, since it decides both the method and the new value: a pinned
        // message is sent a delete and then recorded as false. A missing or non-boolean field
        // counts as not pinned.
        const bool pinned = message.record()[u"pinned"].isBool() && message.record()[u"pinned"].toBool();
        if (pinned)
            co_await IdempotentApi::deleteIfExists(api, path);
        else
            co_await api.request(HttpMethod::Put, path);
        if (!*alive)
            co_return;
        JsonMap record = message.record();
        record.insert(u"pinned"_s, !pinned);
    } else if (action == u"favorite") {
        co_await api.request(HttpMethod::Put, favoritePath(messageId));
    } else if (action == u"reaction") {
        co_await api.request(HttpMethod::Put, reactionPath(channelId, messageId, text()));
    } else if (action == u"removeReaction") {
        // A reaction already gone is what was asked for.
        co_await IdempotentApi::deleteIfExists(api, reactionPath(channelId, messageId, text()));
    } else if (action == u"remind") {
        const QDateTime at = std::holds_alternative<QDateTime>(value) ? std::get<QDateTime>(value) : QDateTime();
        co_await api.request(HttpMethod::Post, u"/inbox/reminders"_s, reminderBody(messageId, at));
    }
    if (!*alive || _hub.disposed())
        co_return;
    // Thread replies are not part of the channel's list, so they raise no change there.
    if (!message.threadRootId())
        _hub.chat()._messageChanged(channelId, messageId);
    _hub.notifyListeners();
}

// Pages the cached list backwards, or a browsed window in either direction. With no channel, no
// messages to anchor on or nothing left that way, it returns without a request.
QCoro::Task<> MessageActions::history(bool newer)
{
    const std::shared_ptr<bool> alive = _alive;
    ChatState &chat = _hub.chat();
    SessionState &session = _hub.session();
    const std::optional<Channel> channel = _hub.navigation().channel();
    const QList<Message> listed = messages();
    if (!channel || listed.isEmpty())
        co_return;
    const QString channelId = channel->id();
    const bool windowed = chat.browsingMessageContext();
    // The cached list is only paged towards older messages, so a request for newer ones ends here,
    // as does one for a channel whose past is known to be used up.
    if (!windowed) {
        if (newer || chat.historyExhausted().contains(channelId))
            co_return;
    } else if (newer ? !chat.messageContext()->hasAfter() : !chat.messageContext()->hasBefore()) {
        co_return;
    }
    const QString userId = session.userId();
    const qint64 selection = chat.channelLoadGeneration();
    const qint64 navigation = _hub.navigation().navigationGeneration();
    const qint64 access = session.messageAccessGeneration();
    const qint64 window = chat.contextGeneration();
    // Must be asked after each await and before any merge. The alive flag is captured by copy and
    // tested first, because the other operands reach through references into the hub. The open
    // channel is read afresh, so losing read access also makes the page stale.
    const auto current = [&, alive] {
        if (!*alive || _hub.disposed() || session.userId() != userId || chat.channelLoadGeneration() != selection ||
            _hub.navigation().navigationGeneration() != navigation || session.messageAccessGeneration() != access ||
            chat.contextGeneration() != window)
            return false;
        const std::optional<Channel> &open = _hub.navigation().channel();
        return open && open->id() == channelId && chat._readableChannel(channelId).has_value();
    };

    std::optional<ApiError> refused;
    try {
        // Held to the end of the try block, so it covers request and merge and is released on
        // early returns and exceptions too.
        const std::shared_ptr<void> onItsWay = chat._pageOnItsWay(channelId);
        if (!windowed) {
            const Json reply =
                co_await _hub.services().rest().request(HttpMethod::Get, channelPath(channelId, u"messages"), Json(),
                                                        olderPageQuery(listed.first().id(), pageSize));
            if (!current())
                co_return;
            const QList<Message> page = messagesOf(reply);
            // Only an empty page ends the paging. If 10 messages come back for a limit of 50, the
            // next call still asks once more, and its empty answer sets the mark.
            if (page.isEmpty())
                chat.historyExhausted().insert(channelId);
            chat.mergeOlderPage(channelId, page);
        } else {
            // The list runs from oldest to newest, so with ids 101 to 150 a newer page is anchored
            // at 150 and an older one at 101.
            const QString anchor = newer ? listed.last().id() : listed.first().id();
            const Json reply =
                co_await _hub.services().rest().request(HttpMethod::Get, contextPath(channelId, anchor), Json(),
                                                        oneEntry(u"direction"_s, newer ? u"after"_s : u"before"_s));
            if (!current())
                co_return;
            chat.extendMessageContext(reply.toMap(), newer);
        }
    } catch (const ApiError &error) {
        refused = error;
    } catch (...) {
        // A failure of another type is dropped as well once the page is stale, since the view that
        // asked for it has gone.
        if (!current())
            co_return;
        throw;
    }
    if (refused) {
        if (!current())
            co_return;
        // 403 and 404 mean this channel's history can no longer be read: the user sees the text
        // and the held history is discarded. Other statuses, such as 500, go to the caller and
        // keep what is loaded.
        if (refused->status != 403 && refused->status != 404)
            throw *refused;
        _hub.setErrorText(_hub.errors().errorMessage(*refused));
        co_await chat._discardChannelHistory(channelId);
        co_return;
    }
    _hub.notifyListeners();
}

} // namespace plimor
