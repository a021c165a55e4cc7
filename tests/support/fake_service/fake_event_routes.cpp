// A server's events calendar: the list with each viewer's interest and
// right to edit, creating, changing and deleting events, interest with its
// reminder, and the private calendar feed with its renewable token. Every
// change is told to the server's members.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"

#include <QHash>
#include <QSet>
#include <QUrl>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Kept on the event record for the double alone: who marked interest, with
// the reminder each chose.
const QString interestKey = u"double_interest"_s;

// Builds the reply form of a stored event for one viewer. Every stored key is copied except the
// interest marks, which would reveal who else is interested; four keys worked out from the record
// and the viewer are then added. It makes a fresh map because records are shared handles:
// inserting "interested" or "can_edit" into `event` itself would leave one viewer's answers in the
// record.
JsonMap viewerCopy(const FakeRecords &records, const JsonMap &event, const QString &userId)
{
    JsonMap copy;
    for (const JsonEntry &entry : event.entries()) {
        if (entry.key != interestKey)
            copy.insert(entry.key, entry.value);
    }
    const JsonMap interest = event[interestKey].toMap();
    copy.insert(u"interested"_s, interest.contains(userId));
    // 0 stands for "no reminder" when the viewer has not marked interest, so it has to be read
    // together with "interested".
    copy.insert(u"remind_minutes"_s, interest.contains(userId) ? interest[userId].toInteger() : 0);
    // The marks held here are added to the record's "interest_base": 2 marks on a base of 5 give
    // 7. The client cannot set the base, as `eventFields` does not list it.
    copy.insert(u"interest_count"_s, qint64(interest.size()) + event[u"interest_base"].toInteger());
    // The same permission the create, change and delete routes check, worked out on each read, so
    // a change of roles shows in the next reply.
    copy.insert(u"can_edit"_s, records.memberCan(string(event[u"guild_id"]), userId, Permissions::serverSettings));
    return copy;
}

// The ids of the guild's members at the time of the call, used as the recipients of an
// announcement. A guild without a member list gives an empty list.
QStringList memberIds(const FakeRecords &records, const QString &guildId)
{
    QStringList ids;
    for (const JsonMap &member : records.members.value(guildId))
        ids.append(string(object(member[u"user"])[u"id"]));
    return ids;
}

// The event of that id with the guild that holds it.
std::pair<QString, qsizetype> findEvent(const FakeRecords &records, const QString &eventId)
{
    // Event routes carry no guild id, so the guilds are searched one by one. The index holds only
    // until that guild's list changes; when nothing matches it is -1, which is what callers test.
    for (auto guild = records.guildEvents.constBegin(); guild != records.guildEvents.constEnd(); ++guild) {
        for (qsizetype i = 0; i < guild.value().size(); ++i) {
            if (string(guild.value()[i][u"id"]) == eventId)
                return {guild.key(), i};
        }
    }
    return {QString(), -1};
}

// The keys a client may write, shared by creating and changing. Anything else in a body, such as
// "id", "guild_id" or the interest marks, is ignored.
const QList<QString> &eventFields()
{
    static const QList<QString> fields{u"name"_s,       u"description"_s,   u"location"_s, u"kind"_s,
                                       u"starts_at"_s,  u"ends_at"_s,       u"rrule"_s,    u"exdates"_s,
                                       u"channel_id"_s, u"age_restricted"_s};
    return fields;
}

// Sends only the two ids, since the rest of an event differs by viewer. Call it after the record
// has changed, so that a client that fetches again on hearing it finds the new state.
void announce(FakeService &service, const QString &type, const QString &guildId, const QString &eventId)
{
    service.publish(type, JsonMap{{u"guild_id"_s, guildId}, {u"id"_s, eventId}}, memberIds(service.records(), guildId));
}

} // namespace

