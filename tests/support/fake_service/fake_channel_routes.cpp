// Channels and conversations: the conversation list, one channel and its
// edits, its messages (read, sent, edited, deleted), read acknowledgements
// and notification settings. Every change goes out on the gateway to the
// channel's viewers.

#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_message_notifications.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_thread_routes.h"

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/models/permissions.h"

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Registers the request handlers through which a test client reads and changes channels, all
// working on the records of one FakeService. A handler with a channel id in its path runs
// refuseChannel first, then checks the body and the caller's rights, then writes, and publishes
// last, so a refused request leaves nothing changed or announced. channelFor and messageFor shape
// what a particular person receives. Thread replies lie in the same per-channel list as ordinary
// messages; thread_root_id alone tells them apart and decides which event goes out and whether
// read state moves.
constexpr int defaultPage = 50;
constexpr int largestPage = 100;
constexpr int replyPreviewLength = 80;

// The refusal the service gives a user for a channel, if any.
std::optional<FakeReply> refuseChannel(const FakeRecords &records, const QString &channelId, const QString &userId)
{
    // Existence is tested before access, so an unknown id gives 404 and a channel the user cannot
    // see gives 403. An empty result means the handler may go on; callers return a held reply as
    // it is.
    if (records.channel(channelId).isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
    if (!records.canSee(userId, channelId))
        return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
    return std::nullopt;
}

// A page of messages as `userId` sees them, newest first: the newest
// `limit`, or those before, after or around an id. "thread" lists that
// thread's replies instead of the channel's own messages.
JsonList messagePage(const FakeRecords &records, const QString &channelId, const QUrlQuery &query,
                     const QString &userId)
{
    const QList<JsonMap> all = records.messages.value(channelId);
    const QString thread = query.queryItemValue(u"thread"_s);
    bool given = false;
    const int asked = query.queryItemValue(u"limit"_s).toInt(&given);
    // A limit that is missing or no number gives 50, since toInt leaves given false. A number is
    // held between 1 and 100: 0 becomes 1 and 500 becomes 100.
    const qsizetype limit = given ? std::clamp(asked, 1, largestPage) : defaultPage;
    const QString before = query.queryItemValue(u"before"_s);
    const QString after = query.queryItemValue(u"after"_s);
    const QString around = query.queryItemValue(u"around"_s);
    auto idOf = [](const JsonMap &message) { return string(message[u"id"]); };
    // Without a thread parameter this compares with an empty string, so it passes the messages
    // that belong to no thread. One test thus serves both the channel's own list and a thread's
    // replies.
    const auto inThread = [&thread](const JsonMap &message) { return string(message[u"thread_root_id"]) == thread; };

    QList<JsonMap> page;
    if (after.isEmpty() && around.isEmpty()) {
        // The page before a message, or the newest, read from the end: a
        // channel of ten thousand messages answers as fast as a short one.
        for (auto message = all.crbegin(); message != all.crend() && page.size() < limit; ++message)
            if (inThread(*message) && (before.isEmpty() || compareIds(idOf(*message), before) < 0))
                page.append(*message);
        JsonList list;
        for (const JsonMap &message : std::as_const(page))
            list.append(records.messageFor(message, userId));
        return list;
    }
    QList<JsonMap> messages;
    for (const JsonMap &message : all) {
        if (inThread(message))
            messages.append(message);
    }
    // When both are sent, after wins over around. The page fills from the oldest match upwards, so
    // the reader gets the messages next to their position: with ids 1 to 9, after 3 and limit 2 it
    // takes 4 and 5, and the loop at the end returns them as 5, 4.
    if (!after.isEmpty()) {
        for (const JsonMap &message : messages) {
            if (compareIds(idOf(message), after) > 0 && page.size() < limit)
                page.append(message);
        }
    } else if (!around.isEmpty()) {
        QList<JsonMap> older;
        QList<JsonMap> newer;
        for (const JsonMap &message : messages)
            (compareIds(idOf(message), around) < 0 ? older : newer).append(message);
        // Older messages get up to half the limit, newer ones the rest, and each side takes what
        // the other leaves free. The message with the id itself counts as newer. With limit 50, 10
        // older and 100 newer, newerCount is 50 - 10 = 40 and olderCount is 10; with 100 older and
        // 5 newer they are 5 and 45. The tail of older and the head of newer are the messages
        // nearest the id.
        const qsizetype newerCount = std::min(newer.size(), limit - std::min(older.size(), limit / 2));
        const qsizetype olderCount = std::min(older.size(), limit - newerCount);
        page = older.mid(older.size() - olderCount) + newer.mid(0, newerCount);
    }
    JsonList list;
    for (auto message = page.crbegin(); message != page.crend(); ++message)
        list.append(records.messageFor(*message, userId));
    return list;
}

// Only the server's owner and those whose roles (and the channel's
// overwrites) grant managing channels may change a server channel.
bool mayManageChannel(const FakeRecords &records, const JsonMap &channel, const QString &userId)
{
    const JsonMap guild = records.guild(string(channel[u"guild_id"]));
    if (guild.isEmpty())
        return false;
    if (string(guild[u"owner_id"]) == userId)
        return true;
    QList<QString> roleIds;
    for (const Json &role : objects(records.member(string(guild[u"id"]), userId)[u"roles"]))
        roleIds.append(string(role));
    // The guild's roles, the ids the member holds and this channel's overwrites go into one mask.
    // Either bit is enough; the admin bit is tested by itself, so an administrator passes without
    // manageChannels being set.
    const std::int64_t mask =
        Permissions::forChannel(objects(guild[u"roles"]), roleIds, objects(channel[u"overwrites"]));
    return (mask & Permissions::admin) != 0 || (mask & Permissions::manageChannels) != 0;
}

// What a reply carries of the message it answers.
JsonMap replyQuote(const JsonMap &answered)
{
    // The author is copied and the text cut to its first 80 UTF-16 units, so the quote shares no
    // map with the answered message. A text of 200 is quoted by its first 80 with no ellipsis; a
    // shorter one is kept whole.
    return JsonMap{{u"id"_s, string(answered[u"id"])},
                   {u"author"_s, object(answered[u"author"]).copy()},
                   {u"content_preview"_s, string(answered[u"content"]).left(replyPreviewLength)}};
}

bool isThreadReply(const JsonMap &message)
{
    return !string(message[u"thread_root_id"]).isEmpty();
}

} // namespace

