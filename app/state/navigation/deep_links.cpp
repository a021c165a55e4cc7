/*
 * Decides what a link means and opens the matching page, or keeps the link until it can be opened.
 * Message, live and profile links are tried first, then the URL shapes, and what remains under the
 * program's own scheme is dispatched by its host. Links that arrive too early wait in members or
 * in the preferences, and the bootstrap replays them once the session allows it. A coroutine can
 * outlive this object, so those that go on using it after a wait hold a copy of the shared alive
 * flag and test it first. Requests also compare the account before and after, so a late reply
 * cannot change another session.
 */
#include "state/navigation/deep_links.h"

#include "core/build_constants.h"
#include "core/rules/family_code.h"
#include "core/rules/links.h"
#include "core/rules/plimor_qr_action.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// These keys are written before sign-in and read back by _openPendingLinks, possibly in a later
// run of the program. Renaming one would strand a link that is already stored.
const QString pendingInviteKey = u"pending_invite"_s;
const QString pendingGuildKey = u"pending_guild_link"_s;

// Gives an empty string for a link without a path, so the callers validate the text and need not
// count segments.
QString firstSegment(const LinkUrl &url)
{
    return url.pathSegments().isEmpty() ? QString() : url.pathSegments().first();
}

} // namespace

DeepLinks::DeepLinks(PlimorState &hub) : _hub(hub) {}

DeepLinks::~DeepLinks()
{
    *_alive = false;
}

// The link is taken by value because the coroutine may still need it after the caller's string is
// gone. The branches are tried in order and the first that matches ends the handling.
QCoro::Task<> DeepLinks::handleLink(QString link, LinkSource source, bool previewVoice)
{
    SessionState &session = _hub.session();
    // Before sign-in a message link is kept in memory only, in a single slot: a second link
    // replaces the first.
    if (const std::optional<MessageLinkTarget> message = parseMessageLink(link)) {
        if (!session.signedIn()) {
            _pendingLink = link;
            co_return;
        }
        const JsonMap record{{u"id"_s, message->messageId}, {u"channel_id"_s, message->channelId}};
        co_await _hub.notifications().openMessageContext(record);
        co_return;
    }
    if (const std::optional<LiveLinkTarget> live = parseLiveLink(link)) {
        // A clip's id travels in the second argument with the first left empty; for other kinds
        // the id is the first argument and there is no clip.
        const bool clip = live->kind == u"clip";
        _hub.notifications().openLive(clip ? QString() : live->id,
                                      clip ? std::optional<QString>(live->id) : std::nullopt);
        co_return;
    }
    if (const std::optional<QString> username = profileUsernameFromLink(link)) {
        co_await _hub.notifications().openProfileLink(*username);
        co_return;
    }
    const std::optional<LinkUrl> url = LinkUrl::read(link);
    if (!url)
        co_return;

    // A group invite comes either as the single path segment of an app link or as the
    // "group-invite" query value of the web address. A query that repeats the value is ambiguous
    // and is ignored.
    std::optional<QString> groupToken;
    if (url->scheme() == appScheme && url->host() == u"group-invite" && url->pathSegments().size() == 1) {
        groupToken = url->pathSegments().first();
    } else if (url->scheme() == u"https" && url->host() == build::webHost && url->path() == u"/app/") {
        const QStringList values = url->queryValues(u"group-invite");
        if (values.size() == 1)
            groupToken = values.first();
    }
    // The token is only stored and announced to the listeners; nothing is joined here. A malformed
    // token falls through, and no later branch takes it.
    if (groupToken && isLinkToken(*groupToken)) {
        _groupInvite = *groupToken;
        _hub.notifyListeners();
        co_return;
    }

    if (url->scheme() == appScheme && url->host() == u"web-login" && url->pathSegments().size() == 1 &&
        isLinkToken(url->pathSegments().first())) {
        // The code only fills the approval card; approving takes the user's
        // press on the card that shows which browser asks.
        if (source == LinkSource::text)
            co_return;
        _hub.signIn().setWebLoginCode(url->pathSegments().first());
        _hub.notifyListeners();
        co_return;
    }
    if (url->scheme() == socialReturnScheme && url->host() == u"social") {
        co_await _hub.signIn().pollSocial();
        co_return;
    }
    if (url->scheme() == u"https" && url->host() == build::webHost && url->pathSegments().size() == 2 &&
        url->pathSegments().first() == u"i") {
        co_await handleLink(u"plimor://invite/"_s + encodeUriComponent(url->pathSegments().at(1)), source,
                            previewVoice);
        co_return;
    }
    if (url->scheme() == appScheme)
        co_await appLink(link, source, previewVoice);
}

