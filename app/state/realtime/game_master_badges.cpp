/*
 * Keeps the newest announced game-master value per user and carries it into the records the client
 * already holds: the signed-in user, direct conversations, the open server's members,
 * relationships and message authors. Announcements, fresh records after READY and lookups at the
 * service all end in _applyGameMasterBadge(), which edits shared records in place and then signals
 * what changed. A generation counter lets a newer announcement, refresh or clearing cancel lookups
 * still under way.
 */
#include "state/realtime/game_master_badges.h"

#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

GameMasterBadges::GameMasterBadges(PlimorState &hub) : _hub(hub) {}

// Suspended lookups hold a share of this flag and read it before they touch the object again.
GameMasterBadges::~GameMasterBadges()
{
    *_alive = false;
}

bool GameMasterBadges::hasGameMasterBadge(const User &user) const
{
    // A recorded false must win over a record whose flag is still true, so a found entry is told
    // apart from an absent one.
    const auto found = _gameMasterBadges.constFind(user.id());
    return found != _gameMasterBadges.constEnd() ? *found : user.gm();
}

JsonMap GameMasterBadges::_withGameMasterBadge(const JsonMap &user, bool gm)
{
    JsonMap copy = user.copy();
    JsonMap flags = object(user[u"flags"]);
    flags.insert(u"gm"_s, gm);
    copy.insert(u"flags"_s, flags);
    if (const JsonList *badges = user[u"badges"].asList()) {
        JsonList kept;
        for (const Json &badge : *badges) {
            // Held "gm" entries are dropped first, so setting the badge twice leaves one: ["gm",
            // "x"] becomes ["x", "gm"].
            if (!(badge.isText() && badge.toText() == u"gm"))
                kept.append(badge);
        }
        // Read from the copy with its new flag: owners, staff and bots get the flag but no "gm"
        // entry.
        const User view(copy);
        if (gm && !view.owner() && !view.staff() && !view.bot())
            kept.append(u"gm"_s);
        copy.insert(u"badges"_s, kept);
    }
    return copy;
}

bool GameMasterBadges::rewriteUser(JsonMap &holder, const QString &key, const QString &userId, bool gm) const
{
    const JsonMap *user = holder[key].asMap();
    if (!user || string((*user)[u"id"]) != userId)
        return false;
    holder.insert(key, _withGameMasterBadge(*user, gm));
    return true;
}

void GameMasterBadges::receive(const JsonMap &data)
{
    const QString userId = string(data[u"user_id"]);
    // Without a real boolean the event is dropped; reading an absent value as false would take the
    // badge away.
    if (userId.isEmpty() || !data[u"gm"].isBool())
        return;
    // Raised even if the value turns out unchanged, so a lookup started earlier cannot overwrite
    // this announcement with an older reply.
    ++_badgeRefreshGeneration;
    _applyGameMasterBadge(userId, data[u"gm"].isTrue());
}

