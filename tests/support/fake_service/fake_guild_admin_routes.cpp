// Making and running a server: creating one, its icon and banner, and the
// invites that lead into it. Each change checks the caller's bits, is written
// to the server's audit log and published to its members.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "support/fake_service/fake_file_routes.h"

#include <QFileInfo>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// What everyone in a new server may do: read, write, attach, react, talk,
// show their camera and invite.
constexpr qint64 newServerEveryone = Permissions::view | Permissions::send | Permissions::attach |
                                     Permissions::reaction | Permissions::joinCall | Permissions::speak |
                                     Permissions::camera | Permissions::invite;

// The ids keep the stored order of the member records and are read from the user object nested in
// each one. A server without members gives an empty list, because value() returns a default and
// adds no entry to the records.
QStringList memberIdsOf(const FakeRecords &records, const QString &guildId)
{
    QStringList ids;
    for (const JsonMap &member : records.members.value(guildId))
        ids.append(string(object(member[u"user"])[u"id"]));
    return ids;
}

// The server as an invite shows it to someone who may not be in it yet.
JsonMap invitedGuild(const FakeRecords &records, const JsonMap &guild)
{
    const QString guildId = string(guild[u"id"]);
    const QStringList memberIds = memberIdsOf(records, guildId);
    // A member counts as online when their presence has a status other than "offline"; an empty
    // status counts as offline. With three members at "idle", "offline" and no status,
    // member_count becomes 3 and online_count 1.
    qint64 online = 0;
    for (const QString &id : memberIds) {
        const QString status = string(records.presences.value(id)[u"status"]);
        if (!status.isEmpty() && status != u"offline")
            ++online;
    }
    JsonMap preview;
    // The preview is built from a fixed list of keys instead of trimming a copy of the record, so
    // a field newly added to servers stays out of invites until it is named here. A key the record
    // lacks is left out.
    for (const QString &key :
         {u"id"_s, u"name"_s, u"icon_url"_s, u"banner_url"_s, u"official"_s, u"verified_official"_s, u"age_rating"_s})
        if (!guild[key].isAbsent())
            preview.insert(key, guild[key]);
    // banner_url is the exception to the rule above: when the record has none, the preview still
    // carries the key, as null.
    if (preview[u"banner_url"].isAbsent())
        preview.insert(u"banner_url"_s, nullptr);
    preview.insert(u"member_count"_s, qint64(memberIds.size()));
    preview.insert(u"online_count"_s, online);
    return preview;
}

// The invite's server, or the refusal the service gives for its code.
std::variant<JsonMap, FakeReply> invitedGuildOf(const FakeRecords &records, const QString &code)
{
    // An unknown code yields an empty guild id, so it ends in the same 404 as a code whose server
    // no longer exists. The refusal is asked for after that, which keeps 404 for unknown invites
    // and 410 for known ones that can't be used.
    const JsonMap guild = records.guild(records.invites.value(code));
    if (guild.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s);
    // The refusal text is sent as the error code, while status and message stay the same for
    // whatever reason, so a client can tell the reasons apart by the code alone.
    if (const std::optional<QString> refusal = records.inviteRefusal(code))
        return FakeReply::error(410, *refusal, u"This invite can no longer be used"_s);
    return guild;
}

