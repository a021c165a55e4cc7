// Accounts: the signed-in user's own record, settings, relationships and
// unread summary, and other users' public records.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installUserRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/users/@me"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
        return FakeReply::json(records.users.value(userId).copy());
    }));

    service.route("GET", u"/users/{id}"_s, service.authenticated([&records](const FakeRequest &request) {
        const JsonMap user = records.user(request.param(u"id"_s));
        if (user.isEmpty())
            return FakeReply::error(404, u"not_found"_s, u"Unknown user"_s);
        return FakeReply::json(user.copy());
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
                      const Json expires =
                          duration.isInteger()
                              ? Json(FakeRecords::timestamp(records.now().addSecs(duration.toInteger())))
                              : Json(nullptr);
                      JsonMap settings = records.settingsOf(userId);
                      settings.insert(u"status"_s, status);
                      settings.insert(u"presence_status"_s, status);
                      settings.insert(u"presence_expires_at"_s, expires);
                      // Others see an invisible user as offline.
                      const JsonMap presence{{u"user_id"_s, userId},
                                             {u"status"_s, status == u"invisible" ? u"offline"_s : status}};
                      records.presences.insert(userId, presence);
                      QStringList others = records.users.keys();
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

    service.route("GET", u"/users/@me/following"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      JsonList list;
                      for (const QString &followed : records.follows.value(userId))
                          list.append(records.user(followed).copy());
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
                      QStringList &list = records.follows[userId];
                      if (!list.contains(followed))
                          list.append(followed);
                      return FakeReply::noContent();
                  }));

    service.route("DELETE", u"/users/{id}/follow"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      records.follows[userId].removeAll(request.param(u"id"_s));
                      return FakeReply::noContent();
                  }));

    service.route("GET", u"/users/@me/unread-summary"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(records.unreadSummaryOf(userId));
                  }));
}

} // namespace plimor::test
