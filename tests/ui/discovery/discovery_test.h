#pragma once

// What the discovery tests share: a signed-in viewer against the double,
// the server list answered by the double's discovery route, and the page in
// a window of a chosen width.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_discovery_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"

#include <QVBoxLayout>

namespace plimor::test {

inline const QString discoveryViewerId = QStringLiteral("100");
inline const QString discoveryHostId = QStringLiteral("200");

// A page of the list as the service answers it.
inline FakeReply discoveryReply(const QStringList &ids, Json next)
{
    JsonList guilds;
    for (const QString &id : ids)
        guilds.append(JsonMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Server ") + id}});
    return FakeReply::json(JsonMap{{QStringLiteral("guilds"), guilds}, {QStringLiteral("next_offset"), next}});
}

inline QStringList entryIds(const QList<JsonMap> &entries)
{
    QStringList ids;
    for (const JsonMap &entry : entries)
        ids.append(string(entry[u"id"]));
    return ids;
}

class DiscoveryTestBase : public QObject {
protected:
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;

    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *fixture.state; }

    bool startDiscovery()
    {
        if (!fixture.start())
            return false;
        records().addUser(discoveryViewerId, QStringLiteral("viewer"));
        records().addUser(discoveryHostId, QStringLiteral("host"));
        fixture.signIn(discoveryViewerId);
        context = stateContext(fixture.state.get());
        return true;
    }
    void stopDiscovery()
    {
        context.reset();
        fixture.stop();
    }
    // A listed server of the double, with a channel to land in.
    QString listedServer(const QString &name, const QStringList &sections = {}, const QString &category = {})
    {
        const QString id = string(records().addGuild(name, discoveryHostId)[u"id"]);
        records().addChannel(id, QStringLiteral("general"));
        listInDiscovery(service(), id, sections, category);
        return id;
    }
    QList<FakeRequest> discoveryRequests() { return service().requestsTo("GET", QStringLiteral("/discovery/guilds")); }
};

// The page in a top-level window of `width`, as the shell holds it.
inline std::unique_ptr<QWidget> discoveryWindow(int width, int height = 800)
{
    auto window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    window->resize(width, height);
    return window;
}

} // namespace plimor::test
