// A real window shared in a call: on a private X server, the sharer's picker
// lists the desktop through the media plugin's own source, the window picked
// by its name reaches the far end in its colour, and closing it ends the
// share on both sides with the process alive. Without Xvfb the test skips.

#include "call_test_support.h"
#include "desktop/x11_display_support.h"
#include "support/test_main/test_main.h"

#include "media_plugin/peer_connection.h"
#include "services/desktop_previews.h"

#include <QHash>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdlib>

#include <mutex>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

const QRgb teal = qRgb(20, 160, 170);

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) < tolerance && std::abs(qGreen(pixel) - qGreen(colour)) < tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) < tolerance;
}

// The session bus stays out of the test: with none, the plugin asks no
// screen-cast portal and the X display answers.
struct NoSessionBus {
    NoSessionBus() : address(qgetenv("DBUS_SESSION_BUS_ADDRESS")), runtime(qgetenv("XDG_RUNTIME_DIR"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(emptyRuntime.path()));
    }
    ~NoSessionBus()
    {
        restore("DBUS_SESSION_BUS_ADDRESS", address);
        restore("XDG_RUNTIME_DIR", runtime);
    }

    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QByteArray address;
    QByteArray runtime;
    QTemporaryDir emptyRuntime;
};

// The last frame of a far end's track: its size, its colour off centre,
// and how many came.
struct FrameWatch {
    explicit FrameWatch(std::shared_ptr<MediaTrack> watched) : track(std::move(watched))
    {
        sink = track->frames->attach([this](const VideoFrame &frame) {
            std::lock_guard guard(lock);
            size = frame.image.size();
            colour = frame.image.pixel(frame.image.width() / 8, frame.image.height() / 8);
            ++count;
        });
    }
    ~FrameWatch() { track->frames->detach(sink); }

    bool shows(QSize expectedSize, QRgb expected, int tolerance)
    {
        std::lock_guard guard(lock);
        return size == expectedSize && near(colour, expected, tolerance);
    }

    std::shared_ptr<MediaTrack> track;
    std::uint64_t sink = 0;
    std::mutex lock;
    QSize size;
    QRgb colour = 0;
    int count = 0;
};

} // namespace

class CallDesktopShareTest : public QObject {
    Q_OBJECT