// The service must outlive its routes: the handlers keep references to it and to its records, not
// copies, so what one request writes the next one reads. Each handler is wrapped in authenticated,
// which supplies the userId that the checks rely on.
void installChannelRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/dms"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
        JsonList list;
        for (const JsonMap &conversation : records.conversationsOf(userId))
            list.append(records.channelFor(userId, conversation));
        return FakeReply::json(list);
    }));

    // The one-to-one conversation with a person: the same channel every
    // time for the same two people.
    service.route(
        "POST", u"/dms"_s, service.authenticated([&records](const FakeRequest &request, const QString &userId) {
            // Anything but a list with exactly one id leaves other empty, so a missing field, an
            // empty list and two ids all meet the same 400. An unknown person and the caller's own
            // id are refused with them, before a channel can be made.
            const Json listed = object(request.json())[u"recipients"];
            const JsonList recipients = listed.isList() ? listed.toList() : JsonList();
            const QString other = recipients.size() == 1 ? string(recipients.at(0)) : QString();
            if (other.isEmpty() || records.user(other).isEmpty() || other == userId)
                return FakeReply::error(400, u"bad_request"_s, u"One other recipient is required"_s);
            // The pair is compared by membership, not by order, so a conversation opened by one
            // person is found when the other asks. The test for exactly two viewers keeps a larger
            // conversation that holds both people from matching.
            for (const JsonMap &record : std::as_const(records.channels)) {
                if (string(record[u"type"]) != u"dm" || !records.isConversation(record))
                    continue;
                const QStringList viewers = records.viewersOf(string(record[u"id"]));
                if (viewers.size() == 2 && viewers.contains(userId) && viewers.contains(other))
                    return FakeReply::json(records.channelFor(userId, record));
            }
            const JsonMap record{{u"id"_s, records.nextId()},
                                 {u"type"_s, u"dm"_s},
                                 {u"recipients"_s, JsonList{records.publicUser(userId), records.publicUser(other)}}};
            records.channels.append(record);
            return FakeReply::json(records.channelFor(userId, record));
        }));

    service.route("GET", u"/channels/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      return FakeReply::json(records.channelFor(userId, records.channel(channelId)));
                  }));

    // A rename (or any other edit of the record's own fields) reaches every
    // viewer as "CHANNEL_UPDATE" with the whole record.
    service.route("PATCH", u"/channels/{id}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      JsonMap channel = records.channel(channelId);
                      if (records.isConversation(channel) || !mayManageChannel(records, channel, userId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
                      const JsonMap body = request.json().toMap();
                      // The name is checked before any field is written, so a bad name leaves the
                      // whole record as it was, even with a new topic in the same body. It is
                      // trimmed first and must then hold 1 to 100 characters: spaces alone fail,
                      // 100 pass, 101 fail.
                      if (body.contains(u"name"_s)) {
                          const QString name = string(body[u"name"]).trimmed();
                          if (name.isEmpty() || name.size() > 100)
                              return FakeReply::error(400, u"invalid_name"_s, u"Invalid channel name"_s);
                          channel.insert(u"name"_s, name);
                      }
                      // The key's presence decides, not its value: a field sent as null is written
                      // over the old value, while a field left out stays as it is.
                      for (const QString &key : {u"topic"_s, u"user_limit"_s, u"parent_id"_s}) {
                          if (body.contains(key))
                              channel.insert(key, body[key]);
                      }
                      service.publishToChannel(u"CHANNEL_UPDATE"_s, channel.copy(), channelId);
                      return FakeReply::json(records.channelFor(userId, channel));
                  }));

    // Kept per user and channel; the answer is the stored settings.
    service.route("GET", u"/channels/{id}/notification-settings"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      // The copy keeps channel_id, added for the answer, out of the stored
                      // settings. A channel with nothing saved starts from an empty map, so it
                      // answers with channel_id alone and gains no entry by being read.
                      JsonMap settings = records.notificationSettings.value(userId).value(channelId).copy();
                      settings.insert(u"channel_id"_s, channelId);
                      return FakeReply::json(settings);
                  }));

    service.route("PATCH", u"/channels/{id}/notification-settings"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      JsonMap &settings = records.applyNotificationSettings(userId, channelId, request.json().toMap());
                      settings.insert(u"channel_id"_s, channelId);
                      return FakeReply::json(settings.copy());
                  }));

    // The channel's own mute, apart from its settings: gone is gone, so a
    // channel never muted answers 404.
    service.route("DELETE", u"/channels/{id}/mute"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      // find and contains look without inserting, so asking about a channel
                      // without settings does not create any. Past this check the [] below reaches
                      // an entry that exists.
                      auto scopes = records.notificationSettings.find(userId);
                      if (scopes == records.notificationSettings.end() || !scopes->contains(channelId))
                          return FakeReply::error(404, u"not_found"_s, u"Not muted"_s);
                      JsonMap &settings = (*scopes)[channelId];
                      // Either form of mute counts, forever or until a time. Clearing both below
                      // makes a second DELETE end here with 404, while the channel's other
                      // notification settings stay as they were.
                      if (!settings[u"muted_forever"].isTrue() && string(settings[u"muted_until"]).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Not muted"_s);
                      settings.insert(u"muted_forever"_s, false);
                      settings.insert(u"muted_until"_s, nullptr);
                      return FakeReply::noContent();
                  }));

    service.route("GET", u"/channels/{id}/messages"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      return FakeReply::json(messagePage(records, channelId, request.query, userId));
                  }));

    // The author has read what they wrote; everyone who sees the channel
    // gets the message.
    service.route("POST", u"/channels/{id}/messages"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const JsonMap body = request.json().toMap();
                      const QString content = string(body[u"content"]);
                      const JsonList attachmentIds = body[u"attachment_ids"].toList();
                      // Blank text is accepted when at least one attachment id comes with it.
                      // Trimming serves the test only: the content is stored with the spaces it
                      // was sent with.
                      if (content.trimmed().isEmpty() && attachmentIds.isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"A message needs content"_s);
                      // A retry of a send the service already took gives the
                      // same message back instead of a second one.
                      const QString nonce = string(body[u"nonce"]);
                      // The nonce must match in this channel and from the same author, so two
                      // people may use the same one. The early return skips the events, the read
                      // state and the notifications, which belong to the first send. An empty
                      // nonce matches nothing, so sends without one are not merged.
                      for (const JsonMap &held : records.messages.value(channelId)) {
                          if (!nonce.isEmpty() && string(held[u"nonce"]) == nonce &&
                              string(object(held[u"author"])[u"id"]) == userId)
                              return FakeReply::json(held.copy());
                      }
                      const QString threadRootId = string(body[u"thread_root_id"]);
                      if (!threadRootId.isEmpty() && records.message(channelId, threadRootId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown thread"_s);
                      // The quote is taken now: a later edit of the answered
                      // message leaves it as it was.
                      const JsonMap answered = records.message(channelId, string(body[u"reply_to"]));
                      // Storing starts here, after the last refusal, so a rejected send leaves no
                      // message behind. The nonce, quote and attachments are added next and must
                      // be in place before the publish below, which takes its copy of the message
                      // then.
                      JsonMap message = records.addMessage(channelId, userId, content, std::nullopt, threadRootId);
                      if (body.contains(u"nonce"))
                          message.insert(u"nonce"_s, body[u"nonce"]);
                      if (!answered.isEmpty())
                          message.insert(u"reply_to"_s, replyQuote(answered));
                      // The files uploaded for this message, as the uploads recorded them.
                      JsonList attachments;
                      for (const Json &id : attachmentIds) {
                          const JsonMap uploaded = fakeUploadedAttachment(service, string(id));
                          if (!uploaded.isEmpty())
                              attachments.append(uploaded);
                      }
                      if (!attachments.isEmpty())
                          message.insert(u"attachments"_s, attachments);
                      // A reply in a thread does not move the channel's read position, so
                      // readState stays empty and no READ_STATE_UPDATE follows.
                      JsonMap readState;
                      if (threadRootId.isEmpty())
                          readState = records.setReadState(userId, channelId, string(message[u"id"]));
                      service.publishToChannel(threadRootId.isEmpty() ? u"MESSAGE_CREATE"_s
                                                                      : u"THREAD_MESSAGE_CREATE"_s,
                                               message.copy(), channelId);
                      // Sending reads the channel to the new message, and the
                      // author's other devices hear of it as of any read.
                      if (!readState.isEmpty())
                          service.publish(u"READ_STATE_UPDATE"_s, readState.copy(), {userId});
                      if (!threadRootId.isEmpty())
                          publishThreadSummary(service, channelId, threadRootId);
                      publishMessageNotifications(service, channelId, message, answered);
                      return FakeReply::json(message.copy());
                  }));

    service.route("PATCH", u"/channels/{id}/messages/{message}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      JsonMap message = records.message(channelId, request.param(u"message"_s));
                      if (message.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown message"_s);
                      // There is no exception for the guild's owner here, unlike in the delete
                      // handler: an owner can remove another person's message but not change its
                      // words.
                      if (string(object(message[u"author"])[u"id"]) != userId)
                          return FakeReply::error(403, u"forbidden"_s, u"Only the author can edit a message"_s);
                      const JsonMap body = request.json().toMap();
                      if (body.contains(u"content"))
                          message.insert(u"content"_s, string(body[u"content"]));
                      // Each edit is later than the one before, as a service's
                      // clock would have it, even when the double's clock has
                      // not moved between two.
                      QDateTime editedAt = records.now();
                      // If the clock stands at 12:00:00.000 for three edits, they get .000, .001
                      // and .002. Without this step their times would be equal and a client could
                      // not tell which edit is the latest. A message with no earlier edit takes
                      // the clock's time as it is.
                      if (const std::optional<QDateTime> before = parseIsoDate(string(message[u"edited_at"]));
                          before && editedAt <= *before)
                          editedAt = before->addMSecs(1);
                      message.insert(u"edited_at"_s, FakeRecords::timestamp(editedAt));
                      // Each viewer gets the poll of an edited poll message
                      // with their own votes.
                      const QString event = isThreadReply(message) ? u"THREAD_MESSAGE_UPDATE"_s : u"MESSAGE_UPDATE"_s;
                      for (const QString &viewer : records.viewersOf(channelId))
                          service.publish(event, records.messageFor(message, viewer), {viewer});
                      return FakeReply::json(records.messageFor(message, userId));
                  }));

    // The author, or the owner of the message's guild, may delete it.
    service.route("DELETE", u"/channels/{id}/messages/{message}"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const QString messageId = request.param(u"message"_s);
                      const JsonMap message = records.message(channelId, messageId);
                      if (message.isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown message"_s);
                      JsonMap channel = records.channel(channelId);
                      // In a conversation there is no guild and so no owner to match, which leaves
                      // the author as the one who may delete.
                      const QString owner = string(records.guild(string(channel[u"guild_id"]))[u"owner_id"]);
                      if (string(object(message[u"author"])[u"id"]) != userId && owner != userId)
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permission to delete this message"_s);
                      // A mention waits for its reader until they read past
                      // it, or until it is gone: a reader who has read
                      // everything left has no mention waiting. The reader's
                      // sessions hear of the new count after the delete, as
                      // they hear of every change of their read state.
                      QList<std::pair<QString, JsonMap>> changedReadStates;
                      if (!isThreadReply(message) && message[u"mentions"].isList()) {
                          for (const Json &mentioned : message[u"mentions"].toList()) {
                              auto reader = records.readStates.find(mentioned.toText());
                              if (reader == records.readStates.end() || !reader->contains(channelId))
                                  continue;
                              JsonMap &state = (*reader)[channelId];
                              const QString read = string(state[u"last_read_id"]);
                              const qint64 waiting = state[u"mention_count"].toInteger(0);
                              // Only an unread mention is taken off, and the count cannot fall
                              // below 0. With last_read_id 10 and two waiting, deleting message 12
                              // leaves one, while deleting message 8 changes nothing because it
                              // was already read. Without a last_read_id every mention counts as
                              // unread.
                              if (waiting > 0 && (read.isEmpty() || !idAtOrBefore(messageId, read))) {
                                  state.insert(u"mention_count"_s, waiting - 1);
                                  changedReadStates.append({mentioned.toText(), state.copy()});
                              }
                          }
                      }
                      // The entry is removed before the events go out and before the search for a
                      // new last message, which would otherwise find the deleted one again. The
                      // message variable still holds the fields needed below.
                      QList<JsonMap> &list = records.messages[channelId];
                      list.removeIf([&](const JsonMap &entry) { return string(entry[u"id"]) == messageId; });
                      JsonMap event{{u"id"_s, messageId}, {u"channel_id"_s, channelId}};
                      if (!string(channel[u"guild_id"]).isEmpty())
                          event.insert(u"guild_id"_s, string(channel[u"guild_id"]));
                      // A reply ends here: the channel's last_message_id is left alone, and the
                      // thread's summary is published once the reply is gone from the list.
                      if (isThreadReply(message)) {
                          event.insert(u"thread_root_id"_s, string(message[u"thread_root_id"]));
                          service.publishToChannel(u"THREAD_MESSAGE_DELETE"_s, event, channelId);
                          publishThreadSummary(service, channelId, string(message[u"thread_root_id"]));
                          return FakeReply::noContent();
                      }
                      // Only deleting the message named here moves the field. The scan runs from
                      // the end and passes over thread replies: with messages 5 and 6, a reply 7
                      // and message 8, deleting 8 gives 6. With no ordinary message left it
                      // becomes null.
                      if (string(channel[u"last_message_id"]) == messageId) {
                          auto latest = std::find_if(list.crbegin(), list.crend(),
                                                     [](const JsonMap &entry) { return !isThreadReply(entry); });
                          channel.insert(u"last_message_id"_s,
                                         latest == list.crend() ? Json(nullptr) : Json(string((*latest)[u"id"])));
                      }
                      service.publishToChannel(u"MESSAGE_DELETE"_s, event, channelId);
                      for (const auto &[reader, state] : changedReadStates)
                          service.publish(u"READ_STATE_UPDATE"_s, state, {reader});
                      return FakeReply::noContent();
                  }));

    // Reading never moves back; the user's other sessions hear of it.
    service.route("POST", u"/channels/{id}/messages/{message}/ack"_s,
                  service.authenticated([&service, &records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (std::optional<FakeReply> refused = refuseChannel(records, channelId, userId))
                          return *refused;
                      const QString messageId = request.param(u"message"_s);
                      if (records.message(channelId, messageId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown message"_s);
                      const QString current =
                          string(records.readStates.value(userId).value(channelId)[u"last_read_id"]);
                      // An ack at or before the held position succeeds without writing or
                      // publishing: at 20, an ack of 15, or of 20 again, answers 204 and nothing
                      // else. With no position yet, any message held in the channel is accepted.
                      if (!current.isEmpty() && idAtOrBefore(messageId, current))
                          return FakeReply::noContent();
                      const JsonMap state = records.setReadState(userId, channelId, messageId);
                      service.publish(u"READ_STATE_UPDATE"_s, state.copy(), {userId});
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
