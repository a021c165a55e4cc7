// The QR sign-in: a desktop's request, its polls until a signed-in device
// approves it, then the session it hands over once.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

// A request has two secrets: the poll secret goes back to the desktop in a field of its own, while
// the key is part of the QR link. Start and poll need no session, and poll is matched by the
// secret; inspect and approve need a signed-in user and the key. Reading the picture thus gives
// the key for approving but not the secret for polling.
void installQrRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    Clock &clock = service.clock();
    service.route("POST", u"/auth/qr/start"_s, [&records, &clock](const FakeRequest &) {
        const int serial = ++records.tokenSerial;
        // Ids and keys as long as the service's.
        const QString id = u"qr-"_s + QString::number(serial).rightJustified(20, u'0');
        FakeQrRequest request;
        request.secret = u"secret-%1"_s.arg(serial);
        request.key = u"key-"_s + QString::number(serial).rightJustified(20, u'0');
        // The last three digits of the serial: 7 gives "007", and so does 1007. Codes can repeat,
        // so requests are looked up by id.
        request.code = QString::number(serial % 1000).rightJustified(3, u'0');
        request.expiresAtMs = clock.nowMs() + 120'000;
        records.qrRequests.insert(id, request);
        return FakeReply::json(JsonMap{
            {u"id"_s, id},
            {u"poll_secret"_s, request.secret},
            {u"qr"_s, u"plimor://login/%1?key=%2"_s.arg(id, request.key)},
            {u"code"_s, request.code},
            {u"expires_at"_s, request.expiresAtMs},
        });
    });
    service.route("POST", u"/auth/qr/poll"_s, [&service, &records](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString id = string(body[u"id"]);
        const auto found = records.qrRequests.find(id);
        // An unknown id and a wrong secret get the same reply, as does a request whose session was
        // already handed out.
        if (found == records.qrRequests.end() || found->secret != string(body[u"secret"]))
            return FakeReply::error(404, u"not_found"_s, u"Unknown QR request"_s);
        if (found->approvedBy.isEmpty())
            return FakeReply::json(JsonMap{{u"status"_s, u"pending"_s}});
        // The session goes out once.
        const QString userId = found->approvedBy;
        // The user id is copied out first, because erase() destroys the entry that found points
        // to. The next poll with the same id then gets the 404 above.
        records.qrRequests.erase(found);
        const FakeSession session = service.signIn(userId);
        return FakeReply::json(JsonMap{{u"session"_s, service.sessionRecord(session)}});
    });
    // The approving device's side: what the request is, then the approval.
    service.route("POST", u"/auth/qr/inspect"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &) {
                      const JsonMap body = request.json().toMap();
                      const auto found = records.qrRequests.constFind(string(body[u"id"]));
                      if (found == records.qrRequests.cend() || found->key != string(body[u"key"]))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown QR request"_s);
                      return FakeReply::json(JsonMap{{u"device_name"_s, u"Plimor · Linux"_s},
                                                     {u"platform"_s, u"linux"_s},
                                                     {u"code"_s, found->code},
                                                     {u"mfa_required"_s, found->mfaRequired}});
                  }));
    service.route("POST", u"/auth/qr/approve"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      const auto found = records.qrRequests.find(string(body[u"id"]));
                      if (found == records.qrRequests.end() || found->key != string(body[u"key"]))
                          return FakeReply::error(404, u"not_found"_s, u"Unknown QR request"_s);
                      // A wrong code returns before approvedBy is set, so the request stays
                      // pending and the device can try again. Without mfaRequired the code is not
                      // looked at.
                      if (found->mfaRequired && string(body[u"code"]) != u"123456")
                          return FakeReply::error(401, u"invalid_mfa"_s, u"Wrong code"_s);
                      // This is what ends the "pending" replies: the next poll signs this user in.
                      found->approvedBy = userId;
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
