// The X11 screen source through the media channel, on a private X server
// alone and under openbox: windows and RandR monitors listed in order with
// their names, thumbnails of their colours, the events of an update, and
// shares of a window (its colour, a resize, its closing) and of a second
// monitor by its id. Without Xvfb the tests skip.
#include "channel/binding_test_support.h"
#include "support/test_main/test_main.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace plimor::test::x11_desktop {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

const QSize screenSize(1600, 900);

pid_t spawn(const QString &program, const QStringList &arguments, int keepOpen = -1)
{
    QList<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int descriptor = 3; descriptor < 256; ++descriptor)
            if (descriptor != keepOpen)
                ::close(descriptor);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A private X server, with openbox managing it when asked; DISPLAY points at
// it for as long as it runs.
struct PrivateDisplay {
    explicit PrivateDisplay(bool managed) : previous(qgetenv("DISPLAY"))
    {
        const QString xvfb = QStandardPaths::findExecutable(text("Xvfb"));
        if (xvfb.isEmpty()) {
            missing = text("Xvfb is needed for this test");
            return;
        }
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        server =
            spawn(xvfb,
                  {text("-displayfd"), QString::number(pipe[1]), text("-screen"), text("0"),
                   text("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()), text("-nolisten"), text("tcp")},
                  pipe[1]);
        ::close(pipe[1]);
        QByteArray display;
        char buffer[32];
        ssize_t count = 0;
        while ((count = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
            display.append(buffer, count);
            if (display.contains('\n'))
                break;
        }
        ::close(pipe[0]);
        display = display.trimmed();
        if (display.isEmpty())
            return;
        qputenv("DISPLAY", ":" + display);
        if (!managed) {
            ready = true;
            return;
        }
        const QString openbox = QStandardPaths::findExecutable(text("openbox"));
        if (openbox.isEmpty()) {
            missing = text("openbox is needed for this row");
            return;
        }
        // openbox runs its start-up command once it manages the screen.
        const QString mark = QDir(folder.path()).filePath(text("managing"));
        manager = spawn(openbox, {text("--sm-disable"), text("--startup"), text("touch ") + mark});
        for (int tries = 0; tries < 400 && !QFile::exists(mark); ++tries)
            QThread::msleep(25);
        ready = QFile::exists(mark);
    }

    ~PrivateDisplay()
    {
        for (pid_t pid : {manager, server}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (previous.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", previous);
    }

    QByteArray previous;
    QTemporaryDir folder;
    QString missing;
    pid_t server = -1;
    pid_t manager = -1;
    bool ready = false;
};

// The test's own client of the private server: it makes, names, paints and
// closes windows as another program would.
struct Client {
    Client() : connection(xcb_connect(nullptr, nullptr))
    {
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~Client() { xcb_disconnect(connection); }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    // Waits until the server has done all that was asked.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // `floating` windows are placed where asked, outside any manager.
    xcb_window_t window(QRect area, QRgb colour, const QByteArray &modernName, const QByteArray &legacyName = {},
                        bool floating = false)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        const uint32_t values[] = {colour & 0xffffff, floating ? 1u : 0u};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (!modernName.isEmpty())
            rename(id, modernName);
        if (!legacyName.isEmpty())
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(legacyName.size()), legacyName.constData());
        xcb_map_window(connection, id);
        sync();
        return id;
    }

    void rename(xcb_window_t window, const QByteArray &name)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(name.size()), name.constData());
        sync();
    }

    void paint(xcb_window_t window, QRgb colour)
    {
        const uint32_t value = colour & 0xffffff;
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &value);
        xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
        sync();
    }

    void resize(xcb_window_t window, QSize size)
    {
        const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }

    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(connection, window);
        sync();
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return mapped;
    }

    // The monitors as RandR lists them: id (first output, else the name's
    // atom) and area.
    QList<std::pair<QString, QRect>> monitors()
    {
        QList<std::pair<QString, QRect>> found;
        xcb_randr_get_monitors_reply_t *reply =
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr);
        if (!reply)
            return found;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            const quint32 id = xcb_randr_monitor_info_outputs_length(it.data) > 0
                                   ? quint32(xcb_randr_monitor_info_outputs(it.data)[0])
                                   : quint32(it.data->name);
            found.append({QString::number(id), QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
        }
        std::free(reply);
        return found;
    }

