// The camera chooser: which entries it lists and marks, the menu on wide
// windows and the dialog on narrow ones, the stored choice and the loader's
// retry, over a scripted voice front.
#include "core/async/async.h"
#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/page/async_content.h"
#include "ui/voice/camera_device_dialog.h"

#include <QLabel>
#include <QRegularExpression>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The fourth field stays empty, as no test here needs it.
MediaDevice device(const QString &id, const QString &label, const QString &kind)
{
    return MediaDevice{id, label, kind, {}};
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// gets a fresh sign-in, device list and context, and no stored choice or read count carries over.
class CameraDeviceTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built on a raw pointer to the fixture's state, so cleanup() drops it before stopping the
    // fixture.
    std::unique_ptr<PlimorContext> _context;

    // Writes the choice as the user's settings would hold it. The whole "voice" object is
    // replaced, so any other key in it is lost. That does no harm here, because the tests store
    // nothing else there.
    void storeChoice(const QString &choice)
    {
        JsonMap settings = _fixture.state->settings().settings().copy();
        settings.insert(u"voice"_s, JsonMap{{u"video_device"_s, choice}});
        _fixture.state->settings().setSettings(settings);
    }
    // Reads through cameraChoice(), so an unset choice comes back as "default" and not as an empty
    // string.
    QString stored() const { return cameraChoice(_fixture.state->settings().settings()); }

    // The loaded entries of the open chooser, by choice id, with their marks.
    template <typename Row>
    static QStringList entries(QWidget *window, std::function<bool(Row *)> marked)
    {
        // Works for both forms: menu items in wide windows and tiles in the dialog, each with its
        // own test for a mark. The order is that of the widget tree, so comparing the lists also
        // checks the order of the entries.
        QStringList shown;
        // "camera-entry-" is 13 characters long, so "camera-entry-cam-a" gives "cam-a", or
        // "cam-a*" when marked. The pattern leaves out "camera-voice-settings".
        for (Row *row : window->findChildren<Row *>(QRegularExpression(u"^camera-entry-"_s)))
            shown.append(row->objectName().mid(13) + (marked(row) ? u"*"_s : QString()));
        return shown;
    }
    // Null until the chooser is open, which is why the waits below test the pointer before asking
    // for its phase.
    static AsyncContent *loader(QWidget *window) { return window->findChild<AsyncContent *>(u"camera-devices"_s); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _context = test::stateContext(_fixture.state.get());
        // A microphone comes first and a speaker sits between the two cameras, so both the
        // filtering and the kept order show in the results.
        _fixture.voice->mediaDevices = {device(u"mic"_s, u"Microphone"_s, u"audioinput"_s),
                                        device(u"cam-a"_s, u"Desk camera"_s, u"videoinput"_s),
                                        device(u"out"_s, u"Speakers"_s, u"audiooutput"_s),
                                        device(u"cam-b"_s, u"Document camera"_s, u"videoinput"_s)};
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void theChoiceReadsDefaultWhenUnset_data()
    {
        QTest::addColumn<JsonMap>("settings");
        QTest::addColumn<QString>("choice");
        QTest::newRow("nothing stored") << JsonMap() << u"default"_s;
        // Here "voice" is a string, so the lookup has to cope with a value of the wrong type and
        // still give the default.
        QTest::newRow("voice not an object") << JsonMap{{u"voice"_s, u"loud"_s}} << u"default"_s;
        QTest::newRow("no camera key") << JsonMap{{u"voice"_s, JsonMap{{u"mode"_s, u"ptt"_s}}}} << u"default"_s;
        QTest::newRow("a device") << JsonMap{{u"voice"_s, JsonMap{{u"video_device"_s, u"cam-b"_s}}}} << u"cam-b"_s;
    }
    void theChoiceReadsDefaultWhenUnset()
    {
        QFETCH(JsonMap, settings);
        QFETCH(QString, choice);
        QCOMPARE(cameraChoice(settings), choice);
    }

    void onlyCamerasAreListedAfterTheDefault()
    {
        QList<QString> ids;
        for (const CameraEntry &entry : cameraEntries(_fixture.voice->mediaDevices, u"Default"_s))
            ids.append(entry.choiceId() + u"="_s + entry.label);
        QCOMPARE(ids, (QList<QString>{u"default=Default"_s, u"cam-a=Desk camera"_s, u"cam-b=Document camera"_s}));
        // Without a single camera the default entry remains, so the list is not empty.
        QCOMPARE(cameraEntries({device(u"mic"_s, u"Mic"_s, u"audioinput"_s)}, u"Default"_s).size(), 1);
    }

    void wideWindowsOpenAMenu_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<QString>("choose");
        // An empty `before` means that nothing is stored at all, and the default entry carries the
        // mark.
        QTest::newRow("nothing chosen") << QString() << QStringList{u"default*"_s, u"cam-a"_s, u"cam-b"_s}
                                        << u"cam-b"_s;
        // A stored id that matches no device marks nothing, not even the default. Choosing
        // "default" then replaces the stale id.
        QTest::newRow("an unplugged camera")
            << u"gone"_s << QStringList{u"default"_s, u"cam-a"_s, u"cam-b"_s} << u"default"_s;
        // The stored value is already right before the click, so this row mainly checks that
        // choosing the marked entry closes the menu and leaves the choice alone.
        QTest::newRow("the current one again")
            << u"cam-a"_s << QStringList{u"default"_s, u"cam-a*"_s, u"cam-b"_s} << u"cam-a"_s;
    }
    void wideWindowsOpenAMenu()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, marks);
        QFETCH(QString, choose);
        if (!before.isEmpty())
            storeChoice(before);
        QWidget window;
        window.resize(1000, 600);
        auto *control = new CameraDeviceControl(*_context, new QLabel(u"camera"_s), &window);
        control->move(400, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(control->chevron()->isVisible());
        QCOMPARE(control->chevron()->minimumSize(), QSize(28, 44));

        control->chevron()->click();
        // The device list arrives asynchronously, so the entries exist only once the loader
        // reaches its loaded phase.
        QVERIFY(test::spinUntil(
            [&] { return loader(&window) && loader(&window)->phase() == AsyncContent::Phase::loaded; }));
        QCOMPARE(entries<PMenuItem>(&window, [](PMenuItem *item) { return item->options().checked.value_or(false); }),
                 marks);
        QVERIFY(window.findChild<PMenuItem *>(u"camera-voice-settings"_s));

        window.findChild<PMenuItem *>(u"camera-entry-"_s + choose)->activate();
        QVERIFY(test::spinUntil([&] { return stored() == choose; }));
        // A closing menu may still be in the widget tree, so either no menu or one that is on its
        // way out is accepted.
        AnchoredMenuRoute *menu = AnchoredMenuRoute::of(window.findChild<AsyncContent *>(u"camera-devices"_s));
        QVERIFY(!menu || menu->closing());
        // Opening the menu and choosing an entry together read the devices once. Choosing must not
        // cause a second listing.
        QCOMPARE(_fixture.voice->deviceReads, 1);
    }

    void theSettingsLinkOpensTheVoiceSection()
    {
        QWidget window;
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Called with the window itself as anchor: the menu form depends on the width, not on a
        // control being there.
        runInBackground(cameraDeviceDialog(&window, _context.get()), u"test"_s);
        QVERIFY(test::spinUntil([&] { return window.findChild<PMenuItem *>(u"camera-voice-settings"_s); }));
        window.findChild<PMenuItem *>(u"camera-voice-settings"_s)->activate();
        // Compared straight after the click, so the navigation has to be done before activate()
        // returns.
        QCOMPARE(_fixture.state->navigation().settingsSection(), u"voice"_s);
        QCOMPARE(_fixture.state->navigation().page(), u"settings"_s);
    }

    void narrowWindowsShowTheControlAloneAndADialog()
    {
        QWidget window;
        window.resize(600, 700);
        auto *control = new CameraDeviceControl(*_context, new QLabel(u"camera"_s), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // At 600 wide the chevron is hidden, so the dialog below is opened by calling the function
        // directly, with the control as its anchor.
        QVERIFY(!control->chevron()->isVisible());

        runInBackground(cameraDeviceDialog(control, _context.get()), u"test"_s);
        QVERIFY(test::spinUntil(
            [&] { return loader(&window) && loader(&window)->phase() == AsyncContent::Phase::loaded; }));
        QVERIFY(window.findChild<QWidget *>(u"camera-device-dialog"_s));
        QCOMPARE(entries<PlimorTile>(&window, [](PlimorTile *tile) { return tile->selected(); }),
                 (QStringList{u"default*"_s, u"cam-a"_s, u"cam-b"_s}));

        window.findChild<PlimorTile *>(u"camera-entry-cam-a"_s)->click();
        // The choice is stored and the dialog closed in no fixed order as far as this test cares,
        // so it waits for both together.
        QVERIFY(test::spinUntil([&] { return stored() == u"cam-a" && !DialogRoute::current(&window); }));
    }

    void aFailedListingRetries()
    {
        _fixture.voice->failDevices = true;
        QWidget window;
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        runInBackground(cameraDeviceDialog(&window, _context.get()), u"test"_s);
        QVERIFY(test::spinUntil(
            [&] { return loader(&window) && loader(&window)->phase() == AsyncContent::Phase::failed; }));

        // The front works again before the retry, since retry() starts a new read. The failed read
        // counts as well, which makes two in all.
        _fixture.voice->failDevices = false;
        loader(&window)->retry();
        QVERIFY(test::spinUntil([&] { return loader(&window)->phase() == AsyncContent::Phase::loaded; }));
        QCOMPARE(_fixture.voice->deviceReads, 2);
        // The default entry and the two cameras, each listed once even though the list was asked
        // for twice.
        QCOMPARE(window.findChildren<PlimorTile *>(QRegularExpression(u"^camera-entry-"_s)).size(), 3);
    }

    void theWindowCrossingTheBreakpointSwitchesForm()
    {
        QWidget window;
        window.resize(1000, 600);
        auto *control = new CameraDeviceControl(*_context, new QLabel(u"camera"_s), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(control->chevron()->isVisible());
        // The two widths pin down the breakpoint: 899 is narrow and 900 is already wide. The
        // control reacts through events, hence the waits after each resize.
        window.resize(899, 600);
        QVERIFY(test::spinUntil([&] { return !control->chevron()->isVisible(); }));
        window.resize(900, 600);
        QVERIFY(test::spinUntil([&] { return control->chevron()->isVisible(); }));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the generated .moc has to be included after it
// for the test to link.
PLIMOR_UI_TEST_MAIN(CameraDeviceTest)
#include "tst_camera_device.moc"
