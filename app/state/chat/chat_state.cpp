#include "state/chat/chat_state.h"

#include "core/models/ids.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_errors.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/threads_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_states_state.h"

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QList<Message> topLevelMessages(const Json &reply)
{
    QList<Message> messages;
    for (const Json &element : objects(reply)) {
        Message message(element.toMap());
        if (!message.threadRootId())
            messages.append(message);
    }
    return messages;
}

// Milliseconds since the epoch of a message's time; the epoch when unknown.
qint64 timeKey(const Message &message)
{
    return message.time().toMSecsSinceEpoch();
}

bool hasId(const Message &message, const QString &id)
{
    const Json &value = message.record()[u"id"];
    return value.isText() ? value.toText() == id : string(value) == id;
}

// Messages of one time stand in the order of their ids, the service's own
// order: by arrival they would differ between clients (a send's reply and
// another person's event of the same millisecond come on different
// connections) and change on the next reload.
bool comesBefore(qint64 key, const QString &id, qint64 otherKey, const QString &otherId)
{
    return key < otherKey || (key == otherKey && compareIds(id, otherId) < 0);
}

// Whether `a` carries a later edit than `b` of the same message.
bool editedLater(const Message &a, const Message &b)
{
    const std::optional<QDateTime> mine = parseIsoDate(string(a.record()[u"edited_at"]));
    if (!mine)
        return false;
    const std::optional<QDateTime> theirs = parseIsoDate(string(b.record()[u"edited_at"]));
    return !theirs || *mine > *theirs;
}

constexpr int catchUpAttempts = 8;
// The windows one re-read of reactions may ask for; messages beyond them
// keep what they show.
constexpr int rereadWindows = 4;
constexpr Milliseconds catchUpDelay{1000};

// The wait a refusal asks for ("retry_after" seconds, in the body or its
// "error" object), else the catch-up's own.
Milliseconds catchUpWait(const ApiError &error)
{
    for (const JsonMap &record : {error.body, object(error.body[u"error"])}) {
        if (record[u"retry_after"].isNumber())
            return std::max(catchUpDelay, Milliseconds(qint64(record[u"retry_after"].toNumber() * 1000)));
    }
    return catchUpDelay;
}

// Oldest first, each time read once.
void sortByTime(QList<Message> &messages)
{
    std::vector<std::tuple<qint64, QString, qsizetype>> keys;
    keys.reserve(std::size_t(messages.size()));
    bool sorted = true;
    for (qsizetype index = 0; index < messages.size(); ++index) {
        keys.emplace_back(timeKey(messages.at(index)), messages.at(index).id(), index);
        if (index > 0) {
            const auto &previous = keys[std::size_t(index) - 1];
            const auto &current = keys.back();
            sorted = sorted && !comesBefore(std::get<0>(current), std::get<1>(current), std::get<0>(previous),
                                            std::get<1>(previous));
        }
    }
    if (sorted)
        return;
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        return comesBefore(std::get<0>(a), std::get<1>(a), std::get<0>(b), std::get<1>(b));
    });
    QList<Message> ordered;
    ordered.reserve(messages.size());
    for (const auto &[key, id, index] : keys)
        ordered.append(messages.at(index));
    messages = std::move(ordered);
}

JsonList rawRecords(const QList<Message> &messages)
{
    JsonList records;
    for (const Message &message : messages)
        records.append(message.record());
    return records;
}

bool digitsOnly(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

ChatState::ChatState(PlimorState &hub) : _hub(hub) {}

ChatState::~ChatState()
{
    *_alive = false;
}

bool ChatState::replaceWithNewestPage(const QString &channelId, const QList<Message> &fetched,
                                      const QHash<QString, qint64> &heldAtRequest)
{
    // Messages that arrived while the page was on its way are newer than
    // its newest message and survive the merge. One held before the page
    // was asked for is not among them: the page would list it, so its
    // absence means it was deleted while nobody told this client.
    pageLanded(channelId, fetched);
    QList<Message> merged;
    QHash<QString, qsizetype> position;
    const auto put = [&](const Message &message) {
        const auto held = position.constFind(message.id());
        if (held != position.constEnd()) {
            merged[*held] = message;
        } else {
            position.insert(message.id(), merged.size());
            merged.append(message);
        }
    };
    const auto book = _books.constFind(channelId);
    const bool wasCached = book != _books.constEnd() && book->cached;
    const QList<Message> old = wasCached ? book->messages : QList<Message>();
    // The page was read when it was asked for: an edit or a delete heard
    // while it was on its way is newer than the page's copy.
    QHash<QString, qsizetype> held;
    for (qsizetype index = 0; index < old.size(); ++index)
        held.insert(old.at(index).id(), index);
    const QSet<QString> deleted = deletedIds(channelId);
    for (const Message &message : fetched) {
        if (deleted.contains(message.id()))
            continue;
        const auto heard = held.constFind(message.id());
        const Message &latest = laterThanPage(channelId, message);
        put(heard != held.constEnd() && editedLater(old.at(*heard), latest) ? old.at(*heard) : latest);
    }
    if (!fetched.isEmpty()) {
        // Compared as the list is ordered: a message of the newest one's
        // millisecond with a later id is newer too.
        const qint64 newestKey = timeKey(fetched.last());
        const QString newestId = fetched.last().id();
        for (const Message &message : old) {
            if (comesBefore(newestKey, newestId, timeKey(message), message.id()) &&
                !heldAtRequest.contains(message.id()))
                put(message);
        }
    }
    // A message held when the page was asked for, and standing where the
    // page reaches or past its end, would be listed if it still existed: it
    // was deleted while this session did not hear of it (a session refused
    // its resume). It is remembered as deleted, or a change of it still on
    // its way (an edit's late reply) would bring it back.
    QSet<QString> listed;
    for (const Message &message : fetched)
        listed.insert(message.id());
    for (auto asked = heldAtRequest.cbegin(); asked != heldAtRequest.cend(); ++asked) {
        if (listed.contains(asked.key()))
            continue;
        if (fetched.isEmpty() ||
            !comesBefore(asked.value(), asked.key(), timeKey(fetched.first()), fetched.first().id()))
            _books[channelId].deleted.insert(asked.key());
    }
    sortByTime(merged);
    if (wasCached && _sameJson(rawRecords(old), rawRecords(merged)))
        return false;
    QHash<QString, qint64> kept;
    for (const Message &message : merged)
        kept.insert(message.id(), timeKey(message));
    for (const Message &message : old) {
        if (!kept.contains(message.id()))
            _serverMessageIds.remove(message.id());
    }
    ChannelBook &entry = cacheEntry(channelId);
    entry.messages = merged;
    entry.ids = kept;
    return true;
}

QCoro::Task<> ChatState::catchUp(QString channelId)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    const QString userId = session.userId();
    const qint64 load = _channelLoadGeneration;
    const JsonMap query{{u"limit"_s, 50}};
    // A page that a delete or a change of access made stale is read again:
    // dropping it would leave the gap it was read for.
    for (int attempt = 0; attempt < catchUpAttempts; ++attempt) {
        const qint64 access = session.messageAccessGeneration();
        const QHash<QString, qint64> heldAtRequest = heldIds(channelId);
        const std::shared_ptr<void> onItsWay = _pageOnItsWay(channelId);
        Json reply;
        // A service that failed or asked for patience is asked again after a
        // while: this page is the only way to what the session missed.
        std::optional<Milliseconds> wait;
        try {
            reply = co_await _hub.services().rest().request(
                HttpMethod::Get, apiPathOf(u"channels"_s, channelId, u"messages"_s), Json(), query);
        } catch (const ApiError &error) {
            // A 401 that outlived the request's own renewal (the renewal
            // failed on its way, or the new token was refused once more)
            // leaves the session signed in: giving up here would lose what
            // the session missed for good. A session that really ended
            // changes user, which ends the catch-up after the wait.
            if (error.status < 500 && error.status != 429 && error.status != 401)
                throw;
            wait = catchUpWait(error);
        } catch (const TransportError &) {
            wait = catchUpDelay;
        } catch (const RequestTimeout &) {
            wait = catchUpDelay;
        }
        if (wait) {
            if (!*alive || _hub.disposed())
                co_return;
            co_await sleepFor(*_hub.services().clock, *wait);
            if (!*alive || _hub.disposed() || session.userId() != userId || _channelLoadGeneration != load)
                co_return;
            continue;
        }
        // A selection since then read the page itself.
        if (!*alive || _hub.disposed() || session.userId() != userId || _channelLoadGeneration != load ||
            !_messageCache.contains(channelId))
            co_return;
        if (session.messageAccessGeneration() != access)
            continue;
        QList<Message> fetched = topLevelMessages(reply);
        sortByTime(fetched);
        for (const Message &message : fetched)
            _serverMessageIds.insert(message.id());
        if (!replaceWithNewestPage(channelId, fetched, heldAtRequest))
            co_return;
        _messageChanged(channelId);
        _scheduleCache(channelId);
        _hub.notifyListeners();
        co_return;
    }
}

