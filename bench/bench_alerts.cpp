// The alert path on the event loop: the two gates a notification passes, its
// payload, the sender's picture (drawn from initials, or from a photograph
// the service sent), and one whole mention through the alert service to the
// desktop's notification server and its sound. A notification must never
// hold the loop for a frame (16 ms): the sender's picture is drawn on a
// worker, and the longest stall of the loop is reported. Each sound takes
// one short-lived player, released when it ends, so none is left held after
// a burst.

#include "core/async/clock.h"
#include "core/rules/notification_policy.h"
#include "services/alerts/desktop_alert_service.h"
#include "services/alerts/notification_avatar.h"
#include "services/alerts/notification_payload.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A notification server that takes everything at once, as a desktop's does
// from our side of the bus.
class InstantNotifications final : public LocalNotifications {
public:
    qint64 shown = 0;

    QCoro::Task<bool> init() override { co_return true; }
    std::optional<LocalNotificationResponse> launchDetails() override { return std::nullopt; }
    bool offersActions() const override { return true; }
    bool offersInlineReply() const override { return true; }
    QCoro::Task<> show(LocalNotification) override
    {
        ++shown;
        co_return;
    }
    QCoro::Task<> cancel(qint64) override { co_return; }
    QCoro::Task<> cancelAll() override { co_return; }
};

// Players that load at once and end on the next turn of the loop, as a short
// sound ends by itself; `alive` counts those not yet destroyed.
class EndingAudio final : public AlertAudio {
public:
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    std::unique_ptr<AlertPlayer> player() override { return std::make_unique<Player>(alive); }

private:
    class Player final : public AlertPlayer {
    public:
        explicit Player(std::shared_ptr<int> alive) : _alive(std::move(alive)) { ++*_alive; }
        ~Player() override { --*_alive; }
        QCoro::Task<bool> load(QString) override { co_return true; }
        void play(double, bool loop) override
        {
            if (loop)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done = finished] {
                    if (done)
                        done();
                },
                Qt::QueuedConnection);
        }
        void stop() override {}

    private:
        std::shared_ptr<int> _alive;
    };
};

// Runs a task to its end without sleeping between events; returns the
// longest the event loop was held at one time, in nanoseconds: the task's
// start up to its first wait, or one turn of the loop.
qint64 finish(const std::function<QCoro::Task<>()> &start)
{
    bool done = false;
    QElapsedTimer held;
    held.start();
    [](QCoro::Task<> running, bool *finished) -> QCoro::Task<> {
        co_await std::move(running);
        *finished = true;
    }(start(), &done);
    qint64 longest = held.nsecsElapsed();
    while (!done) {
        held.restart();
        QCoreApplication::processEvents();
        longest = std::max(longest, held.nsecsElapsed());
    }
    return longest;
}

void finish(QCoro::Task<> task)
{
    finish([&task] { return std::move(task); });
}

QByteArray photograph(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, side, side);
    sky.setColorAt(0, QColor(30, 90, 160));
    sky.setColorAt(1, QColor(230, 170, 80));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(250, 240, 220));
    for (int i = 0; i < 40; ++i)
        painter.drawEllipse(QPoint((i * 97) % side, (i * 61) % side), side / 20, side / 20);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

// A policy as a user in many servers has it: 200 scopes, quiet hours on
// but not covering the time asked.
NotificationPolicy busyPolicy()
{
    NotificationPolicy policy;
    for (int index = 0; index < 200; ++index)
        policy.scopes.insert(QString::number(1000 + index),
                             JsonMap{{u"level"_s, index % 3 == 0 ? u"mentions"_s : u"all"_s},
                                     {u"suppress_everyone"_s, index % 2 == 0},
                                     {u"muted_until"_s, u"2020-01-01T00:00:00.000"_s}});
    policy.quietHours =
        JsonMap{{u"enabled"_s, true}, {u"tz"_s, u"UTC"_s}, {u"start"_s, u"22:00"_s}, {u"end"_s, u"07:00"_s}};
    return policy;
}

JsonMap mentionRouting(int index)
{
    return JsonMap{{u"kind"_s, u"mention"_s},
                   {u"channel_id"_s, u"1100"_s},
                   {u"message_id"_s, QString::number(900000 + index)},
                   {u"guild_id"_s, u"1000"_s},
                   {u"author"_s, JsonMap{{u"display_name"_s, u"Bruno Costa"_s}}}};
}