void installEventRoutes(FakeService &service)
{
    // The handlers run long after this function returns, so they capture this reference and the
    // pointer below; both need `service` to outlive its routes.
    FakeRecords &records = service.records();
    FakeService *double_ = &service;
    // Each member's feed counter per server, kept after a stop so that the
    // next feed has a token of its own, and the feeds not stopped.
    struct Feeds {
        QHash<QString, int> counters;
        QSet<QString> live;
    };
    // Shared by the two calendar feed handlers, which keep it alive between requests.
    auto feeds = std::make_shared<Feeds>();

    service.route("GET", u"/guilds/{id}/events"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (!records.isMember(guildId, userId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      JsonList list;
                      for (const JsonMap &event : records.guildEvents.value(guildId))
                          list.append(viewerCopy(records, event, userId));
                      return FakeReply::json(list);
                  }));

    service.route("POST", u"/guilds/{id}/events"_s,
                  service.authenticated([&records, double_](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (!records.memberCan(guildId, userId, Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
                      const JsonMap body = object(request.json());
                      if (string(body[u"name"]).trimmed().isEmpty())
                          return FakeReply::error(400, u"invalid_body"_s, u"Name required"_s);
                      // Static, so numbering runs on across all doubles in the process: the first
                      // event is 880001, and a deleted event's id is not given out again.
                      static qint64 next = 880000;
                      JsonMap event{{u"id"_s, QString::number(++next)}, {u"guild_id"_s, guildId}};
                      // Each listed field gets its key even when the body leaves it out, so a
                      // created record has the full set.
                      for (const QString &field : eventFields())
                          event.insert(field, body[field]);
                      event.insert(u"name_base"_s, body[u"name"]);
                      records.guildEvents[guildId].append(event);
                      announce(*double_, u"GUILD_EVENT_CREATE"_s, guildId, string(event[u"id"]));
                      return FakeReply::json(viewerCopy(records, event, userId), 201);
                  }));

    service.route("PATCH", u"/events/{id}"_s,
                  service.authenticated([&records, double_](const FakeRequest &request, const QString &userId) {
                      const auto [guildId, index] = findEvent(records, request.param(u"id"_s));
                      if (index < 0)
                          return FakeReply::error(404, u"not_found"_s, u"Unknown event"_s);
                      // The guild is known only through the event, so the lookup comes first: an
                      // unknown id is 404 for everyone, a known one without the permission is 403.
                      if (!records.memberCan(guildId, userId, Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
                      // A handle on the stored record, so the inserts below change it without
                      // writing it back.
                      JsonMap event = records.guildEvents[guildId][index];
                      const JsonMap body = object(request.json());
                      for (const QString &field : eventFields()) {
                          // Tests for the key, not its value: a field left out keeps its old
                          // value, while an explicit null replaces it.
                          if (body.contains(field))
                              event.insert(field, body[field]);
                      }
                      if (body.contains(u"name"))
                          event.insert(u"name_base"_s, body[u"name"]);
                      announce(*double_, u"GUILD_EVENT_UPDATE"_s, guildId, string(event[u"id"]));
                      return FakeReply::json(viewerCopy(records, event, userId));
                  }));

    service.route("DELETE", u"/events/{id}"_s,
                  service.authenticated([&records, double_](const FakeRequest &request, const QString &userId) {
                      const QString eventId = request.param(u"id"_s);
                      const auto [guildId, index] = findEvent(records, eventId);
                      if (index < 0)
                          return FakeReply::error(404, u"not_found"_s, u"Unknown event"_s);
                      if (!records.memberCan(guildId, userId, Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
                      records.guildEvents[guildId].removeAt(index);
                      // The record is gone by now, so the id comes from the request.
                      announce(*double_, u"GUILD_EVENT_DELETE"_s, guildId, eventId);
                      return FakeReply::noContent();
                  }));

    // Marks or unmarks interest for both routes below. Membership is enough, and a non-member gets
    // the same 404 as for an unknown event.
    auto interest = [&records, double_](const FakeRequest &request, const QString &userId, bool wanted) {
        const auto [guildId, index] = findEvent(records, request.param(u"id"_s));
        if (index < 0 || !records.isMember(guildId, userId))
            return FakeReply::error(404, u"not_found"_s, u"Unknown event"_s);
        JsonMap event = records.guildEvents[guildId][index];
        JsonMap marks = event[interestKey].toMap();
        // The first mark on an event has no stored map to go into. The new one must be attached
        // before it is filled, so that the insert below reaches the record.
        if (!event[interestKey].isMap())
            event.insert(interestKey, marks);
        if (!wanted) {
            // Removing a mark that is not there is a 404, and nothing is announced.
            if (!marks.remove(userId))
                return FakeReply::error(404, u"not_found"_s, u"Not interested"_s);
        } else {
            // A body without "remind_minutes" gives 15. Repeating the request replaces the user's
            // reminder and leaves the count as it was.
            marks.insert(userId, object(request.json())[u"remind_minutes"].toInteger(15));
        }
        announce(*double_, u"GUILD_EVENT_UPDATE"_s, guildId, string(event[u"id"]));
        return FakeReply::json(viewerCopy(records, event, userId));
    };
    service.route("PUT", u"/events/{id}/interest"_s,
                  service.authenticated([interest](const FakeRequest &request, const QString &userId) {
                      return interest(request, userId, true);
                  }));
    service.route("DELETE", u"/events/{id}/interest"_s,
                  service.authenticated([interest](const FakeRequest &request, const QString &userId) {
                      return interest(request, userId, false);
                  }));

    service.route("POST", u"/guilds/{id}/calendar-feed"_s,
                  service.authenticated([&records, double_, feeds](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      if (!records.isMember(guildId, userId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      const QString key = guildId + u'/' + userId;
                      // The counter moves on only for a feed that is not live or when "rotate" is
                      // "1". A first request ends its token in "-1", a plain repeat gives the same
                      // token, and a rotation or a stop and restart gives "-2".
                      if (!feeds->live.contains(key) || request.query.queryItemValue(u"rotate"_s) == u"1")
                          ++feeds->counters[key];
                      feeds->live.insert(key);
                      const QString token =
                          u"tok"_s + QString::number(qHash(key)) + u'-' + QString::number(feeds->counters.value(key));
                      const QString url = double_->origin() + u"/calendar/"_s + guildId + u'/' + token + u".ics"_s;
                      // The same address under another scheme; authority() keeps the port, which
                      // host() would drop.
                      const QString webcal = u"webcal://"_s + QUrl(url).authority() + QUrl(url).path();
                      const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(webcal));
                      return FakeReply::json(JsonMap{
                          {u"url"_s, url},
                          {u"webcal"_s, webcal},
                          {u"google_subscribe"_s, u"https://calendar.google.com/calendar/r?cid="_s + encoded},
                          {u"outlook_subscribe"_s, u"https://outlook.live.com/calendar/0/addfromweb?url="_s + encoded},
                      });
                  }));

    service.route("DELETE", u"/guilds/{id}/calendar-feed"_s,
                  service.authenticated([feeds](const FakeRequest &request, const QString &userId) {
                      const QString key = request.param(u"id"_s) + u'/' + userId;
                      // remove() is false when the feed was not started or is already stopped, so
                      // a second stop gets the 404.
                      if (!feeds->live.remove(key))
                          return FakeReply::error(404, u"not_found"_s, u"No feed"_s);
                      // The counter stays: the next request gives a fresh token.
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