bool ChatState::browsingMessageContext() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    return _messageContext && open && _messageContext->channelId() == open->id();
}

bool ChatState::current(const Selection &selection) const
{
    if (_hub.disposed() || _hub.session().userId() != selection.userId)
        return false;
    if (_hub.session().messageAccessGeneration() != selection.access ||
        _hub.navigation().navigationGeneration() != selection.navigation || _channelLoadGeneration != selection.load)
        return false;
    const std::optional<Channel> &open = _hub.navigation().channel();
    return open && open->id() == selection.channelId && _readableChannel(selection.channelId);
}

QCoro::Task<> ChatState::selectChannel(Channel channel, std::optional<QString> aroundMessageId, bool previewVoice,
                                       bool stayInChat)
{
    const std::shared_ptr<bool> alive = _alive;
    NavigationState &navigation = _hub.navigation();
    SessionState &session = _hub.session();
    navigation.bumpNavigationGeneration();
    navigation._recordLocation();

    const std::optional<User> &user = session.user();
    if (!user || !Permissions::accessible(*user, channel.record())) {
        const bool ageGate =
            channel.record()[u"age_restricted"].isTrue() && user && string(user->record()[u"age_group"]) == u"adult";
        _hub.setErrorText(_hub.t(ageGate ? u"ageVerificationRequired" : u"noPermission"));
        _hub.notifyListeners();
        co_return;
    }

    const QString channelId = channel.id();
    const bool voice = channel.voice();
    const QString targetPage = voice && !stayInChat ? u"voice"_s : u"chat"_s;
    const std::optional<Channel> &previous = navigation.channel();
    const bool viewChanged =
        !(previous && previous->id() == channelId && navigation.page() == targetPage && !_messageContext);

    if (aroundMessageId) {
        const std::optional<Guild> before = navigation.guild();
        std::optional<Guild> target;
        for (const Guild &guild : _hub.guilds().guilds()) {
            if (guild.id() == channel.guildId()) {
                target = guild;
                break;
            }
        }
        navigation.setGuild(target);
        if ((before ? before->id() : QString()) != (target ? target->id() : QString()))
            _hub.guilds().setMembers(JsonList());
    }
    const bool hadError = _hub.errorText().has_value();

    ThreadsState &threads = _hub.threads();
    if (!previous || previous->id() != channelId || aroundMessageId)
        threads.setActiveThread(nullptr);
    navigation.setChannel(Channel(channel.record(), session.userId()));
    if (!channel.guildId().isEmpty() && !threads.threadChannels().contains(channelId)) {
        // Whether threads are offered here is learnt on the side; the
        // selection neither waits for it nor hears of its failure.
        runInBackground(
            [](ThreadsState *area, Channel listed) -> QCoro::Task<> {
                try {
                    co_await area->loadChannelThreads(listed);
                } catch (...) {}
            }(&threads, channel),
            u"thread list"_s);
    }
    // A conversation belongs to no server: the questionnaire offered beside
    // it is the first server's.
    QString onboardingGuildId = channel.guildId();
    if (onboardingGuildId.isEmpty() && !_hub.guilds().guilds().isEmpty())
        onboardingGuildId = _hub.guilds().guilds().first().id();
    if (!onboardingGuildId.isEmpty())
        runInBackground(_hub.communityLive().loadOnboarding(onboardingGuildId), u"onboarding load"_s);
    _rememberChannel(channel);
    if (channel.guildId().isEmpty())
        runInBackground(_hub.directMessages().refreshDmSendState(), u"send state refresh"_s);
    if (channel.type() == u"dm")
        runInBackground(_hub.directMessages().hydrateDmRecipients(), u"recipient hydration"_s);
    _hub.voicePreview().channelSelected(channel, previewVoice);

    navigation.setPage(targetPage);
    _hub.typing()._clearTyping();
    _hub.setErrorText(std::nullopt);

    Selection selection{session.userId(), session.messageAccessGeneration(), navigation.navigationGeneration(),
                        ++_channelLoadGeneration, channelId};
    _clearMessageContext();

    if (aroundMessageId) {
        co_await jump(channel, *aroundMessageId, selection);
        co_return;
    }

    if (!_messageCache.contains(channelId))
        restoreStoredCopy(channelId);
    if (viewChanged || hadError)
        _hub.notifyListeners();

    bool changed = false;
    std::exception_ptr failure;
    try {
        const JsonMap query{{u"limit"_s, 50}};
        Json reply;
        QHash<QString, qint64> heldAtRequest;
        std::shared_ptr<void> onItsWay;
        for (int attempt = 0;; ++attempt) {
            heldAtRequest = heldIds(channelId);
            onItsWay = _pageOnItsWay(channelId);
            reply = co_await _hub.services().rest().request(
                HttpMethod::Get, apiPathOf(u"channels"_s, channelId, u"messages"_s), Json(), query);
            if (!*alive)
                co_return;
            if (current(selection))
                break;
            // A delete (or another change of access) while the page was on
            // its way makes the page stale, not the selection: it is read
            // again, or the channel would stay without what it missed.
            Selection refreshed = selection;
            refreshed.access = session.messageAccessGeneration();
            if (attempt + 1 >= catchUpAttempts || !current(refreshed))
                co_return;
            selection = refreshed;
        }
        QList<Message> fetched = topLevelMessages(reply);
        sortByTime(fetched);
        for (const Message &message : fetched)
            _serverMessageIds.insert(message.id());
        changed = _historyDenied.remove(channelId);
        changed = replaceWithNewestPage(channelId, fetched, heldAtRequest) || changed;

        if (voice) {
            const Json states = co_await _hub.services().rest().request(
                HttpMethod::Get, apiPathOf(u"channels"_s, channelId, u"voice-states"_s));
            if (!*alive || !current(selection))
                co_return;
            _hub.voiceStates().setChannelStates(channelId, objects(states));
        }
        if (changed)
            co_await _cache(channelId);
        if (!*alive)
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A delete heard while the page was failing changes the access
        // generation, not the selection: the person must still learn that
        // the channel did not load, or it stays as it was, without what it
        // missed.
        if (!*alive)
            co_return;
        selection.access = session.messageAccessGeneration();
        if (!current(selection))
            co_return;
        std::optional<ApiError> apiError;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError &error) {
            apiError = error;
        } catch (...) {}
        if (apiError && apiError->status == 403 && !_historyDenied.contains(channelId)) {
            _historyDenied.insert(channelId);
            changed = true;
        }
        if (apiError && (apiError->status == 403 || apiError->status == 404)) {
            if (_messageCache.contains(channelId)) {
                dropCacheEntry(channelId);
                changed = true;
            }
            if (PreferenceStore *store = _hub.services().preferences.get()) {
                try {
                    co_await store->remove(storedKey(selection.userId, channelId));
                } catch (...) {}
                if (!*alive)
                    co_return;
            }
        }
        if (_channelLoadGeneration == selection.load) {
            _hub.setErrorText(_hub.errors().failureMessage(failure));
            const JsonMap errorBody = apiError ? object(apiError->body[u"error"]) : JsonMap();
            const QString previewGuild = string(errorBody[u"guild_id"]);
            const std::optional<Channel> &open = _hub.navigation().channel();
            if (apiError && apiError->status == 403 && errorBody[u"not_member"].isTrue() &&
                session.userId() == selection.userId &&
                _hub.navigation().navigationGeneration() == selection.navigation && open && open->id() == channelId &&
                !previewGuild.isEmpty() && hooks.openGuildPreview) {
                std::exception_ptr previewFailure;
                try {
                    co_await hooks.openGuildPreview(previewGuild);
                } catch (...) {
                    previewFailure = std::current_exception();
                }
                if (!*alive)
                    co_return;
                if (previewFailure && session.userId() == selection.userId && _channelLoadGeneration == selection.load)
                    _hub.setErrorText(_hub.errors().failureMessage(previewFailure));
            }
        }
    }
    if (changed) {
        _messageChanged(channelId);
        _hub.notifyListeners();
    } else if (voice || (_channelLoadGeneration == selection.load && _hub.errorText())) {
        _hub.notifyListeners();
    }
}

