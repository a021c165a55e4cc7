/*
 * Plays the voice side of the service double: it admits users to rooms, mints the SFU tokens and
 * answers the state, leave, stage and moderation requests. The handlers share one FakeVoiceRooms
 * per service, which tests also fill in to set modes, limits and failures. A join records the user
 * as holder under a fresh ownership id, and later state reports must name that id, while a leave
 * may name it or rely on the sign-in's token family. Depending on the room's mode, the join reply
 * carries either mesh peers or an SFU address and token. An escalation marks the room so that
 * later joins take the SFU path.
 */
#include "support/fake_service/fake_voice_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QObject>
#include <QRandomGenerator>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

// The table is keyed by the service's address and creates its entry on first use. The entry is
// dropped when the service is destroyed; otherwise a later service allocated at the same address
// would inherit its holders and queued failures. Rooms sit behind shared_ptr, so a reference
// returned earlier stays valid when the hash grows and moves its entries.
FakeVoiceRooms &fakeVoiceRooms(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<FakeVoiceRooms>> rooms;
    std::shared_ptr<FakeVoiceRooms> &room = rooms[&service];
    if (!room) {
        room = std::make_shared<FakeVoiceRooms>();
        const FakeService *key = &service;
        QObject::connect(&service, &QObject::destroyed, [key] { rooms.remove(key); });
    }
    return *room;
}

namespace {

// Token parts use the URL alphabet without "=" padding, the form JWT demands of all three parts.
QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Builds header, claims and signature as three base64url parts joined by dots. Expiry is counted
// from the issue time: issued at 1000 with a ttl of 3600, "nbf" is 1000 and "exp" is 4600. A test
// can pass an older time for now to get a token that has already run out.
QString mintFakeSfuToken(const QString &key, const FakeSfuGrant &grant, const QDateTime &now)
{
    QJsonObject video{{u"room"_s, grant.room},
                      {u"roomJoin"_s, true},
                      {u"canPublish"_s, grant.canPublish},
                      {u"canSubscribe"_s, grant.canSubscribe},
                      {u"canPublishData"_s, grant.canPublishData}};
    // The claim is left out rather than written as an empty list, because an empty list in the
    // grant stands for no restriction.
    if (!grant.sources.isEmpty())
        video.insert(u"canPublishSources"_s, QJsonArray::fromStringList(grant.sources));
    const qint64 issued = now.toSecsSinceEpoch();
    const QJsonObject claims{
        {u"iss"_s, u"plimor-test"_s},          {u"sub"_s, grant.identity}, {u"name"_s, grant.name}, {u"nbf"_s, issued},
        {u"exp"_s, issued + grant.ttlSeconds}, {u"video"_s, video}};
    const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"typ"_s, u"JWT"_s}};
    // The signature covers these exact encoded bytes, so the same byte array is both signed and
    // sent; encoding the JSON a second time for the output could break the match.
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                    base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The key is used as its text, not decoded from hex: a key from randomSfuKey signs with its 64
    // characters. A checker has to take the same string.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, key.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// The generator fills 32-bit words, so 32 bytes make 8 of them and the whole uninitialized buffer
// is overwritten. As hex the key is 64 characters long.
QString randomSfuKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// Leaves the holders alone: it neither checks nor records that the user is in the room, so callers
// do that themselves. Apart from identity, name and room, the grant keeps its defaults, which
// allow everything for an hour.
JsonMap fakeSfuJoin(FakeService &service, const QString &userId, const QString &room)
{
    const FakeVoiceRooms &rooms = fakeVoiceRooms(service);
    FakeSfuGrant grant;
    grant.identity = userId;
    grant.name = string(service.records().user(userId)[u"display_name"]);
    grant.room = room;
    JsonMap ice;
    ice.insert(u"ice_servers"_s, JsonList());
    JsonMap reply;
    reply.insert(u"url"_s, rooms.sfuUrl);
    reply.insert(u"token"_s, mintFakeSfuToken(rooms.sfuKey, grant));
    reply.insert(u"limits"_s, rooms.limits);
    reply.insert(u"ice"_s, ice);
    return reply;
}

