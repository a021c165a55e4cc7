// Pictures of the menus and dialogs opened outside the settings page: a
// server's and a channel's notification preferences (and the line when they
// could not be loaded), the BRL prices and a game's menu. Both themes, three
// languages, two text sizes, wide and narrow.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_faults.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/settings/notification_preferences.h"
#include "ui/settings/registered_games.h"
#include "ui/settings/usage_settings.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Used for the sign-in, as the server's owner and as the key of the stored settings; these have to
// agree for the pictures to show the seeded values.
const QString preferencesGalleryUserId = u"1001"_s;

// Picks what opened() calls. The unloaded view is the server's preferences again, with its reads
// made to fail.
enum class OpenedView { serverPreferences, channelPreferences, unloadedPreferences, prices, gameMenu };

// One picture before themes, languages and text sizes are applied. The name ends up in both the
// test row and the picture's file name, so it has to be unique.
struct PreferencesScene {
    const char *name;
    OpenedView opened;
    QSize size;
    // Also opens the mute choices before the picture. It counts only where a menu opened, not a
    // dialog.
    bool muteOpen = false;
};

// Nine scenes, each in two themes, three languages and two text sizes, give 9 x 2 x 3 x 2 = 108
// pictures. Rows refer to a scene by its index here.
QList<PreferencesScene> preferencesScenes()
{
    return {
        {"preferences-server", OpenedView::serverPreferences, {1000, 720}, true},
        {"preferences-channel", OpenedView::channelPreferences, {1000, 560}},
        {"preferences-unloaded", OpenedView::unloadedPreferences, {1000, 720}},
        {"preferences-server-narrow", OpenedView::serverPreferences, {420, 760}},
        {"preferences-unloaded-narrow", OpenedView::unloadedPreferences, {420, 760}},
        {"prices", OpenedView::prices, {1000, 560}},
        {"prices-narrow", OpenedView::prices, {420, 760}},
        {"game-menu", OpenedView::gameMenu, {1000, 560}},
        {"game-menu-narrow", OpenedView::gameMenu, {420, 760}},
    };
}

} // namespace

// Takes one picture per data row. opened_data() multiplies the scenes by the looks; opened()
// builds a fixture, context and window of its own for each row, opens the view, waits for it,
// saves the shot and takes everything down again. Nothing is shared between rows, so a single one
// can be run alone.
class PreferencesGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opened_data()
    {
        // The index into preferencesScenes(), which opened() calls again to get the scene.
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const QList<PreferencesScene> all = preferencesScenes();
        for (int i = 0; i < all.size(); ++i)
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", all[i].name, qPrintable(gallerySuffix(dark, language, large)))
                            << i << dark << language << large;
    }
    void opened()
    {
        QFETCH(int, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Taken by value: the list is a temporary, and a reference into it would dangle after this
        // line.
        const PreferencesScene shown = preferencesScenes().at(scene);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(preferencesGalleryUserId);
        FakeRecords &records = fixture.service->records();
        const QString guildId = string(records.addGuild(u"Workshop"_s, preferencesGalleryUserId)[u"id"]);
        const QString channelId = string(records.addChannel(guildId, u"general"_s)[u"id"]);
        // Only the server has stored values; the channel's picture shows the defaults.
        records.notificationSettings[preferencesGalleryUserId][guildId] =
            JsonMap{{u"level"_s, u"mentions"_s}, {u"suppress_everyone"_s, true}};
        // The game is listed under the same id as the tile built below, so the tile's menu acts on
        // a game the settings know.
        fixture.state->settings().setSettings(
            JsonMap{{u"activity_enabled"_s, true},
                    {u"manual_games"_s, JsonList{JsonMap{{u"id"_s, u"manual:1"_s}, {u"name"_s, u"Orbit Drift"_s}}}}});
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(shown.size, context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        // Stays null for the game menu, where the tile itself is what gets asked.
        QPointer<QWidget> asking;
        GameTile *tile = nullptr;
        if (shown.opened == OpenedView::gameMenu) {
            tile = new GameTile(*context, InstalledGame{u"manual:1"_s, u"Orbit Drift"_s, u"manual"_s}, false);
            column->addWidget(tile);
        } else {
            auto *anchor = new QWidget;
            anchor->setFixedSize(120, 32);
            column->addWidget(anchor);
            asking = anchor;
        }
        column->addStretch(1);
        window->show();
        // The views place themselves by the window, so it has to be on screen before one is
        // opened.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        switch (shown.opened) {
        case OpenedView::serverPreferences:
        case OpenedView::unloadedPreferences: {
            // Reads are tried twice.
            if (shown.opened == OpenedView::unloadedPreferences)
                for (int attempt = 0; attempt < 2; ++attempt)
                    fixture.service->armFault("GET", u"/guilds/{id}/notification-settings"_s, FakeFault::Status500);
            runInBackground(notificationPreferences(asking, context.get(), guildId, true), u"gallery"_s);
            break;
        }
        case OpenedView::channelPreferences:
            runInBackground(notificationPreferences(asking, context.get(), channelId, false), u"gallery"_s);
            break;
        case OpenedView::prices: {
            // Wraps the price question in a task without a result, since the answer is not needed.
            // Both values are parameters, not captures: a coroutine keeps its parameters, while
            // captures would go with the lambda at the end of this case.
            const auto choose = [](QPointer<QWidget> from, PlimorContext *on) -> QCoro::Task<> {
                co_await chooseBrlPrice(from, on, 19.9);
            };
            runInBackground(choose(asking, context.get()), u"gallery"_s);
            break;
        }
        case OpenedView::gameMenu:
            tile->openMenu();
            break;
        }
        // A menu, a dialog or the game menu's remove row: whichever comes tells that the view is
        // open, in the wide and the narrow form alike.
        QVERIFY(spinUntil([&] {
            return AnchoredMenuRoute::current() || DialogRoute::current(window.get()) ||
                   window->findChild<QWidget *>(u"game-menu-remove"_s);
        }));
        // Gives the opened view time to settle, so the picture does not catch it half shown.
        QTest::qWait(300);
        if (shown.muteOpen && AnchoredMenuRoute::current()) {
            if (auto *mute = window->findChild<PMenuItem *>(u"notification-mute"_s))
                mute->activate();
            // The choices are a further level of the menu; its 8h row shows that they have
            // arrived.
            QVERIFY(spinUntil([&] { return window->findChild<PMenuItem *>(u"notification-mute-8h"_s) != nullptr; }));
            QTest::qWait(250);
        }
        // For example "settings-prices-narrow-" followed by the suffix for theme, language and
        // text size.
        QVERIFY(saveFaultlessShot(window.get(), u"settings-"_s + QString::fromLatin1(shown.name) + u'-' +
                                                    gallerySuffix(dark, language, large)));
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        if (DialogRoute *dialog = DialogRoute::current(window.get()))
            dialog->close();
        QCoreApplication::processEvents();
        // Taken down in reverse: the window uses the context, and the context was given the
        // fixture's state, so the fixture stops last.
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(PreferencesGalleryTest)
#include "tst_preferences_gallery.moc"