QCoro::Task<> ChatState::jump(Channel channel, QString aroundMessageId, Selection selection)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString channelId = channel.id();
    _loadingMessageContext = true;
    _messageContextTarget = aroundMessageId;
    _messageContext = MessageContextWindow(channelId, JsonMap());
    ++_contextGeneration;
    _messageChanged(channelId);
    _hub.notifyListeners();
    std::exception_ptr failure;
    try {
        std::shared_ptr<void> onItsWay = _pageOnItsWay(channelId);
        MessageContextWindow window = co_await _fetchMessageContext(channelId, aroundMessageId);
        if (!*alive || !current(selection))
            co_return;
        onItsWay.reset();
        const auto found =
            std::find_if(window.messages().cbegin(), window.messages().cend(),
                         [&](const JsonMap &message) { return string(message[u"id"]) == aroundMessageId; });
        if (found == window.messages().cend())
            throw ApiError(u"not_found"_s, _hub.t(u"historyUnavailable"), 404);
        const Message target(*found);
        ThreadsState &threads = _hub.threads();
        if (const std::optional<QString> rootId = target.threadRootId()) {
            // A reply opens its thread's pane at the reply, with the replies
            // the window around it already holds.
            const MessageContextWindow rootWindow = co_await _fetchMessageContext(channelId, *rootId);
            if (!*alive || !current(selection))
                co_return;
            const auto root =
                std::find_if(rootWindow.messages().cbegin(), rootWindow.messages().cend(), [&](const JsonMap &message) {
                    return string(message[u"id"]) == *rootId && !Message(message).threadRootId();
                });
            if (root == rootWindow.messages().cend())
                throw ApiError(u"not_found"_s, _hub.t(u"historyUnavailable"), 404);
            auto conversation = std::make_shared<ThreadConversation>(Message(*root), aroundMessageId, true);
            conversation->hasOlder = window.hasBefore();
            conversation->hasNewer = window.hasAfter();
            for (const JsonMap &message : window.messages()) {
                if (Message(message).threadRootId() == *rootId)
                    conversation->upsert(Message(message));
            }
            _clearMessageContext();
            threads.addThreadChannel(channelId);
            threads.setActiveThread(conversation);
        } else if (channel.type() == u"forum" && target.record()[u"forum"].isMap()) {
            _clearMessageContext();
            threads.addThreadChannel(channelId);
            auto conversation = std::make_shared<ThreadConversation>(target, std::nullopt, true);
            threads.setActiveThread(conversation);
            runInBackground(threads.loadThread(conversation), u"thread page"_s);
        } else {
            QStringList ids;
            for (const JsonMap &message : window.messages())
                ids.append(string(message[u"id"]));
            pageLanded(channelId, ids);
            _messageContext = std::move(window);
            ++_contextGeneration;
            _jumpMessageId = aroundMessageId;
        }
        _hub.setErrorText(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!*alive || !current(selection))
            co_return;
        _hub.setErrorText(_hub.errors().failureMessage(failure));
        bool discard = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError &error) {
            discard = error.status == 403 || error.status == 404;
        } catch (...) {}
        if (discard) {
            co_await _discardChannelHistory(channelId);
            co_return;
        }
    }
    if (!*alive || !current(selection))
        co_return;
    _loadingMessageContext = false;
    _messageChanged(channelId);
    _hub.notifyListeners();
}

