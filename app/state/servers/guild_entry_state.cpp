/*
 * Opens a server and fills it in stages. The entry paths check the session, find the server in the
 * held list or fetch it, and most end in _selectGuild, which sets server, channel and page at once
 * and then awaits the channel, members and custom emojis. Since the user can move on during any
 * wait, the coroutines copy the account, often with the navigation generation, before suspending
 * and compare afterwards. They also hold the shared _alive flag, which outlives this object and is
 * tested before members are touched again.
 */
#include "state/servers/guild_entry_state.h"

#include "core/rules/guild_entry.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/voice_states_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

GuildEntryState::GuildEntryState(PlimorState &hub) : _hub(hub) {}

GuildEntryState::~GuildEntryState()
{
    *_alive = false;
}

// True while a guardian lock, a standing-only session or a sanction applies. _selectGuild asks
// again after its waits, so a restriction that begins during loading also drops the replies.
bool GuildEntryState::restricted() const
{
    const SessionState &session = _hub.session();
    return session.guardianLocked() || session.standingOnly() || session.sanction();
}

QCoro::Task<> GuildEntryState::selectGuild(QString guildId, bool previewVoice)
{
    if (restricted())
        co_return;
    // Only a server in the held list can be opened directly; any other id goes to the preview.
    if (const std::optional<Guild> guild = _hub.guilds().guild(guildId)) {
        co_await _selectGuild(*guild, previewVoice);
        co_return;
    }
    co_await _hub.links().openGuildPreview(guildId);
}

// The server is taken by value because the coroutine still needs it after suspending, when a
// caller's reference could be gone.
QCoro::Task<> GuildEntryState::_selectGuild(Guild guild, bool previewVoice, bool restoreLast)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    NavigationState &navigation = _hub.navigation();
    // Outdates openings still in flight: their stored generation no longer matches, so their
    // replies are dropped.
    navigation.bumpNavigationGeneration();
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    const std::shared_ptr<HttpApi> api = _hub.services().api;
    // Recorded while the previous server and channel are still set; after setGuild the place to
    // return to would be lost.
    navigation._recordLocation();
    if (navigation.hooks.closeThread)
        navigation.hooks.closeThread();
    // This and the two other background loads are not awaited, so a slow one doesn't delay the
    // channel or the members.
    runInBackground(_hub.communityLive().loadOnboarding(guild.id()), u"onboarding load"_s);
    navigation.setGuild(guild);
    navigation.setChannel(std::nullopt);
    _hub.guilds().setMembers(JsonList());
    runInBackground(_hub.voiceStates()._loadVoiceStates(guild), u"voice states load"_s);
    runInBackground(_hub.chat().loadGuildEvents(guild), u"events load"_s);
    navigation.setPage(u"chat"_s);

    const std::optional<Channel> entry = entryChannel(guild, restoreLast);
    std::optional<QCoro::Task<>> selection;
    // The task starts running on the call but is awaited further down, which leaves room to read
    // the generation in between. With generation 4 on entry, the bump above gives 5 and the
    // selection 6, so 6 is stored; storing 5 would make the opening discard its own members.
    if (entry)
        selection = _hub.chat().selectChannel(*entry, std::nullopt, previewVoice);
    // Taken after the channel selection started: it bumps the generation too.
    const qint64 generation = navigation.navigationGeneration();
    // Without an entry channel there is no selection to wait for, so listeners are told of the new
    // server here.
    if (!selection)
        _hub.notifyListeners();
    else
        co_await std::move(*selection);
    // Tested before current(), which reads _hub through this object and so needs it to exist.
    if (!*alive)
        co_return;

    const QString guildId = guild.id();
    // True while the same account, session family, API client, server and generation hold and no
    // restriction applies. Another navigation, even back to the same server, raises the generation
    // and makes this opening stale.
    const auto current = [&] {
        return !_hub.disposed() && session.userId() == userId && session.sessionFamily() == family &&
               _hub.services().api == api && navigation.guild() && navigation.guild()->id() == guildId &&
               !restricted() && navigation.navigationGeneration() == generation;
    };
    if (!current())
        co_return;
    try {
        const Json members =
            co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"members"_s));
        if (!*alive || !current())
            co_return;
        // Stored before the emojis are requested, so the members don't depend on how long that
        // second request takes.
        _hub.guilds().setMembers(objects(members));
        const Json emojis =
            co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"emojis"_s));
        if (!*alive || !current())
            co_return;
        storeEmojis(objects(emojis), true);
    } catch (...) {
        // A failure of either request ends here and isn't passed to the caller. If the user has
        // moved on, the member list belongs to another opening and must stay untouched.
        if (!*alive || !current())
            co_return;
        _hub.guilds().setMembers(JsonList());
    }
    _hub.notifyListeners();
}

