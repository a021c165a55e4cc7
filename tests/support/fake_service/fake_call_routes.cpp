/*
 * Runs private calls as JSON records held in one CallBook per service double. POST /calls and
 * ringFakeCall both go through beginCall, which stores the record, rings the other members and
 * schedules their misses and played answers. From then on routes and timers look the record up by
 * id, change a participant's state in place and publish a copy; when someone drops out,
 * endWhenEmpty decides whether the call is over. Which device holds a user's media is kept beside
 * the record. An ended call stays in the book with the state "ended", so ringing, accepting and
 * listing check for it.
 */
#include "support/fake_service/fake_call_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_voice_routes.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <memory>
#include <vector>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Who holds a call's media for a user: the sign-in (session family) of the
// device and the ownership id the service gave it.
struct MediaHolder {
    // Accept compares this with the family of the request: the same value is the same sign-in
    // accepting again, another value needs a transfer.
    QString family;
    // Renewed whenever the user's media is taken, even by the same device.
    QString ownership;
};

// The calls of each double, kept beside it for as long as it lives.
struct CallBook : QHash<QString, JsonMap> {
    // Call id to user id to the holder of that user's media in the call.
    QHash<QString, QHash<QString, MediaHolder>> holders;
    // Shared by call ids and ownership ids and raised before use: in a fresh double the first POST
    // /calls gives "call-1" and "own-2", and the accept that follows gives "own-3".
    int serial = 0;
    // The mode and the answerers are read once, as a call begins, so changing them affects later
    // calls only. The two callbacks are looked up when their event happens.
    FakeCalls settings;
    // Per call, the users the double plays who are told in only once the
    // call is answered.
    QHash<QString, QStringList> waiting;
    // The misses and answers still to come; they go with the double.
    std::vector<TimerHandle> timers;
};

// Makes the book on first use. It sits behind a shared_ptr, so the reference handed out stays good
// when the outer hash grows for another double, and ends with the service.
CallBook &callsOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<CallBook>> books;
    std::shared_ptr<CallBook> &book = books[&service];
    if (!book) {
        book = std::make_shared<CallBook>();
        const FakeService *key = &service;
        // The FakeService part is already gone when destroyed is emitted, so the lambda uses the
        // address as a key and does not follow it. Removing the entry drops the timers too, and
        // keeps a later service at the same address from inheriting these calls.
        QObject::connect(&service, &QObject::destroyed, [key] { books.remove(key); });
    }
    return *book;
}

// Gives the first match, or an empty map, which callers read as "not in this call". The result
// shares its contents with the call: leave, accept and decline insert into it and count on the
// stored record changing.
JsonMap participantOf(const JsonMap &call, const QString &userId)
{
    for (const Json &item : call[u"participants"].toList()) {
        const JsonMap participant = item.toMap();
        if (string(participant[u"user_id"]) == userId)
            return participant;
    }
    return {};
}

// Keeps the order of the participants. Both the test for a finished call and the peers of a reply
// rest on this list.
QStringList joinedUsers(const JsonMap &call)
{
    QStringList users;
    for (const Json &item : call[u"participants"].toList()) {
        const JsonMap participant = item.toMap();
        if (string(participant[u"state"]) == u"joined")
            users.append(string(participant[u"user_id"]));
    }
    return users;
}

// Takes participants in whatever state, so those who declined, missed or left are still among the
// receivers of later updates and of the end.
QStringList participantIds(const JsonMap &call)
{
    QStringList users;
    for (const Json &item : call[u"participants"].toList())
        users.append(string(item.toMap()[u"user_id"]));
    return users;
}

// Gives an empty family, not an error, when the request has no access token the service knows.
QString familyOf(FakeService &service, const FakeRequest &request)
{
    const std::optional<FakeAccessToken> token = service.accessTokenOf(request);
    return token ? token->family : QString();
}

