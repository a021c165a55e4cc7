/*
 * Tracks what is unread: the account's summary with its badge, a read state per channel, and the
 * guild rail with its open folders. Summary requests are merged by a generation counter, so one
 * loop runs at a time and fetches again if it was asked meanwhile; a stored summary then raises
 * the unread signal and updates the badge. Read states are held by channel id, and channels
 * without one fall back to their own record. The rail may start from a stored copy, which the
 * service's reply replaces unless its revision is older. Coroutines here check _alive after a wait
 * before they touch members.
 */
#include "state/chat/unread_state.h"

#include "core/models/channel.h"
#include "core/rules/guild_order.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString railKey(const QString &userId)
{
    return u"guild-rail:"_s + userId;
}

QString openFoldersKey(const QString &userId)
{
    return u"rail-open-folders:"_s + userId;
}

} // namespace

// Leaves unread undecided: the record lacks the channel's last message, so the flag asks
// resolveUnread to work it out once the channel record is at hand.
ReadState recordReadState(const JsonMap &record)
{
    const Json &mentions = record[u"mention_count"];
    return ReadState{.lastReadId = string(record[u"last_read_id"]),
                     .mentionCount = mentions.isAbsent() ? Json(0) : mentions,
                     .unreadFromLastMessage = true};
}

ReadState channelRecordReadState(const JsonMap &record)
{
    return ReadState{.lastReadId = string(record[u"last_read_id"]),
                     .mentionCount = record[u"mention_count"],
                     .unread = record[u"unread"].isTrue()};
}

UnreadState::UnreadState(PlimorState &hub) : _hub(hub) {}

UnreadState::~UnreadState()
{
    *_alive = false;
}

bool UnreadState::summaryAllowed() const
{
    const SessionState &session = _hub.session();
    return session.signedIn() && !session.standingOnly() && !session.sanction() && !session.guardianLocked();
}

QCoro::Task<> UnreadState::refreshUnreadSummary()
{
    if (!summaryAllowed() || !_hub.services().api)
        co_return;
    // Raised before the busy test, so that a loop already waiting sees its reply as outdated and
    // fetches again.
    ++_unreadSummaryGeneration;
    if (_unreadSummaryBusy)
        co_return;
    _unreadSummaryBusy = true;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    co_await summaryLoop();
    if (!*alive)
        co_return;
    _unreadSummaryBusy = false;
    // Calls made for a new account while the old account's loop ran only raised the counter, and
    // that loop ends when the user changes. The new account's summary is therefore started here.
    if (!_hub.disposed() && _hub.session().signedIn() && _hub.session().userId() != userId)
        runInBackground(refreshUnreadSummary(), u"unread summary"_s);
}

void UnreadState::requestUnreadSummary()
{
    if (!_hub.services().api || !summaryAllowed())
        return;
    if (_unreadSummaryBusy) {
        ++_unreadSummaryGeneration;
        return;
    }
    runInBackground(refreshUnreadSummary(), u"unread summary"_s);
}

QCoro::Task<> UnreadState::summaryLoop()
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    while (true) {
        if (_hub.disposed() || _hub.session().userId() != userId || _hub.session().standingOnly() ||
            _hub.session().sanction())
            co_return;
        // If a request starts at generation 4 and another call raises it to 5, the reply no longer
        // matches and the loop asks again, so a summary older than the latest request is not
        // stored.
        const qint64 generation = _unreadSummaryGeneration;
        Json reply;
        try {
            reply = co_await _hub.services().rest().request(HttpMethod::Get, u"/users/@me/unread-summary"_s);
        } catch (...) {
            // A failure ends the loop and keeps the previous summary, unless a newer request came
            // in during the wait; then it is tried again.
            if (!*alive || generation == _unreadSummaryGeneration)
                co_return;
            continue;
        }
        if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
            co_return;
        if (generation != _unreadSummaryGeneration)
            continue;
        _unreadSummary = object(reply);
        _hub.batcher().raise(ChangeBatcher::Signal::unread);
        updateBadge();
        co_return;
    }
}