// A server picture: stored in the file store and set on the server, or held
// for review when a test marked its file.
FakeReply uploadPicture(FakeService &service, const FakeRequest &request, const QString &userId, const QString &key)
{
    FakeRecords &records = service.records();
    const QString guildId = request.param(u"id"_s);
    // Not const, because the new picture's address is inserted into this map further down.
    // Existence is checked before permission, so an unknown server answers 404 to any caller.
    JsonMap guild = records.guild(guildId);
    if (guild.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown guild"_s);
    if (!records.memberCan(guildId, userId, Permissions::serverSettings))
        return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
    // The pointer refers to an element of parts, so that list must stay alive and unchanged until
    // the file is stored. A part needs both a file name and a body to count, and the last such
    // part wins if several are sent.
    const FakeFormPart *file = nullptr;
    const QList<FakeFormPart> parts = request.formParts();
    for (const FakeFormPart &part : parts)
        if (part.fileName && !part.body.isEmpty())
            file = &part;
    if (!file)
        return FakeReply::error(400, u"bad_request"_s, u"A picture needs a file"_s);
    const QString sentName = QString::fromUtf8(*file->fileName);
    // The mark is matched without the last extension: completeBaseName() turns "cat.v2.png" into
    // "cat.v2". A held picture returns here, before the file store, the server record and the
    // audit log are touched, and no event goes out.
    if (records.heldUploads.contains(QFileInfo(sentName).completeBaseName()))
        return FakeReply::json(JsonMap{{u"moderation"_s, u"pending"_s}});
    // The fresh id keeps two uploads with the same file name from sharing a stored name. The four
    // values go into one arg() call, which fills the places in a single pass, so a sent name
    // containing "%1" is left as it is.
    const QString stored = u"guild-%1-%2-%3-%4"_s.arg(guildId, key, records.nextId(), sentName);
    addFakeFile(service, stored, file->body, file->contentType);
    const QString url = service.baseUrl() + u"/files/"_s + stored;
    const QString field = key + u"_url"_s;
    // Nothing writes guild back to the records, so the change reaches them through storage this
    // map shares with the stored one. Working on a copy() here would announce a picture that later
    // reads don't show. The key argument picks the field: "icon" gives icon_url.
    guild.insert(field, url);
    records.addAudit(guildId, userId, u"guild_update"_s, guildId, JsonMap{{field, url}});
    service.publish(u"GUILD_UPDATE"_s, records.guildFor(userId, guild), memberIdsOf(records, guildId));
    return FakeReply::json(JsonMap{{field, url}, {u"moderation"_s, u"approved"_s}});
}

} // namespace