void policyAllows(benchmark::State &run)
{
    const NotificationPolicy policy = busyPolicy();
    const QDateTime noon(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
    NotificationPolicy::Context context{.guild = u"1150"_s, .mention = true, .everyone = false};
    const QString channel = u"1151"_s;
    const QString kind = u"mention"_s;
    for (auto _ : run)
        benchmark::DoNotOptimize(policy.allows(channel, false, kind, context, noon));
}

void catalogueAllows(benchmark::State &run)
{
    const QHash<QString, bool> catalog{{u"all"_s, true}, {u"message"_s, false}, {u"mention"_s, true}};
    const QString kind = u"reply"_s;
    for (auto _ : run)
        benchmark::DoNotOptimize(notificationCatalogAllows(catalog, kind, true));
}

void payloadRoundTrip(benchmark::State &run)
{
    const JsonMap routing = mentionRouting(1);
    for (auto _ : run) {
        const QString payload = notificationActivation(routing, u"reply"_s);
        benchmark::DoNotOptimize(decodeNotificationActivation(payload));
    }
}

void avatarFromInitials(benchmark::State &run)
{
    const QString name = u"Bruno Costa"_s;
    for (auto _ : run)
        benchmark::DoNotOptimize(renderNotificationAvatar(std::nullopt, name));
}

void avatarFromPhotograph(benchmark::State &run)
{
    const std::optional<QByteArray> bytes = photograph(int(run.range(0)));
    run.counters["bytes"] = double(bytes->size());
    for (auto _ : run)
        benchmark::DoNotOptimize(renderNotificationAvatar(bytes, u"Bruno Costa"_s));
}

// One mention from its arrival at the alert service to the desktop's server
// and the start of its sound, the sender's picture already cached (the same
// sender) or made anew (a new sender each time, into a full cache).
void mentionToDesktop(benchmark::State &run)
{
    const bool newSender = run.range(0) != 0;
    QTemporaryDir folder;
    // Noon, outside the quiet hours, whenever the benchmark runs.
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC));
    auto notifications = std::make_shared<InstantNotifications>();
    auto audio = std::make_shared<EndingAudio>();
    DesktopAlertService alerts(notifications, audio, {}, clock, folder.filePath(u"notification-images"_s));
    const QByteArray picture = photograph(256);
    alerts.downloadImage = [picture](QString) -> QCoro::Task<QByteArray> { co_return picture; };
    alerts.translate = [](QString key) { return key; };
    alerts.policy() = busyPolicy();
    finish(alerts.init());
    int index = 0;
    // A full picture cache, so every new sender prunes it.
    for (; index < 64; ++index) {
        AlertRequest warm;
        warm.type = u"mention"_s;
        warm.channel = u"1100"_s;
        warm.title = u"Sender %1"_s.arg(index);
        warm.image = u"https://cdn.example/avatars/%1.jpg"_s.arg(index);
        warm.routing = mentionRouting(index);
        warm.onAction = [](QString, QString) -> QCoro::Task<> { co_return; };
        finish(alerts.notify(warm));
    }
    QCoreApplication::processEvents();
    qint64 slowest = 0;
    qint64 longestStall = 0;
    for (auto _ : run) {
        ++index;
        AlertRequest request;
        request.type = u"mention"_s;
        request.channel = u"1100"_s;
        request.guild = u"1000"_s;
        request.mention = true;
        request.title = u"Bruno Costa • #general (Ana's Corner)"_s;
        request.body = u"<@1> are you coming tonight? The new map is up."_s;
        const QString sender = newSender ? u"Sender %1"_s.arg(index) : u"Bruno Costa"_s;
        request.image = u"https://cdn.example/avatars/%1.jpg"_s.arg(sender);
        JsonMap routing = mentionRouting(index);
        routing.insert(u"author"_s, JsonMap{{u"display_name"_s, sender}});
        request.routing = routing;
        request.onAction = [](QString, QString) -> QCoro::Task<> { co_return; };
        QElapsedTimer timer;
        timer.start();
        longestStall = std::max(longestStall, finish([&] { return alerts.notify(request); }));
        const qint64 spent = timer.nsecsElapsed();
        slowest = std::max(slowest, spent);
        run.SetIterationTime(double(spent) / 1e9);
        // The sound ends on the next turn and its player goes.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // From arrival to the desktop, the picture's drawing on its worker
    // included; the stall is what the event loop itself was held.
    run.counters["slowest_ms"] = double(slowest) / 1e6;
    run.counters["longest_stall_ms"] = double(longestStall) / 1e6;
    run.counters["players_held"] = double(alerts.playing());
    run.counters["players_alive"] = double(*audio->alive);
    run.counters["shown"] = double(notifications->shown);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("alerts/policy/allows_mention/200_scopes", policyAllows);
    benchmark::RegisterBenchmark("alerts/catalogue/allows_reply", catalogueAllows);
    benchmark::RegisterBenchmark("alerts/payload/encode_decode", payloadRoundTrip);
    benchmark::RegisterBenchmark("alerts/avatar/initials", avatarFromInitials)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("alerts/avatar/photograph", avatarFromPhotograph)
        ->Arg(256)
        ->Arg(1024)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("alerts/notify/mention", mentionToDesktop)
        ->ArgName("new_sender")
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