qint64 UnreadState::unreadBadgeCount() const
{
    if (!_hub.session().signedIn() || !_unreadSummary)
        return 0;
    const Json &count = (*_unreadSummary)[u"badge_count"];
    if (!count.isNumber())
        return 0;
    const std::int64_t whole = truncatedToInteger(count.toNumber());
    // Keeps the badge within 0 and the largest 32-bit signed value: -3 becomes 0, and 5000000000
    // becomes 2147483647.
    return std::clamp<std::int64_t>(whole, 0, std::numeric_limits<qint32>::max());
}

void UnreadState::updateBadge()
{
    const qint64 count = unreadBadgeCount();
    // The summary is compared along with the count because its by_channel list is sent too, and
    // that can differ while the count stays the same.
    const bool sameSummary = _sentSummary.has_value() == _unreadSummary.has_value() &&
                             (!_unreadSummary || _sentSummary->isSameAs(*_unreadSummary));
    if (_badgeSent && count == _sentCount && sameSummary)
        return;
    _badgeSent = true;
    _sentCount = count;
    _sentSummary = _unreadSummary;
    const JsonList channels = _unreadSummary ? objects((*_unreadSummary)[u"by_channel"]) : JsonList();
    runInBackground(_hub.services().alerts->badge(count, QString::number(count) + u' ' + _hub.t(u"unread"), channels),
                    u"badge"_s);
}

namespace {

void resolveUnread(ReadState &state, const JsonMap &record)
{
    if (!state.unreadFromLastMessage)
        return;
    const Json &lastMessage = record[u"last_message_id"];
    QString scratch;
    // Tests for a difference, not for order: last read "5" with last message "7" is unread, "7"
    // with "7" is read, and a channel without a last message is read.
    state.unread = !lastMessage.isMissing() && stringView(lastMessage, scratch) != state.lastReadId;
    state.unreadFromLastMessage = false;
}

} // namespace

ReadState UnreadState::readState(const Channel &channel) const
{
    const JsonMap &record = channel.record();
    QString scratch;
    const auto held = _readStates.constFind(stringView(record[u"id"], scratch));
    if (held == _readStates.cend())
        return channelRecordReadState(record);
    // Resolved on a copy, so the held state stays undecided and keeps following the channel's last
    // message until changeReadState settles it.
    ReadState state = *held;
    resolveUnread(state, record);
    return state;
}

// Settles unread before handing the state out; otherwise a later read would derive it again and
// overwrite the caller's change. The reference points into _readStates, so use it before anything
// is inserted or removed there.
ReadState &UnreadState::changeReadState(const QString &channelId, const JsonMap &record)
{
    auto held = _readStates.find(channelId);
    if (held == _readStates.end())
        return *_readStates.insert(channelId, channelRecordReadState(record));
    resolveUnread(*held, record);
    return *held;
}

void UnreadState::replaceReadStates(const Json &readStates)
{
    // The last READY's states stay alive until this one is published, so
    // that replacing them frees nothing here.
    _hub.batcher().releaseAfterFrame(std::exchange(_readStates, {}));
    // The old states are already gone at this point, so a value that is no list leaves the set
    // empty. If a channel id occurs twice, the later record wins.
    const JsonList *list = readStates.asList();
    if (!list)
        return;
    _readStates.reserve(list->size());
    for (const Json &element : *list) {
        if (const JsonMap *record = element.asMap())
            _readStates.insert(string((*record)[u"channel_id"]), recordReadState(*record));
    }
}

void UnreadState::setReadState(const QString &channelId, ReadState state)
{
    _readStates.insert(channelId, std::move(state));
}