// Gives this device the user's media in the call: a new ownership id.
QString holdMedia(FakeService &service, const QString &callId, const QString &userId, const QString &family)
{
    CallBook &book = callsOf(service);
    const QString ownership = u"own-"_s + QString::number(++book.serial);
    // Replaces the user's earlier holder, so accept has to read the old one before it calls
    // holdMedia.
    book.holders[callId].insert(userId, MediaHolder{family, ownership});
    return ownership;
}

// The reply of a start or an accept: the call, this device's ownership,
// ICE servers and the others already in the call, whom this device dials.
JsonMap mediaReply(const JsonMap &call, const QString &ownership, const QString &userId)
{
    // In a new call only the caller has joined, so the peers are empty; the second person to
    // accept gets the caller. The newcomer dials, and those already in the call wait to be
    // dialled.
    QStringList peers = joinedUsers(call);
    peers.removeAll(userId);
    JsonList peerList;
    for (const QString &peer : peers)
        peerList.append(peer);
    JsonMap ice;
    ice.insert(u"ice_servers"_s, JsonList());
    JsonMap reply;
    reply.insert(u"call"_s, call.copy());
    reply.insert(u"media_ownership_id"_s, ownership);
    reply.insert(u"ice"_s, ice);
    reply.insert(u"peers"_s, peerList);
    return reply;
}

// Nobody rings and fewer than two are in it: the call is over for all.
void endWhenEmpty(FakeService &service, JsonMap &call)
{
    int ringing = 0;
    for (const Json &item : call[u"participants"].toList())
        ringing += string(item.toMap()[u"state"]) == u"ringing" ? 1 : 0;
    const int joined = int(joinedUsers(call).size());
    // When one of two declines, 1 is joined and 0 ring, so the call ends. When the caller leaves
    // while the other still rings, 0 are joined and 1 rings, which ends it as well. With three
    // people, one joined, one declined and one ringing keep it open.
    if (joined >= 2 || (joined == 1 && ringing > 0))
        return;
    // Set before the event and the callback, so a callback that looks the call up finds it ended,
    // and timers that fire later do nothing.
    call.insert(u"state"_s, u"ended"_s);
    CallBook &book = callsOf(service);
    const QString callId = string(call[u"id"]);
    book.holders.remove(callId);
    book.waiting.remove(callId);
    JsonMap end;
    end.insert(u"call_id"_s, callId);
    service.publish(u"CALL_END"_s, end, participantIds(call));
    if (book.settings.ended)
        book.settings.ended(callId);
}

// A participant still ringing, of a call that is not over; an empty map
// otherwise.
JsonMap ringingParticipant(const JsonMap &call, const QString &userId)
{
    if (call.isEmpty() || string(call[u"state"]) == u"ended")
        return {};
    JsonMap participant = participantOf(call, userId);
    return string(participant[u"state"]) == u"ringing" ? participant : JsonMap();
}

// Runs when a ring timer fires. Answering or declining does not cancel that timer, so the ringing
// check is what makes it harmless: after an accept at 10 seconds, the timer at 45 seconds finds
// "joined" and returns.
void missCall(FakeService &service, const QString &callId, const QString &userId)
{
    JsonMap call = callsOf(service).value(callId);
    JsonMap participant = ringingParticipant(call, userId);
    if (participant.isEmpty())
        return;
    participant.insert(u"state"_s, u"missed"_s);
    // Sent before the end is decided, so clients learn who missed the call ahead of any CALL_END.
    service.publish(u"CALL_UPDATE"_s, call.copy(), participantIds(call));
    endWhenEmpty(service, call);
}

