// Families: a teen's link to a guardian, the guardian's controls and the
// link requests the teen answers.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

// Answers for the logged-in account alone: the family record and the requests are both looked up
// by that user's id, so nobody can answer a request kept under someone else. Answering is what
// ties the parts together, as it changes the request, the user record and the family record in one
// go.
void installFamilyRoutes(FakeService &service)
{
    FakeRecords &records = service.records();

    service.route("GET", u"/family"_s, service.authenticated([&records](const FakeRequest &, const QString &userId) {
        // An account without a family gets an empty map, not a 404.
        return FakeReply::json(records.families.value(userId, JsonMap()).copy());
    }));

    service.route("GET", u"/family/requests"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      JsonList list;
                      for (const JsonMap &request : records.familyRequests.value(userId))
                          list.append(request.copy());
                      return FakeReply::json(list);
                  }));

    // Approving links the teen; refusing leaves the link to be made again.
    service.route("POST", u"/family/requests/{id}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const Json approve = request.json().toMap()[u"approve"];
                      // A missing value, or text such as "true", is refused before any request is
                      // looked up, so a malformed answer changes nothing.
                      if (!approve.isBool())
                          return FakeReply::error(400, u"bad_request"_s, u"approve is required"_s);
                      // Taken by reference, so the new status lands in the stored list.
                      for (JsonMap &pending : records.familyRequests[userId]) {
                          if (string(pending[u"id"]) != request.param(u"id"_s))
                              continue;
                          // A request is answered once; a second answer gets 409 and cannot turn
                          // an approval into a refusal.
                          if (string(pending[u"status"]) != u"pending")
                              return FakeReply::error(409, u"conflict"_s, u"Already answered"_s);
                          const bool approved = approve.isTrue();
                          pending.insert(u"status"_s, approved ? u"approved"_s : u"denied"_s);
                          // The request and the link use different words: a refusal marks the
                          // request "denied" but the link "required".
                          const QString link = approved ? u"linked"_s : u"required"_s;
                          JsonMap user = records.users.value(userId);
                          if (!user.isEmpty())
                              user.insert(u"guardian_link"_s, link);
                          // Starts from the existing family, so its other entries survive and only
                          // as_teen is replaced. It is stored again below because a first family
                          // exists nowhere yet.
                          JsonMap family = records.families.value(userId, JsonMap());
                          family.insert(u"as_teen"_s, JsonMap{{u"status"_s, link}});
                          records.families.insert(userId, family);
                          return FakeReply::json(pending.copy());
                      }
                      return FakeReply::error(404, u"not_found"_s, u"Unknown request"_s);
                  }));
}

} // namespace plimor::test