QCoro::Task<MessageContextWindow> ChatState::_fetchMessageContext(QString channelId, QString messageId,
                                                                  std::optional<QString> direction)
{
    std::optional<JsonMap> query;
    if (direction)
        query = JsonMap{{u"direction"_s, *direction}};
    const Json reply = co_await _hub.services().rest().request(
        HttpMethod::Get, apiPathOf(u"channels"_s, channelId, u"messages"_s, messageId, u"context"_s), Json(), query);
    MessageContextWindow window(channelId, object(reply));
    co_return window;
}

void ChatState::restoreStoredCopy(const QString &channelId)
{
    PreferenceStore *store = _hub.services().preferences.get();
    if (!store)
        return;
    const std::optional<QString> stored = store->text(storedKey(_hub.session().userId(), channelId));
    if (!stored)
        return;
    try {
        QList<Message> messages = topLevelMessages(decodeJson(stored->toUtf8()));
        // The cache is kept in time order; a copy written otherwise is put
        // right here, so later inserts can rely on the order.
        sortByTime(messages);
        QHash<QString, qint64> ids;
        for (const Message &message : messages)
            ids.insert(message.id(), timeKey(message));
        ChannelBook &entry = cacheEntry(channelId);
        entry.messages = messages;
        entry.ids = ids;
    } catch (...) {
        // An unreadable copy is overwritten by the next write.
    }
}

QString ChatState::storedKey(const QString &userId, const QString &channelId) const
{
    return u"messages."_s + userId + u'.' + channelId;
}

QCoro::Task<> ChatState::_discardChannelHistory(QString channelId)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    _hub.session().bumpMessageAccessGeneration();
    _hub.chatAttention().forget(channelId);
    _hub.threads().channelDiscarded(channelId);
    dropCacheEntry(channelId);
    _historyExhausted.remove(channelId);
    _historyDenied.insert(channelId);
    if (_messageContext && _messageContext->channelId() == channelId) {
        _loadingMessageContext = false;
        _messageContext = MessageContextWindow(channelId, JsonMap());
        ++_contextGeneration;
        _jumpMessageId = std::nullopt;
    }
    _messageChanged(channelId);
    if (!_hub.disposed())
        _hub.notifyListeners();
    if (PreferenceStore *store = _hub.services().preferences.get(); store && !userId.isEmpty())
        co_await store->remove(storedKey(userId, channelId));
}

void ChatState::dropCacheEntry(const QString &channelId)
{
    // Ids of messages that leave the cache leave the confirmed set too, so
    // that it does not grow for the whole session.
    if (const auto book = _books.find(channelId); book != _books.end()) {
        for (const Message &message : std::as_const(book->messages))
            _serverMessageIds.remove(message.id());
        book->messages = QList<Message>();
        book->cached = false;
        book->ids.clear();
    }
    if (auto pending = _pendingCopies.find(channelId); pending != _pendingCopies.end()) {
        pending->timer->cancel();
        _pendingCopies.erase(pending);
    }
}

void ChatState::writeStoredCopy(const QString &userId, const QString &channelId)
{
    PreferenceStore *store = _hub.services().preferences.get();
    if (!store || userId.isEmpty() || _hub.settings().streamer())
        return;
    QList<Message> messages = _messageCache.value(channelId);
    if (messages.size() > storedHistoryLimit)
        messages = messages.mid(messages.size() - storedHistoryLimit);
    const QString text = QString::fromUtf8(encodeJson(rawRecords(messages)));
    runInBackground(store->setText(storedKey(userId, channelId), text), u"stored history write"_s);
}

QCoro::Task<> ChatState::_cache(QString channelId)
{
    PreferenceStore *store = _hub.services().preferences.get();
    const QString userId = _hub.session().userId();
    if (!store || userId.isEmpty() || _hub.settings().streamer())
        co_return;
    if (auto pending = _pendingCopies.find(channelId); pending != _pendingCopies.end()) {
        pending->timer->cancel();
        _pendingCopies.erase(pending);
    }
    QList<Message> messages = _messageCache.value(channelId);
    if (messages.size() > storedHistoryLimit)
        messages = messages.mid(messages.size() - storedHistoryLimit);
    co_await store->setText(storedKey(userId, channelId), QString::fromUtf8(encodeJson(rawRecords(messages))));
}

void ChatState::_scheduleCache(const QString &channelId)
{
    // A copy already waiting is what nearly every message finds.
    if (_pendingCopies.contains(channelId))
        return;
    const QString userId = _hub.session().userId();
    if (userId.isEmpty())
        return;
    PendingCopy pending{userId, std::make_shared<TimerHandle>()};
    *pending.timer = _hub.services().clock->schedule(storedHistoryInterval, [this, channelId] {
        const PendingCopy due = _pendingCopies.take(channelId);
        if (due.userId == _hub.session().userId())
            writeStoredCopy(due.userId, channelId);
    });
    _pendingCopies.insert(channelId, std::move(pending));
}

bool ChatState::_sameJson(const Json &a, const Json &b)
{
    if (a.isList() && b.isList()) {
        const JsonList &left = *a.asList();
        const JsonList &right = *b.asList();
        if (left.isSameAs(right))
            return true;
        if (left.size() != right.size())
            return false;
        for (qsizetype index = 0; index < left.size(); ++index) {
            if (!_sameJson(left.at(index), right.at(index)))
                return false;
        }
        return true;
    }
    if (a.isMap() && b.isMap()) {
        const JsonMap &left = *a.asMap();
        const JsonMap &right = *b.asMap();
        if (left.isSameAs(right))
            return true;
        if (left.size() != right.size())
            return false;
        for (const JsonEntry &entry : left) {
            if (!right.contains(entry.key) || !_sameJson(entry.value, right[entry.key]))
                return false;
        }
        return true;
    }
    return a == b;
}

QHash<QString, QString> ChatState::_lastChannels() const
{
    QHash<QString, QString> remembered;
    const QString userId = _hub.session().userId();
    PreferenceStore *store = _hub.services().preferences.get();
    if (userId.isEmpty() || !store)
        return remembered;
    try {
        const JsonMap map = object(decodeJson(store->text(u"lastChannel."_s + userId).value_or(u"{}"_s).toUtf8()));
        for (const JsonEntry &entry : map)
            remembered.insert(entry.key, string(entry.value));
    } catch (...) {
        return {};
    }
    return remembered;
}

