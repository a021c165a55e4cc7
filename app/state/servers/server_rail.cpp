/*
 * Arranges the user's servers in the rail, totals their unread counts and opens them. A drag or
 * folder edit computes a whole new rail from the one shown and hands it to arrangeRail, which
 * applies it at once, stores it on the device, sends it to the service and restores the former
 * rail on refusal. Pins and the sort travel separately, as settings patches. The rail itself lives
 * in UnreadState, so code that changes it must also call _railChanged. Coroutines that use the
 * object after a suspension copy _alive first and test it on resuming.
 */
#include "state/servers/server_rail.h"

#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/chat/unread_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Counts arrive as JSON numbers, possibly fractional; anything else is 0.
qint64 count(const Json &value)
{
    return value.isNumber() ? truncatedToInteger(value.toNumber()) : 0;
}

} // namespace

ServerRail::ServerRail(PlimorState &hub) : _hub(hub) {}

// A suspended coroutine holds its own copy of the flag, so it can still read it once this object
// is gone and return without touching a member.
ServerRail::~ServerRail()
{
    *_alive = false;
}

QString ServerRail::guildSort() const
{
    // A missing or unknown value reads as alphabetical.
    const QString sort = string(_hub.settings().settings()[u"guild_sort"]);
    return sort == u"recent" ? sort : u"alphabetical"_s;
}

QList<QString> ServerRail::pinnedGuilds() const
{
    return validPins(_hub.settings().settings()[u"pinned_guilds"], _hub.guilds().guilds());
}

OrderedGuilds ServerRail::railGuilds() const
{
    return orderGuilds(_hub.guilds().guilds(), guildSort(), pinnedGuilds());
}

Rail ServerRail::guildRail() const
{
    return _hub.unread().shownRail();
}

