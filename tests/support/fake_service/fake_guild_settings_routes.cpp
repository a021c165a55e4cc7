// Running a server from its settings: the server's fields, roles, members'
// roles and moderation, emojis, invites, audit log, auto-moderation and
// channel order. Each route
// checks the caller's bits, writes an audit entry and tells the members.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The caller's bits in the server: every bit for the owner, the roles'
// union (the everyone role included) for a member, nothing otherwise.
std::int64_t guildBits(const FakeRecords &records, const QString &guildId, const QString &userId)
{
    // The order of the checks matters: the owner is recognised before the member record is read,
    // so owning the server is enough for every bit, with or without roles.
    const JsonMap guild = records.guild(guildId);
    if (guild.isEmpty())
        return 0;
    if (string(guild[u"owner_id"]) == userId)
        return ~std::int64_t(0);
    const JsonMap member = records.member(guildId, userId);
    if (member.isEmpty())
        return 0;
    // The everyone role has the server's id as its own and isn't expected in the member's list, so
    // it is put in first. A member with no roles still gets its bits this way.
    QList<QString> roleIds{guildId};
    for (const Json &role : member[u"roles"].toList())
        roleIds.append(string(role));
    const std::int64_t bits = Permissions::combine(objects(guild[u"roles"]), roleIds);
    // The admin bit stands for every other bit. Widening it here lets callers test for the bit
    // they need without also asking about admin.
    return (bits & Permissions::admin) ? ~std::int64_t(0) : bits;
}