    // Sent by hand: libxcb's own SetMonitor gives the request a length the
    // connection refuses, and closes it.
    void addMonitor(const char *name, QRect area)
    {
        xcb_randr_monitor_info_t info{};
        info.name = atom(name);
        info.x = int16_t(area.x());
        info.y = int16_t(area.y());
        info.width = uint16_t(area.width());
        info.height = uint16_t(area.height());
        info.width_in_millimeters = uint32_t(area.width() / 4);
        info.height_in_millimeters = uint32_t(area.height() / 4);
        struct {
            uint8_t major;
            uint8_t minor;
            uint16_t length;
            xcb_window_t window;
        } request{};
        request.window = screen->root;
        iovec parts[6]{};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        parts[4].iov_base = &info;
        parts[4].iov_len = sizeof info;
        xcb_protocol_request_t protocol{4, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_send_request(connection, 0, parts + 2, &protocol);
        sync();
    }

    xcb_connection_t *connection;
    xcb_screen_t *screen = nullptr;
};

QVariantMap bothKinds()
{
    return args({{"types", QVariantList{text("screen"), text("window")}}});
}

QVariantMap shareOf(const QString &id, double frameRate = 30.0)
{
    return args({{"constraints", args({{"video", args({{"deviceId", args({{"exact", id}})},
                                                       {"mandatory", args({{"frameRate", frameRate}})}})}})}});
}

QImage imageOf(const QVariant &bytes)
{
    return bytes.typeId() == QMetaType::QByteArray ? QImage::fromData(bytes.toByteArray()) : QImage();
}

bool near(QRgb pixel, QRgb colour)
{
    return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
           std::abs(qBlue(pixel) - qBlue(colour)) < 24;
}

const QRgb red = qRgb(220, 30, 30);
const QRgb blue = qRgb(30, 40, 210);
const QRgb green = qRgb(20, 200, 60);

// The frames of a local track, as a sender sees them: the last one's size
// and colour, and how many came. The colour is read off centre: the pointer,
// which shares show, starts in the middle of the screen, where a manager
// puts new windows.
struct TrackWatch {
    TrackWatch(MediaHost &host, const QString &trackId) : track(host.plugin().trackForId(trackId))
    {
        if (track)
            sink = track->frames->attach([this](const VideoFrame &frame) {
                std::lock_guard guard(lock);
                size = frame.image.size();
                centre = frame.image.pixel(frame.image.width() / 8, frame.image.height() / 8);
                ++count;
            });
    }
    ~TrackWatch()
    {
        if (track)
            track->frames->detach(sink);
    }

    bool shows(QSize expectedSize, QRgb colour)
    {
        const bool shown = QTest::qWaitFor(
            [&] {
                std::lock_guard guard(lock);
                return size == expectedSize && near(centre, colour);
            },
            20000);
        if (!shown) {
            std::lock_guard guard(lock);
            qWarning() << "last frame" << size << Qt::hex << centre << "after" << count.load() << "frames";
        }
        return shown;
    }

    std::shared_ptr<MediaTrack> track;
    std::uint64_t sink = 0;
    std::mutex lock;
    QSize size;
    QRgb centre = 0;
    std::atomic<int> count{0};
};

} // namespace

class X11DesktopTest : public QObject {
    Q_OBJECT

    void managedColumn()
    {
        QTest::addColumn<bool>("managed");
        QTest::newRow("alone") << false;
        QTest::newRow("openbox") << true;
    }

private Q_SLOTS:
    void listsWindowsThenScreens_data() { managedColumn(); }
    void listsWindowsThenScreens()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const xcb_window_t ledger = client.window(QRect(0, 0, 200, 150), red, QByteArrayLiteral("Ledger \u2713"));
        const xcb_window_t legacy =
            client.window(QRect(400, 0, 200, 150), blue, {}, QByteArrayLiteral("Legacy terminal"));
        // Nothing a user could pick: no name.
        client.window(QRect(800, 0, 200, 150), green, {});
        const auto monitors = client.monitors();
        QVERIFY(!monitors.isEmpty());

