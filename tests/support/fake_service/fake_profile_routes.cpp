// Profiles: the user's own edits, and the group conversations the friends
// page starts.

#include "support/fake_service/fake_profile_routes.h"

#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <QVariant>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Answers the profile requests of the service double and lets a test script some of the answers
// beforehand. The setters store their values as properties of the service object, and the handlers
// look them up on each request, so a change made after the routes are installed still takes
// effect. Users, relationships and channels live in the service's shared records, which the
// handlers read and edit in place. The group conversation handler wraps one already registered for
// the same path, so that one must be installed first.
constexpr int groupRecipientLimit = 9;

// Dynamic properties keep this state per service object, so two doubles in one process do not
// share it.
constexpr char moderationProperty[] = "plimorProfileModeration";
constexpr char entitlementsProperty[] = "plimorEntitlements";

// What the scripted moderation answers; approved at once unless a test
// said otherwise.
JsonMap moderationAnswer(const FakeService &service)
{
    // An unset property gives an invalid QVariant, which is how "never scripted" differs from a
    // scripted empty map.
    const QVariant held = service.property(moderationProperty);
    return held.isValid() ? held.value<JsonMap>() : JsonMap{{u"moderation"_s, u"approved"_s}};
}

// Looks only at the owner's own list, and an entry for the other user with a type other than
// "friend" does not count.
bool friendOf(FakeRecords &records, const QString &owner, const QString &other)
{
    for (const JsonMap &relationship : records.relationships.value(owner))
        if (string(object(relationship[u"user"])[u"id"]) == other && string(relationship[u"type"]) == u"friend")
            return true;
    return false;
}

} // namespace

// The answer holds for avatar and banner uploads alike, and stays until the next call replaces it.
void setFakeProfileModeration(FakeService &service, JsonMap answer)
{
    service.setProperty(moderationProperty, QVariant::fromValue(std::move(answer)));
}

void setFakeEntitlements(FakeService &service, const QString &userId, JsonMap entitlements)
{
    // The insert works on a copy, which then replaces the property, so other users' entries are
    // kept.
    JsonMap held = service.property(entitlementsProperty).value<JsonMap>().copy();
    held.insert(userId, std::move(entitlements));
    service.setProperty(entitlementsProperty, QVariant::fromValue(held));
}

// Gives the stored value as it is, without the zero default the route falls back to.
JsonMap fakeEntitlements(const FakeService &service, const QString &userId)
{
    return object(service.property(entitlementsProperty).value<JsonMap>()[userId]);
}

