// Accounts: the signed-in user's own record, settings, relationships and
// unread summary, other users' public records, and reports about them.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The relationship `owner` holds with `other`, or null.
JsonMap *relationshipWith(FakeRecords &records, const QString &owner, const QString &other)
{
    // The match is on the nested user's id. The pointer leads into the owner's list and is good
    // only until that list changes, so callers must finish with it before dropping or setting a
    // relationship.
    for (JsonMap &relationship : records.relationships[owner])
        if (string(object(relationship[u"user"])[u"id"]) == other)
            return &relationship;
    return nullptr;
}

// Works on one side only; the other person's list keeps its own record until it is dropped
// separately. Having nothing to drop is no error.
void dropRelationship(FakeRecords &records, const QString &owner, const QString &other)
{
    QList<JsonMap> &list = records.relationships[owner];
    list.removeIf(
        [&other](const JsonMap &relationship) { return string(object(relationship[u"user"])[u"id"]) == other; });
}

void setRelationship(FakeRecords &records, const QString &owner, const QString &other, const QString &type)
{
    // Dropping first keeps one record at most for each owner and other person, whatever type was
    // held before: a friend who is blocked moves from "friend" to "blocked" rather than holding
    // both.
    dropRelationship(records, owner, other);
    records.relationships[owner].append(
        JsonMap{{u"id"_s, other}, {u"type"_s, type}, {u"user"_s, records.publicUser(other)}});
}

} // namespace

