// Threads: the thread roots of a channel, and the summary a root carries
// ("thread": count, last reply time, last authors), which the service
// announces as "THREAD_UPDATE" whenever a reply is added or removed.

#include "support/fake_service/fake_thread_routes.h"

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void publishThreadSummary(FakeService &service, const QString &channelId, const QString &rootId)
{
    FakeRecords &records = service.records();
    JsonMap root = records.message(channelId, rootId);
    if (root.isEmpty())
        return;
    std::int64_t count = 0;
    Json lastAt;
    JsonList authors;
    for (const JsonMap &message : records.messages.value(channelId)) {
        if (string(message[u"thread_root_id"]) != rootId)
            continue;
        ++count;
        lastAt = message[u"created_at"];
        const QString author = string(object(message[u"author"])[u"id"]);
        JsonList kept;
        for (const Json &held : authors) {
            if (held.toText() != author)
                kept.append(held);
        }
        kept.append(author);
        authors = kept;
    }
    while (authors.size() > 3)
        authors.removeAt(0);
    const JsonMap thread{{u"count"_s, count}, {u"last_message_at"_s, lastAt}, {u"last_authors"_s, authors}};
    root.insert(u"thread"_s, thread);
    service.publishToChannel(
        u"THREAD_UPDATE"_s, JsonMap{{u"channel_id"_s, channelId}, {u"root_id"_s, rootId}, {u"thread"_s, thread.copy()}},
        channelId);
}

void installThreadRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // Roots with at least one reply, newest first. A channel whose record
    // says "threads": "unsupported" answers as a service without threads.
    service.route("GET", u"/channels/{id}/threads"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (records.channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      if (!records.canSee(userId, channelId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      if (string(records.channel(channelId)[u"threads"]) == u"unsupported")
                          return FakeReply::error(405, u"method_not_allowed"_s, u"No threads here"_s);
                      JsonList roots;
                      const QList<JsonMap> all = records.messages.value(channelId);
                      for (auto message = all.crbegin(); message != all.crend(); ++message) {
                          if (string((*message)[u"thread_root_id"]).isEmpty() && (*message)[u"thread"].isMap())
                              roots.append(message->copy());
                      }
                      return FakeReply::json(JsonMap{{u"threads"_s, roots}});
                  }));
}

} // namespace plimor::test