// Handles app links by host; an unknown host does nothing. Only handleLink may call it, since that
// has already shown that the link can be read.
QCoro::Task<> DeepLinks::appLink(QString link, LinkSource source, bool previewVoice)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    NavigationState &navigation = _hub.navigation();
    // The preferences may be absent, so each use below tests the pointer; links then wait in
    // memory at most.
    PreferenceStore *store = _hub.services().preferences.get();
    // Dereferenced without a test because handleLink returned early for a link that LinkUrl cannot
    // read.
    const LinkUrl url = *LinkUrl::read(link);
    const QString host = url.host();
    const QString first = firstSegment(url);

    if (host == u"login" || host == u"friend") {
        if (!session.signedIn() || source == LinkSource::text || !PlimorQrAction::parse(link))
            co_return;
        _pendingQr = link;
        // The account and session family are kept beside the link so that takePendingQr can refuse
        // it after an account switch.
        _pendingQrOwner = std::pair(session.userId(), session.sessionFamily());
        navigation.open(u"settings"_s);
        navigation.setSettingsSection(u"scanQr"_s);
        _hub.notifyListeners();
    } else if (host == u"invitation" && url.pathSegments().size() == 1) {
        // Takes the same path as an invite notification by building the payload such a
        // notification would carry.
        const JsonMap route{{u"kind"_s, u"invite"_s}, {u"invite_id"_s, first}};
        co_await _hub.notifications().routeNotification(route);
    } else if (host == u"voice") {
        // The hook itself may be unset, so it is tested before it is called. An active call wins
        // over a connected voice channel, and with neither nothing opens.
        if (_hub.settings().hooks.activeCallId && _hub.settings().hooks.activeCallId())
            co_await _hub.calls().openConversation();
        else if (_hub.services().voice->connected())
            navigation.open(u"voice"_s);
    } else if (host == u"social") {
        co_await _hub.signIn().pollSocial();
    } else if (host == u"family") {
        // The code is typed by hand elsewhere; a link's code gets the same
        // normalising, and a link without a usable code opens nothing.
        const QString code = familyCode(first);
        if (code.isEmpty())
            co_return;
        // The code is put into a copy that is handed over whole through setSettings, so the
        // current settings map is not edited in place.
        JsonMap settings = _hub.settings().settings().copy();
        settings.insert(u"family_link_code"_s, code);
        _hub.settings().setSettings(settings);
        navigation.open(u"family"_s);
    } else if (host == u"store") {
        if (session.signedIn())
            navigation.open(u"store"_s);
    } else if (host == u"connections" || host == u"age-verified") {
        if (session.signedIn())
            co_await reloadAccount(host == u"connections");
    } else if (host == u"invite") {
        if (!isInviteCode(first))
            co_return;
        // Set before the sign-in test, so the code is available on both paths. The signed-out path
        // also writes it to the preferences, where _openPendingLinks looks for it.
        _pendingInvite = first;
        if (!session.signedIn()) {
            if (store)
                co_await store->setText(pendingInviteKey, first);
            co_return;
        }
        // Drops an older stored invite, which the next bootstrap would otherwise open again.
        if (store)
            co_await store->remove(pendingInviteKey);
        if (!*alive)
            co_return;
        navigation.open(u"joinServer"_s);
    } else if (host == u"channel") {
        if (first.isEmpty() || !session.signedIn())
            co_return;
        // A missing "guild_id" becomes an empty string, which openChannelLink treats as no server
        // known.
        co_await openChannelLink(first, url.queryValues(u"guild_id").value(0), previewVoice);
    } else if (host == u"guild") {
        if (!isIdText(first))
            co_return;
        // Signed out, the server id is stored for the bootstrap. A signed-in session that is not
        // yet full neither opens the server nor keeps the link.
        if (!session.signedIn()) {
            if (store)
                co_await store->setText(pendingGuildKey, first);
        } else if (session.fullSession()) {
            co_await _hub.guildEntry().selectGuild(first);
        }
    }
}

