// The voice menus as the footer opens them (input, output and the input
// device submenu), in both brightnesses, three languages and two text
// sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/people/voice_menu.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace Qt::StringLiterals;

// Opens the voice menu above a fixed anchor in a real window, three times per gallery row: input
// alone, input with its device submenu, then output alone. One state fixture, started once with
// devices and saved voice settings, serves the whole run. For each picture the test reaches the
// menu through its host, checks that the open levels lie inside the window and that nothing
// scrolls, and saves the shot. The route is closed before the next menu opens, so
// currentMenuHost() has to be asked again each time.
class VoiceMenuGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // The menu's whole picture stays inside the window, whatever the
    // language and text size.
    static bool inside(QWidget *window, QWidget *level)
    {
        const QRect placed(window->mapFromGlobal(level->mapToGlobal(QPoint(0, 0))), level->size());
        return window->rect().contains(placed);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(false));
        _fixture.signIn(u"100"_s);
        // Two inputs and one output give the device submenu a real choice, and the settings below
        // pick mic-2, which is not the first in the list.
        _fixture.voice->mediaDevices = {{u"mic-1"_s, u"Desk microphone (USB)"_s, u"audioinput"_s},
                                        {u"mic-2"_s, u"Headset microphone"_s, u"audioinput"_s},
                                        {u"spk-1"_s, u"Speakers"_s, u"audiooutput"_s}};
        // Edits a copy and sets it back whole; the insert replaces the entire voice entry and
        // leaves the other keys as they were.
        JsonMap settings = _fixture.state->settings().settings().copy();
        settings.insert(u"voice"_s,
                        JsonMap{{u"input_device"_s, u"mic-2"_s}, {u"sensitivity"_s, -62}, {u"app_volume"_s, 0.8}});
        _fixture.state->settings().setSettings(settings);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void menus_data() { addGalleryRows(); }
    void menus()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window.setPalette(palette);
        window.resize(600, 440);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The anchor is in screen coordinates. In the 440 pixel window it spans y 396 to 428,
        // leaving 12 pixels beneath it, so the menu has to go above.
        const QRectF anchor(window.mapToGlobal(QPointF(24, 396)), QSizeF(32, 32));
        for (const bool input : {true, false}) {
            for (const bool devices : {false, true}) {
                if (devices && !input)
                    continue;
                openAnchoredMenu(
                    context, &window, anchor,
                    [&context, input]() -> QWidget * { return new VoiceMenu(context, input); },
                    AnchoredMenuOptions{.placement = PMenuPlacement::above});
                auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
                QVERIFY(host);
                auto *menu = qobject_cast<VoiceMenu *>(host->levelContent(0));
                QVERIFY(menu);
                if (devices) {
                    // The root menu is level 0, so the submenu becomes level 1 and the count must
                    // be 2.
                    host->openSubmenu(0, menu->deviceRow(), true);
                    QCOMPARE(host->levelCount(), 2);
                }
                // The levels settle over a few turns of the loop, as they would
                // before the next frame.
                for (int turn = 0; turn < 4; ++turn)
                    QCoreApplication::processEvents();
                for (int level = 0; level < host->levelCount(); ++level)
                    QVERIFY(inside(&window, host->levelContent(level)));
                // Every row fits: the menu never scrolls in a window this tall.
                QVERIFY(!menu->scrollArea()->verticalScrollBar()->isVisible());
                const QString name =
                    devices ? u"voice-menu-devices-"_s : (input ? u"voice-menu-input-"_s : u"voice-menu-output-"_s);
                QVERIFY(saveGalleryShot(&window, name + gallerySuffix(dark, language, large)));
                AnchoredMenuRoute::current()->close();
                // processEvents() does not deliver deleteLater() at this loop level, so what the
                // close released that way is destroyed here, before the next menu opens.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
    }
};

PLIMOR_UI_TEST_MAIN(VoiceMenuGalleryTest)
#include "tst_voice_menu_gallery.moc"
