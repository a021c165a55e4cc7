// The account's pages: the inbox (each tab a list of message records), message search, family linking and a
// teen's activity and controls, help feedback and support tickets.

#include "support/fake_service/fake_service.h"

#include "support/fake_service/fake_file_routes.h"

#include "core/json/readers.h"

#include <QDateTime>

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Only these names are accepted in the path. A listed tab with nothing stored for the user answers
// with an empty list, while any other name is a 404.
const QStringList inboxTabs{u"all"_s, u"mentions"_s, u"unread"_s, u"favorites"_s, u"reminders"_s};

// Looks from the guardian's side only: the teen's id must appear under "teen" in one of the
// guardian's "as_guardian" entries. value() with a default reads a user without a family record as
// an empty map and does not add one.
bool supervises(const FakeRecords &records, const QString &guardianId, const QString &teenId)
{
    for (const Json &entry : objects(records.families.value(guardianId, JsonMap())[u"as_guardian"]))
        if (string(object(object(entry)[u"teen"])[u"id"]) == teenId)
            return true;
    return false;
}

// Ids rise with time; as integers, since texts of different length sort
// wrongly.
bool newerId(const JsonMap &a, const JsonMap &b)
{
    return string(a[u"id"]).toLongLong() > string(b[u"id"]).toLongLong();
}

// What the service's own search finds for `userId`: the stored messages of
// every channel they may read, in the asked server (or anywhere without
// one), by the asked author and channel, holding the text; newest first.
QList<JsonMap> storedMatches(const FakeRecords &records, const QString &userId, const QUrlQuery &query)
{
    const QString text = query.queryItemValue(u"q"_s, QUrl::FullyDecoded);
    const QString guildId = query.queryItemValue(u"guild_id"_s);
    const QString channelId = query.queryItemValue(u"channel_id"_s);
    const QString authorId = query.queryItemValue(u"author_id"_s);
    QList<JsonMap> found;
    for (const JsonMap &channel : records.channels) {
        const QString id = string(channel[u"id"]);
        if ((!guildId.isEmpty() && string(channel[u"guild_id"]) != guildId) ||
            (!channelId.isEmpty() && id != channelId) || !records.canSee(userId, id))
            continue;
        for (const JsonMap &message : records.messages.value(id)) {
            if (!authorId.isEmpty() && string(object(message[u"author"])[u"id"]) != authorId)
                continue;
            if (!text.isEmpty() && !string(message[u"content"]).contains(text, Qt::CaseInsensitive))
                continue;
            found.append(records.messageFor(message, userId));
        }
    }
    std::stable_sort(found.begin(), found.end(), newerId);
    return found;
}

} // namespace

void installSocialPageRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/inbox/{tab}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString tab = request.param(u"tab"_s);
                      if (!inboxTabs.contains(tab))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown tab"_s);
                      JsonList entries;
                      for (const Json &entry : records.inboxTabs.value(userId).value(tab))
                          entries.append(object(entry).copy());
                      return FakeReply::json(entries);
                  }));

    // Everything is read: the unread tab empties and mentions lose their
    // unread mark.
    service.route("POST", u"/inbox/read-all"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      QHash<QString, JsonList> &tabs = records.inboxTabs[userId];
                      tabs.insert(u"unread"_s, JsonList());
                      return FakeReply::noContent();
                  }));

    // Pages of 25 by an index cursor; "total" unless the user is set to go
    // without it. A seeded list is answered as it is, whatever was asked.
    service.route("GET", u"/search"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QList<JsonMap> found = records.searchStored.contains(userId)
                                                       ? storedMatches(records, userId, request.query)
                                                       : records.searchMessages.value(userId);
                      const QString cursor = request.query.queryItemValue(u"cursor"_s);
                      const qsizetype start = cursor.isEmpty() ? 0 : cursor.toLongLong();
                      constexpr qsizetype page = 25;
                      JsonList messages;
                      for (qsizetype i = start; i < found.size() && i < start + page; ++i)
                          messages.append(found[i].copy());
                      JsonMap reply{{u"messages"_s, messages}};
                      if (start + page < found.size())
                          reply.insert(u"next_before"_s, QString::number(start + page));
                      if (!records.searchWithoutTotal.contains(userId))
                          reply.insert(u"total"_s, qint64(found.size()));
                      return FakeReply::json(reply);
                  }));

    service.route(
        "POST", u"/family/link-code"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
            const QString code = u"k7m2p9q4r8t3"_s;
            records.familyLinkCodes.insert(code.toUpper(), userId);
            // Codes live ten minutes, as the service's do.
            return FakeReply::json(
                JsonMap{{u"code"_s, code}, {u"expires_at"_s, FakeRecords::timestamp(records.now().addSecs(10 * 60))}});
        }));

    service.route("POST", u"/family/email-request"_s,
                  service.authenticated([](const FakeRequest &request, const QString &) {
                      if (!string(request.json().toMap()[u"guardian_email"]).contains(u'@'))
                          return FakeReply::error(400, u"invalid_email"_s, u"A guardian e-mail is required"_s);
                      return FakeReply::noContent();
                  }));

    service.route("POST", u"/family/link"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      const QString code = string(request.json().toMap()[u"code"]).remove(u'-');
                      if (records.familyCodesToVerify.contains(code)) {
                          JsonMap error{{u"code"_s, u"guardian_must_verify"_s},
                                        {u"message"_s, u"Verify your identity before linking"_s},
                                        {u"verification_url"_s, u"https://verify.plimor.test/guardian"_s}};
                          return FakeReply::json(JsonMap{{u"error"_s, error}}, 403);
                      }
                      if (!records.familyLinkCodes.contains(code))
                          return FakeReply::error(404, u"invalid_code"_s, u"Unknown code"_s);
                      return FakeReply::json(JsonMap{{u"status"_s, u"pending_confirmation"_s}});
                  }));

    service.route("GET", u"/family/{id}/activity"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString teenId = request.param(u"id"_s);
                      if (!supervises(records, userId, teenId))
                          return FakeReply::error(403, u"forbidden"_s, u"Not your family"_s);
                      return FakeReply::json(records.familyActivity.value(teenId, JsonMap()).copy());
                  }));

    // The guardian reads and writes a teen's controls; the record is kept
    // whole as sent.
    service.route("GET", u"/family/{id}/controls"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString teenId = request.param(u"id"_s);
                      if (teenId != userId && !supervises(records, userId, teenId))
                          return FakeReply::error(403, u"forbidden"_s, u"Not your family"_s);
                      const auto found = records.guardianControls.constFind(teenId);
                      if (found == records.guardianControls.constEnd())
                          return teenId == userId ? FakeReply::error(404, u"not_found"_s, u"No controls"_s)
                                                  : FakeReply::json(JsonMap());
                      return FakeReply::json(found->copy());
                  }));
    service.route("PUT", u"/family/{id}/controls"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString teenId = request.param(u"id"_s);
                      if (!supervises(records, userId, teenId))
                          return FakeReply::error(403, u"forbidden"_s, u"Not your family"_s);
                      const JsonMap record = request.json().toMap();
                      records.familyControlsPuts.append(record.copy());
                      records.guardianControls.insert(teenId, record.copy());
                      return FakeReply::json(record);
                  }));

    service.route("POST", u"/help/articles/{slug}/feedback"_s,
                  service.authenticated([](const FakeRequest &request, const QString &) {
                      if (!request.json().toMap()[u"helpful"].isBool())
                          return FakeReply::error(400, u"bad_request"_s, u"helpful is required"_s);
                      return FakeReply::noContent();
                  }));

    service.route("GET", u"/help/tickets"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      JsonList list;
                      for (const JsonMap &ticket : records.helpTickets.value(userId))
                          list.append(ticket.copy());
                      return FakeReply::json(list);
                  }));
    service.route("POST", u"/help/tickets"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      if (string(body[u"subject"]).trimmed().isEmpty() || string(body[u"body"]).trimmed().isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"Subject and message are required"_s);
                      const QString id =
                          u"ticket-"_s + QString::number(records.helpTickets.value(userId).size() + 1) + u'-' + userId;
                      JsonMap ticket{{u"id"_s, id},
                                     {u"subject"_s, body[u"subject"]},
                                     {u"category"_s, body[u"category"]},
                                     {u"status"_s, u"aberta"_s}};
                      records.helpTickets[userId].append(ticket);
                      records.ticketMessages[id].append(
                          JsonMap{{u"author"_s, userId}, {u"body"_s, body[u"body"]}, {u"attachments"_s, JsonList()}});
                      return FakeReply::json(ticket.copy(), 201);
                  }));

    const auto owns = [&records](const QString &userId, const QString &ticketId) {
        for (const JsonMap &ticket : records.helpTickets.value(userId))
            if (string(ticket[u"id"]) == ticketId)
                return true;
        return false;
    };
    service.route("GET", u"/help/tickets/{id}/messages"_s,
                  service.authenticated([&records, owns](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      if (!owns(userId, id))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown ticket"_s);
                      JsonList list;
                      for (const JsonMap &message : records.ticketMessages.value(id))
                          list.append(message.copy());
                      return FakeReply::json(list);
                  }));
    // A reply as JSON, or as a file with its fields; a file sent for
    // another account than the one signed in is refused.
    service.route("POST", u"/help/tickets/{id}/messages"_s,
                  service.authenticated([&records, owns, &service](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      if (!owns(userId, id))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown ticket"_s);
                      JsonMap message{{u"author"_s, userId}, {u"attachments"_s, JsonList()}};
                      const QList<FakeFormPart> parts = request.formParts();
                      if (parts.isEmpty()) {
                          const QString body = string(request.json().toMap()[u"body"]);
                          if (body.trimmed().isEmpty())
                              return FakeReply::error(400, u"bad_request"_s, u"A reply is required"_s);
                          message.insert(u"body"_s, body);
                      } else {
                          QString body;
                          QString expected;
                          const FakeFormPart *file = nullptr;
                          for (const FakeFormPart &part : parts) {
                              if (part.name == "body")
                                  body = QString::fromUtf8(part.body);
                              else if (part.name == "expected_user_id")
                                  expected = QString::fromUtf8(part.body);
                              else if (part.name == "file" && part.fileName)
                                  file = &part;
                          }
                          if (expected != userId)
                              return FakeReply::error(409, u"account_changed"_s,
                                                      u"The reply belongs to another account"_s);
                          if (!file)
                              return FakeReply::error(400, u"bad_request"_s, u"A file is required"_s);
                          const QString name = QString::fromUtf8(*file->fileName);
                          const QString stored = u"ticket-"_s + id + u'-' +
                                                 QString::number(records.ticketMessages[id].size()) + u'-' + name;
                          addFakeFile(service, stored, file->body, file->contentType);
                          message.insert(u"body"_s, body);
                          JsonList attachments;
                          attachments.append(JsonMap{{u"id"_s, stored},
                                                     {u"filename"_s, name},
                                                     {u"size"_s, qint64(file->body.size())},
                                                     {u"content_type"_s, QString::fromUtf8(file->contentType)},
                                                     {u"url"_s, service.baseUrl() + u"/files/"_s + stored}});
                          message.insert(u"attachments"_s, attachments);
                      }
                      records.ticketMessages[id].append(message);
                      return FakeReply::json(message.copy(), 201);
                  }));
}

} // namespace plimor::test
