// The age check: the start of either path, the store signal, the receipt of
// an upload, the status and the withdrawal. The upload itself goes to the
// age service's own host, which tests stand up where they need it.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_settings_routes.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installAgeRoutes(FakeService &service)
{
    service.route("POST", u"/age/verify/start"_s, [](const FakeRequest &request) {
        JsonMap reply{{u"consent_version"_s, u"2026-01"_s},
                      {u"limits"_s, JsonMap{{u"remaining_today"_s, 3}}},
                      {u"nonce"_s, u"nonce-1"_s}};
        if (string(object(request.json()).value(u"purpose")) == u"document_selfie") {
            reply.insert(u"ticket"_s, u"ticket-1"_s);
            reply.insert(u"service_url"_s, u"https://plimor.app/idade/v1/envelope"_s);
        }
        return FakeReply::json(reply);
    });
    service.route("POST", u"/age/verify/store"_s, [](const FakeRequest &) {
        return FakeReply::json(JsonMap{{u"outcome"_s, u"verified"_s}});
    });
    service.route("POST", u"/age/verify/receipt"_s, [](const FakeRequest &request) {
        if (string(object(request.json()).value(u"receipt")).isEmpty())
            return FakeReply::error(400, u"invalid_receipt"_s, u"A receipt is required."_s);
        return FakeReply::json(JsonMap{{u"outcome"_s, u"verified"_s}});
    });
    // The status is the viewer's own: an account with a verification kept
    // for it shows that one until it is withdrawn; anyone else has none.
    service.route("GET", u"/age/verify/status"_s,
                  service.authenticated([&service](const FakeRequest &, const QString &userId) {
                      const FakeSettingsRecords &kept = settingsRecords(service);
                      if (kept.ageVerifications.contains(userId))
                          return FakeReply::json(kept.ageVerifications.value(userId));
                      return FakeReply::json(JsonMap{{u"status"_s, u"none"_s}});
                  }));
    service.route("DELETE", u"/age/verify"_s,
                  service.authenticated([&service](const FakeRequest &, const QString &userId) {
                      settingsRecords(service).ageVerifications.remove(userId);
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