// The handlers capture the service and its records by reference, so both must outlive the routes.
// Each handler is wrapped in authenticated(), which supplies the caller's id that the permission
// and membership checks rest on.
void installGuildAdminRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // A new server with a text and a voice channel; the template is the
    // client's choice and changes nothing here.
    service.route("POST", u"/guilds"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      const QString name = string(body[u"name"]).trimmed();
                      // The name is trimmed before it is measured, so one made of spaces is
                      // refused as empty. The limit counts UTF-16 units: 100 pass, 101 don't.
                      if (name.isEmpty() || name.size() > 100)
                          return FakeReply::error(400, u"invalid_name"_s, u"A server needs a name"_s);
                      JsonMap guild = records.addGuild(name, userId);
                      const QString guildId = string(guild[u"id"]);
                      guild.insert(u"banner_url"_s, nullptr);
                      guild.insert(u"template"_s, string(body[u"template"]));
                      // The everyone role carries the server's own id. The permission check in the
                      // settings routes looks it up by that id, so another id here would leave
                      // plain members without these bits.
                      guild.insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, guildId},
                                                                {u"name"_s, u"@everyone"_s},
                                                                {u"permissions"_s, newServerEveryone}}});
                      records.addChannel(guildId, u"general"_s);
                      records.addChannel(guildId, u"General"_s, u"voice"_s);
                      records.addAudit(guildId, userId, u"guild_create"_s, guildId);
                      // The view is built once the channels, the roles and the audit entry are in
                      // place, and the same map serves as event and reply. The creator is the one
                      // person told.
                      const JsonMap reply = records.guildFor(userId, guild);
                      service.publish(u"GUILD_CREATE"_s, reply, {userId});
                      return FakeReply::json(reply);
                  }));

    service.route("POST", u"/guilds/{id}/icon"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      return uploadPicture(service, request, userId, u"icon"_s);
                  }));
    service.route("POST", u"/guilds/{id}/banner"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      return uploadPicture(service, request, userId, u"banner"_s);
                  }));

    service.route("GET", u"/invites/{code}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      const QString code = request.param(u"code"_s);
                      const std::variant<JsonMap, FakeReply> found = invitedGuildOf(records, code);
                      // get_if gives null when the variant holds a server, so past this return the
                      // std::get below can't throw.
                      if (const FakeReply *refused = std::get_if<FakeReply>(&found))
                          return *refused;
                      const JsonMap guild = invitedGuild(records, std::get<JsonMap>(found));
                      // The two counts are sent twice, inside the server preview and beside it.
                      // Both are read from the preview, so they can't disagree within a reply.
                      return FakeReply::json(JsonMap{{u"code"_s, code},
                                                     {u"guild"_s, guild},
                                                     {u"member_count"_s, guild[u"member_count"]},
                                                     {u"online_count"_s, guild[u"online_count"]}});
                  }));

    service.route("POST", u"/invites/{code}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString code = request.param(u"code"_s);
                      const std::variant<JsonMap, FakeReply> found = invitedGuildOf(records, code);
                      if (const FakeReply *refused = std::get_if<FakeReply>(&found))
                          return *refused;
                      const JsonMap guild = std::get<JsonMap>(found);
                      const QString guildId = string(guild[u"id"]);
                      // Taking an invite again as a member adds no record, counts no use and
                      // writes no audit entry, but the server is still published to the caller and
                      // returned, as on a first join.
                      if (!records.isMember(guildId, userId)) {
                          records.addMember(guildId, userId);
                          // An invite may be known by its code alone, without details; then there
                          // is no count to raise. Otherwise uses goes up by one, from 4 to 5 for
                          // example, in the map shared with the records, as no write-back follows.
                          if (JsonMap details = records.inviteDetails.value(code); !details.isEmpty())
                              details.insert(u"uses"_s, _whole(details[u"uses"]) + 1);
                          records.addAudit(guildId, userId, u"member_join"_s, userId, JsonMap{{u"code"_s, code}});
                      }
                      const JsonMap reply = records.guildFor(userId, guild);
                      service.publish(u"GUILD_CREATE"_s, reply, {userId});
                      return FakeReply::json(reply);
                  }));

    // A new invite of a channel of the caller's server. A link that never
    // ends takes the invite bit, as the lifetime choice shows.
    service.route(
        "POST", u"/channels/{id}/invites"_s,
        service.authenticated([&records](const FakeRequest &request, const QString &userId) {
            const JsonMap channel = records.channel(request.param(u"id"_s));
            const QString guildId = string(channel[u"guild_id"]);
            // A channel outside any server has no guild_id and is answered like an unknown one,
            // since an invite needs a server to lead into.
            if (channel.isEmpty() || guildId.isEmpty())
                return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
            if (!records.isMember(guildId, userId))
                return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
            const JsonMap body = request.json().toMap();
            // Leaving max_age out means 604800 seconds, which is seven days. An explicit 0 asks
            // for a link without an end, so the two cases must be kept apart by isMissing() before
            // the number is read.
            const qint64 maxAge = body[u"max_age"].isMissing() ? 604800 : _whole(body[u"max_age"]);
            const qint64 maxUses = _whole(body[u"max_uses"]);
            const QString label = string(body[u"label"]);
            if (maxAge < 0 || maxUses < 0 || label.size() > 40)
                return FakeReply::error(400, u"bad_request"_s, u"Invalid invite"_s);
            // A limited invite takes membership alone; the bit is asked for just when max_age is
            // 0. The number must have been checked first, so a negative age is a 400 whatever the
            // caller's bits.
            if (maxAge == 0 && !records.memberCan(guildId, userId, Permissions::invite))
                return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
            const QString code = u"inv"_s + records.nextId();
            JsonMap details{{u"code"_s, code},
                            {u"guild_id"_s, guildId},
                            {u"inviter_id"_s, userId},
                            {u"uses"_s, 0},
                            {u"max_uses"_s, maxUses},
                            {u"revoked"_s, false},
                            {u"channel_id"_s, string(channel[u"id"])}};
            // An invite without an end has no expires_at key at all, rather than a zero or null
            // one. With max_age 3600 the time stored is one hour after the records' own clock.
            if (maxAge > 0)
                details.insert(u"expires_at"_s, FakeRecords::timestamp(records.now().addSecs(maxAge)));
            if (!label.isEmpty())
                details.insert(u"label"_s, label);
            // Both tables are needed: invites maps the code to its server and is where the lookups
            // and the invite list start, while inviteDetails holds the lifetime, the uses and the
            // revoked mark.
            records.invites.insert(code, guildId);
            records.inviteDetails.insert(code, details);
            // The creator and the server's name go into a copy, so they appear in this reply
            // without being stored with the invite.
            JsonMap reply = details.copy();
            reply.insert(u"creator"_s, records.publicUser(userId));
            reply.insert(u"guild"_s, JsonMap{{u"id"_s, guildId}, {u"name"_s, records.guild(guildId)[u"name"]}});
            return FakeReply::json(reply);
        }));

    // Revoking keeps the invite listed, marked, and refused from then on.
    service.route("DELETE", u"/invites/{code}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString code = request.param(u"code"_s);
                      // The code is looked up directly instead of through invitedGuildOf(), so an
                      // invite that is already refused can still be revoked. Doing it twice
                      // succeeds again and renews revoked_at.
                      const QString guildId = records.invites.value(code);
                      if (guildId.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s);
                      if (!records.memberCan(guildId, userId, Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
                      JsonMap details = records.inviteDetails.value(code);
                      // An invite known by its code alone gets a details record here, as there
                      // would be nowhere to keep the mark otherwise. It is stored before the mark
                      // is set, so the two inserts below reach it through shared storage.
                      if (details.isEmpty()) {
                          details = JsonMap{{u"code"_s, code}, {u"guild_id"_s, guildId}};
                          records.inviteDetails.insert(code, details);
                      }
                      details.insert(u"revoked"_s, true);
                      details.insert(u"revoked_at"_s, FakeRecords::timestamp(records.now()));
                      records.addAudit(guildId, userId, u"invite_delete"_s, QString(), JsonMap{{u"code"_s, code}});
                      return FakeReply::noContent();
                  }));

    // An invite sent straight to friends, each told by a message from the
    // sender; anyone who is not a friend refuses the whole send.
    service.route("POST", u"/invites/{code}/send"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString code = request.param(u"code"_s);
                      if (records.invites.value(code).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s);
                      const JsonList ids = request.json().toMap()[u"user_ids"].toList();
                      if (ids.isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"Nobody to send to"_s);
                      // Each id is checked before anything is recorded. A send to one friend and
                      // one stranger is refused with 403 and leaves sentInvites as it was.
                      for (const Json &id : ids) {
                          bool friends = false;
                          // A relationship of another type with the same person doesn't count: the
                          // type must be "friend" and the nested user's id must match.
                          for (const JsonMap &relationship : records.relationships.value(userId))
                              friends = friends || (string(relationship[u"type"]) == u"friend" &&
                                                    string(object(relationship[u"user"])[u"id"]) == string(id));
                          if (!friends)
                              return FakeReply::error(403, u"forbidden"_s, u"You can only send invites to friends"_s);
                      }
                      JsonList sent;
                      for (const Json &id : ids)
                          sent.append(string(id));
                      // The ids of one send are added together under the code, in the order sent
                      // and with repeats kept, and the reply lists the same ids.
                      records.sentInvites[code].append(sent);
                      return FakeReply::json(JsonMap{{u"sent"_s, sent}});
                  }));
}

} // namespace plimor::test