void GameMasterBadges::_applyGameMasterBadge(const QString &userId, bool gm)
{
    const auto found = _gameMasterBadges.constFind(userId);
    if (found != _gameMasterBadges.constEnd() && *found == gm)
        return;
    _gameMasterBadges.insert(userId, gm);

    SessionState &session = _hub.session();
    if (session.user() && session.userId() == userId) {
        session.setUser(User(_withGameMasterBadge(session.user()->record(), gm)));
        // The flag also changes what the user may do in servers; the
        // service's own profile says how far.
        runInBackground(_hub.refreshProfile(), u"profile reload"_s);
    }

    DirectMessagesState &direct = _hub.directMessages();
    QList<Channel> conversations = direct.dms();
    // The open channel may be a record of its own outside the list. It may also belong to a
    // server, which the guild id check below skips.
    if (const std::optional<Channel> &open = _hub.navigation().channel())
        conversations.append(*open);
    bool conversationChanged = false;
    for (const Channel &channel : conversations) {
        if (!channel.guildId().isEmpty())
            continue;
        JsonMap record = channel.record();
        const JsonList recipients = objects(record[u"recipients"]);
        bool changed = false;
        JsonList rewritten;
        for (const Json &element : recipients) {
            JsonMap recipient = element.toMap();
            if (string(recipient[u"id"]) == userId) {
                recipient = _withGameMasterBadge(recipient, gm);
                changed = true;
            }
            rewritten.append(recipient);
        }
        if (changed) {
            record.insert(u"recipients"_s, rewritten);
            conversationChanged = true;
        }
    }
    if (conversationChanged)
        direct.bumpDmsRevision();

    const auto rewriteList = [&](const JsonList &list) {
        bool changed = false;
        for (const Json &element : list) {
            if (const JsonMap *entry = element.asMap()) {
                JsonMap holder = *entry;
                // The call stands left of the "or": the other way round, the first hit would stop
                // the remaining entries from being rewritten.
                changed = rewriteUser(holder, u"user"_s, userId, gm) || changed;
            }
        }
        return changed;
    };
    GuildsState &guilds = _hub.guilds();
    if (rewriteList(guilds.members()))
        guilds.setMembersRevision(guilds.membersRevision() + 1);
    if (rewriteList(direct.relationships()))
        direct.bumpRelationshipsRevision();

    const auto rewriteMessage = [&](JsonMap record) {
        bool changed = false;
        JsonMap reply = object(record[u"reply_to"]);
        if (rewriteUser(reply, u"author"_s, userId, gm)) {
            record.insert(u"reply_to"_s, reply);
            changed = true;
        }
        return rewriteUser(record, u"author"_s, userId, gm) || changed;
    };
    ChatState &chat = _hub.chat();
    for (auto it = chat.messageCache().cbegin(); it != chat.messageCache().cend(); ++it) {
        bool changed = false;
        for (const Message &message : it.value())
            changed = rewriteMessage(message.record()) || changed;
        if (changed) {
            chat._messageChanged(it.key());
            chat._scheduleCache(it.key());
        }
    }
    if (const std::optional<MessageContextWindow> &window = chat.messageContext()) {
        for (const JsonMap &message : window->messages()) {
            if (rewriteMessage(message))
                chat._messageChanged(window->channelId());
        }
    }
    if (const std::shared_ptr<ThreadConversation> thread = _hub.threads().heldThread()) {
        bool changed = rewriteMessage(thread->root.record());
        for (const Message &reply : thread->replies())
            changed = rewriteMessage(reply.record()) || changed;
        if (changed)
            thread->bumpRevision();
    }
}

void GameMasterBadges::_refreshGameMasterBadges()
{
    // Raised before the early return, so lookups of a previous refresh end even when nothing is
    // recorded.
    const qint64 generation = ++_badgeRefreshGeneration;
    if (_gameMasterBadges.isEmpty())
        return;
    QHash<QString, bool> pending = _gameMasterBadges;
    // Gathered before the first value is applied, because applying one replaces recipient records
    // in the same lists.
    JsonList candidates;
    for (const Channel &dm : _hub.directMessages().dms())
        for (const Json &recipient : objects(dm.record()[u"recipients"]))
            candidates.append(recipient);
    for (const Json &relationship : _hub.directMessages().relationships())
        candidates.append(object(object(relationship)[u"user"]));
    for (const Json &candidate : candidates) {
        const JsonMap user = candidate.toMap();
        const QString id = string(user[u"id"]);
        const JsonMap flags = object(user[u"flags"]);
        const Json &gm = flags[u"gm"];
        // The first record with a boolean decides and takes the user off the pending list. Users
        // without one are asked for at the service below.
        if (gm.isBool() && pending.contains(id)) {
            pending.remove(id);
            _applyGameMasterBadge(id, gm.isTrue());
        }
    }
    if (!_hub.services().api)
        return;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // Everything arrives as a parameter because the coroutine's frame keeps those; captures
        // would end with the lambda object while the request is still waiting.
        const auto lookup = [](GameMasterBadges *self, std::shared_ptr<bool> alive, QString id, bool cached,
                               qint64 started) -> QCoro::Task<> {
            const Json reply =
                co_await self->_hub.services().rest().request(HttpMethod::Get, apiPathOf(u"users"_s, id));
            // The alive flag comes first, since the other checks read through self. A changed
            // generation or recorded value means newer news has arrived.
            if (!*alive || self->_hub.disposed() || self->_badgeRefreshGeneration != started ||
                self->_gameMasterBadges.value(id) != cached)
                co_return;
            const JsonMap flags = object(object(reply)[u"flags"]);
            const Json &gm = flags[u"gm"];
            if (!gm.isBool())
                co_return;
            self->_applyGameMasterBadge(id, gm.isTrue());
            self->_hub.notifyListeners();
        };
        runInBackground(lookup(this, _alive, it.key(), it.value(), generation), u"badge lookup"_s);
    }
}

void GameMasterBadges::_clearGameMasterBadges()
{
    // Needed besides the clearing: for an absent user value() gives false, so a waiting lookup
    // that started from false would still pass its value check.
    ++_badgeRefreshGeneration;
    _gameMasterBadges.clear();
}

} // namespace plimor
