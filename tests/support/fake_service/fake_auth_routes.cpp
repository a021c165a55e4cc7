// Sessions on the wire: renewal and sign-out.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installAuthRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    // Renewal replaces the refresh token; the old one is spent.
    service.route("POST", u"/auth/refresh"_s, [&service, &records](const FakeRequest &request) {
        const QString presented = string(request.json().toMap()[u"refresh"]);
        const QString userId = records.refreshTokens.take(presented);
        if (userId.isEmpty())
            return FakeReply::error(401, u"invalid_refresh"_s, u"Refresh token is not valid"_s);
        const QString family = records.sessionFamilies.take(presented);
        FakeSession session{userId, service.issueAccessToken(userId, 900, family),
                            u"refresh-%1"_s.arg(++records.tokenSerial), family};
        records.refreshTokens.insert(session.refresh, userId);
        records.sessionFamilies.insert(session.refresh, family);
        return FakeReply::json(JsonMap{{u"session"_s, service.sessionRecord(session)}});
    });

    // Ends the whole sign-in the refresh token belongs to, wherever it is
    // used: its other tokens stop working and its gateway connections close.
    service.route("POST", u"/auth/logout"_s, [&service, &records](const FakeRequest &request) {
        const QString presented = string(request.json().toMap()[u"refresh"]);
        const QString family = records.sessionFamilies.value(presented);
        records.refreshTokens.remove(presented);
        records.sessionFamilies.remove(presented);
        service.signOut(family);
        return FakeReply::noContent();
    });
}

} // namespace plimor::test