// One of the users the double plays takes the call.
void answerCall(FakeService &service, const QString &callId, const QString &userId)
{
    CallBook &book = callsOf(service);
    JsonMap call = book.value(callId);
    // An answer can come too late: with a delay of 50 seconds in a call of two, the miss at 45
    // seconds has already ended the call, and nothing happens here.
    JsonMap participant = ringingParticipant(call, userId);
    if (participant.isEmpty())
        return;
    participant.insert(u"state"_s, u"joined"_s);
    call.insert(u"state"_s, u"active"_s);
    service.publish(u"CALL_UPDATE"_s, call.copy(), participantIds(call));
    // Told last, when the record already says "active". No media ownership is given out on this
    // path, as no device has asked for it.
    if (book.settings.joined)
        book.settings.joined(callId, userId);
}

// A call in a conversation: the caller is in it at once, everyone else
// rings until they answer, decline or miss it.
JsonMap beginCall(FakeService &service, const QString &callerId, const QString &channelId, const QStringList &members,
                  bool video)
{
    CallBook &book = callsOf(service);
    const QString callId = u"call-"_s + QString::number(++book.serial);
    // The record comes back already stored and with everyone "joined". The lines below change it
    // in place through the shared map: full user records for all, and "ringing" for everyone but
    // the caller.
    JsonMap call = addFakeCall(service, callId, members);
    for (const Json &item : call[u"participants"].toList()) {
        JsonMap participant = item.toMap();
        participant.insert(u"user"_s, service.records().addUser(string(participant[u"user_id"])));
        if (string(participant[u"user_id"]) != callerId)
            participant.insert(u"state"_s, u"ringing"_s);
    }
    call.insert(u"channel_id"_s, channelId);
    call.insert(u"video"_s, video);
    call.insert(u"state"_s, u"ringing"_s);
    call.insert(u"mode"_s, book.settings.mode);
    call.insert(u"caller"_s, service.records().addUser(callerId));
    // The timers keep a guarded pointer and the ids, not the record, so they do nothing once the
    // service is gone and judge the call by its state at the time they fire.
    QPointer<FakeService> owner(&service);
    QStringList others = members;
    others.removeAll(callerId);
    for (const QString &member : std::as_const(others)) {
        book.timers.push_back(service.clock().schedule(fakeCallRingTime, [owner, callId, member] {
            if (owner)
                missCall(*owner, callId, member);
        }));
        // An answerer has both timers. With a delay of 2000 ms, answerCall sets "joined" at 2
        // seconds and the miss at 45 seconds then finds nobody ringing.
        if (book.settings.answerers.contains(member))
            book.timers.push_back(
                service.clock().schedule(book.settings.answerers.value(member), [owner, callId, member] {
                    if (owner)
                        answerCall(*owner, callId, member);
                }));
    }
    JsonMap created;
    created.insert(u"call"_s, call.copy());
    // The caller is left out of this event and learns of the call from the route's reply or from
    // ringFakeCall's result.
    service.publish(u"CALL_CREATE"_s, created, others);
    return call;
}

// The call the request names, when the signed-in user takes part in it.
std::optional<FakeReply> refusal(FakeService &service, const FakeRequest &request, const QString &userId)
{
    // An ended call is still in the book and passes this check, so a route that must turn it away,
    // such as accept, tests the state itself.
    const JsonMap call = callsOf(service).value(request.param(u"id"_s));
    if (call.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown call"_s);
    if (participantOf(call, userId).isEmpty())
        return FakeReply::error(403, u"missing_access"_s, u"Not a participant of this call"_s);
    // No value means the request may go on.
    return std::nullopt;
}

// The list is empty because the double offers no STUN or TURN server; clients are left with the
// addresses they find themselves.
JsonMap iceReply()
{
    JsonMap ice;
    ice.insert(u"ice_servers"_s, JsonList());
    return ice;
}

} // namespace

