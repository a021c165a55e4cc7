// What a message's menu does besides edit and delete: pins (and the list of
// a channel's pins), reactions, favourites and reminders. Reactions, given
// and taken back, go out on the gateway as the service sends them; pins,
// favourites and reminders are kept per user so a test can read them back.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Returns the error to send, or nullopt when the handler may go on. The order matters: access is
// checked before the message is looked up, so a user who cannot see the channel gets 403 whether
// or not the message exists. The pin and reaction handlers that name a message call this before
// they change anything.
std::optional<FakeReply> refuseMessage(const FakeRecords &records, const QString &channelId, const QString &messageId,
                                       const QString &userId)
{
    if (records.channel(channelId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
    if (!records.canSee(userId, channelId))
        return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
    if (records.message(channelId, messageId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown message"_s);
    return std::nullopt;
}

} // namespace

void installMessageRoutes(FakeService &service)
{
    // The handlers run long after this function has returned. Capturing this reference by
    // reference is sound, since it binds to the service's records and not to the local name.
    FakeRecords &records = service.records();

    // The channel's pinned messages, newest first as the service lists them.
    service.route("GET", u"/channels/{id}/pins"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      // The same first two checks as in refuseMessage, which cannot be used here
                      // because the request names no message.
                      if (records.channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      if (!records.canSee(userId, channelId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      JsonList pinned;
                      const QList<JsonMap> messages = records.messages.value(channelId);
                      // Walks the stored list from its end. With m1, m2 and m3 stored in that
                      // order and m1 and m3 pinned, the answer is m3, m1. The order follows the
                      // messages' places in the list, not the time they were pinned.
                      for (auto it = messages.crbegin(); it != messages.crend(); ++it)
                          if ((*it)[u"pinned"].isTrue())
                              pinned.append(records.messageFor(*it, userId));
                      return FakeReply::json(pinned);
                  }));

    service.route("PUT", u"/channels/{id}/pins/{message}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      const QString messageId = request.param(u"message"_s);
                      if (std::optional<FakeReply> refused = refuseMessage(records, channelId, messageId, userId))
                          return *refused;
                      // Nothing is stored back afterwards: the pin relies on the returned map
                      // sharing its contents with the stored message. Pinning twice sets the same
                      // flag again and answers 204 both times.
                      records.message(channelId, messageId).insert(u"pinned"_s, true);
                      return FakeReply::noContent();
                  }));

    service.route("DELETE", u"/channels/{id}/pins/{message}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      const QString messageId = request.param(u"message"_s);
                      if (std::optional<FakeReply> refused = refuseMessage(records, channelId, messageId, userId))
                          return *refused;
                      JsonMap message = records.message(channelId, messageId);
                      // Unlike pinning, unpinning is not repeatable: a second request finds the
                      // flag false and gets 404.
                      if (!message[u"pinned"].isTrue())
                          return FakeReply::error(404, u"not_found"_s, u"Message is not pinned"_s);
                      // The flag is set to false, not removed. The pin list tests for true, so a
                      // message with a false flag and one that never had it are both left out.
                      message.insert(u"pinned"_s, false);
                      return FakeReply::noContent();
                  }));

    service.route("PUT", u"/channels/{id}/messages/{message}/reactions/{emoji}/@me"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      const QString messageId = request.param(u"message"_s);
                      if (std::optional<FakeReply> refused = refuseMessage(records, channelId, messageId, userId))
                          return *refused;
                      const QString emoji = request.param(u"emoji"_s);
                      // One set of user ids per message and emoji, under the key "message/emoji".
                      // The subscript creates an empty set for the first reaction, and the
                      // reference lets the insert below change the stored set directly.
                      QSet<QString> &reacted = records.reactions[messageId + u"/"_s + emoji];
                      // Reacting again with the same emoji still succeeds but publishes nothing,
                      // so watchers that count events do not count a user twice.
                      if (reacted.contains(userId))
                          return FakeReply::noContent();
                      reacted.insert(userId);
                      // The reaction is recorded before the event goes out, so whoever reads the
                      // records on receiving it finds the reaction there.
                      service.publishToChannel(u"REACTION_ADD"_s,
                                               JsonMap{{u"channel_id"_s, channelId},
                                                       {u"message_id"_s, messageId},
                                                       {u"emoji"_s, emoji},
                                                       {u"user_id"_s, userId}},
                                               channelId);
                      return FakeReply::noContent();
                  }));

    // Taking a reaction back: one the user never gave is not found, as the
    // service answers.
    service.route("DELETE", u"/channels/{id}/messages/{message}/reactions/{emoji}/@me"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      const QString messageId = request.param(u"message"_s);
                      if (std::optional<FakeReply> refused = refuseMessage(records, channelId, messageId, userId))
                          return *refused;
                      const QString emoji = request.param(u"emoji"_s);
                      const QString key = messageId + u"/"_s + emoji;
                      // Read with value(), not the subscript, so a request for an unknown reaction
                      // does not leave an empty set behind.
                      if (!records.reactions.value(key).contains(userId))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown reaction"_s);
                      records.reactions[key].remove(userId);
                      // When the last user takes the reaction back, the key goes too. If two users
                      // reacted, the first removal leaves a set of one and the second removes the
                      // entry.
                      if (records.reactions[key].isEmpty())
                          records.reactions.remove(key);
                      service.publishToChannel(u"REACTION_REMOVE"_s,
                                               JsonMap{{u"channel_id"_s, channelId},
                                                       {u"message_id"_s, messageId},
                                                       {u"emoji"_s, emoji},
                                                       {u"user_id"_s, userId}},
                                               channelId);
                      return FakeReply::noContent();
                  }));

    service.route("PUT", u"/inbox/favorites/{message}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      // The message id is stored without being looked up, so a favourite can name
                      // a message that the records do not hold.
                      records.favorites[userId].insert(request.param(u"message"_s));
                      return FakeReply::noContent();
                  }));

    service.route("POST", u"/inbox/reminders"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      // Checks only that a message id is present and that the time parses as an
                      // ISO date. An unknown message or a time in the past is accepted.
                      if (string(body[u"message_id"]).isEmpty() || !parseIsoDate(string(body[u"remind_at"])))
                          return FakeReply::error(400, u"bad_request"_s, u"A reminder needs a message and a time"_s);
                      // The record and the reply each get their own copy of the body, so neither
                      // shares a map with the other.
                      records.reminders[userId].append(body.copy());
                      return FakeReply::json(body.copy());
                  }));

    // A reminder the user no longer wants; one already gone is not found.
    service.route("DELETE", u"/inbox/reminders/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString id = request.param(u"id"_s);
                      QList<JsonMap> &kept = records.reminders[userId];
                      const qsizetype before = kept.size();
                      // Removes each reminder of this user with that id; the size before and after
                      // tells whether there was one. Other users' reminders are not searched, so
                      // their ids answer 404 here.
                      kept.removeIf([&id](const JsonMap &reminder) { return string(reminder[u"id"]) == id; });
                      if (kept.size() == before)
                          return FakeReply::error(404, u"not_found"_s, u"Unknown reminder"_s);
                      return FakeReply::noContent();
                  }));

    // Typing styles: a report of someone's style and a staff reset, kept so a
    // test can read them back.
    for (const QString &path : {u"/digitando/denunciar"_s, u"/digitando/admin/reset"_s}) {
        // The path is captured by value because the loop variable is gone by the time a request
        // arrives. It also tells the two routes apart in the shared list of requests.
        service.route("POST", path,
                      service.authenticated([&records, path](const FakeRequest &request, const QString &) {
                          // Checked before the append, so a request with another product, or none,
                          // leaves no trace in typingStyleRequests.
                          if (request.query.queryItemValue(u"produto"_s) != u"plimor")
                              return FakeReply::error(400, u"bad_request"_s, u"Unknown product"_s);
                          records.typingStyleRequests.append(JsonMap{{u"path"_s, path}, {u"body"_s, request.json()}});
                          return FakeReply::json(JsonMap{{u"ok"_s, true}});
                      }));
    }
}

} // namespace plimor::test