void ChatState::_rememberChannel(const Channel &channel)
{
    const QString userId = _hub.session().userId();
    const QString guildId = channel.guildId();
    PreferenceStore *store = _hub.services().preferences.get();
    if (userId.isEmpty() || guildId.isEmpty() || channel.voice() || !store)
        return;
    QHash<QString, QString> remembered = _lastChannels();
    if (remembered.value(guildId) == channel.id() && remembered.contains(guildId))
        return;
    remembered.insert(guildId, channel.id());
    JsonMap map;
    for (auto it = remembered.cbegin(); it != remembered.cend(); ++it)
        map.insert(it.key(), it.value());
    runInBackground(store->setText(u"lastChannel."_s + userId, QString::fromUtf8(encodeJson(map))),
                    u"last channel write"_s);
}

std::optional<Channel> ChatState::_readableChannel(const QString &channelId) const
{
    const SessionState &session = _hub.session();
    if (!session.fullSession())
        return std::nullopt;
    const auto readable = [&](const Channel &channel) -> std::optional<Channel> {
        if (Permissions::accessible(*session.user(), channel.record()))
            return channel;
        return std::nullopt;
    };
    for (const Guild &guild : _hub.guilds().guilds()) {
        for (const Channel &channel : guild.channels()) {
            if (channel.id() == channelId)
                return readable(channel);
        }
    }
    for (const Channel &channel : _hub.directMessages().dms()) {
        if (channel.id() == channelId)
            return readable(channel);
    }
    return std::nullopt;
}

QCoro::Task<> ChatState::loadGuildEvents(Guild guild)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    Json reply;
    try {
        reply =
            co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guild.id(), u"events"_s));
    } catch (...) {
        co_return;
    }
    if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
        co_return;
    const QList<Guild> &guilds = _hub.guilds().guilds();
    if (std::none_of(guilds.cbegin(), guilds.cend(), [&](const Guild &held) { return held.id() == guild.id(); }))
        co_return;
    JsonMap record = guild.record();
    record.insert(u"events"_s, objects(reply));
    _hub.guilds().setGuilds(guilds);
    _hub.notifyListeners();
}

bool ChatState::_upsertChange(const Message &message)
{
    if (message.threadRootId()) {
        _upsert(message);
        return true;
    }
    const QString channelId = message.channelId();
    const QString id = message.id();
    // Looked up once for the whole change, and handed on to the upsert.
    ChannelBook &book = _books[channelId];
    // A change that comes after the message's delete (a slow edit reply, a
    // replayed update) does not bring it back.
    if (book.deleted.contains(id))
        return false;
    const QList<Message> &cached = book.messages;
    if (!cached.isEmpty()) {
        std::optional<qint64> heldKey;
        if (const auto key = book.ids.constFind(id); key != book.ids.constEnd())
            heldKey = *key;
        if (heldKey) {
            // A change held on its way (a replay, a slow reply) may be older
            // than the copy a page has brought since: the later edit stays.
            const qsizetype index = position(cached, id, *heldKey);
            if (index < 0) {
                upsertInChannel(book, channelId, id, message);
            } else if (!editedLater(cached.at(index), message)) {
                // Reactions change by their own events, which the held copy
                // has heard in order; a send's or an edit's slow reply, read
                // before some of them, would undo them.
                JsonMap record = message.record();
                const Json &reactions = cached.at(index).record()[u"reactions"];
                if (reactions.isAbsent())
                    record.remove(u"reactions");
                else
                    record.insert(u"reactions"_s, reactions);
                upsertInChannel(book, channelId, id, Message(record));
            }
            return true;
        }
        // Older than everything the channel holds, it would stand above a
        // hole that paging back, which starts from the oldest message held,
        // never fills: a newer page replaced the cache while the change was
        // on its way. The message comes back with its page; a thread pane or
        // a context window showing it still takes the change.
        if (comesBefore(timeKey(message), id, timeKey(cached.first()), cached.first().id())) {
            // A page on its way, read before this change, may bring the
            // message with its older text.
            if (const auto flight = _pagesOnTheirWay.find(channelId); flight != _pagesOnTheirWay.end()) {
                const auto kept = flight->changes.constFind(id);
                if (kept == flight->changes.constEnd() || !editedLater(*kept, message))
                    flight->changes.insert(id, message);
            }
            _hub.threads().replaceRoot(message);
            if (_messageContext && _messageContext->channelId() == channelId)
                _messageContext->update(message.record());
            return false;
        }
    }
    upsertInChannel(book, channelId, id, message);
    return true;
}

std::shared_ptr<void> ChatState::_pageOnItsWay(const QString &channelId)
{
    ++_pagesOnTheirWay[channelId].pages;
    const qint64 generation = _pageGeneration;
    return std::shared_ptr<void>(nullptr, [this, alive = std::weak_ptr<bool>(_alive), channelId, generation](void *) {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living || generation != _pageGeneration)
            return;
        // The changes kept are older than any page asked for from now on.
        const auto flight = _pagesOnTheirWay.find(channelId);
        if (flight == _pagesOnTheirWay.end() || --flight->pages > 0)
            return;
        _pagesOnTheirWay.erase(flight);
        if (const auto reread = _reactionRereads.find(channelId);
            reread != _reactionRereads.end() && reread->waitsForPage) {
            reread->waitsForPage = false;
            startReactionReread(channelId, reactionRereadDelay);
        }
    });
}

const Message &ChatState::laterThanPage(const QString &channelId, const Message &fetched) const
{
    const auto flight = _pagesOnTheirWay.constFind(channelId);
    if (flight == _pagesOnTheirWay.constEnd())
        return fetched;
    const auto kept = flight->changes.constFind(fetched.id());
    return kept != flight->changes.constEnd() && editedLater(*kept, fetched) ? *kept : fetched;
}

void ChatState::_upsert(const Message &message)
{
    // Thread replies live in the thread pane; they never enter the channel's
    // cache.
    if (message.threadRootId()) {
        _hub.threads()._upsertReply(message);
        return;
    }
    const QString channelId = message.channelId();
    upsertInChannel(_books[channelId], channelId, message.id(), message);
}

ChatState::ChannelBook &ChatState::cacheEntry(const QString &channelId)
{
    ChannelBook &book = _books[channelId];
    book.cached = true;
    return book;
}

bool ChatState::MessageCache::contains(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book != _books.constEnd() && book->cached;
}

QList<Message> ChatState::MessageCache::value(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book != _books.constEnd() ? book->messages : QList<Message>();
}

