#include "support/fake_service/fake_call_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The calls of each double, kept beside it for as long as it lives.
using CallBook = QHash<QString, JsonMap>;

CallBook &callsOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<CallBook>> books;
    std::shared_ptr<CallBook> &book = books[&service];
    if (!book) {
        book = std::make_shared<CallBook>();
        const FakeService *key = &service;
        QObject::connect(&service, &QObject::destroyed, [key] { books.remove(key); });
    }
    return *book;
}

JsonMap participantOf(const JsonMap &call, const QString &userId)
{
    for (const Json &item : call[u"participants"].toList()) {
        const JsonMap participant = item.toMap();
        if (string(participant[u"user_id"]) == userId)
            return participant;
    }
    return {};
}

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

// The call the request names, when the signed-in user takes part in it.
std::optional<FakeReply> refusal(FakeService &service, const FakeRequest &request, const QString &userId)
{
    const JsonMap call = callsOf(service).value(request.param(u"id"_s));
    if (call.isEmpty())
        return FakeReply::error(404, u"not_found"_s, u"Unknown call"_s);
    if (participantOf(call, userId).isEmpty())
        return FakeReply::error(403, u"missing_access"_s, u"Not a participant of this call"_s);
    return std::nullopt;
}

JsonMap iceReply()
{
    JsonMap ice;
    ice.insert(u"ice_servers"_s, JsonList());
    return ice;
}

} // namespace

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

JsonMap fakeCall(FakeService &service, const QString &callId)
{
    return callsOf(service).value(callId);
}

void installCallRoutes(FakeService &service)
{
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
                      JsonMap &call = callsOf(*owner)[request.param(u"id"_s)];
                      call.insert(u"mode"_s, u"sfu"_s);
                      JsonMap reply;
                      reply.insert(u"call"_s, call.copy());
                      return FakeReply::json(reply);
                  }));
    service.route("POST", u"/calls/{id}/leave"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) -> FakeReply {
                      if (const auto refused = refusal(*owner, request, userId))
                          return *refused;
                      JsonMap call = callsOf(*owner).value(request.param(u"id"_s));
                      participantOf(call, userId).insert(u"state"_s, u"left"_s);
                      const QStringList others = joinedUsers(call);
                      if (others.size() < 2)
                          call.insert(u"state"_s, u"ended"_s);
                      owner->publish(u"CALL_UPDATE"_s, call.copy(), others);
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