        MediaHost host;
        QCOMPARE(host.value(text("requestCapturePermission")), QVariant(true));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QVariantList sources =
                    host.value(text("getDesktopSources"), bothKinds()).toMap().value(text("sources")).toList();
                return sources.size() == 3;
            },
            10000));
        const QVariantList sources =
            host.value(text("getDesktopSources"), bothKinds()).toMap().value(text("sources")).toList();
        QStringList ids;
        QStringList names;
        QStringList types;
        for (const QVariant &source : sources) {
            ids.append(source.toMap().value(text("id")).toString());
            names.append(source.toMap().value(text("name")).toString());
            types.append(source.toMap().value(text("type")).toString());
        }
        QCOMPARE(ids, (QStringList{QString::number(ledger), QString::number(legacy), monitors.first().first}));
        QCOMPARE(names.mid(0, 2), (QStringList{text("Ledger \u2713"), text("Legacy terminal")}));
        QCOMPARE(types, (QStringList{text("window"), text("window"), text("screen")}));

        for (const auto &[window, colour] : {std::pair{ledger, red}, std::pair{legacy, blue}}) {
            const QImage thumbnail =
                imageOf(host.value(text("getDesktopSourceThumbnail"), args({{"sourceId", QString::number(window)}})));
            QCOMPARE(thumbnail.size(), QSize(320, 180));
            QVERIFY(near(thumbnail.pixel(160, 90), colour));
        }
        const QImage screen =
            imageOf(host.value(text("getDesktopSourceThumbnail"), args({{"sourceId", monitors.first().first}})));
        QCOMPARE(screen.size(), QSize(320, 180));
    }

    // After a listing, one update reports a window that came, one renamed,
    // one repainted and one closed.
    void anUpdateReportsWhatChanged_data() { managedColumn(); }
    void anUpdateReportsWhatChanged()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const xcb_window_t renamed = client.window(QRect(0, 0, 200, 150), red, QByteArrayLiteral("Draft"));
        const xcb_window_t repainted = client.window(QRect(400, 0, 200, 150), blue, QByteArrayLiteral("Canvas"));
        const xcb_window_t closed = client.window(QRect(800, 0, 200, 150), red, QByteArrayLiteral("Scratch"));
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        const QVariantMap windows = args({{"types", QVariantList{text("window")}}});
        const auto id = [](xcb_window_t window) { return QVariant(QString::number(window)); };
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.value(text("getDesktopSources"), windows);
                return host.plugin().captureSources.size() == 3;
            },
            10000));
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopSourceAdded"), text("id"), id(closed)), 20000);
        const auto first = events.find(text("desktopSourceAdded"), text("id"), id(repainted));
        QVERIFY(first);
        QVERIFY(near(imageOf(first->value(text("thumbnail"))).pixel(160, 90), blue));

        const xcb_window_t arrived = client.window(QRect(0, 400, 200, 150), green, QByteArrayLiteral("Newcomer"));
        client.rename(renamed, QByteArrayLiteral("Final"));
        client.paint(repainted, green);
        client.destroy(closed);
        QVERIFY(QTest::qWaitFor([&] { return client.viewable(arrived); }, 10000));
        // A manager lists a window once it manages it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.value(text("updateDesktopSources"), windows);
                return events.has(text("desktopSourceAdded"), text("id"), id(arrived));
            },
            20000));
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopSourceThumbnailChanged"), text("id"), id(repainted)), 20000);
        const auto added = events.find(text("desktopSourceAdded"), text("id"), id(arrived));
        QCOMPARE(added->value(text("name")), QVariant(text("Newcomer")));
        QVERIFY(near(imageOf(added->value(text("thumbnail"))).pixel(160, 90), green));
        const auto name = events.find(text("desktopSourceNameChanged"), text("id"), id(renamed));
        QVERIFY(name);
        QCOMPARE(name->value(text("name")), QVariant(text("Final")));
        QVERIFY(events.has(text("desktopSourceRemoved"), text("id"), id(closed)));
        const auto changed = events.find(text("desktopSourceThumbnailChanged"), text("id"), id(repainted));
        QVERIFY(near(imageOf(changed->value(text("thumbnail"))).pixel(160, 90), green));
        // The window that only changed its name kept its picture.
        QVERIFY(!events.has(text("desktopSourceThumbnailChanged"), text("id"), id(renamed)));
    }

    // A shared window's picture arrives, follows a resize, and its closing
    // ends the share with the process alive.
    void aSharedWindowEndsWhenItCloses_data() { managedColumn(); }
    void aSharedWindowEndsWhenItCloses()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const xcb_window_t window = client.window(QRect(100, 100, 320, 240), red, QByteArrayLiteral("Slides"));
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        const QString id = QString::number(window);
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.value(text("getDesktopSources"), args({{"types", QVariantList{text("window")}}}));
                return !host.plugin().captureSources.isEmpty();
            },
            10000));
        const LocalMediaStream share = settle(binding.getDisplayMedia(shareOf(id).value(text("constraints")).toMap()));
        const QString trackId = share.videoTrackIds.first();
        QCOMPARE(share.videoSettings.first().value(text("width")), QVariant(320));
        QCOMPARE(share.videoSettings.first().value(text("height")), QVariant(240));
        TrackWatch watch(host, trackId);
        QVERIFY(watch.shows(QSize(320, 240), red));

        client.resize(window, QSize(400, 300));
        client.paint(window, green);
        QVERIFY(watch.shows(QSize(400, 300), green));

        client.destroy(window);
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopCaptureEnded"), text("trackId"), trackId), 20000);
        QCOMPARE(host.plugin().trackForId(trackId)->readyState, 1);
        QVERIFY(!host.plugin().videoCapturerStopHandlers.contains(trackId));
        // Still here, and still answering.
        QTest::qWait(500);
        QCOMPARE(host.value(text("requestCapturePermission")), QVariant(true));
        settle(binding.disposeStream(share.streamId));
    }

    // A second monitor (made with RandR) is listed by its id and shared as
    // itself, not as the first one.
    void aSecondMonitorIsSharedByItsId()
    {
        PrivateDisplay display(false);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        client.window(QRect(0, 0, 800, 900), red, {}, {}, true);
        client.window(QRect(800, 0, 800, 900), blue, {}, {}, true);
        client.addMonitor("PLIMOR-SECOND", QRect(800, 0, 800, 900));
        const auto monitors = client.monitors();
        QCOMPARE(monitors.size(), 2);
        QString second;
        for (const auto &[id, area] : monitors)
            if (area == QRect(800, 0, 800, 900))
                second = id;
        QVERIFY(!second.isEmpty());

        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QVariantList sources =
            host.value(text("getDesktopSources"), args({{"types", QVariantList{text("screen")}}}))
                .toMap()
                .value(text("sources"))
                .toList();
        QStringList ids;
        for (const QVariant &source : sources)
            ids.append(source.toMap().value(text("id")).toString());
        QVERIFY(ids.contains(second));
        const LocalMediaStream share =
            settle(binding.getDisplayMedia(shareOf(second).value(text("constraints")).toMap()));
        TrackWatch watch(host, share.videoTrackIds.first());
        QVERIFY(watch.shows(QSize(800, 900), blue));
        settle(binding.disposeStream(share.streamId));
    }

    // Rates below 2 run at one frame a second.
    void frameRates_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<int>("rate");
        QTest::newRow("0") << 0.0 << 1;
        QTest::newRow("1") << 1.0 << 1;
        QTest::newRow("-5") << -5.0 << 1;
        QTest::newRow("30") << 30.0 << 30;
    }
    void frameRates()
    {
        QFETCH(double, asked);
        QFETCH(int, rate);
        PrivateDisplay display(false);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const QString screen = client.monitors().value(0).first;
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        host.value(text("getDesktopSources"), args({{"types", QVariantList{text("screen")}}}));
        const LocalMediaStream share =
            settle(binding.getDisplayMedia(shareOf(screen, asked).value(text("constraints")).toMap()));
        QCOMPARE(share.videoSettings.first().value(text("frameRate")), QVariant(rate));
        TrackWatch watch(host, share.videoTrackIds.first());
        QVERIFY(QTest::qWaitFor([&] { return watch.count.load() > 0; }, 20000));
        const int before = watch.count.load();
        QTest::qWait(3000);
        const int frames = watch.count.load() - before;
        // A slow machine may deliver fewer frames, never more.
        if (rate == 1)
            QVERIFY2(frames <= 5, qPrintable(QString::number(frames)));
        else
            QVERIFY2(frames > 5, qPrintable(QString::number(frames)));
        settle(binding.disposeStream(share.streamId));
    }
};

} // namespace plimor::test::x11_desktop

using plimor::test::x11_desktop::X11DesktopTest;
PLIMOR_TEST_GUILESS_MAIN(X11DesktopTest)
#include "tst_x11_desktop.moc"