void ChatState::upsertInChannel(ChannelBook &book, const QString &channelId, const QString &id, const Message &message)
{
    book.cached = true;
    QList<Message> &list = book.messages;
    _hub.threads().replaceRoot(message);
    if (_messageContext && _messageContext->channelId() == channelId)
        _messageContext->update(message.record());
    _serverMessageIds.insert(id);
    journalChange(book.journal, id);
    QHash<QString, qint64> &ids = book.ids;
    const qint64 key = timeKey(message);
    if (const auto held = ids.find(id); held != ids.end()) {
        const qint64 previous = *held;
        const qsizetype index = position(list, id, previous);
        if (index >= 0) {
            list[index] = message;
            *held = key;
            if (previous != key)
                sortByTime(list);
            return;
        }
        *held = key;
    } else {
        ids.insert(id, key);
    }
    // New messages nearly always come last; an older one goes where the
    // sort would put it.
    if (list.isEmpty() || !comesBefore(key, id, timeKey(list.last()), list.last().id())) {
        list.append(message);
        return;
    }
    const auto at = std::upper_bound(list.cbegin(), list.cend(), std::pair(key, id),
                                     [](const std::pair<qint64, QString> &sent, const Message &held) {
                                         return comesBefore(sent.first, sent.second, timeKey(held), held.id());
                                     });
    list.insert(at, message);
}

qsizetype ChatState::position(const QList<Message> &list, const QString &id, qint64 key)
{
    // The list is in time order: the message sits among those of its time.
    auto at = std::lower_bound(list.cbegin(), list.cend(), key,
                               [](const Message &message, qint64 time) { return timeKey(message) < time; });
    for (; at != list.cend() && timeKey(*at) == key; ++at) {
        if (hasId(*at, id))
            return at - list.cbegin();
    }
    for (qsizetype index = list.size() - 1; index >= 0; --index) {
        if (hasId(list.at(index), id))
            return index;
    }
    return -1;
}

qint64 ChatState::messageRevision(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book == _books.constEnd() ? 0 : book->journal.revision;
}

qint64 ChatState::channelRevision(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book == _books.constEnd() ? 0 : book->revision;
}

QHash<QString, qint64> ChatState::heldIds(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book == _books.constEnd() ? QHash<QString, qint64>() : book->ids;
}

QSet<QString> ChatState::deletedIds(const QString &channelId) const
{
    const auto book = _books.constFind(channelId);
    return book == _books.constEnd() ? QSet<QString>() : book->deleted;
}

void ChatState::_messageChanged(const QString &channelId)
{
    ChangeJournal &journal = _books[channelId].journal;
    journal.complete = ++journal.revision;
    journal.entries.clear();
}

void ChatState::_messageChanged(const QString &channelId, const QStringList &ids)
{
    ChangeJournal &journal = _books[channelId].journal;
    const qint64 revision = ++journal.revision;
    for (const QString &id : ids)
        journal.entries.emplace_back(revision, id);
    trimJournal(journal);
}

void ChatState::_messageChanged(const QString &channelId, const QString &id)
{
    journalChange(_books[channelId].journal, id);
}

void ChatState::journalChange(ChangeJournal &journal, const QString &id)
{
    journal.entries.emplace_back(++journal.revision, id);
    trimJournal(journal);
}

void ChatState::trimJournal(ChangeJournal &journal)
{
    while (journal.entries.size() > changeJournalLimit) {
        journal.complete = journal.entries.constFirst().first;
        journal.entries.removeFirst();
    }
    // The revision losing some of its ids is not listed at all.
    while (!journal.entries.isEmpty() && journal.entries.constFirst().first <= journal.complete)
        journal.entries.removeFirst();
}

std::optional<QSet<QString>> ChatState::messageChangesSince(const QString &channelId, qint64 revision) const
{
    const auto book = _books.constFind(channelId);
    if (book == _books.constEnd())
        return revision == 0 ? std::optional(QSet<QString>()) : std::nullopt;
    const ChangeJournal &journal = book->journal;
    if (revision < journal.complete || revision > journal.revision)
        return std::nullopt;
    QSet<QString> ids;
    for (auto entry = journal.entries.crbegin(); entry != journal.entries.crend() && entry->first > revision; ++entry)
        ids.insert(entry->second);
    return ids;
}

qsizetype ChatState::messageIndex(const QString &channelId, const QString &messageId) const
{
    const auto book = _books.constFind(channelId);
    if (book == _books.constEnd() || !book->cached)
        return -1;
    const auto held = book->ids.constFind(messageId);
    return held == book->ids.constEnd() ? -1 : position(book->messages, messageId, *held);
}

std::optional<Message> ChatState::heldMessage(const QString &channelId, const QString &messageId) const
{
    const auto book = _books.constFind(channelId);
    if (book == _books.constEnd() || !book->cached)
        return std::nullopt;
    const auto held = book->ids.constFind(messageId);
    const qsizetype index = held == book->ids.constEnd() ? -1 : position(book->messages, messageId, *held);
    if (index < 0)
        return std::nullopt;
    return book->messages.at(index);
}

void ChatState::_channelChanged(const QString &channelId)
{
    ++_books[channelId].revision;
}

void ChatState::_clearMessageContext()
{
    if (_messageContext)
        _messageChanged(_messageContext->channelId());
    _loadingMessageContext = false;
    _messageContext = std::nullopt;
    ++_contextGeneration;
    _messageContextTarget = std::nullopt;
    _jumpMessageId = std::nullopt;
}

bool ChatState::_atOrBefore(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    if (!digitsOnly(a) || !digitsOnly(b))
        return false;
    const auto significant = [](const QString &text) {
        qsizetype start = 0;
        while (start < text.size() - 1 && text.at(start) == u'0')
            ++start;
        return QStringView(text).mid(start);
    };
    const QStringView left = significant(a);
    const QStringView right = significant(b);
    if (left.size() != right.size())
        return left.size() < right.size();
    return left.compare(right) <= 0;
}

void ChatState::removeMessage(const QString &channelId, const QString &messageId)
{
    // An id once deleted never comes back, so a page read before the delete
    // must not bring it back either.
    ChannelBook &book = _books[channelId];
    book.deleted.insert(messageId);
    if (_messageContext)
        _messageContext->remove(channelId, messageId);
    if (_jumpMessageId == messageId)
        _jumpMessageId = std::nullopt;
    journalChange(book.journal, messageId);
    if (!book.cached)
        return;
    QHash<QString, qint64> &ids = book.ids;
    const auto held = ids.constFind(messageId);
    if (held == ids.constEnd())
        return;
    if (const qsizetype index = position(book.messages, messageId, *held); index >= 0) {
        book.messages.removeAt(index);
        ids.remove(messageId);
        _serverMessageIds.remove(messageId);
        // The stored copy must not keep text that was deleted.
        _scheduleCache(channelId);
    }
}