void installProfileRoutes(FakeService &service)
{
    // The handlers capture this reference, so the records must live as long as the routes.
    FakeRecords &records = service.records();

    // The editable keys are written over the record; the user's sessions
    // hear of the new record.
    service.route("PATCH", u"/users/@me"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const Json body = request.json();
                      if (!body.isMap())
                          return FakeReply::error(400, u"bad_request"_s, u"A user object is required"_s);
                      static const QStringList editable{u"display_name"_s, u"bio"_s,          u"pronouns"_s,
                                                        u"name_style"_s,   u"accent_color"_s, u"decorations"_s};
                      JsonMap user = records.users.value(userId);
                      // Keys outside the list are skipped without an error: {"bio": "x", "id":
                      // "9"} changes only the bio. Nothing is written back afterwards, so the edit
                      // relies on `user` sharing its storage with the record.
                      for (const JsonEntry &entry : body.toMap())
                          if (editable.contains(entry.key))
                              user.insert(entry.key, entry.value);
                      // The event and the reply each take a copy, so later edits of the shared
                      // record do not change them.
                      service.publish(u"USER_UPDATE"_s, user.copy(), {userId});
                      return FakeReply::json(user.copy());
                  }));

    // The picture is kept under "/files/"; an approved or reviewed one
    // becomes the user's, a rejected one leaves the old.
    for (const QString &kind : {u"avatar"_s, u"banner"_s}) {
        service.route(
            "POST", u"/users/@me/"_s + kind,
            service.authenticated([&service, &records, kind](const FakeRequest &request, const QString &userId) {
                QByteArray bytes;
                // A "file" part without a file name is passed over, and the last match wins. An
                // empty file gets the same 400 as a missing one.
                for (const FakeFormPart &part : request.formParts())
                    if (part.name == "file" && part.fileName)
                        bytes = part.body;
                if (bytes.isEmpty())
                    return FakeReply::error(400, u"bad_request"_s, u"A file part is required"_s);
                // The fresh id gives each upload its own name, such as "avatar-u1-7.png" for user
                // "u1" and id "7", so a new picture does not take over an older one's URL.
                const QString name = kind + u'-' + userId + u'-' + records.nextId() + u".png"_s;
                addFakeFile(service, name, bytes, "image/png");
                const QString key = kind + u"_url"_s;
                const QString url = service.baseUrl() + u"/files/"_s + name;
                const JsonMap answer = moderationAnswer(service);
                JsonMap reply{{key, url}};
                // The scripted keys go in last, so they can override the URL in the reply, but not
                // the one stored in the record.
                for (const JsonEntry &entry : answer)
                    reply.insert(entry.key, entry.value);
                // An answer without "moderation" also counts as not rejected.
                if (string(answer[u"moderation"]) != u"rejected")
                    records.users.value(userId).insert(key, url);
                return FakeReply::json(reply);
            }));
    }

    // What the user holds of the store; none of anything unless a test or
    // the demo gave it.
    service.route("GET", u"/store/entitlements"_s,
                  service.authenticated([&service](const FakeRequest &, const QString &userId) {
                      const JsonMap held = service.property(entitlementsProperty).value<JsonMap>();
                      if (held.contains(userId))
                          return FakeReply::json(object(held[userId]).copy());
                      return FakeReply::json(JsonMap{{u"pyrels"_s, JsonMap{{u"available"_s, 0}}}});
                  }));

    // The request is not read and no record changes, so the reply is the same whether or not there
    // was anything to cancel.
    service.route("POST", u"/relationships/cancel-by-email"_s,
                  service.authenticated([](const FakeRequest &, const QString &) {
                      return FakeReply::json(JsonMap{{u"message"_s, u"friend_email_cancel_neutral"_s}});
                  }));

    // A group with up to nine others; those who are not the user's friends
    // are invited instead of added.
    const FakeHandler oneToOne = service.routeHandler("POST", u"/dms"_s);
    // `oneToOne` was fetched before this registration; fetched afterwards, it could be this very
    // handler, calling itself without end.
    service.route("POST", u"/dms"_s, [&service, &records, oneToOne](const FakeRequest &request) {
        const JsonMap body = object(request.json());
        if (string(body[u"type"]) != u"group_dm")
            return oneToOne(request);
        // The wrapper is built and called on the spot, because only group requests need it here;
        // others go to the earlier handler untouched.
        return service.authenticated([&records, body](const FakeRequest &, const QString &userId) {
            const JsonList recipients = body[u"recipients"].isList() ? body[u"recipients"].toList() : JsonList();
            if (recipients.isEmpty() || recipients.size() > groupRecipientLimit)
                return FakeReply::error(400, u"bad_request"_s, u"One to nine recipients are required"_s);
            // The creator comes first and is not counted against the limit, so a group can have
            // ten members.
            JsonList members{records.publicUser(userId)};
            qint64 invited = 0;
            for (const Json &entry : recipients) {
                const QString other = string(entry);
                // One unknown recipient, or the creator's own id, refuses the whole request before
                // any channel is stored.
                if (records.user(other).isEmpty() || other == userId)
                    return FakeReply::error(400, u"bad_request"_s, u"Unknown recipient"_s);
                if (friendOf(records, userId, other))
                    members.append(records.publicUser(other));
                else
                    ++invited;
            }
            const JsonMap record{{u"id"_s, records.nextId()},
                                 {u"type"_s, u"group_dm"_s},
                                 {u"owner_id"_s, userId},
                                 {u"recipients"_s, members}};
            records.channels.append(record);
            // With two friends and one other user as recipients, the channel lists three members
            // and the reply carries a "pending_invite_count" of 1.
            JsonMap reply = records.channelFor(userId, record);
            reply.insert(u"pending_invite_count"_s, invited);
            return FakeReply::json(reply);
        })(request);
    });
}

} // namespace plimor::test