namespace {

// A request without a known token yields an empty family, which then compares like any other
// value.
QString familyOf(FakeService &service, const FakeRequest &request)
{
    const std::optional<FakeAccessToken> token = service.accessTokenOf(request);
    return token ? token->family : QString();
}

// The own record of a member in a room, as the service keeps it.
JsonMap memberState(FakeService &service, const QString &userId)
{
    // A user who holds no media gets a default Holder here, so the record still names the user but
    // its channel id is empty.
    const FakeVoiceRooms::Holder holder = fakeVoiceRooms(service).holders.value(userId);
    JsonMap state;
    state.insert(u"user_id"_s, userId);
    state.insert(u"channel_id"_s, holder.channelId);
    return state;
}

// Checks everything first and changes the rooms only once the join is sure to succeed, so a 404 or
// 409 leaves the current holder in place. Say sign-in A holds own-1 and sign-in B joins: without
// "transfer" B gets 409 and A keeps its media; with it A is told of the transfer and B becomes the
// holder with own-2.
FakeReply join(FakeService &service, const FakeRequest &request, const QString &userId)
{
    FakeVoiceRooms &rooms = fakeVoiceRooms(service);
    const JsonMap body = request.json().toMap();
    const QString channelId = string(body[u"channel_id"]);
    const JsonMap channel = service.records().channel(channelId);
    if (channel.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
    const QString family = familyOf(service, request);
    if (rooms.holders.contains(userId)) {
        const FakeVoiceRooms::Holder held = rooms.holders.value(userId);
        // Only a different sign-in needs a transfer. The same one joining again, even in another
        // room, simply replaces its own entry and gets a new ownership id.
        if (held.family != family) {
            if (!body[u"transfer"].isTrue()) {
                JsonMap active;
                active.insert(u"kind"_s, u"voice"_s);
                active.insert(u"channel_id"_s, held.channelId);
                JsonMap refusal;
                refusal.insert(u"code"_s, u"transfer_required"_s);
                refusal.insert(u"message"_s, u"Another device holds this account's media"_s);
                refusal.insert(u"transfer_required"_s, true);
                refusal.insert(u"active_call"_s, active);
                return FakeReply::json(refusal, 409);
            }
            JsonMap transfer;
            transfer.insert(u"from_family"_s, held.family);
            transfer.insert(u"kind"_s, u"voice"_s);
            transfer.insert(u"target"_s, held.channelId);
            // The event names the old ownership id, so the device losing its media can tell that
            // its own session is meant. It is taken from the held copy, before the entry is
            // overwritten below.
            transfer.insert(u"from_ownership_id"_s, held.ownershipId);
            rooms.transfers.append(transfer);
            service.publish(u"MEDIA_SESSION_TRANSFER"_s, transfer, {userId});
        }
    }
    // The counter is raised before use, so the first join of a service gives "own-1". A replaced
    // device's id never becomes valid again.
    const QString ownership = u"own-"_s + QString::number(++rooms.joins);
    // One entry per user means that this insert also takes the user out of any earlier room.
    rooms.holders.insert(userId, {family, ownership, channelId});
    // New media has reported nothing yet.
    rooms.states.remove(userId);

    // Collected after the insert above, so the newcomer is among the participants.
    JsonList participants;
    for (auto it = rooms.holders.cbegin(); it != rooms.holders.cend(); ++it) {
        if (it->channelId == channelId)
            participants.append(memberState(service, it.key()));
    }
    // An escalated room stays on the SFU even while the general mode is "p2p"; other rooms still
    // follow that mode.
    const QString mode = rooms.movedToSfu.contains(channelId) ? u"sfu"_s : rooms.mode;
    JsonMap reply;
    reply.insert(u"mode"_s, mode);
    reply.insert(u"media_ownership_id"_s, ownership);
    reply.insert(u"channel_id"_s, channelId);
    reply.insert(u"participants"_s, participants);
    reply.insert(u"limits"_s, rooms.limits);
    if (string(channel[u"type"]) == u"stage" && rooms.stageRoles.contains(userId))
        reply.insert(u"stage_role"_s, rooms.stageRoles.value(userId));
    if (mode == u"p2p") {
        // The mesh: the room's record is the channel; the newcomer dials
        // those already in it.
        JsonList peers;
        // The newcomer is in the participants but must not dial itself, so it is skipped. With a
        // and b present and c joining, the peers are a and b.
        for (const Json &participant : participants)
            if (string(object(participant)[u"user_id"]) != userId)
                peers.append(object(participant)[u"user_id"]);
        JsonMap ice;
        ice.insert(u"ice_servers"_s, JsonList());
        reply.insert(u"id"_s, channelId);
        reply.insert(u"self_id"_s, userId);
        reply.insert(u"peers"_s, peers);
        reply.insert(u"ice"_s, ice);
        reply.insert(u"video_allowed"_s, true);
    } else {
        // Only the address and token are taken over; the limits are already in the reply.
        const JsonMap sfu = fakeSfuJoin(service, userId, channelId);
        reply.insert(u"url"_s, sfu[u"url"]);
        reply.insert(u"token"_s, sfu[u"token"]);
    }
    return FakeReply::json(reply);
}

// The ownership a request names is the account's current one.
bool ownsMedia(FakeService &service, const FakeRequest &request, const QString &userId)
{
    // Without contains(), a user with no media would get a default Holder whose empty ownership id
    // matches an empty id in the request.
    const FakeVoiceRooms &rooms = fakeVoiceRooms(service);
    const QString ownership = string(request.json().toMap()[u"media_ownership_id"]);
    return rooms.holders.contains(userId) && rooms.holders.value(userId).ownershipId == ownership;
}

} // namespace

// The handlers keep a plain pointer to the service and look its rooms up on each request, so
// values a test changes between requests take effect at once.
void installVoiceRoutes(FakeService &service)
{
    FakeService *self = &service;
    service.route("POST", u"/voice/join"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &userId) {
                      return join(*self, request, userId);
                  }));
    // The mesh moving to the SFU: the join map of the channel's room.
    service.route("POST", u"/voice/p2p/{channel}/sfu-token"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &userId) {
                      const QString channelId = request.param(u"channel"_s);
                      if (self->records().channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      return FakeReply::json(fakeSfuJoin(*self, userId, channelId));
                  }));
    // A member asks to move the mesh to the SFU: the room's record says
    // "sfu" from now on, and every member hears of it.
    service.route("POST", u"/voice/p2p/{channel}/escalate"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &userId) -> FakeReply {
                      FakeVoiceRooms &rooms = fakeVoiceRooms(*self);
                      const QString channelId = request.param(u"channel"_s);
                      if (self->records().channel(channelId).isEmpty())
                          return FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s);
                      // A user with no media has an empty channel id here and is refused just like
                      // one sitting in another room.
                      if (rooms.holders.value(userId).channelId != channelId)
                          return FakeReply::error(403, u"missing_access"_s, u"Not in this voice room"_s);
                      // Each queued status is used up by one request, and only by one that passed
                      // the checks above. With 503 queued, the first escalation fails and leaves
                      // the room a mesh; the next one goes through.
                      if (!rooms.escalationFailures.isEmpty())
                          return FakeReply::error(rooms.escalationFailures.takeFirst(), u"escalation_failed"_s,
                                                  u"Refused"_s);
                      // Marked before the members are told, so a client that joins again on
                      // hearing the event is already answered with "sfu".
                      rooms.movedToSfu.insert(channelId);
                      JsonMap changes;
                      changes.insert(u"mode"_s, u"sfu"_s);
                      publishVoiceTransport(*self, channelId, changes);
                      // The publishing worked on its own copy, so changes still holds only the
                      // mode and the ids have to be added again for the reply.
                      JsonMap call = changes.copy();
                      call.insert(u"id"_s, channelId);
                      call.insert(u"channel_id"_s, channelId);
                      JsonMap reply;
                      reply.insert(u"call"_s, call);
                      return FakeReply::json(reply);
                  }));
    service.route("POST", u"/voice/state"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &userId) {
                      FakeVoiceRooms &rooms = fakeVoiceRooms(*self);
                      // Queued failures come before the ownership check, so even a report with an
                      // outdated id uses one up.
                      if (!rooms.stateFailures.isEmpty()) {
                          const int status = rooms.stateFailures.takeFirst();
                          return FakeReply::error(status, u"voice_state_failed"_s, u"Refused"_s);
                      }
                      // An id replaced by a later join no longer matches, so a device that lost
                      // its media cannot overwrite the new holder's state.
                      if (!ownsMedia(*self, request, userId))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown voice connection"_s);
                      // Copied so that adding the user id does not alter the request's own body.
                      // The stored state and the reply carry the same fields.
                      JsonMap state = request.json().toMap().copy();
                      state.insert(u"user_id"_s, userId);
                      rooms.states.insert(userId, state);
                      return FakeReply::json(state);
                  }));
    service.route("POST", u"/voice/activity"_s,
                  service.authenticated([](const FakeRequest &, const QString &) { return FakeReply::noContent(); }));
    service.route("POST", u"/voice/leave"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &userId) {
                      FakeVoiceRooms &rooms = fakeVoiceRooms(*self);
                      const Json ownership = request.json().toMap()[u"media_ownership_id"];
                      const FakeVoiceRooms::Holder held = rooms.holders.value(userId);
                      // Without an id, the sign-in's own media goes.
                      if (ownership.isMissing() ? held.family == familyOf(*self, request)
                                                : held.ownershipId == string(ownership)) {
                          rooms.holders.remove(userId);
                          rooms.states.remove(userId);
                      }
                      return FakeReply::noContent();
                  }));
    service.route("POST", u"/voice/golive/thumbnail"_s, service.authenticated([](const FakeRequest &, const QString &) {
        JsonMap reply;
        reply.insert(u"ok"_s, true);
        return FakeReply::json(reply);
    }));
    // The reply is worked out from the request alone and nothing is stored: "accept" answers
    // "speaker", any other action "audience", and "request" adds the raised request. The role a
    // later join reports comes from stageRoles, which this does not touch.
    service.route("POST", u"/channels/{id}/stage"_s,
                  service.authenticated([](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      const QString action = string(body[u"action"]);
                      JsonMap reply;
                      reply.insert(u"channel_id"_s, request.param(u"id"_s));
                      reply.insert(u"user_id"_s, string(body[u"user_id"], userId));
                      reply.insert(u"stage"_s, true);
                      reply.insert(u"stage_role"_s, action == u"accept" ? u"speaker"_s : u"audience"_s);
                      if (action == u"request")
                          reply.insert(u"stage_requested"_s, true);
                      return FakeReply::json(reply);
                  }));
    // Echoes only the flags the body names, so a change of "mute" says nothing about "deaf". The
    // result is not kept: a later request starts again from the bare member record.
    service.route("PATCH", u"/guilds/{guild}/members/{user}/voice"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &) {
                      JsonMap state = memberState(*self, request.param(u"user"_s));
                      const JsonMap body = request.json().toMap();
                      if (body.contains(u"mute"))
                          state.insert(u"server_mute"_s, body[u"mute"]);
                      if (body.contains(u"deaf"))
                          state.insert(u"server_deaf"_s, body[u"deaf"]);
                      return FakeReply::json(state);
                  }));
    service.route("DELETE", u"/guilds/{guild}/members/{user}/voice/screen"_s,
                  service.authenticated([self](const FakeRequest &request, const QString &) {
                      JsonMap state = memberState(*self, request.param(u"user"_s));
                      state.insert(u"screen"_s, false);
                      state.insert(u"server_screen_blocked"_s, true);
                      return FakeReply::json(state);
                  }));
}

} // namespace plimor::test