    // The track a connection receives under that id; the sender's own track
    // of the same process may carry the same id, so the connection's are
    // searched alone.
    static std::shared_ptr<MediaTrack> receivedTrack(MediaHost &media, const QString &connection, const QString &id)
    {
        PeerConnection *peer = media.plugin().peerConnection(connection);
        if (!peer)
            return nullptr;
        if (auto track = peer->remoteTracks.value(id))
            return track;
        for (const auto &record : peer->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == id)
                return record->receiverTrack;
        return nullptr;
    }

private Q_SLOTS:
    void aWindowPickedInTheDialogReachesTheFarEndUntilItCloses()
    {
        PrivateDisplay display(false, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        NoSessionBus noBus;
        Client client;
        // Away from the screen's corner, where a capture of the whole screen
        // would be read, and from the pointer in its middle.
        const xcb_window_t window =
            client.window(QRect(880, 500, 640, 360), teal, QByteArrayLiteral("Quarterly chart"));
        client.window(QRect(0, 0, 640, 360), qRgb(200, 40, 40), QByteArrayLiteral("Notes"));

        CallHarness harness;
        // The system's screen source: no test screens.
        QVERIFY(harness.start(offlineMediaOptions()));
        const auto stop = qScopeGuard([&] { harness.stop(); });
        CallClient &alice = harness.addClient(u"1001"_s);
        CallClient &bob = harness.addClient(u"1002"_s);
        QVERIFY(harness.online(alice) && harness.online(bob));
        const JsonMap record = addFakeCall(harness.service(), u"94"_s, {alice.userId, bob.userId}, true);
        harness.begin(alice, record.copy());
        harness.begin(bob, record.copy());
        test::await(alice.call->joined({bob.userId}), mediaTimeoutMs);
        QVERIFY(spinUntil(
            [&] {
                const auto mine = alice.peer(bob.userId);
                const auto theirs = bob.peer(alice.userId);
                return mine && theirs && mine->connected && theirs->connected && mine->dataOpen && theirs->dataOpen &&
                       mine->screenDemand.known && theirs->screenDemand.known;
            },
            mediaTimeoutMs));

        // Bob's share dialog: the listing, the window found by its name and
        // shown in its colour.
        WebRtcBinding binding(harness.media().engine.libraryMessenger());
        PluginDesktopCapturer capturer(binding);
        QStringList types{u"screen"_s, u"window"_s};
        DesktopPreviews previews(
            capturer, [binding, types]() mutable { return binding.getDesktopSources(types, QSize(480, 270)); }, {},
            [binding](QString id) mutable { return DesktopPreviews::nativeThumbnail(binding, std::move(id)); },
            harness.fixture().clock());
        test::await(previews.start(), mediaTimeoutMs);
        QVERIFY(previews.loaded());
        std::optional<DesktopPreview> chosen;
        for (const DesktopPreview &preview : previews.sources())
            if (preview.name() == u"Quarterly chart")
                chosen = preview;
        QVERIFY(chosen);
        QCOMPARE(chosen->type(), u"window"_s);
        QCOMPARE(chosen->id(), QString::number(window));
        const QImage thumbnail = QImage::fromData(chosen->thumbnail());
        QVERIFY(!thumbnail.isNull());
        QVERIFY(near(thumbnail.pixel(thumbnail.width() / 2, thumbnail.height() / 2), teal, 24));
        previews.dispose();

        const qint64 stopsBefore = bob.call->screenStopRevision();
        test::await(bob.call->share(true, chosen->id(), false, u"720p30"_s), mediaTimeoutMs);
        QVERIFY(bob.call->sharing());
        const QString screen = bob.call->sentScreen()->videoTrackIds.value(0);
        QVERIFY(!screen.isEmpty());
        QVERIFY(spinUntil([&] { return alice.call->remoteScreenId(bob.userId) == screen; }, mediaTimeoutMs));
        test::await(alice.call->watchScreen(screen, true), mediaTimeoutMs);

        std::shared_ptr<MediaTrack> received;
        QVERIFY(spinUntil(
            [&] {
                received = receivedTrack(harness.media(), alice.peer(bob.userId)->connection, screen);
                return received != nullptr;
            },
            mediaTimeoutMs));
        {
            FrameWatch far(received);
            // The far end decodes a lossy copy: its colour is near, not equal.
            const bool arrived = spinUntil([&] { return far.shows(QSize(640, 360), teal, 40); }, mediaTimeoutMs);
            std::lock_guard guard(far.lock);
            QVERIFY2(arrived, qPrintable(u"%1 frames, last %2x%3 %4"_s.arg(far.count)
                                             .arg(far.size.width())
                                             .arg(far.size.height())
                                             .arg(far.colour, 0, 16)));
        }

        client.destroy(window);
        QVERIFY(spinUntil([&] { return bob.call->screenStopRevision() == stopsBefore + 1; }, mediaTimeoutMs));
        QVERIFY(!bob.call->sharing());
        QVERIFY(!bob.call->sentScreen());
        QVERIFY(spinUntil([&] { return !alice.call->remoteScreenId(bob.userId); }, mediaTimeoutMs));
        QVERIFY2(!alice.call->lastError(), qPrintable(alice.call->lastError().value_or(QString())));
        QVERIFY2(!bob.call->lastError(), qPrintable(bob.call->lastError().value_or(QString())));
        // The plugin still answers, and the call goes on.
        QCOMPARE(harness.media().value(u"requestCapturePermission"_s), QVariant(true));
        QVERIFY(alice.connectedTo(bob.userId) && bob.connectedTo(alice.userId));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallDesktopShareTest)
#include "tst_call_desktop_share.moc"
