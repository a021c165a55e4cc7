// What the client reads around its realtime connection: the server rail,
// voice states, who is live, the window of messages around one message,
// social invitations and family requests.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A window reaches this many messages to each side of its target.
constexpr qsizetype contextReach = 25;

// Hands out copies so that a reply does not share its maps with records that tests go on changing.
JsonList copies(const QList<JsonMap> &records)
{
    JsonList list;
    for (const JsonMap &record : records)
        list.append(record.copy());
    return list;
}

} // namespace

void installRealtimeRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/users/@me/guild-rail"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      // A user without a rail reads as an empty map here and gets revision 0 with
                      // no items, so the reply keeps its shape.
                      const JsonMap rail = records.guildRails.value(userId);
                      if (rail.isEmpty())
                          return FakeReply::json(JsonMap{{u"revision"_s, 0}, {u"items"_s, JsonList()}});
                      return FakeReply::json(rail.copy());
                  }));

    service.route("GET", u"/channels/{id}/voice-states"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      // The channel is looked up before access is checked, because canSee() is
                      // also false for an unknown channel. In the other order a missing channel
                      // would get a 403 instead of a 404.
                      if (records.channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      if (!records.canSee(userId, channelId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      return FakeReply::json(copies(records.voiceStates.value(channelId)));
                  }));

    service.route("GET", u"/channels/{id}/messages/{message}/context"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"id"_s);
                      if (records.channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      if (!records.canSee(userId, channelId))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing access"_s);
                      QList<JsonMap> all = records.messages.value(channelId);
                      // The lambda captures the list by reference, so the second call below
                      // searches the list after it has been narrowed to the thread.
                      const auto find = [&all, &request] {
                          for (qsizetype index = 0; index < all.size(); ++index) {
                              if (string(all.at(index)[u"id"]) == request.param(u"message"_s))
                                  return index;
                          }
                          return qsizetype(-1);
                      };
                      qsizetype target = find();
                      if (target < 0)
                          return FakeReply::error(404, u"not_found"_s, u"Unknown message"_s);
                      // A reply's window is its thread's: the replies around
                      // it, and whether more of them come before or after.
                      if (const QString thread = string(all.at(target)[u"thread_root_id"]); !thread.isEmpty()) {
                          QList<JsonMap> replies;
                          for (const JsonMap &message : std::as_const(all)) {
                              if (string(message[u"thread_root_id"]) == thread)
                                  replies.append(message);
                          }
                          // The index has to be found again, since positions in the thread differ
                          // from those in the channel: a reply at 40 may be the third of its
                          // thread, at 2. The target is itself among the replies, so this search
                          // succeeds.
                          all = replies;
                          target = find();
                      }
                      // A direction pages away from the anchor, which the client
                      // already holds.
                      const QString direction = request.query.queryItemValue(u"direction"_s);
                      // With 100 messages and the target at 10, first is 0 and last is 35, so the
                      // window holds 36 messages, with more after it and none before.
                      qsizetype first = std::max<qsizetype>(0, target - contextReach);
                      qsizetype last = std::min<qsizetype>(all.size() - 1, target + contextReach);
                      if (direction == u"before") {
                          // The target itself is left out, and the side asked for gets the reach
                          // of both: a target at 60 gives 10 to 59, fifty messages.
                          last = target - 1;
                          first = std::max<qsizetype>(0, target - 2 * contextReach);
                      } else if (direction == u"after") {
                          // With 100 messages and a target at 60 this gives 61 to 99, and
                          // has_after is false because last is the final index.
                          first = target + 1;
                          last = std::min<qsizetype>(all.size() - 1, target + 2 * contextReach);
                      }
                      JsonList window;
                      // The length is never negative, which mid() would take as everything to the
                      // end. Paging before index 0 gives first 0 and last -1, so a length of 0 and
                      // an empty window; paging after the final message does the same.
                      for (const JsonMap &message : all.mid(first, last - first + 1))
                          window.append(records.messageFor(message, userId));
                      return FakeReply::json(JsonMap{{u"messages"_s, window},
                                                     {u"has_before"_s, first > 0},
                                                     {u"has_after"_s, last < all.size() - 1}});
                  }));

    // Each signed-in user gets the same list; unlike the invitations and family requests below, it
    // is not kept by user.
    service.route("GET", u"/live/now"_s, service.authenticated([&records](const FakeRequest &) {
        return FakeReply::json(JsonMap{{u"lives"_s, copies(records.lives)}});
    }));

    service.route("GET", u"/users/@me/invitations"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(copies(records.socialInvitations.value(userId)));
                  }));

    service.route("GET", u"/family/requests"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(copies(records.familyRequests.value(userId)));
                  }));
}

} // namespace plimor::test