QCoro::Task<> UnreadState::loadGuildRail()
{
    if (!_hub.session().signedIn())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    PreferenceStore *store = _hub.services().preferences.get();
    try {
        if (store) {
            _openRailFolders.clear();
            try {
                const Json folders = decodeJson(store->text(openFoldersKey(userId)).value_or(u"[]"_s).toUtf8());
                for (const Json &folder : folders.toList())
                    if (folder.isText())
                        _openRailFolders.insert(folder.toText());
            } catch (...) {}
            // A stored rail is read only when none is held, so it cannot replace one already
            // received.
            if (_railItems.isEmpty()) {
                // A damaged copy only costs the early picture; the service's
                // rail is still fetched.
                try {
                    if (const std::optional<QString> cached = store->text(railKey(userId)))
                        _railItems = parseRail(decodeJson(cached->toUtf8()));
                } catch (...) {}
            }
        }
        const Json reply = co_await _hub.services().rest().request(HttpMethod::Get, u"/users/@me/guild-rail"_s);
        if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
            co_return;
        // If the fetch fails, this is skipped but _railChanged still runs, so the stored rail and
        // folders are what gets shown.
        _applyRail(object(reply));
    } catch (...) {
        if (!*alive)
            co_return;
    }
    _railChanged();
}

Rail UnreadState::shownRail() const
{
    const QList<Guild> &guilds = _hub.guilds().guilds();
    const JsonMap &settings = _hub.settings().settings();
    return resolveRail(_railItems, guilds, validPins(settings[u"pinned_guilds"], guilds),
                       string(settings[u"guild_sort"], u"alphabetical"_s));
}

void UnreadState::_applyRail(const JsonMap &reply)
{
    const qint64 revision = _whole(reply[u"revision"]);
    // With revision 7 held, a late reply of revision 6 is dropped, while 7 or 8 is applied and
    // stored.
    if (revision < _railRevision)
        return;
    _railRevision = revision;
    _railItems = parseRail(reply[u"items"]);
    if (PreferenceStore *store = _hub.services().preferences.get(); store && _hub.session().signedIn())
        runInBackground(_storeRail(*store, _hub.session().userId(), railToJson(_railItems)), u"rail write"_s);
}

void UnreadState::_railChanged()
{
    if (_hub.disposed())
        return;
    _hub.guilds().setGuilds(_hub.guilds().guilds());
    _hub.batcher().raise(ChangeBatcher::Signal::unread);
    _hub.notifyListeners();
}

// Listeners are told even when _applyRail drops the reply as outdated.
void UnreadState::_receiveRail(const JsonMap &reply)
{
    _applyRail(reply);
    _railChanged();
}

// Changes memory only; _storeOpenRailFolders has to be called to keep the choice.
void UnreadState::_setOpenRailFolder(const QString &folderId, bool open)
{
    if (open)
        _openRailFolders.insert(folderId);
    else
        _openRailFolders.remove(folderId);
}

// A plain function that passes on the store's task: key and text are built before it returns, so
// userId and items may be temporaries, as they are in _applyRail.
QCoro::Task<> UnreadState::_storeRail(PreferenceStore &store, const QString &userId, const JsonList &items)
{
    return store.setText(railKey(userId), QString::fromUtf8(encodeJson(items)));
}

QCoro::Task<> UnreadState::_storeOpenRailFolders(PreferenceStore &store, const QString &userId) const
{
    JsonList list;
    for (const QString &id : _openRailFolders)
        list.append(id);
    return store.setText(openFoldersKey(userId), QString::fromUtf8(encodeJson(list)));
}

void UnreadState::clearSignedOut()
{
    // Makes the next updateBadge send even if the count equals the last one sent.
    _badgeSent = false;
    _sentSummary = std::nullopt;
    _unreadSummary = std::nullopt;
    // Makes a summary reply still on its way outdated, so it is not stored after the sign-out.
    ++_unreadSummaryGeneration;
    _railItems = Rail();
    // Without this, an account whose rail is at revision 3 would be refused after one that had
    // reached 40.
    _railRevision = 0;
    _openRailFolders.clear();
    _readStates.clear();
}

} // namespace plimor