// Registers the account routes on the double. Every handler runs behind `authenticated`, which
// supplies the id of the signed-in user, and works by reference on the one `FakeRecords` of the
// service, so a change made through one route shows in the next request. A relationship is kept as
// separate records in the two people's lists, and each handler that changes one has to settle what
// happens to the other.
void installUserRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/users/@me"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
        return FakeReply::json(records.users.value(userId).copy());
    }));

    service.route("GET", u"/users/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      if (records.user(id).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
                      // Asking for one's own id gives the full record, as "/users/@me" does;
                      // anyone else's gives only the public part.
                      return FakeReply::json(id == userId ? records.user(id).copy() : records.publicUser(id));
                  }));

    service.route("GET", u"/users/@me/settings"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(records.settingsOf(userId).copy());
                  }));

    // A patch writes its keys over the record; every session of the user
    // hears of the new record.
    service.route("PATCH", u"/users/@me/settings"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const Json body = request.json();
                      if (!body.isMap())
                          return FakeReply::error(400, u"bad_request"_s, u"A settings object is required"_s);
                      JsonMap settings = records.settingsOf(userId);
                      // Keys are replaced whole, with no merging inside nested objects: {"a": 1,
                      // "b": 2} patched with {"b": 3} becomes {"a": 1, "b": 3}. Nothing is written
                      // back afterwards, so the inserts rely on `settings` sharing its data with
                      // the stored record; the copies below keep the event and the reply apart
                      // from it.
                      for (const JsonEntry &entry : body.toMap())
                          settings.insert(entry.key, entry.value);
                      service.publish(u"USER_SETTINGS_UPDATE"_s, settings.copy(), {userId});
                      return FakeReply::json(settings.copy());
                  }));

    // The chosen status, for as long as asked; every other account hears of
    // it as the gateway's presence.
    service.route("PATCH", u"/users/@me/presence"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = object(request.json());
                      const QString status = string(body[u"status"]);
                      if (status.isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"A status is required"_s);
                      const Json &duration = body[u"duration_seconds"];
                      // A duration of 3600 gives a time one hour after the double's own clock; a
                      // missing or non-integer duration gives null, a status without an end.
                      const Json expires =
                          duration.isInteger()
                              ? Json(FakeRecords::timestamp(records.now().addSecs(duration.toInteger())))
                              : Json(nullptr);
                      JsonMap settings = records.settingsOf(userId);
                      // The settings keep the status as chosen, so the user still reads
                      // "invisible" while the presence says "offline". Both keys get the same
                      // value so that they cannot disagree.
                      settings.insert(u"status"_s, status);
                      settings.insert(u"presence_status"_s, status);
                      settings.insert(u"presence_expires_at"_s, expires);
                      // Others see an invisible user as offline.
                      const JsonMap presence{{u"user_id"_s, userId},
                                             {u"status"_s, status == u"invisible" ? u"offline"_s : status}};
                      records.presences.insert(userId, presence);
                      QStringList others = records.users.keys();
                      // Without this the user's own sessions would hear "offline" after choosing
                      // "invisible"; the reply carries the status as chosen.
                      others.removeAll(userId);
                      service.publish(u"PRESENCE_UPDATE"_s, presence.copy(), others);
                      return FakeReply::json(JsonMap{{u"status"_s, status}, {u"presence_expires_at"_s, expires}});
                  }));

    service.route("GET", u"/relationships"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      JsonList list;
                      for (const JsonMap &relationship : records.relationships.value(userId))
                          list.append(relationship.copy());
                      return FakeReply::json(list);
                  }));

    // A request by user name: outgoing for the sender, incoming for the
    // other person. A request to someone already related changes nothing.
    service.route("POST", u"/relationships"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = object(request.json());
                      QString username = string(body[u"username"]);
                      // The friends page sends what the person typed: a
                      // handle with or without its "@", or an e-mail address,
                      // whose answer never says whether it has an account.
                      const QString identifier = string(body[u"identifier"]).trimmed();
                      // An "@" anywhere but at the start marks an address, while a leading one
                      // marks a handle. The answer is given before any lookup and stores no
                      // request.
                      if (username.isEmpty() && identifier.contains(u'@') && !identifier.startsWith(u'@'))
                          return FakeReply::json(JsonMap{{u"message"_s, u"friend_email_neutral"_s}});
                      if (username.isEmpty())
                          username = identifier.startsWith(u'@') ? identifier.mid(1) : identifier;
                      QString other;
                      // An empty name must match nobody, or it would find a record that lacks a
                      // "username". The comparison is exact, so "Ana" does not find "ana".
                      for (const JsonMap &user : std::as_const(records.users))
                          if (!username.isEmpty() && string(user[u"username"]) == username)
                              other = string(user[u"id"]);
                      if (other.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
                      if (other == userId)
                          return FakeReply::error(400, u"bad_request"_s, u"You cannot befriend yourself"_s);
                      // Looks at the sender's list alone; a friend, a request either way and the
                      // sender's own block all end here.
                      if (relationshipWith(records, userId, other))
                          return FakeReply::error(409, u"conflict"_s, u"Already related"_s);
                      // The two types mirror each other: accepting needs "incoming", so only the
                      // receiver can do it, and a sender who tries gets the 404.
                      setRelationship(records, userId, other, u"outgoing"_s);
                      setRelationship(records, other, userId, u"incoming"_s);
                      return FakeReply::noContent();
                  }));

    // Accepts an incoming request; anything else is refused.
    service.route("PUT", u"/relationships/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString other = request.param(u"id"_s);
                      const JsonMap *held = relationshipWith(records, userId, other);
                      if (!held || string((*held)[u"type"]) != u"incoming")
                          return FakeReply::error(404, u"not_found"_s, u"No request to accept"_s);
                      // `held` points at a record this call drops, so it must not be read from
                      // here on.
                      setRelationship(records, userId, other, u"friend"_s);
                      setRelationship(records, other, userId, u"friend"_s);
                      return FakeReply::noContent();
                  }));

    // Ends a friendship, a request either way, or a block; the other side's
    // record goes too unless it is their own block.
    service.route("DELETE", u"/relationships/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString other = request.param(u"id"_s);
                      const JsonMap *held = relationshipWith(records, userId, other);
                      if (!held)
                          return FakeReply::error(404, u"not_found"_s, u"No relationship"_s);
                      // Read now, because the drop below removes the record `held` points at.
                      const bool blocked = string((*held)[u"type"]) == u"blocked";
                      dropRelationship(records, userId, other);
                      // A friendship or a request goes from both lists. Lifting one's own block
                      // leaves the other list alone, and the other person's block survives
                      // whatever is ended here.
                      const JsonMap *theirs = relationshipWith(records, other, userId);
                      if (!blocked && theirs && string((*theirs)[u"type"]) != u"blocked")
                          dropRelationship(records, other, userId);
                      return FakeReply::noContent();
                  }));

    service.route("PUT", u"/relationships/{id}/block"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString other = request.param(u"id"_s);
                      if (records.user(other).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
                      // Replaces a friendship or request with the block in the user's list. The
                      // other side then loses its record too, except a block of its own, so two
                      // people can block each other and each has to lift theirs.
                      setRelationship(records, userId, other, u"blocked"_s);
                      const JsonMap *theirs = relationshipWith(records, other, userId);
                      if (theirs && string((*theirs)[u"type"]) != u"blocked")
                          dropRelationship(records, other, userId);
                      return FakeReply::noContent();
                  }));

    service.route("POST", u"/reports"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = object(request.json());
                      if (string(body[u"target_type"]).isEmpty() || string(body[u"target_id"]).isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"A report needs a target"_s);
                      // The body is kept whole beside the reporter, so a test can check fields
                      // this handler does not look at. The id is made for the reply and is not
                      // stored with the report.
                      records.reports.append(JsonMap{{u"reporter"_s, userId}, {u"body"_s, body.copy()}});
                      return FakeReply::json(JsonMap{{u"id"_s, records.nextId()}});
                  }));

    service.route("GET", u"/users/@me/following"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      JsonList list;
                      // People come back in the order of the stored list, where a new follow goes
                      // last.
                      for (const QString &followed : records.follows.value(userId))
                          list.append(records.publicUser(followed));
                      return FakeReply::json(list);
                  }));

    // Following oneself or a person the double does not know is refused as
    // the service refuses it; a repeated follow or unfollow changes nothing.
    service.route("PUT", u"/users/{id}/follow"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString followed = request.param(u"id"_s);
                      if (records.user(followed).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
                      if (followed == userId)
                          return FakeReply::error(403, u"forbidden"_s, u"You cannot follow yourself"_s);
                      // A reference, so the append lands in the record; a copy would be lost. The
                      // check keeps a repeated follow from adding the person again or moving them
                      // from their place.
                      QStringList &list = records.follows[userId];
                      if (!list.contains(followed))
                          list.append(followed);
                      return FakeReply::noContent();
                  }));

    service.route("DELETE", u"/users/{id}/follow"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      // The id is not checked against the accounts: an unknown person or one never
                      // followed gets the same empty answer.
                      records.follows[userId].removeAll(request.param(u"id"_s));
                      return FakeReply::noContent();
                  }));

    service.route("GET", u"/users/@me/unread-summary"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(records.unreadSummaryOf(userId));
                  }));
}

} // namespace plimor::test