// The refusal of a caller without `bits`, or none.
std::optional<FakeReply> refuseWithout(const FakeRecords &records, const QString &guildId, const QString &userId,
                                       std::int64_t bits)
{
    if (records.guild(guildId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
    // Every requested bit must be held, not just one of them. If bits is 6 and the caller holds 2,
    // the masked value is 2, which differs from 6, so the call is refused.
    if ((guildBits(records, guildId, userId) & bits) != bits)
        return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
    return std::nullopt;
}

// A route of the server's own that only a caller holding `bits` in it may
// take; the handler gets the server's id from the path.
FakeHandler
guarded(FakeService &service, std::int64_t bits,
        std::function<FakeReply(const FakeRequest &, const QString &userId, const QString &guildId)> handler)
{
    // The refusal is settled before the handler runs, so a handler can take the server as existing
    // and the caller as holding the bits. Other ids in the path, such as a member or a role, are
    // still the handler's to check. The handler is moved into the closure because the route
    // outlives this call.
    return service.authenticated([&records = service.records(), bits,
                                  handler = std::move(handler)](const FakeRequest &request, const QString &userId) {
        const QString guildId = request.param(u"id"_s);
        if (std::optional<FakeReply> refused = refuseWithout(records, guildId, userId, bits))
            return *refused;
        return handler(request, userId, guildId);
    });
}

// Shorthand for entries that record just who did what in which server, with no target and no
// details.
void audit(FakeRecords &records, const QString &guildId, const QString &userId, const QString &action)
{
    records.addAudit(guildId, userId, action);
}

// The result is a snapshot of the ids, independent of the member list, so it can be taken before a
// removal and used after it.
QStringList membersToTell(const FakeRecords &records, const QString &guildId)
{
    QStringList ids;
    for (const JsonMap &member : records.members.value(guildId))
        ids << string(object(member[u"user"])[u"id"]);
    return ids;
}

// The event is built anew for each member and sent to that member alone, because guildFor() shapes
// the server for one reader. Call it after the record is changed, as it reads the server afresh.
void publishGuild(FakeService &service, const QString &guildId)
{
    FakeRecords &records = service.records();
    for (const QString &memberId : membersToTell(records, guildId))
        service.publish(u"GUILD_UPDATE"_s, records.guildFor(memberId, records.guild(guildId)), {memberId});
}

// The features list the service keeps for the settings form's fields.
JsonList featuresWith(const JsonMap &guild, const JsonMap &body)
{
    // Tags, category and the discoverable mark share one list with other features. An entry is
    // dropped only if the body sends its field, and the new values follow at the end. From
    // "tag:art", "discoverable" and "x", a body with tags of just "music" gives "discoverable",
    // "x", "tag:music".
    QStringList kept;
    for (const Json &feature : guild[u"features"].toList()) {
        const QString text = string(feature);
        const bool tag = text.startsWith(u"tag:"_s);
        const bool category = text.startsWith(u"category:"_s);
        const bool discoverable = text == u"discoverable";
        if ((tag && body.contains(u"tags"_s)) || (category && body.contains(u"category"_s)) ||
            (discoverable && body.contains(u"discoverable"_s)))
            continue;
        kept << text;
    }
    // Leaving a field out keeps its old entries, but sending false, an empty category or an empty
    // tag list clears them: they were dropped above and nothing is added back here.
    if (body[u"discoverable"].isTrue())
        kept << u"discoverable"_s;
    if (body.contains(u"category"_s) && !string(body[u"category"]).isEmpty())
        kept << u"category:"_s + string(body[u"category"]);
    for (const Json &tag : body[u"tags"].toList())
        kept << u"tag:"_s + string(tag);
    JsonList features;
    for (const QString &feature : kept)
        features.append(feature);
    return features;
}

// Callers insert into the map returned here to change a member, and don't write it back, so they
// depend on it sharing storage with the stored record. An empty map means there is no such member.
JsonMap memberRecord(const FakeRecords &records, const QString &guildId, const QString &userId)
{
    for (const JsonMap &member : records.members.value(guildId)) {
        if (string(object(member[u"user"])[u"id"]) == userId)
            return member;
    }
    return {};
}

// Used by both kick and ban. When the user isn't a member nothing is removed and no event goes
// out, which is what lets a ban name someone outside the server.
void removeMember(FakeService &service, const QString &guildId, const QString &userId)
{
    FakeRecords &records = service.records();
    // The audience is gathered before the removal, so the person removed is told as well.
    const QStringList told = membersToTell(records, guildId);
    QList<JsonMap> &members = records.members[guildId];
    for (qsizetype at = 0; at < members.size(); ++at) {
        if (string(object(members.at(at)[u"user"])[u"id"]) == userId) {
            // The event is put together while the record is still in the list, since removeAt()
            // drops it and moves the later entries down. The return then ends a walk whose indexes
            // no longer hold.
            const JsonMap gone{{u"guild_id"_s, guildId}, {u"user"_s, object(members.at(at)[u"user"]).copy()}};
            members.removeAt(at);
            service.publish(u"GUILD_MEMBER_REMOVE"_s, gone, told);
            return;
        }
    }
}

// A part with a file name counts as the file whatever its field is called, and its bytes aren't
// kept; the name is read from a plain "name" part. An empty map tells the route that one of the
// two was missing, and nothing is stored then.
JsonMap uploadedEmoji(FakeRecords &records, const FakeRequest &request, const QString &guildId)
{
    QString name;
    bool file = false;
    for (const FakeFormPart &part : request.formParts()) {
        if (part.fileName)
            file = true;
        else if (part.name == "name")
            name = QString::fromUtf8(part.body);
    }
    if (!file || name.trimmed().isEmpty())
        return {};
    JsonMap emoji{{u"id"_s, records.nextId()}, {u"name"_s, name.trimmed()}, {u"guild_id"_s, guildId}};
    records.emojis[guildId].append(emoji);
    return emoji;
}

} // namespace

// Except for the server's own PATCH, the routes here go through guarded(), which settles the 404
// and 403 first. The handlers keep references to the service and its records, so both must outlive
// them.
void installGuildSettingsRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route(
        "PATCH", u"/guilds/{id}"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            const QString guildId = request.param(u"id"_s);
            const JsonMap body = request.json().toMap();
            JsonMap guild = records.guild(guildId);
            // Those who may dress the server change its looks and words only.
            bool looksOnly = true;
            // One key outside the list is enough to require the settings bit: a body with name and
            // age_rating is not a change of looks only. An empty body passes this test.
            for (const QString &key : body.keys())
                looksOnly = looksOnly &&
                            QStringList{u"name"_s, u"description"_s, u"tags"_s, u"icon"_s, u"banner"_s}.contains(key);
            // This is a second way in beside the settings bit, which is why the route isn't
            // wrapped in guarded(). For an unknown server the membership test fails, so the 404
            // from refuseWithout() still goes out.
            const bool dresser =
                looksOnly && guild[u"can_manage_appearance"].isTrue() && records.isMember(guildId, userId);
            std::optional<FakeReply> refused = refuseWithout(records, guildId, userId, Permissions::serverSettings);
            if (refused && !dresser)
                return *refused;
            // The name comes first because it is the one field that can be refused. A bad name
            // returns before anything is inserted, so the server isn't left half changed.
            if (body.contains(u"name"_s)) {
                const QString name = string(body[u"name"]).trimmed();
                if (name.isEmpty() || name.size() > 100)
                    return FakeReply::error(400, u"invalid_name"_s, u"Invalid server name"_s);
                guild.insert(u"name"_s, name);
            }
            for (const QString &key : {u"description"_s, u"age_rating"_s})
                if (body.contains(key))
                    guild.insert(key, body[key]);
            // Just a null is acted on, and it removes the picture by clearing its address. Any
            // other value is ignored here; new pictures arrive through the icon and banner upload
            // routes.
            for (const auto &[key, field] :
                 {std::pair(u"icon"_s, u"icon_url"_s), std::pair(u"banner"_s, u"banner_url"_s)})
                if (body.contains(key) && body[key].isNull())
                    guild.insert(field, nullptr);
            // The list is rebuilt only if one of its three fields was sent, so a change of name
            // leaves the features untouched.
            if (body.contains(u"tags"_s) || body.contains(u"category"_s) || body.contains(u"discoverable"_s))
                guild.insert(u"features"_s, featuresWith(guild, body));
            audit(records, guildId, userId, u"guild.update"_s);
            publishGuild(service, guildId);
            JsonMap reply;
            for (const QString &key :
                 {u"id"_s, u"name"_s, u"description"_s, u"icon_url"_s, u"banner_url"_s, u"age_rating"_s, u"features"_s})
                reply.insert(key, guild[key]);
            return FakeReply::json(reply);
        }));

    service.route("GET", u"/guilds/{id}/invites"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &, const QString &, const QString &guildId) {
                              JsonList list;
                              // The walk starts from invites rather than inviteDetails, so a code
                              // without details is listed too. No refusal is checked, so revoked
                              // and expired invites stay in the list.
                              for (auto invite = records.invites.cbegin(); invite != records.invites.cend(); ++invite) {
                                  if (invite.value() != guildId)
                                      continue;
                                  // The fields added below are for the reader, so they go into a
                                  // copy and the stored details stay as they were.
                                  JsonMap record = records.inviteDetails.value(invite.key()).copy();
                                  record.insert(u"code"_s, invite.key());
                                  record.insert(u"guild_id"_s, guildId);
                                  const QString inviter = string(record[u"inviter_id"]);
                                  // The same person is given under two keys, inviter and creator.
                                  // An invite without a recorded inviter has neither.
                                  if (!inviter.isEmpty()) {
                                      record.insert(u"inviter"_s, records.publicUser(inviter));
                                      record.insert(u"creator"_s, records.publicUser(inviter));
                                  }
                                  // Every listed invite says whether and when it was taken back.
                                  if (!record.contains(u"revoked_at"))
                                      record.insert(u"revoked_at"_s, record[u"revoked"].isTrue()
                                                                         ? Json(FakeRecords::timestamp(records.now()))
                                                                         : Json(nullptr));
                                  list.append(record);
                              }
                              return FakeReply::json(list);
                          }));

    service.route("GET", u"/guilds/{id}/audit-log"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &, const QString &, const QString &guildId) {
                              // Newest first, each with the one who acted.
                              JsonList list;
                              // The list is held in a variable because both iterators must come
                              // from the same list; calling value() twice would give iterators
                              // into two temporaries. Walking it backwards gives newest first as
                              // long as entries are added at the end.
                              const QList<JsonMap> entries = records.auditLog.value(guildId);
                              for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
                                  JsonMap shown = entry->copy();
                                  shown.insert(u"actor"_s, records.user(string((*entry)[u"user_id"])).copy());
                                  list.append(shown);
                              }
                              return FakeReply::json(list);
                          }));

    service.route("GET", u"/guilds/{id}/automod"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &, const QString &, const QString &guildId) {
                              // A server whose auto-moderation was not set yet answers with an
                              // empty map, not an error.
                              return FakeReply::json(records.automod.value(guildId).copy());
                          }));

    service.route("PUT", u"/guilds/{id}/automod"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                              // The body replaces the old settings as a whole, so a field left out
                              // is gone afterwards. Copies on the way in and out keep the stored
                              // map apart from both the request and the reply.
                              const JsonMap settings = request.json().toMap().copy();
                              records.automod.insert(guildId, settings);
                              audit(records, guildId, userId, u"automod.update"_s);
                              return FakeReply::json(settings.copy());
                          }));

    service.route("POST", u"/guilds/{id}/emojis"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                              const JsonMap emoji = uploadedEmoji(records, request, guildId);
                              if (emoji.isEmpty())
                                  return FakeReply::error(400, u"bad_request"_s, u"An emoji needs a name and a file"_s);
                              audit(records, guildId, userId, u"emoji.create"_s);
                              return FakeReply::json(emoji.copy());
                          }));

    service.route("DELETE", u"/guilds/{id}/emojis/{emoji}"_s,
                  guarded(service, Permissions::serverSettings,
                          [&records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                              // The search covers this server's emojis alone, so the id of another
                              // server's emoji is a 404. The return right after the removal
                              // matters, as the later entries have moved down by one.
                              QList<JsonMap> &emojis = records.emojis[guildId];
                              for (qsizetype at = 0; at < emojis.size(); ++at) {
                                  if (string(emojis.at(at)[u"id"]) == request.param(u"emoji"_s)) {
                                      emojis.removeAt(at);
                                      audit(records, guildId, userId, u"emoji.delete"_s);
                                      return FakeReply::noContent();
                                  }
                              }
                              return FakeReply::error(404, u"not_found"_s, u"Unknown emoji"_s);
                          }));

    // Roles: the reply is the stored role; members hear it as the role's event.
    const auto saveRole = [&service, &records](const FakeRequest &request, const QString &userId,
                                               const QString &guildId) {
        const JsonMap body = request.json().toMap();
        JsonMap guild = records.guild(guildId);
        JsonList roles = objects(guild[u"roles"]);
        const QString roleId = request.param(u"role"_s);
        JsonMap role;
        for (const Json &held : roles)
            if (string(held.toMap()[u"id"]) == roleId && !roleId.isEmpty())
                role = held.toMap();
        if (!roleId.isEmpty() && role.isEmpty())
            return FakeReply::error(404, u"not_found"_s, u"Unknown role"_s);
        if (role.isEmpty()) {
            // The new role joins the list holding just its id, and the list is put back on the
            // server. The fields are filled in afterwards and reach the stored role through the
            // shared map, so appending a copy() would store a role without its name and bits.
            role = JsonMap{{u"id"_s, records.nextId()}};
            roles.append(role);
            guild.insert(u"roles"_s, roles);
        }
        // Fields that weren't sent keep their value: a change with just a color leaves the name
        // and permissions alone. The values are stored as sent.
        for (const QString &key : {u"name"_s, u"color"_s, u"permissions"_s, u"hoist"_s})
            if (body.contains(key))
                role.insert(key, body[key]);
        // roleId still holds what the path said, so it tells a new role from a changed one even
        // though role has an id by now in both cases.
        audit(records, guildId, userId, roleId.isEmpty() ? u"role.create"_s : u"role.update"_s);
        service.publish(roleId.isEmpty() ? u"ROLE_CREATE"_s : u"ROLE_UPDATE"_s,
                        JsonMap{{u"guild_id"_s, guildId}, {u"role"_s, role.copy()}}, membersToTell(records, guildId));
        return FakeReply::json(role.copy());
    };
    service.route("POST", u"/guilds/{id}/roles"_s, guarded(service, Permissions::manageRoles, saveRole));
    service.route("PATCH", u"/guilds/{id}/roles/{role}"_s, guarded(service, Permissions::manageRoles, saveRole));

    // Giving and taking a role differ in one step, so both methods share a handler. The method is
    // captured by value, because the loop variable is gone by the time a request arrives.
    for (const QByteArray &method : {QByteArray("PUT"), QByteArray("DELETE")}) {
        service.route(method, u"/guilds/{id}/members/{user}/roles/{role}"_s,
                      guarded(service, Permissions::manageRoles,
                              [&service, &records, method](const FakeRequest &request, const QString &userId,
                                                           const QString &guildId) {
                                  JsonMap member = memberRecord(records, guildId, request.param(u"user"_s));
                                  if (member.isEmpty())
                                      return FakeReply::error(404, u"not_found"_s, u"Unknown member"_s);
                                  const QString roleId = request.param(u"role"_s);
                                  JsonList roles;
                                  // The role is taken out first in both cases, so giving it twice
                                  // doesn't list it twice. With roles a and b, PUT of a gives b, a
                                  // and DELETE of a gives b. Taking a role the member doesn't hold
                                  // changes nothing and still answers 204.
                                  for (const Json &held : member[u"roles"].toList())
                                      if (string(held) != roleId)
                                          roles.append(held);
                                  if (method == "PUT")
                                      roles.append(roleId);
                                  member.insert(u"roles"_s, roles);
                                  audit(records, guildId, userId, u"member.role"_s);
                                  // The guild_id is needed by those who get the event but isn't
                                  // part of the member record, so it goes into a copy.
                                  JsonMap event = member.copy();
                                  event.insert(u"guild_id"_s, guildId);
                                  service.publish(u"GUILD_MEMBER_UPDATE"_s, event, membersToTell(records, guildId));
                                  return FakeReply::noContent();
                              }));
    }

    // This pattern also fits the path members/@me, which has its own route for leaving, so that
    // one must be the one chosen for "@me"; otherwise leaving would ask for the kick bit.
    service.route(
        "DELETE", u"/guilds/{id}/members/{user}"_s,
        guarded(service, Permissions::kick,
                [&service, &records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                    const QString target = request.param(u"user"_s);
                    // removeMember() doesn't say whether it found anyone, so the check has to come
                    // first for an unknown member to get a 404 and no audit entry.
                    if (memberRecord(records, guildId, target).isEmpty())
                        return FakeReply::error(404, u"not_found"_s, u"Unknown member"_s);
                    removeMember(service, guildId, target);
                    audit(records, guildId, userId, u"member.kick"_s);
                    return FakeReply::noContent();
                }));

    service.route(
        "PUT", u"/guilds/{id}/bans/{user}"_s,
        guarded(service, Permissions::ban,
                [&service, &records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                    const QString target = request.param(u"user"_s);
                    // The ban is stored under the user's id with the request body as its details,
                    // and a second ban replaces the first. Membership isn't required, so there is
                    // no 404 here, unlike for a kick.
                    records.bans[guildId].insert(target, request.json().toMap().copy());
                    removeMember(service, guildId, target);
                    audit(records, guildId, userId, u"member.ban"_s);
                    return FakeReply::noContent();
                }));

    service.route(
        "PATCH", u"/guilds/{id}/members/{user}"_s,
        guarded(service, Permissions::timeout,
                [&service, &records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                    JsonMap member = memberRecord(records, guildId, request.param(u"user"_s));
                    if (member.isEmpty())
                        return FakeReply::error(404, u"not_found"_s, u"Unknown member"_s);
                    const JsonMap body = request.json().toMap();
                    // The field is stored under another name than it is sent with, and its value
                    // is kept as sent. A body without it leaves the member as it was, but the
                    // audit entry and the event still go out.
                    if (body.contains(u"timeout_until"_s))
                        member.insert(u"communication_disabled_until"_s, body[u"timeout_until"]);
                    audit(records, guildId, userId, u"member.update"_s);
                    JsonMap event = member.copy();
                    event.insert(u"guild_id"_s, guildId);
                    service.publish(u"GUILD_MEMBER_UPDATE"_s, event, membersToTell(records, guildId));
                    return FakeReply::json(member.copy());
                }));

    service.route(
        "POST", u"/guilds/{id}/channels"_s,
        guarded(service, Permissions::manageChannels,
                [&service, &records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                    const JsonMap body = request.json().toMap();
                    const QString name = string(body[u"name"]).trimmed();
                    if (name.isEmpty() || name.size() > 100)
                        return FakeReply::error(400, u"invalid_name"_s, u"Invalid channel name"_s);
                    // The channel is made a text one unless the body names a type. The parent and
                    // the age mark are inserted afterwards, before anyone is told, so the events
                    // carry them.
                    JsonMap channel = records.addChannel(guildId, name, string(body[u"type"], u"text"_s));
                    channel.insert(u"parent_id"_s, body[u"parent_id"]);
                    // Anything but a true value, a missing field included, is stored as false, so
                    // the key is present on channels made here.
                    channel.insert(u"age_restricted"_s, body[u"age_restricted"].isTrue());
                    audit(records, guildId, userId, u"channel.create"_s);
                    for (const QString &memberId : membersToTell(records, guildId))
                        service.publish(u"CHANNEL_CREATE"_s, records.channelFor(memberId, channel), {memberId});
                    return FakeReply::json(records.channelFor(userId, channel));
                }));

    // Positions are over the server's whole flat list; a channel keeps the
    // parent it is sent with.
    service.route(
        "PATCH", u"/guilds/{id}/channels/order"_s,
        guarded(service, Permissions::manageChannels,
                [&service, &records](const FakeRequest &request, const QString &userId, const QString &guildId) {
                    const JsonList order = objects(request.json());
                    // The records keep the channels of all servers in one list. These are the
                    // indexes this server's channels hold in it, in ascending order, so the new
                    // order can be written into the same places without moving other servers'
                    // channels.
                    QList<qsizetype> slots;
                    for (qsizetype at = 0; at < records.channels.size(); ++at)
                        if (string(records.channels.at(at)[u"guild_id"]) == guildId)
                            slots << at;
                    // An equal count, with no repeats and no foreign ids below, means that the
                    // order names each of the server's channels exactly once. A partial order is
                    // refused.
                    if (order.size() != slots.size())
                        return FakeReply::error(400, u"bad_request"_s, u"Every channel must be placed"_s);
                    QList<JsonMap> placed;
                    QSet<QString> seen;
                    for (const Json &entry : order) {
                        const QString id = string(entry.toMap()[u"id"]);
                        const JsonMap channel = records.channel(id);
                        if (channel.isEmpty() || string(channel[u"guild_id"]) != guildId || seen.contains(id))
                            return FakeReply::error(400, u"bad_request"_s, u"Unknown channel"_s);
                        seen.insert(id);
                        placed << channel;
                    }
                    // Writing starts after the whole order has been accepted, and from placed, so
                    // overwriting a slot can't lose a channel still to be written. With slots 1,
                    // 3, 4 and the order c, a, b, index 1 gets c, 3 gets a and 4 gets b, at
                    // positions 0, 1 and 2.
                    for (qsizetype index = 0; index < placed.size(); ++index) {
                        JsonMap channel = placed.at(index);
                        channel.insert(u"position"_s, qint64(index));
                        // The parent is taken from the entry as sent, so an entry without
                        // parent_id doesn't keep the channel's old parent.
                        channel.insert(u"parent_id"_s, order.at(index).toMap()[u"parent_id"]);
                        records.channels[slots.at(index)] = channel;
                    }
                    audit(records, guildId, userId, u"channel.update"_s);
                    // placed holds the maps changed in the loop above, so the events show the new
                    // positions and parents. One event goes out per channel and member, including
                    // for channels whose place is the same as before.
                    for (const JsonMap &channel : placed)
                        for (const QString &memberId : membersToTell(records, guildId))
                            service.publish(u"CHANNEL_UPDATE"_s, records.channelFor(memberId, channel), {memberId});
                    return FakeReply::noContent();
                }));
}

} // namespace plimor::test