// Looks for the channel among the direct messages, then in the user's servers. If it is in
// neither, the server's preview opens when the link names one, and otherwise the permission error
// is shown.
QCoro::Task<> DeepLinks::openChannelLink(QString channelId, QString guildId, bool previewVoice)
{
    const std::shared_ptr<bool> alive = _alive;
    for (const Channel &dm : _hub.directMessages().dms()) {
        if (dm.id() == channelId) {
            co_await _hub.chat().selectChannel(dm);
            co_return;
        }
    }
    for (const Guild &guild : _hub.guilds().guilds()) {
        for (const Channel &channel : guild.channels()) {
            if (channel.id() != channelId)
                continue;
            co_await _hub.guildEntry().selectGuild(guild.id(), false);
            // Selecting the server can end on its preview page instead; the channel must then not
            // be opened over it.
            if (!*alive || _hub.navigation().page() == u"guildPreview")
                co_return;
            co_await _hub.chat().selectChannel(channel, std::nullopt, previewVoice);
            co_return;
        }
    }
    if (!guildId.isEmpty()) {
        co_await openGuildPreview(guildId);
        co_return;
    }
    _hub.setErrorText(_hub.t(u"noPermission"));
    _hub.notifyListeners();
}

QCoro::Task<> DeepLinks::reloadAccount(bool connections)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    // Copied before the request so that the session after the wait can be compared with the one
    // that asked.
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    const Json reply = co_await _hub.services().rest().request(HttpMethod::Get, u"/users/@me"_s);
    // Both reloads take the reply only for the account that asked: a reply
    // after a sign-out or an account switch must not become the user.
    if (!*alive || _hub.disposed() || session.userId() != userId || session.sessionFamily() != family)
        co_return;
    const JsonMap record = object(reply);
    // The reply must also name the same user, or it is dropped and the current user stays.
    if (string(record[u"id"]) != userId)
        co_return;
    session.setUser(User(record));
    if (connections) {
        _hub.navigation().open(u"settings"_s);
        _hub.navigation().setSettingsSection(u"connections"_s);
    }
    _hub.notifyListeners();
}

QCoro::Task<> DeepLinks::openGuildPreview(QString guildId)
{
    SessionState &session = _hub.session();
    if (!session.fullSession() || guildId.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    NavigationState &navigation = _hub.navigation();
    // Bumping first makes this the newest navigation. If a second preview starts while the first
    // waits, its bump changes the number, the first no longer matches its saved value, and the
    // later choice wins.
    navigation.bumpNavigationGeneration();
    const qint64 generation = navigation.navigationGeneration();
    JsonMap record;
    try {
        const Json reply =
            co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"preview"_s));
        record = object(reply);
    } catch (...) {
        // Tested before the handler touches the hub, since the request may have failed after this
        // object was destroyed.
        if (!*alive)
            co_return;
        // The error record takes the place of the reply and passes the same checks below, so a
        // stale failure does not open a page either.
        record =
            JsonMap{{u"id"_s, guildId}, {u"preview_error"_s, _hub.errors().failureMessage(std::current_exception())}};
    }
    if (!*alive || _hub.disposed() || session.userId() != userId || session.sessionFamily() != family ||
        navigation.navigationGeneration() != generation)
        co_return;
    // Runs while the guild, channel and page still hold the place being left; after the lines
    // below that would be lost.
    navigation._recordLocation();
    _guildPreview = record;
    navigation.setGuild(std::nullopt);
    navigation.setChannel(std::nullopt);
    _hub.guilds().setMembers(JsonList());
    _hub.setErrorText(std::nullopt);
    navigation.setPage(u"guildPreview"_s);
    _hub.notifyListeners();
}

