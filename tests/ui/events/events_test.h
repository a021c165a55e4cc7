#pragma once

// What the calendar tests share: a signed-in member who owns one server and
// belongs to another, the double's events routes, a chosen time zone and
// the clock at a chosen moment.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"

#include <QTimeZone>
#include <QVBoxLayout>

#include <ctime>

namespace plimor::test {

inline const QString eventsViewerId = QStringLiteral("100");
inline const QString eventsHostId = QStringLiteral("200");

// The process's zone for one test: the page reads the system's.
inline void useTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

class EventsTestBase : public QObject {
protected:
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    QString ownGuild;
    QString otherGuild;
    QString voiceChannel;
    QString textChannel;
    QList<QUrl> opened;

    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *fixture.state; }

    bool startEvents(const QDateTime &now, const QByteArray &zone = "UTC")
    {
        useTimeZone(zone);
        opened.clear();
        if (!fixture.start(true, true))
            return false;
        fixture.clock->setNow(now);
        records().addUser(eventsViewerId, QStringLiteral("viewer"));
        records().addUser(eventsHostId, QStringLiteral("host"));
        ownGuild = string(records().addGuild(QStringLiteral("Corner"), eventsViewerId)[u"id"]);
        textChannel = string(records().addChannel(ownGuild, QStringLiteral("general"))[u"id"]);
        voiceChannel = string(records().addChannel(ownGuild, QStringLiteral("Lounge"), QStringLiteral("voice"))[u"id"]);
        otherGuild = string(records().addGuild(QStringLiteral("Workshop"), eventsHostId)[u"id"]);
        records().addChannel(otherGuild, QStringLiteral("general"));
        records().addMember(otherGuild, eventsViewerId);
        fixture.signIn(eventsViewerId,
                       JsonMap{{QStringLiteral("flags"), JsonMap{{QStringLiteral("verified_adult"), true}}}});
        fixture.loadGuildsOf(eventsViewerId);
        state().services().openUrl = answeringOpener([this](QUrl url) {
            opened.append(url);
            return true;
        });
        context = stateContext(fixture.state.get());
        return true;
    }
    void stopEvents()
    {
        context.reset();
        // Put away as the program puts it away before the state goes: a
        // read still on its way when the double stops then fails instead of
        // waiting to send again.
        if (fixture.state && fixture.state->services().api)
            fixture.state->services().api->dispose();
        // The double goes first and its replies end while the clock they
        // wait on is still there: a page's reload may still be on its way.
        fixture.state.reset();
        fixture.gateway.reset();
        fixture.service.reset();
        QTest::qWait(100);
        fixture.stop();
        useTimeZone("UTC");
    }
    void openGuild(const QString &id)
    {
        state().navigation().setGuild(id.isEmpty() ? std::nullopt : state().guilds().guild(id));
        state().notifyListeners();
    }
    JsonMap addEvent(const QString &guildId, const QString &name, const QDateTime &start, const QDateTime &end,
                     JsonMap extra = JsonMap())
    {
        JsonMap record{{QStringLiteral("id"), records().nextId()},
                       {QStringLiteral("guild_id"), guildId},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("kind"), QStringLiteral("community")},
                       {QStringLiteral("starts_at"), start.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("ends_at"), end.toUTC().toString(Qt::ISODate)}};
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        records().guildEvents[guildId].append(record);
        return record;
    }
    int loads(const QString &guildId)
    {
        return int(
            service().requestsTo("GET", QStringLiteral("/guilds/") + guildId + QStringLiteral("/events")).size());
    }
    // Lets every request and its reply run out.
    void settle()
    {
        int seen = -1;
        while (seen != service().requests().size()) {
            seen = int(service().requests().size());
            QTest::qWait(40);
        }
    }
};

inline std::unique_ptr<QWidget> eventsWindow(int width, int height = 900)
{
    auto window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    window->resize(width, height);
    return window;
}

} // namespace plimor::test