void ChatState::mergeOlderPage(const QString &channelId, const QList<Message> &page)
{
    // A cached copy wins over a fetched one: it may already carry an edit
    // or a reaction that the page predates.
    pageLanded(channelId, page);
    ChannelBook &book = cacheEntry(channelId);
    QHash<QString, qint64> &ids = book.ids;
    QList<Message> &held = book.messages;
    const QSet<QString> deleted = book.deleted;
    QHash<QString, qsizetype> pagePlace;
    QList<Message> fresh;
    for (const Message &message : page) {
        const QString id = message.id();
        if (deleted.contains(id) || ids.contains(id))
            continue;
        if (const auto twice = pagePlace.constFind(id); twice != pagePlace.constEnd()) {
            fresh[*twice] = laterThanPage(channelId, message);
            continue;
        }
        pagePlace.insert(id, fresh.size());
        fresh.append(laterThanPage(channelId, message));
    }
    sortByTime(fresh);
    QStringList added;
    added.reserve(fresh.size());
    for (const Message &message : std::as_const(fresh)) {
        added.append(message.id());
        ids.insert(added.last(), timeKey(message));
    }
    // A page nearly always ends before the oldest message held: it goes in
    // front, and the held list is not sorted again.
    if (held.isEmpty()) {
        held = std::move(fresh);
    } else if (!fresh.isEmpty()) {
        const bool before =
            comesBefore(timeKey(fresh.last()), fresh.last().id(), timeKey(held.first()), held.first().id());
        fresh.append(held);
        held = std::move(fresh);
        if (!before)
            sortByTime(held);
    }
    for (const Message &message : std::as_const(held))
        _serverMessageIds.insert(message.id());
    _messageChanged(channelId, added);
}

void ChatState::extendMessageContext(const JsonMap &reply, bool newer)
{
    if (!_messageContext)
        return;
    QStringList ids;
    for (const Json &message : objects(reply[u"messages"]))
        ids.append(string(message.toMap()[u"id"]));
    pageLanded(_messageContext->channelId(), ids);
    _messageContext->extend(reply, newer);
    _messageChanged(_messageContext->channelId());
}

void ChatState::updateLibraryItem(const JsonMap &data)
{
    const QString channelId = string(data[u"channel_id"]);
    const QString libraryId = string(data[u"library_id"]);
    const auto update = [&](JsonMap message) {
        if (string(message[u"channel_id"]) != channelId)
            return;
        const JsonMap library = object(message[u"library"]);
        if (string(library[u"id"]) != libraryId)
            return;
        JsonMap replacement;
        if (!data[u"library"].isAbsent()) {
            replacement = object(data[u"library"]);
        } else {
            replacement = library;
            replacement.insert(u"unavailable"_s, true);
        }
        message.insert(u"library"_s, replacement);
    };
    for (const QList<Message> &list : std::as_const(_messageCache))
        for (const Message &message : list)
            update(message.record());
    if (_messageContext)
        for (const JsonMap &message : _messageContext->messages())
            update(message);
    _messageChanged(channelId);
    _scheduleCache(channelId);
}

bool ChatState::applyReaction(const QString &type, const JsonMap &data)
{
    const QString channelId = string(data[u"channel_id"]);
    const QString messageId = string(data[u"message_id"]);
    // Applied all the same: most such events are new to the page, and the
    // re-read puts the service's count in place of a wrong one.
    if (mayHaveCrossedPage(channelId, messageId))
        scheduleReactionReread(channelId, messageId);
    ThreadsState &threads = _hub.threads();
    std::optional<JsonMap> target;
    // The cache is looked at first: found by its time, a message far up a
    // long history costs no walk.
    if (const qsizetype held = messageIndex(channelId, messageId); held >= 0) {
        const JsonMap &record = _books[channelId].messages.at(held).record();
        if (string(record[u"channel_id"]) == channelId)
            target = record;
    }
    if (!target)
        threads._communityMessages(channelId, messageId, [&](const JsonMap &message) {
            target = message;
            return false;
        });
    if (!target)
        target = threads.visibleReply(channelId, messageId);
    if (!target)
        return false;
    const bool add = type == u"REACTION_ADD";
    const QString emoji = string(data[u"emoji"]);
    const bool mine = string(data[u"user_id"]) == _hub.session().userId();
    JsonList reactions = objects((*target)[u"reactions"]);
    qsizetype found = -1;
    for (qsizetype index = 0; index < reactions.size(); ++index) {
        if (string(reactions.at(index).toMap()[u"emoji"]) == emoji) {
            found = index;
            break;
        }
    }
    // A page read after the user's own reaction already counts it (or no
    // longer does); its event, arriving later, must not count it again.
    if (mine && found >= 0 && reactions.at(found).toMap()[u"me"].isTrue() == add)
        return true;
    if (mine && found < 0 && !add)
        return true;
    if (found < 0 && add) {
        reactions.append(JsonMap{{u"emoji"_s, emoji}, {u"count"_s, 1}, {u"me"_s, mine}});
    } else if (found >= 0) {
        JsonMap entry = reactions.at(found).toMap();
        const Json &count = entry[u"count"];
        const std::int64_t before = count.isNumber() ? truncatedToInteger(count.toNumber()) : 0;
        entry.insert(u"count"_s, before + (add ? 1 : -1));
        if (mine)
            entry.insert(u"me"_s, add);
        JsonList kept;
        for (const Json &reaction : reactions) {
            const Json &left = reaction.toMap()[u"count"];
            if ((left.isNumber() ? left.toNumber() : 0) > 0)
                kept.append(reaction);
        }
        reactions = kept;
    }
    JsonMap record = *target;
    record.insert(u"reactions"_s, reactions);
    const Message message(record);
    const std::shared_ptr<ThreadConversation> thread = threads.activeThread();
    if (thread && thread->channelId() == message.channelId() &&
        (thread->rootId() == message.id() || message.threadRootId() == thread->rootId()))
        thread->bumpRevision();
    if (!message.threadRootId())
        _messageChanged(message.channelId(), message.id());
    return true;
}

void ChatState::pageLanded(const QString &channelId, const QList<Message> &messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const Message &message : messages)
        ids.append(message.id());
    pageLanded(channelId, ids);
}

