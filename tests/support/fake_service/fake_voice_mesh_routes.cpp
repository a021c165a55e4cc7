// The mesh of a voice room on the service double: signals between the
// members that hold media in the channel, relayed as "VOICE_SIGNAL", with the
// heartbeat and the ICE servers the call engine asks for.

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_voice_routes.h"

#include <QPointer>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The contains() test comes first because value() on an absent user gives a default Holder with an
// empty channelId, which would otherwise match an empty channel id.
bool holdsMediaIn(FakeService &service, const QString &userId, const QString &channelId)
{
    const FakeVoiceRooms &rooms = fakeVoiceRooms(service);
    return rooms.holders.contains(userId) && rooms.holders.value(userId).channelId == channelId;
}

// An empty result means the caller may go on; a filled one is the reply the handler must return at
// once. The room is read from the route parameter "id", so this suits only routes whose pattern
// names its channel {id}.
std::optional<FakeReply> meshRefusal(FakeService &service, const FakeRequest &request, const QString &userId)
{
    if (!holdsMediaIn(service, userId, request.param(u"id"_s)))
        return FakeReply::error(403, u"missing_access"_s, u"Not in this voice room"_s);
    return std::nullopt;
}

} // namespace

// Holders are keyed by user, not by room, so membership is found by scanning the whole table. The
// hash has no stable order; sorting gives tests the same list on every run.
QStringList fakeVoiceMembers(FakeService &service, const QString &channelId)
{
    QStringList members;
    const FakeVoiceRooms &rooms = fakeVoiceRooms(service);
    for (auto it = rooms.holders.cbegin(); it != rooms.holders.cend(); ++it)
        if (it->channelId == channelId)
            members.append(it.key());
    members.sort();
    return members;
}

// The ids go into a copy, so the caller's map stays as it was and can be reused for a reply, as
// the escalation route does. Both "id" and "channel_id" carry the channel, since a mesh room has
// no id of its own.
void publishVoiceTransport(FakeService &service, const QString &channelId, const JsonMap &changes)
{
    JsonMap update = changes.copy();
    update.insert(u"channel_id"_s, channelId);
    update.insert(u"id"_s, channelId);
    service.publish(u"VOICE_TRANSPORT_UPDATE"_s, update, fakeVoiceMembers(service, channelId));
}

void installVoiceMeshRoutes(FakeService &service)
{
    QPointer<FakeService> owner(&service);
    service.route("POST", u"/voice/p2p/{id}/signal"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      // The sender is checked before the body is read, so an outsider gets 403
                      // whatever it sends.
                      if (const auto refused = meshRefusal(*owner, request, userId))
                          return *refused;
                      const JsonMap body = request.json().toMap();
                      const QString to = string(body[u"to"]);
                      const QString channelId = request.param(u"id"_s);
                      // The recipient must hold media in the same channel as the sender. A user
                      // who left, or who joined another room, is answered with 400 and nothing is
                      // published.
                      if (!holdsMediaIn(*owner, to, channelId))
                          return FakeReply::error(400, u"invalid_recipient"_s, u"Not in this voice room"_s);
                      // The mesh's record is the channel: the engine matches
                      // signals by the record's id.
                      JsonMap event;
                      event.insert(u"channel_id"_s, channelId);
                      event.insert(u"call_id"_s, channelId);
                      event.insert(u"from"_s, userId);
                      // All fields but the address pass through as they came, so the relay needs
                      // no knowledge of the kinds of signal.
                      for (const JsonEntry &entry : body)
                          if (entry.key != u"to")
                              event.insert(entry.key, entry.value);
                      // Only the recipient is in the audience; the rest of the room does not hear
                      // a signal meant for one peer.
                      owner->publish(u"VOICE_SIGNAL"_s, event, {to});
                      return FakeReply::noContent();
                  }));
    service.route("POST", u"/voice/p2p/{id}/heartbeat"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = meshRefusal(*owner, request, userId))
                          return *refused;
                      return FakeReply::noContent();
                  }));
    // A connection's statistics: the requests keep the bodies for the tests.
    service.route("POST", u"/voice/p2p/{id}/stats"_s,
                  service.authenticated([](const FakeRequest &, const QString &) { return FakeReply::noContent(); }));
    service.route("GET", u"/voice/p2p/{id}/ice"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = meshRefusal(*owner, request, userId))
                          return *refused;
                      JsonMap ice;
                      ice.insert(u"ice_servers"_s, JsonList());
                      return FakeReply::json(ice);
                  }));
}

} // namespace plimor::test