// An absent argument leaves its setting alone, while an empty pin list is still sent and clears
// the pins. A sort other than the two known ones is ignored; if no pins came with it, nothing is
// sent.
QCoro::Task<> ServerRail::setRailPreferences(std::optional<QList<QString>> pins, std::optional<QString> sort)
{
    JsonMap patch;
    if (pins) {
        JsonList list;
        for (const QString &id : *pins)
            list.append(id);
        patch.insert(u"pinned_guilds"_s, list);
    }
    if (sort && (*sort == u"alphabetical" || *sort == u"recent"))
        patch.insert(u"guild_sort"_s, *sort);
    if (patch.isEmpty())
        co_return;
    if (patch.contains(u"guild_sort")) {
        // Setting a sort, even the one already in force, reduces the rail to its folders when at
        // least one server stands outside them. The rearrangement is not awaited, so its failure
        // does not reach the caller.
        const Rail &rail = _hub.unread().railItems();
        const bool looseServers =
            std::any_of(rail.begin(), rail.end(), [](const RailNodePtr &node) { return !node->isFolder(); });
        if (looseServers)
            runInBackground(arrangeRail(keepOnlyFolders(rail)), u"rail arrangement"_s);
    }
    const std::shared_ptr<bool> alive = _alive;
    // A QCoro task starts running when it is called, so the update is already under way when
    // _railChanged announces it. Awaiting it here would hold that notice back until the reply.
    QCoro::Task<> update = _hub.settings().updateSettings(patch);
    _hub.unread()._railChanged();
    // A refusal, 400 included, has already been undone by the settings
    // queue: the rail shows the old order again and the caller must hear
    // that nothing was saved.
    std::exception_ptr failure;
    try {
        co_await std::move(update);
    } catch (...) {
        // Kept for later so that the second _railChanged runs after success and failure alike.
        failure = std::current_exception();
    }
    if (*alive)
        _hub.unread()._railChanged();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> ServerRail::toggleGuildPin(QString guildId)
{
    // Without a new list nothing is sent and the caller gets false; a failed save arrives as an
    // exception instead.
    const std::optional<QList<QString>> pins = togglePin(pinnedGuilds(), guildId);
    if (!pins)
        co_return false;
    co_await setRailPreferences(*pins);
    co_return true;
}

QCoro::Task<> ServerRail::moveGuildPin(QString guildId, qsizetype offset)
{
    co_await setRailPreferences(movePin(pinnedGuilds(), guildId, offset));
}

// The user id is taken before the first suspension: the device copy is stored under it, and a
// reply that comes back under another account is dropped.
QCoro::Task<> ServerRail::arrangeRail(Rail rail)
{
    const std::shared_ptr<bool> alive = _alive;
    UnreadState &unread = _hub.unread();
    const QString userId = _hub.session().userId();
    const Rail previous = unread.railItems();
    // Applied before anything is awaited, so the new order does not wait for the disk or the
    // service.
    unread._setRailItems(rail);
    unread._railChanged();
    const JsonList items = railToJson(rail);
    if (PreferenceStore *store = _hub.services().preferences.get(); store && !userId.isEmpty()) {
        co_await UnreadState::_storeRail(*store, userId, items);
        if (!*alive)
            co_return;
    }
    // C++ forbids co_await inside a catch block, so the failure is carried out of it and the
    // rollback, which has to wait, runs below.
    std::exception_ptr failure;
    try {
        const JsonMap body{{u"items"_s, items}};
        const Json reply = co_await _hub.services().rest().request(HttpMethod::Put, u"/users/@me/guild-rail"_s, body);
        if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
            co_return;
        unread._receiveRail(object(reply));
        co_return;
    } catch (const ApiError &error) {
        // Without the endpoint the rail lives on this device alone.
        if (error.status == 404)
            co_return;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // Whatever the refusal, the rail shown must be the one the service
    // keeps, not the order it just turned down.
    if (_hub.session().userId() == userId) {
        // The former rail goes back in memory and on the device before the service is asked, so
        // the refused order does not stay while that answer is under way. After an account change
        // this is skipped, but the caller still gets the failure.
        unread._setRailItems(previous);
        if (PreferenceStore *store = _hub.services().preferences.get(); store && !userId.isEmpty()) {
            co_await UnreadState::_storeRail(*store, userId, railToJson(previous));
            if (!*alive)
                co_return;
        }
        co_await unread.loadGuildRail();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ServerRail::dragGuildInRail(QString guildId, RailDrop drop)
{
    co_await arrangeRail(moveGuild(guildRail(), guildId, drop));
}

QCoro::Task<> ServerRail::dragFolderInRail(QString folderId, qsizetype index)
{
    co_await arrangeRail(moveFolder(guildRail(), folderId, index));
}

QCoro::Task<> ServerRail::editRailFolder(QString folderId, FolderEdit edit)
{
    co_await arrangeRail(updateFolder(guildRail(), folderId, edit));
}

QCoro::Task<> ServerRail::ungroupRailFolder(QString folderId)
{
    // Closed before it is dissolved, so that its id does not linger among the open folders.
    _hub.unread()._setOpenRailFolder(folderId, false);
    co_await arrangeRail(ungroupFolder(guildRail(), folderId));
}

QCoro::Task<> ServerRail::toggleRailFolder(QString folderId)
{
    UnreadState &unread = _hub.unread();
    // Takes effect even without a store or a signed-in user; then it is just not saved.
    unread._setOpenRailFolder(folderId, !unread.openRailFolders().contains(folderId));
    unread._railChanged();
    const QString userId = _hub.session().userId();
    PreferenceStore *store = _hub.services().preferences.get();
    if (!store || userId.isEmpty())
        co_return;
    co_await unread._storeOpenRailFolders(*store, userId);
}

// The first number is mentions. The second is the sum of badge counts when the summary lists
// channels, otherwise the number of unread channels. Two channels with badges 5 and 1 give 6 from
// the summary, but 2 from the read states.
ServerRail::Totals ServerRail::guildUnread(const Guild &guild) const
{
    const QList<Channel> channels = guild.channels();
    const std::optional<JsonMap> &summary = _hub.unread().unreadSummary();
    if (summary && (*summary)[u"by_channel"].isList()) {
        // The summary also covers channels of other servers, so entries are matched by id. A
        // channel it does not list adds nothing, whatever its read state says.
        QSet<QString> ids;
        for (const Channel &channel : channels)
            ids.insert(channel.id());
        Totals totals{0, 0};
        for (const Json &entry : (*summary)[u"by_channel"].toList()) {
            const JsonMap map = object(entry);
            if (!ids.contains(string(map[u"id"])))
                continue;
            totals.first += count(map[u"mentions"]);
            totals.second += count(map[u"badge_count"]);
        }
        return totals;
    }
    Totals totals{0, 0};
    const UnreadState &unread = _hub.unread();
    for (const Channel &channel : channels) {
        const ReadState state = unread.readState(channel);
        totals.first += count(state.mentionCount);
        if (state.unread)
            ++totals.second;
    }
    return totals;
}

ServerRail::Totals ServerRail::folderUnread(const RailFolder &folder) const
{
    Totals totals{0, 0};
    for (const QString &id : folder.guilds()) {
        // An id the server list no longer holds adds nothing.
        if (const std::optional<Guild> guild = _hub.guilds().guild(id)) {
            const Totals one = guildUnread(*guild);
            totals.first += one.first;
            totals.second += one.second;
        }
    }
    return totals;
}

QCoro::Task<> ServerRail::markGuildRead(Guild guild)
{
    const std::shared_ptr<bool> alive = _alive;
    for (const Channel &channel : guild.channels()) {
        if (channel.type() == u"category")
            continue;
        // Read just before the channel's turn, since acknowledgements go one after another and an
        // earlier wait may have changed it. A channel with mentions left is acknowledged even when
        // it is not marked unread.
        const ReadState state = _hub.unread().readState(channel);
        if (!state.unread && count(state.mentionCount) <= 0)
            continue;
        co_await _hub.notifications().acknowledge(channel);
        if (!*alive)
            co_return;
    }
}

QCoro::Task<> ServerRail::openGuildFromRail(QString guildId)
{
    const SessionState &session = _hub.session();
    if (session.guardianLocked() || session.standingOnly() || session.sanction())
        co_return;
    const std::optional<Guild> found = _hub.guilds().guild(guildId);
    if (!found) {
        co_await _hub.links().openGuildPreview(guildId);
        co_return;
    }
    const NavigationState &navigation = _hub.navigation();
    const QString &page = navigation.page();
    // Selecting again would clear the channel and members already shown. The channel must belong
    // to this server too: with the server set but no channel chosen yet, the click still goes
    // through.
    if (navigation.guild() && navigation.guild()->id() == guildId && (page == u"chat" || page == u"voice") &&
        navigation.channel() && navigation.channel()->guildId() == guildId)
        co_return;
    co_await _hub.guildEntry()._selectGuild(*found, true, true);
}

} // namespace plimor