std::optional<Channel> GuildEntryState::entryChannel(const Guild &guild, bool restoreLast) const
{
    std::optional<QString> requested;
    // The remembered channel is only a request; guildEntryChannel gets it with the server and the
    // user and makes the choice. Without a remembered one, requested stays empty.
    if (restoreLast) {
        const QHash<QString, QString> last = _hub.chat()._lastChannels();
        if (const auto found = last.constFind(guild.id()); found != last.constEnd())
            requested = *found;
    }
    return guildEntryChannel(guild, _hub.session().user(), requested);
}

QCoro::Task<> GuildEntryState::openGuildSettings(Guild guild)
{
    if (restricted() || !_hub.guilds().canEditGuild(guild))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // A held server goes through the normal opening, and the settings open on top of it. One
    // outside the list is fetched and shown on the settings page with no channel, and isn't added
    // to the list.
    if (_hub.guilds().guild(guild.id())) {
        co_await selectGuild(guild.id());
        if (!*alive || _hub.disposed())
            co_return;
        _hub.navigation().open(u"serverSettings"_s);
        co_return;
    }
    const QString userId = _hub.session().userId();
    const Json reply = co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guild.id()));
    if (!*alive || _hub.disposed() || _hub.session().userId() != userId)
        co_return;
    const Guild fetched(object(reply));
    // Asked again on the fetched record, whose owner and appearance flag may differ from those of
    // the record passed in.
    if (!_hub.guilds().canEditGuild(fetched))
        co_return;
    NavigationState &navigation = _hub.navigation();
    navigation._recordLocation();
    navigation.setGuild(fetched);
    navigation.setChannel(std::nullopt);
    _hub.guilds().setMembers(JsonList());
    navigation.setPage(u"serverSettings"_s);
    _hub.notifyListeners();
}

QCoro::Task<> GuildEntryState::enterDiscoveredGuild(JsonMap record)
{
    SessionState &session = _hub.session();
    const QString guildId = string(record[u"id"]);
    if (restricted() || !session.signedIn() || guildId.isEmpty())
        co_return;
    const GuildEntry entry = guildEntry(record, session.user());
    if (entry == GuildEntry::unavailable)
        co_return;
    const bool joined = record[u"joined"].isTrue();
    // A joined server that is in the list opens without a request. If the card says joined but the
    // list lacks it, the code goes on to fetch and add it.
    if (joined) {
        if (const std::optional<Guild> guild = _hub.guilds().guild(guildId)) {
            co_await _selectGuild(*guild);
            co_return;
        }
    }
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    NavigationState &navigation = _hub.navigation();
    // Bumped before the request, so a later navigation can be told apart. Had the user opened
    // something else meanwhile, the reply would not pull them away.
    navigation.bumpNavigationGeneration();
    const qint64 generation = navigation.navigationGeneration();
    Json reply;
    if (entry == GuildEntry::join)
        reply = co_await _hub.services().rest().request(HttpMethod::Post,
                                                        apiPathOf(u"discovery"_s, u"guilds"_s, guildId, u"join"_s));
    else
        reply = co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId));
    if (!*alive || _hub.disposed() || session.userId() != userId || session.sessionFamily() != family ||
        navigation.navigationGeneration() != generation)
        co_return;
    const Guild guild(object(reply));
    // Staff may look into a server without joining it: such a server is not
    // added to the user's list.
    if (entry == GuildEntry::join || joined) {
        _addGuild(guild);
        record.insert(u"joined"_s, true);
    }
    co_await _selectGuild(guild);
}

QCoro::Task<> GuildEntryState::openJoinedLiveGuild(JsonMap record)
{
    const QString guildId = string(record[u"id"]);
    if (guildId.isEmpty() || !_hub.session().fullSession())
        co_return;
    // The event goes first because selectGuild looks the id up in the list; a server not there by
    // then would open as a preview.
    _hub._gateway(JsonMap{{u"t"_s, u"GUILD_CREATE"_s}, {u"d"_s, record}});
    co_await selectGuild(guildId);
}

// Adds or replaces records by id and removes none, so emojis of servers opened earlier stay until
// clearSignedOut. With bumpPerEmoji, three emojis raise the revision by 3 and an empty list by 0;
// without it, the revision rises by 1 in both cases.
void GuildEntryState::storeEmojis(const JsonList &emojis, bool bumpPerEmoji)
{
    for (const Json &emoji : emojis) {
        const JsonMap map = object(emoji);
        _customEmojis.insert(string(map[u"id"]), map);
        if (bumpPerEmoji)
            ++_contentRevision;
    }
    if (!bumpPerEmoji)
        ++_contentRevision;
}

// Leaves out the held entry with the same id and appends the new one, so the id stays unique but
// moves to the end: A, B, C with a new B becomes A, C, B. The list is replaced once, which raises
// its revision by 1.
void GuildEntryState::_addGuild(const Guild &guild)
{
    QList<Guild> guilds;
    for (const Guild &held : _hub.guilds().guilds())
        if (held.id() != guild.id())
            guilds.append(held);
    guilds.append(guild);
    _hub.guilds().setGuilds(guilds);
}

void GuildEntryState::clearSignedOut()
{
    _customEmojis.clear();
    ++_contentRevision;
}

} // namespace plimor