void ChatState::pageLanded(const QString &channelId, const QStringList &ids)
{
    const qint64 now = _hub.services().clock->elapsed();
    const Landing landing{++_landingSerial, now};
    // Only landings within the settle time matter: the rest are forgotten
    // here, so that a long session keeps no more than the latest pages.
    const auto stale = [now](qint64 at) { return now - at >= reactionSettleTime.count(); };
    for (auto channel = _pageLandings.begin(); channel != _pageLandings.end();)
        channel = stale(channel->newest) ? _pageLandings.erase(channel) : std::next(channel);
    ChannelLandings &landed = _pageLandings[channelId];
    for (auto entry = landed.messages.begin(); entry != landed.messages.end();)
        entry = stale(entry->at) ? landed.messages.erase(entry) : std::next(entry);
    landed.newest = now;
    for (const QString &id : ids)
        landed.messages.insert(id, landing);
}

bool ChatState::mayHaveCrossedPage(const QString &channelId, const QString &messageId) const
{
    if (_pagesOnTheirWay.contains(channelId))
        return true;
    const auto landed = _pageLandings.constFind(channelId);
    if (landed == _pageLandings.constEnd())
        return false;
    const auto landing = landed->messages.constFind(messageId);
    return landing != landed->messages.constEnd() &&
           _hub.services().clock->elapsed() - landing->at < reactionSettleTime.count();
}

void ChatState::scheduleReactionReread(const QString &channelId, const QString &messageId)
{
    const QString userId = _hub.session().userId();
    if (userId.isEmpty() || channelId.isEmpty() || messageId.isEmpty())
        return;
    const qint64 now = _hub.services().clock->elapsed();
    ReactionReread &reread = _reactionRereads[channelId];
    if (!reread.timer) {
        reread.userId = userId;
        reread.firstHeard = now;
        reread.timer = std::make_shared<TimerHandle>();
    }
    reread.ids.insert(messageId);
    if (reread.waitsForPage)
        return;
    const qint64 left = reread.firstHeard + reactionRereadLongest.count() - now;
    startReactionReread(channelId, std::clamp(Milliseconds(left), Milliseconds(0), reactionRereadDelay));
}

void ChatState::startReactionReread(const QString &channelId, Milliseconds delay)
{
    const auto reread = _reactionRereads.find(channelId);
    if (reread == _reactionRereads.end())
        return;
    *reread->timer = _hub.services().clock->schedule(delay, [this, channelId] {
        if (!_hub.disposed())
            runInBackground(rereadReactions(channelId), u"reaction re-read"_s);
    });
}

QCoro::Task<> ChatState::rereadReactions(QString channelId)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    const auto due = _reactionRereads.find(channelId);
    if (due == _reactionRereads.end())
        co_return;
    if (due->userId != session.userId()) {
        _reactionRereads.erase(due);
        co_return;
    }
    if (_pagesOnTheirWay.contains(channelId)) {
        due->waitsForPage = true;
        co_return;
    }
    const QString userId = due->userId;
    const QSet<QString> concerned = due->ids;
    _reactionRereads.erase(due);
    // Only messages still shown somewhere are worth a request.
    QStringList remaining;
    for (const QString &id : concerned) {
        bool shown = false;
        _hub.threads()._communityMessages(channelId, id, [&shown](const JsonMap &) {
            shown = true;
            return false;
        });
        if (shown)
            remaining.append(id);
    }
    std::sort(remaining.begin(), remaining.end(),
              [](const QString &a, const QString &b) { return compareIds(a, b) < 0; });
    const qint64 generation = _pageGeneration;
    // Events heard meanwhile may be undone by this reply: they ask again.
    const std::shared_ptr<void> onItsWay = _pageOnItsWay(channelId);
    QStringList changed;
    for (int window = 0; window < rereadWindows && !remaining.isEmpty(); ++window) {
        const QString anchor = remaining.takeFirst();
        const qint64 askedAfter = _landingSerial;
        std::optional<MessageContextWindow> reply;
        bool gone = false;
        try {
            reply = co_await _fetchMessageContext(channelId, anchor);
        } catch (const ApiError &error) {
            // The anchor was deleted meanwhile; the others may still be there.
            gone = error.status == 404;
        } catch (...) {}
        if (!*alive || _hub.disposed() || session.userId() != userId || _pageGeneration != generation)
            co_return;
        if (gone)
            continue;
        // A failure leaves the counts as they are.
        if (!reply || !_readableChannel(channelId))
            break;
        QStringList ids;
        const QHash<QString, Landing> landed = _pageLandings.value(channelId).messages;
        for (const JsonMap &message : reply->messages()) {
            const QString id = string(message[u"id"]);
            ids.append(id);
            if (!concerned.contains(id))
                continue;
            remaining.removeAll(id);
            // A page asked for after this request landed first: its count
            // is the later one.
            if (const auto landing = landed.constFind(id); landing != landed.constEnd() && landing->serial > askedAfter)
                continue;
            if (replaceReactions(channelId, id, objects(message[u"reactions"])))
                changed.append(id);
        }
        pageLanded(channelId, ids);
    }
    if (changed.isEmpty())
        co_return;
    if (const std::shared_ptr<ThreadConversation> thread = _hub.threads().activeThread();
        thread && thread->channelId() == channelId)
        thread->bumpRevision();
    _messageChanged(channelId, changed);
    _scheduleCache(channelId);
    _hub.notifyListeners();
}

bool ChatState::replaceReactions(const QString &channelId, const QString &messageId, const JsonList &reactions)
{
    bool changed = false;
    _hub.threads()._communityMessages(channelId, messageId, [&](const JsonMap &copy) {
        if (_sameJson(objects(copy[u"reactions"]), reactions))
            return true;
        // The record is shared with every list that shows it.
        JsonMap record = copy;
        record.insert(u"reactions"_s, reactions.copy());
        changed = true;
        return true;
    });
    return changed;
}

void ChatState::clearSignedOut()
{
    // Copies still waiting are dropped: sign-out removes the account's stored
    // copies, and a late write would bring one back.
    for (auto it = _pendingCopies.begin(); it != _pendingCopies.end(); ++it)
        it->timer->cancel();
    _pendingCopies.clear();
    // The revisions go on counting: a view that read one before the sign-out
    // must not take a later list for the one it read.
    for (ChannelBook &book : _books) {
        book.messages = QList<Message>();
        book.cached = false;
        book.ids.clear();
        book.deleted.clear();
        book.journal.complete = book.journal.revision;
        book.journal.entries.clear();
    }
    _pagesOnTheirWay.clear();
    _pageLandings.clear();
    for (ReactionReread &reread : _reactionRereads)
        reread.timer->cancel();
    _reactionRereads.clear();
    ++_pageGeneration;
    _serverMessageIds.clear();
    _historyDenied.clear();
    _historyExhausted.clear();
    _messageContext = std::nullopt;
    ++_contextGeneration;
    _messageContextTarget = std::nullopt;
    _loadingMessageContext = false;
    _jumpMessageId = std::nullopt;
    ++_channelLoadGeneration;
    _textDrafts.clear();
}

} // namespace plimor