// Sends no event and starts no timer, and sets no "state", so the call counts as running in the
// list of active calls. Ids should be distinct, since participantOf finds only the first of two
// equal ones.
JsonMap addFakeCall(FakeService &service, const QString &callId, const QStringList &userIds, bool videoAllowed)
{
    JsonList participants;
    for (const QString &userId : userIds) {
        JsonMap user;
        user.insert(u"id"_s, userId);
        JsonMap participant;
        participant.insert(u"user_id"_s, userId);
        participant.insert(u"user"_s, user);
        participant.insert(u"state"_s, u"joined"_s);
        participants.append(participant);
    }
    JsonMap call;
    call.insert(u"id"_s, callId);
    call.insert(u"mode"_s, u"p2p"_s);
    call.insert(u"video_allowed"_s, videoAllowed);
    call.insert(u"participants"_s, participants);
    callsOf(service).insert(callId, call);
    return call;
}

// The result shares its contents with the stored record, so later changes to the call show through
// it; take a copy() to keep one moment.
JsonMap fakeCall(FakeService &service, const QString &callId)
{
    return callsOf(service).value(callId);
}

// The reference is good until the service is destroyed. Set the mode and the answerers before the
// call they are meant for begins.
FakeCalls &fakeCalls(FakeService &service)
{
    return callsOf(service).settings;
}

JsonMap ringFakeCall(FakeService &service, const QString &callerId, const QString &userId, bool video)
{
    FakeRecords &records = service.records();
    QString channelId;
    for (const JsonMap &channel : records.channels) {
        if (channel.contains(u"guild_id"))
            continue;
        QSet<QString> ids;
        for (const Json &item : channel[u"recipients"].toList())
            ids.insert(string(item.toMap()[u"id"]));
        // Comparing sets ignores the order of the recipients and asks for exactly these two, so a
        // group that holds both and a third person is passed over.
        if (ids == QSet<QString>{callerId, userId}) {
            channelId = string(channel[u"id"]);
            break;
        }
    }
    if (channelId.isEmpty())
        channelId = string(records.addConversation({callerId, userId})[u"id"]);
    const JsonMap call = beginCall(service, callerId, channelId, {callerId, userId}, video);
    // The record has the caller as joined from the start, but the joined callback must wait for an
    // answer; the accept route takes this list and makes the call then.
    callsOf(service).waiting[string(call[u"id"])].append(callerId);
    return call.copy();
}