// Returns the link only if both the user and the session family still match. It is forgotten in
// either case, so a link refused after an account switch cannot turn up later.
std::optional<QString> DeepLinks::takePendingQr()
{
    const SessionState &session = _hub.session();
    std::optional<QString> link;
    if (_pendingQr && _pendingQrOwner && session.signedIn() && _pendingQrOwner->first == session.userId() &&
        _pendingQrOwner->second == session.sessionFamily())
        link = _pendingQr;
    _clearPendingQr();
    return link;
}

QCoro::Task<> DeepLinks::clearPendingInvite()
{
    // Cleared before the wait, so readers stop seeing the invite at once, even while the
    // preferences are still being written.
    _pendingInvite.reset();
    if (PreferenceStore *store = _hub.services().preferences.get())
        co_await store->remove(pendingInviteKey);
}

void DeepLinks::_clearPendingQr()
{
    _pendingQr.reset();
    _pendingQrOwner.reset();
}

// Opens what was kept in a fixed order: notification route, invite, profile, server, message. A
// later step may navigate away from the page an earlier one opened. The alive flag is tested after
// each wait that more work follows.
QCoro::Task<> DeepLinks::_openPendingLinks()
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    PreferenceStore *store = _hub.services().preferences.get();
    co_await _hub.notifications()._routePendingRoute();
    if (!*alive)
        co_return;
    if (store) {
        const QString invite = store->text(pendingInviteKey).value_or(QString());
        if (!invite.isEmpty()) {
            // Restored even when the session is not full yet; only opening the join page has to
            // wait for that.
            _pendingInvite = invite;
            co_await store->remove(pendingInviteKey);
            if (!*alive)
                co_return;
            if (session.fullSession() && _hub.navigation().page() != u"joinServer")
                _hub.navigation().open(u"joinServer"_s);
        }
    }
    co_await _hub.notifications()._openPendingProfile();
    if (!*alive)
        co_return;
    // The stored server link is left in the preferences until the session is full, so a bootstrap
    // that stops short of that does not lose it.
    if (store && session.fullSession()) {
        const QString guildId = store->text(pendingGuildKey).value_or(QString());
        if (!guildId.isEmpty()) {
            // Removed before the server is opened, so a failure there does not bring the same link
            // back at the next bootstrap.
            co_await store->remove(pendingGuildKey);
            if (!*alive)
                co_return;
            co_await _hub.guildEntry().selectGuild(guildId);
            if (!*alive)
                co_return;
        }
    }
    if (_pendingLink && session.fullSession()) {
        // The slot is emptied before handling because handleLink may fill it again if the user has
        // signed out meanwhile.
        const QString link = *std::exchange(_pendingLink, std::nullopt);
        // The original source was not kept. That makes no difference here, as only message links
        // are stored in this slot and their branch does not look at the source.
        co_await handleLink(link, LinkSource::desktop);
    }
}

// Drops what was held in memory for the ended session. The pending invite and the links in the
// preferences are left alone.
void DeepLinks::clearSignedOut()
{
    _pendingLink.reset();
    _groupInvite.reset();
    _guildPreview.reset();
    _clearPendingQr();
}

} // namespace plimor
