// Linked accounts: the providers on offer, a link started in the browser and
// approved there a moment later, the profile visibility and the unlink. The
// user's record carries the result under "connections".

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <QPointer>
#include <QTimer>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// As long as a person takes to approve the link in the browser.
constexpr int approvalMs = 400;

// Fallback offer in which five providers can be linked and tiktok is only planned, so the refusal
// in the start route can be exercised without setting up any records.
JsonList defaultProviders()
{
    JsonList providers;
    for (const auto &[key, status] : {std::pair(u"twitch"_s, u"available"_s), std::pair(u"youtube"_s, u"available"_s),
                                      std::pair(u"steam"_s, u"available"_s), std::pair(u"spotify"_s, u"available"_s),
                                      std::pair(u"github"_s, u"available"_s), std::pair(u"tiktok"_s, u"planned"_s)})
        providers.append(JsonMap{{u"id"_s, key}, {u"status"_s, status}});
    return providers;
}

// Only the type is checked, not the length: a list set in the records replaces the defaults as a
// whole and is not merged with them, and an empty one is kept as it is.
JsonList providersOf(const FakeRecords &records)
{
    return records.connectionProviders.isList() ? records.connectionProviders.toList() : defaultProviders();
}

// Linear search by id in which the first match wins, so a duplicate id later in the list has no
// effect.
QString statusOf(const FakeRecords &records, const QString &key)
{
    for (const Json &provider : providersOf(records))
        if (string(object(provider).value(u"id")) == key)
            return string(object(provider).value(u"status"));
    // An unknown key yields an empty string, which differs from "available", so the start route
    // refuses it exactly as it refuses a planned provider.
    return QString();
}

// Position of the first account whose provider equals the key, or -1 when there is none. Callers
// must test for a negative result before indexing with it.
int linkedIndex(const JsonMap &user, const QString &key)
{
    const JsonList accounts = objects(user.value(u"connections"));
    for (int i = 0; i < accounts.size(); ++i)
        if (string(object(accounts.at(i)).value(u"provider")) == key)
            return i;
    return -1;
}

} // namespace

// The handlers keep references to the service and its records, so both must outlive the registered
// routes.
void installConnectionRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.route("GET", u"/connections/providers"_s, service.authenticated([&records](const FakeRequest &) {
        return FakeReply::json(providersOf(records).copy());
    }));
    service.route(
        "POST", u"/connections/{key}/start"_s,
        service.authenticated([&records, &service](const FakeRequest &request, const QString &userId) {
            const QString key = request.param(u"key"_s);
            // With the defaults, twitch passes while tiktok and an unlisted key both get the 400,
            // and no timer is started for them.
            if (statusOf(records, key) != u"available")
                return FakeReply::error(400, u"provider_unavailable"_s, u"This provider cannot be linked now."_s);
            // Approved in the browser a moment later, as a person would.
            QPointer<FakeService> guard(&service);
            // The service is the timer's context object, so destroying it also cancels the pending
            // approval. The user id and key are captured by value because the request is finished
            // by the time this runs.
            QTimer::singleShot(approvalMs, &service, [guard, &records, userId, key] {
                if (!guard)
                    return;
                // The user is looked up when the timer fires, not when the request arrives, so
                // changes made during the 400 ms are seen.
                JsonMap user = records.users.value(userId);
                // Two starts for the same key within 400 ms both get a URL and both set a timer.
                // The later one finds the account already there and stops, which keeps one entry
                // per provider.
                if (user.isEmpty() || linkedIndex(user, key) >= 0)
                    return;
                const QString name = string(user.value(u"username"));
                // A user who has never linked anything may have no list yet, so one is begun here.
                JsonList accounts =
                    user.value(u"connections").isList() ? user.value(u"connections").toList() : JsonList();
                // A new link starts out visible; the PATCH route can change that later.
                accounts.append(JsonMap{{u"provider"_s, key},
                                        {u"account_name"_s, name},
                                        {u"url"_s, u"https://"_s + key + u".example.test/"_s + name},
                                        {u"visible"_s, true}});
                user.insert(u"connections"_s, accounts);
            });
            // This reply leaves before the account is added, so a client has to read the user
            // again after the delay. The approval runs on the timer alone, whether or not the URL
            // is opened.
            return FakeReply::json(JsonMap{{u"url"_s, u"https://connect.example.test/"_s + key + u"?state=demo"_s}});
        }));
    service.route("PATCH", u"/connections/{key}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      JsonMap user = records.users.value(userId);
                      const int index = linkedIndex(user, request.param(u"key"_s));
                      // Besides giving the 404, this return keeps -1 from reaching the list access
                      // below.
                      if (index < 0)
                          return FakeReply::error(404, u"not_found"_s, u"No such linked account"_s);
                      JsonList accounts = user.value(u"connections").toList();
                      JsonMap account = object(accounts.at(index));
                      const Json visible = object(request.json()).value(u"visible");
                      // A missing or non-boolean "visible" leaves the setting as it was, and the
                      // request still succeeds with no content.
                      if (visible.isBool())
                          account.insert(u"visible"_s, visible.isTrue());
                      accounts.set(index, account);
                      user.insert(u"connections"_s, accounts);
                      return FakeReply::noContent();
                  }));
    // Unlinking removes the whole entry, including its visibility, so a later link of the same
    // provider starts visible again.
    service.route("DELETE", u"/connections/{key}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      JsonMap user = records.users.value(userId);
                      const int index = linkedIndex(user, request.param(u"key"_s));
                      if (index < 0)
                          return FakeReply::error(404, u"not_found"_s, u"No such linked account"_s);
                      JsonList accounts = user.value(u"connections").toList();
                      accounts.removeAt(index);
                      user.insert(u"connections"_s, accounts);
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