void installCallRoutes(FakeService &service)
{
    // The handlers use this pointer without a null test, unlike the timers, so they rely on
    // running only while the service exists.
    QPointer<FakeService> owner(&service);
    service.route("POST", u"/calls/{id}/signal"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      const JsonMap body = request.json().toMap();
                      const QString to = string(body[u"to"]);
                      const JsonMap call = callsOf(*owner).value(request.param(u"id"_s));
                      if (participantOf(call, to).isEmpty())
                          return FakeReply::error(400, u"invalid_recipient"_s, u"Not a participant"_s);
                      JsonMap event;
                      event.insert(u"call_id"_s, request.param(u"id"_s));
                      event.insert(u"from"_s, userId);
                      // Everything but the address is passed on as it came: {"to": "u2", "sdp":
                      // "x"} posted by u1 reaches u2 as the call id, "from": "u1" and "sdp": "x".
                      for (const JsonEntry &entry : body)
                          if (entry.key != u"to")
                              event.insert(entry.key, entry.value);
                      owner->publish(u"CALL_SIGNAL"_s, event, {to});
                      return FakeReply::noContent();
                  }));
    service.route("POST", u"/calls/{id}/heartbeat"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      return FakeReply::noContent();
                  }));
    // A connection's statistics: the requests keep the bodies for the tests.
    service.route("POST", u"/calls/{id}/stats"_s,
                  service.authenticated([](const FakeRequest &, const QString &) { return FakeReply::noContent(); }));
    service.route("GET", u"/calls/ice"_s, service.authenticated([](const FakeRequest &, const QString &) {
        return FakeReply::json(iceReply());
    }));
    service.route("GET", u"/calls/{id}/ice"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      return FakeReply::json(iceReply());
                  }));
    // The service would move the call to its relay server; the record says
    // so from now on.
    service.route("POST", u"/calls/{id}/escalate"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      // The index operator would add an empty call for an unknown id; the refusal
                      // above has made sure that the call exists.
                      JsonMap &call = callsOf(*owner)[request.param(u"id"_s)];
                      call.insert(u"mode"_s, u"sfu"_s);
                      JsonMap reply;
                      reply.insert(u"call"_s, call.copy());
                      return FakeReply::json(reply);
                  }));
    // The call on the SFU: its room is named after the call.
    service.route("POST", u"/calls/{id}/sfu-token"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      return FakeReply::json(fakeSfuJoin(*owner, userId, request.param(u"id"_s)));
                  }));
    service.route("POST", u"/calls/{id}/leave"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      const QString callId = request.param(u"id"_s);
                      JsonMap call = callsOf(*owner).value(callId);
                      // Has to come before endWhenEmpty, which counts states: after this a call of
                      // two has 1 joined and nobody ringing and ends, while a running call of
                      // three goes on with 2.
                      participantOf(call, userId).insert(u"state"_s, u"left"_s);
                      // With the holder gone, the user can come back on another device without
                      // asking for a transfer.
                      callsOf(*owner).holders[callId].remove(userId);
                      QStringList others = participantIds(call);
                      others.removeAll(userId);
                      owner->publish(u"CALL_UPDATE"_s, call.copy(), others);
                      endWhenEmpty(*owner, call);
                      return FakeReply::noContent();
                  }));
    service.route("POST", u"/calls"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      const JsonMap body = request.json().toMap();
                      const QString channelId = string(body[u"channel_id"]);
                      JsonMap conversation;
                      for (const JsonMap &channel : owner->records().channels)
                          if (string(channel[u"id"]) == channelId && !channel.contains(u"guild_id"))
                              conversation = channel;
                      QStringList members;
                      for (const Json &item : conversation[u"recipients"].toList())
                          members.append(string(item.toMap()[u"id"]));
                      // The recipients may leave out the caller, who must be a member for
                      // beginCall to have someone joined.
                      if (!members.contains(userId))
                          members.prepend(userId);
                      // An unknown channel leaves only the caller in the list, and a conversation
                      // with no one else to ring is refused in the same way.
                      if (conversation.isEmpty() || members.size() < 2)
                          return FakeReply::error(404, u"not_found"_s, u"Unknown conversation"_s);
                      const JsonMap call = beginCall(*owner, userId, channelId, members, body[u"video"].isTrue());
                      // The caller's device holds the media from the start, so another sign-in of
                      // the same account must already ask for a transfer.
                      const QString ownership =
                          holdMedia(*owner, string(call[u"id"]), userId, familyOf(*owner, request));
                      return FakeReply::json(mediaReply(call, ownership, userId));
                  }));
    // Another device of the account holding this call's media answers 409
    // until the request asks for the transfer; the transfer tells that
    // device to let go and the others to reconnect to this one.
    service.route("POST", u"/calls/{id}/accept"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      const QString callId = request.param(u"id"_s);
                      JsonMap call = callsOf(*owner).value(callId);
                      if (string(call[u"state"]) == u"ended")
                          return FakeReply::error(404, u"not_found"_s, u"The call is over"_s);
                      const QString family = familyOf(*owner, request);
                      // Copied out now because holdMedia below overwrites the entry, and the
                      // transfer events need the old family and ownership id.
                      const std::optional<MediaHolder> holder =
                          callsOf(*owner).holders.value(callId).contains(userId)
                              ? std::optional<MediaHolder>(callsOf(*owner).holders.value(callId).value(userId))
                              : std::nullopt;
                      const bool transfer = request.json().toMap()[u"transfer"].isTrue();
                      // If sign-in A holds "own-2", an accept from B gets 409 and changes nothing.
                      // With "transfer" set, B gets a new id such as "own-4", and the events below
                      // name "own-2" as the one it replaces.
                      if (holder && holder->family != family && !transfer) {
                          JsonMap active;
                          active.insert(u"kind"_s, u"call"_s);
                          active.insert(u"call_id"_s, callId);
                          JsonMap refusal;
                          refusal.insert(u"error"_s, JsonMap{{u"code"_s, u"transfer_required"_s},
                                                             {u"message"_s, u"Another device holds this call"_s}});
                          refusal.insert(u"transfer_required"_s, true);
                          refusal.insert(u"active_call"_s, active);
                          return FakeReply::json(refusal, 409);
                      }
                      // Comes after the 409, so a refused device leaves the record as it was.
                      participantOf(call, userId).insert(u"state"_s, u"joined"_s);
                      const QString ownership = holdMedia(*owner, callId, userId, family);
                      QStringList others = participantIds(call);
                      others.removeAll(userId);
                      if (holder && holder->family != family) {
                          JsonMap moved;
                          moved.insert(u"from_family"_s, holder->family);
                          moved.insert(u"kind"_s, u"call"_s);
                          moved.insert(u"target"_s, callId);
                          moved.insert(u"from_ownership_id"_s, holder->ownership);
                          moved.insert(u"media_ownership_id"_s, ownership);
                          // Goes to the old sign-in alone, not to all devices of the user.
                          owner->gateway().dispatchToFamily(u"MEDIA_SESSION_TRANSFER"_s, moved, userId, holder->family);
                          JsonMap peer;
                          peer.insert(u"call_id"_s, callId);
                          peer.insert(u"user_id"_s, userId);
                          peer.insert(u"from_ownership_id"_s, holder->ownership);
                          peer.insert(u"media_ownership_id"_s, ownership);
                          QStringList inCall = joinedUsers(call);
                          inCall.removeAll(userId);
                          // Only those now in the call are told, as they have a connection to
                          // move; people still ringing have none.
                          owner->publish(u"CALL_PEER_TRANSFER"_s, peer, inCall);
                      } else {
                          // Reached by a first accept and by the same sign-in accepting again,
                          // which gets a new ownership id but no transfer events.
                          call.insert(u"state"_s, u"active"_s);
                          owner->publish(u"CALL_UPDATE"_s, call.copy(), participantIds(call));
                          const FakeCalls &settings = callsOf(*owner).settings;
                          // Taking the list empties it, so a second accept does not announce the
                          // same people again.
                          for (const QString &played : callsOf(*owner).waiting.take(callId))
                              if (settings.joined)
                                  settings.joined(callId, played);
                      }
                      return FakeReply::json(mediaReply(call, ownership, userId));
                  }));
    service.route("POST", u"/calls/{id}/decline"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      JsonMap call = callsOf(*owner).value(request.param(u"id"_s));
                      participantOf(call, userId).insert(u"state"_s, u"declined"_s);
                      // Unlike leave, this also tells the user who declined. It goes out before
                      // the end is decided, so the decline arrives ahead of any CALL_END.
                      owner->publish(u"CALL_UPDATE"_s, call.copy(), participantIds(call));
                      endWhenEmpty(*owner, call);
                      return FakeReply::noContent();
                  }));
    service.route("GET", u"/calls/active"_s,
                  service.authenticated([owner](const FakeRequest &, const QString &userId) -> FakeReply {
                      JsonList calls;
                      // Ended calls stay in the book and have to be filtered out. The book is a
                      // hash, so the calls come in no fixed order.
                      for (const JsonMap &call : std::as_const(callsOf(*owner)))
                          if (string(call[u"state"]) != u"ended" && !participantOf(call, userId).isEmpty())
                              calls.append(call.copy());
                      JsonMap reply;
                      reply.insert(u"calls"_s, calls);
                      return FakeReply::json(reply);
                  }));
}

} // namespace plimor::test
