/*
 * Accepts server and group invites, counts incoming friend requests and installs content packs.
 * Each coroutine remembers who asked before its request and drops the reply if the account has
 * changed since. Results are handed to the areas that own them: servers to the guild list and
 * entry, conversations to the direct messages, emojis to the shared emoji table. _alive is copied
 * into each coroutine, so it can still be read after this object is gone.
 */
#include "state/servers/invites_state.h"

#include "core/rules/links.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

InvitesState::InvitesState(PlimorState &hub) : _hub(hub) {}

InvitesState::~InvitesState()
{
    *_alive = false;
}

QCoro::Task<> InvitesState::acceptInvite(QString code, std::function<bool()> stillWanted)
{
    SessionState &session = _hub.session();
    if (!session.fullSession() || _hub.disposed() || code.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    const std::shared_ptr<HttpApi> api = _hub.services().api;
    NavigationState &navigation = _hub.navigation();
    // Makes accepting an invite a navigation of its own: openings still loading become stale, and
    // a later navigation makes this one stale.
    navigation.bumpNavigationGeneration();
    const qint64 generation = navigation.navigationGeneration();
    // Asked after each wait. The alive flag stands first because the rest goes through this
    // object, and stillWanted comes last, so the caller's test runs only when everything else
    // holds.
    const auto current = [&] {
        return *alive && !_hub.disposed() && session.userId() == userId && session.sessionFamily() == family &&
               _hub.services().api == api && navigation.navigationGeneration() == generation && session.fullSession() &&
               stillWanted();
    };
    // Posting the code joins the server, so a caller that has already lost interest is caught
    // before the request.
    if (!current())
        co_return;
    Json reply;
    try {
        reply = co_await _hub.services().rest().request(HttpMethod::Post, apiPathOf(u"invites"_s, code));
    } catch (...) {
        // An error reaches the caller only while the result is still awaited, so no message
        // appears for an invite the user has left behind.
        if (current())
            throw;
        co_return;
    }
    if (!current())
        co_return;
    // Cleared only after the join succeeded; a failed request leaves the pending invite in place.
    // Clearing is a wait too, hence the second check.
    co_await _hub.links().clearPendingInvite();
    if (!current())
        co_return;
    const Guild guild(object(reply));
    // Added first, so the server is already in the list when it becomes the open one. _selectGuild
    // bumps the generation itself, so current() would no longer hold after it.
    _hub.guildEntry()._addGuild(guild);
    co_await _hub.guildEntry()._selectGuild(guild);
}

QCoro::Task<> InvitesState::acceptGroupInvite()
{
    SessionState &session = _hub.session();
    const std::optional<QString> invite = _hub.links().groupInvite();
    if (!invite || !session.signedIn())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    const Json reply = co_await _hub.services().rest().request(
        HttpMethod::Post, apiPathOf(u"dms"_s, u"group-invites"_s, *invite, u"accept"_s));
    // The invite is compared as well: if it was dismissed or replaced by another during the
    // request, the reply no longer opens a conversation.
    if (!*alive || _hub.disposed() || session.userId() != userId || session.sessionFamily() != family ||
        _hub.links().groupInvite() != invite)
        co_return;
    const Channel channel(object(reply), userId);
    // A reply without a channel id opens nothing, and the invite stays available.
    if (channel.id().isEmpty())
        co_return;
    dismissGroupInvite();
    const QList<Channel> &dms = _hub.directMessages().dms();
    // A new conversation goes to the front: A, B becomes C, A, B. One already held keeps its
    // place, so accepting twice makes no duplicate.
    if (std::none_of(dms.begin(), dms.end(), [&](const Channel &held) { return held.id() == channel.id(); })) {
        QList<Channel> next{channel};
        next.append(dms);
        _hub.directMessages().setDms(next);
    }
    co_await _hub.chat().selectChannel(channel);
}

void InvitesState::dismissGroupInvite()
{
    _hub.links().setGroupInvite(std::nullopt);
    _hub.notifyListeners();
}

// Counted from the relationships on each call, so there is no stored total to keep in step.
qsizetype InvitesState::incomingFriendRequests() const
{
    qsizetype count = 0;
    for (const Json &relationship : _hub.directMessages().relationships())
        if (string(object(relationship)[u"type"]) == u"incoming")
            ++count;
    return count;
}

QCoro::Task<> InvitesState::installFreeLibrary(QString guildId, QString packId)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    // The navigation generation is left out on purpose of scope: the pack belongs to guildId,
    // whichever page is open when the reply arrives.
    const auto current = [&] { return *alive && !_hub.disposed() && _hub.session().userId() == userId; };
    const Json reply = co_await _hub.services().rest().request(
        HttpMethod::Post, apiPathOf(u"guilds"_s, guildId, u"library"_s, packId), JsonMap());
    if (!current())
        co_return;
    // These two packs change the emoji set, so it is read again from the server. The false makes
    // the content revision rise once for the whole set, even an empty one.
    if (packId == u"orvane-emojis" || packId == u"orvane-stickers") {
        const Json emojis =
            co_await _hub.services().rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"emojis"_s));
        if (!current())
            co_return;
        _hub.guildEntry().storeEmojis(objects(emojis), false);
    } else if (packId == u"plimor-icon" || packId == u"plimor-banner") {
        const JsonList installed = objects(object(reply)[u"installed"]);
        if (!installed.isEmpty()) {
            // Only the first installed record is merged, key by key: its values replace equal
            // keys, new keys are added, and the server's other fields stay.
            const JsonMap changes = object(installed.at(0));
            QList<Guild> guilds = _hub.guilds().guilds();
            for (Guild &guild : guilds) {
                if (guild.id() != guildId)
                    continue;
                // The merge works on a copy, so the record held by the current list isn't altered
                // before setGuilds replaces it.
                JsonMap record = guild.record().copy();
                for (const JsonEntry &entry : changes)
                    record.insert(entry.key, entry.value);
                guild = Guild(record);
                _hub.guilds().setGuilds(guilds);
                // Navigation keeps its own server object, so the open server has to be replaced
                // there too or it would go on showing the old fields.
                if (_hub.navigation().guild() && _hub.navigation().guild()->id() == guildId)
                    _hub.navigation().setGuild(guild);
                break;
            }
        }
    }
    // Reached for other pack ids as well, which change nothing here beyond this notification.
    _hub.notifyListeners();
}

} // namespace plimor
