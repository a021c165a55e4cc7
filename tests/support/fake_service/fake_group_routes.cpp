// Group conversations under "/dms/groups/": members, admins, the name and
// photo, invite links and leaving. The participants list of a group holds
// everyone in it, each with "group_admin"; only admins change the group.
// Every change reaches the members on the gateway as the service's channel
// events, each member's copy saying whether that member is an admin.

#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <algorithm>
#include <variant>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Exact length of a code from newInviteCode, which pads shorter text up to it and cuts longer text
// down to it.
constexpr qsizetype groupInviteLength = 43;

// Both conditions must hold, so a channel of the group type that names a guild is refused by these
// routes like an unknown one.
bool isGroup(const JsonMap &channel)
{
    return string(channel[u"type"]) == u"group_dm" && string(channel[u"guild_id"]).isEmpty();
}

// Gives the position in the list that objects() returns, or -1 for someone who is not in the
// group. Callers use -1 as the membership test, so it must be ruled out before the result is used
// as an index.
qsizetype recipientIndex(const JsonMap &group, const QString &userId)
{
    const JsonList recipients = objects(group[u"recipients"]);
    for (qsizetype index = 0; index < recipients.size(); ++index)
        if (string(object(recipients.at(index))[u"id"]) == userId)
            return index;
    return -1;
}

bool isGroupAdmin(const JsonMap &group, const QString &userId)
{
    const qsizetype index = recipientIndex(group, userId);
    // The index test comes first because at(-1) would be out of range; someone outside the group
    // is simply not an admin.
    return index >= 0 && object(objects(group[u"recipients"]).at(index))[u"group_admin"].isTrue();
}

// The group a user may act on, or the service's refusal.
std::variant<JsonMap, FakeReply> groupFor(const FakeRecords &records, const QString &groupId, const QString &userId,
                                          bool adminOnly)
{
    const JsonMap group = records.channel(groupId);
    // An unknown id, a channel that is not a group and a group the user is not in all get the same
    // 404. Membership is checked before the admin flag, so an outsider gets 404 and only a plain
    // member can get the 403 below.
    if (group.isEmpty() || !isGroup(group) || recipientIndex(group, userId) < 0)
        return FakeReply::error(404, u"not_found"_s, u"Unknown group"_s);
    if (adminOnly && !isGroupAdmin(group, userId))
        return FakeReply::error(403, u"forbidden"_s, u"Only group admins may do this"_s);
    return group;
}

// Each member gets the record as that member sees it.
void publishGroup(FakeService &service, const QString &type, const JsonMap &group)
{
    // The audience is looked up in the records by id, not taken from the map passed in, so callers
    // change the group before they publish. Each viewer gets a separate event because channelFor
    // builds a different copy for each.
    for (const QString &viewer : service.records().viewersOf(string(group[u"id"])))
        service.publish(type, service.records().channelFor(viewer, group), {viewer});
}

// The record id is repeated 8 times, encoded, then fitted to the fixed length. A 4-character ASCII
// id gives 32 bytes, which encode to exactly 43 letters; a 1-character id gives 8 bytes and 11
// letters, so 32 letters of padding follow; a 5-character id gives 54 letters, of which 11 are
// cut.
QString newInviteCode(FakeRecords &records)
{
    // Base64url letters from the record counter: unique and 43 long.
    QString code = QString::fromLatin1(
        records.nextId().toUtf8().repeated(8).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    while (code.size() < groupInviteLength)
        code.append(u'A');
    return code.left(groupInviteLength);
}

} // namespace

// Each handler first asks groupFor for the group or a refusal, and returns a refusal unchanged.
// The handlers keep references to the service and its records, so both must outlive the routes.
void installGroupRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route(
        "POST", u"/dms/groups/{id}/members"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            auto found = groupFor(records, request.param(u"id"_s), userId, true);
            if (auto *refused = std::get_if<FakeReply>(&found))
                return *refused;
            JsonMap group = std::get<JsonMap>(found);
            const Json listed = object(request.json())[u"recipients"];
            // A missing or non-list value becomes an empty list, so it gets the same 400 as a list
            // with nobody in it.
            const JsonList wanted = listed.isList() ? listed.toList() : JsonList();
            if (wanted.isEmpty())
                return FakeReply::error(400, u"bad_request"_s, u"Recipients are required"_s);
            JsonList recipients = objects(group[u"recipients"]);
            QStringList added;
            for (const Json &entry : wanted) {
                const QString id = string(entry);
                if (records.user(id).isEmpty())
                    return FakeReply::error(400, u"bad_request"_s, u"Unknown user"_s);
                // People already in the group and ids repeated in the request are skipped without
                // an error. With a in the group, a request for [a, b, b] adds b once; the second b
                // is caught by the added list.
                if (recipientIndex(group, id) >= 0 || added.contains(id))
                    continue;
                JsonMap user = records.publicUser(id);
                // Newcomers start without admin rights, including a former admin who left and is
                // added again.
                user.insert(u"group_admin"_s, false);
                recipients.append(user);
                added.append(id);
            }
            // The new list is set only after the whole request has been checked, so an unknown
            // user returns before any event goes out. Each CHANNEL_CREATE below is therefore built
            // from a group that already holds all the newcomers.
            group.insert(u"recipients"_s, recipients);
            for (const QString &id : std::as_const(added)) {
                // A newcomer is sent the conversation itself before the channel hears of the
                // addition. Adding b and c publishes create and add for b, then the same for c,
                // then one round of updates.
                service.publish(u"CHANNEL_CREATE"_s, records.channelFor(id, group), {id});
                const JsonMap event{{u"channel_id"_s, string(group[u"id"])}, {u"user"_s, records.publicUser(id)}};
                service.publishToChannel(u"CHANNEL_RECIPIENT_ADD"_s, event, string(group[u"id"]));
            }
            publishGroup(service, u"CHANNEL_UPDATE"_s, group);
            return FakeReply::json(records.channelFor(userId, group));
        }));

    service.route("PUT", u"/dms/groups/{id}/admins/{user}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      auto found = groupFor(records, request.param(u"id"_s), userId, true);
                      if (auto *refused = std::get_if<FakeReply>(&found))
                          return *refused;
                      JsonMap group = std::get<JsonMap>(found);
                      const qsizetype index = recipientIndex(group, request.param(u"user"_s));
                      if (index < 0)
                          return FakeReply::error(404, u"not_found"_s, u"Not in the group"_s);
                      // Changed in place: the stored record is the one every
                      // later reply reads.
                      JsonMap recipient = group[u"recipients"].toList().at(index).toMap();
                      // Promoting someone who is already an admin sets the same value again, and
                      // still publishes the update and answers 204.
                      recipient.insert(u"group_admin"_s, true);
                      publishGroup(service, u"CHANNEL_UPDATE"_s, group);
                      return FakeReply::noContent();
                  }));

    // The name, and the photo from an upload of this user into this group.
    service.route("PATCH", u"/dms/groups/{id}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      auto found = groupFor(records, request.param(u"id"_s), userId, true);
                      if (auto *refused = std::get_if<FakeReply>(&found))
                          return *refused;
                      JsonMap group = std::get<JsonMap>(found);
                      const JsonMap body = object(request.json());
                      // An absent member leaves that property alone, so a request can change the
                      // name, the photo or both.
                      if (body.contains(u"name"_s)) {
                          const QString name = string(body[u"name"]).trimmed();
                          // The limit applies after trimming and counts UTF-16 units: 1 to 100
                          // pass, while a name made only of spaces is refused as empty.
                          if (name.isEmpty() || name.size() > 100)
                              return FakeReply::error(400, u"invalid_name"_s, u"Invalid group name"_s);
                          group.insert(u"name"_s, name);
                      }
                      if (body.contains(u"icon_id"_s)) {
                          // An explicit null removes the photo by storing an empty URL, unlike
                          // leaving icon_id out, which keeps the current one.
                          if (body[u"icon_id"].isNull()) {
                              group.insert(u"icon_url"_s, QString());
                          } else {
                              const QString iconId = string(body[u"icon_id"]);
                              bool ours = false;
                              // One upload must match on all three points: its id, the user asking
                              // and this group. A photo uploaded by another admin, or into another
                              // conversation, is refused.
                              for (const FakeUpload &upload : fakeUploads(service))
                                  ours = ours || (string(upload.record[u"id"]) == iconId && upload.userId == userId &&
                                                  upload.channelId == string(group[u"id"]));
                              if (!ours)
                                  return FakeReply::error(400, u"bad_request"_s, u"Unknown upload"_s);
                              group.insert(u"icon_url"_s, fakeUploadedAttachment(service, iconId)[u"url"]);
                          }
                      }
                      publishGroup(service, u"CHANNEL_UPDATE"_s, group);
                      return FakeReply::json(records.channelFor(userId, group));
                  }));

    service.route("POST", u"/dms/groups/{id}/invite"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      auto found = groupFor(records, request.param(u"id"_s), userId, true);
                      if (auto *refused = std::get_if<FakeReply>(&found))
                          return *refused;
                      const QString code = newInviteCode(records);
                      // The code maps to the group id alone, and each request adds a new code
                      // without removing earlier ones here.
                      records.groupInvites.insert(code, string(std::get<JsonMap>(found)[u"id"]));
                      return FakeReply::json(JsonMap{{u"code"_s, code}});
                  }));

    // The one who leaves loses the conversation; the others see them go.
    service.route(
        "POST", u"/dms/groups/{id}/leave"_s,
        service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
            // Leaving is the one route here open to members who are not admins.
            auto found = groupFor(records, request.param(u"id"_s), userId, false);
            if (auto *refused = std::get_if<FakeReply>(&found))
                return *refused;
            JsonMap group = std::get<JsonMap>(found);
            const QString groupId = string(group[u"id"]);
            JsonList recipients = objects(group[u"recipients"]);
            // groupFor has already refused anyone outside the group, so the index cannot be -1
            // here.
            recipients.removeAt(recipientIndex(group, userId));
            group.insert(u"recipients"_s, recipients);
            // The leaver is addressed by id because the group no longer lists them; the two steps
            // after this are for the channel's audience.
            service.publish(u"CHANNEL_DELETE"_s, JsonMap{{u"id"_s, groupId}, {u"type"_s, u"group_dm"_s}}, {userId});
            service.publishToChannel(u"CHANNEL_RECIPIENT_REMOVE"_s,
                                     JsonMap{{u"channel_id"_s, groupId}, {u"user_id"_s, userId}}, groupId);
            publishGroup(service, u"CHANNEL_UPDATE"_s, group);
            return FakeReply::noContent();
        }));
}

} // namespace plimor::test
