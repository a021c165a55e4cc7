// Pictures of the server settings over the demo's own server: every
// section wide, the overview and members narrow, the role, channel and
// member dialogs and the member menu; both themes, three languages, two
// text sizes.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_servers.h"
#include "support/gallery.h"
#include "support/gallery_settle.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/servers/guild_settings_page.h"
#include "ui/servers/member_actions.h"
#include "ui/servers/role_dialog.h"
#include "ui/servers/server_dialogs.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// One picture to take. The name goes into the row and the file, so it must be unique, while
// section is the key given to selectSection and may repeat, as "roles" and "role-dialog" show.
struct Scene {
    const char *name;
    const char *section;
    // Chooses between a window 600 and one 1040 pixels wide.
    bool narrow;
    // "": the page itself; else the dialog or menu opened over it.
    const char *over;
};

} // namespace

// Each row builds a whole world of its own, service, signed-in state, context and window, takes
// one picture and tears it all down again. Nothing is shared between rows, so a single one can be
// run alone.
class GuildSettingsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settings_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<QString>("over");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const Scene scenes[] = {
            {"overview", "overview", false, ""},
            {"roles", "roles", false, ""},
            {"channels", "channels", false, ""},
            {"members", "members", false, ""},
            {"invites", "invites", false, ""},
            {"emojis", "emojis", false, ""},
            {"automod", "automod", false, ""},
            {"audit", "audit", false, ""},
            {"pyrels", "pyrels", false, ""},
            {"overview-narrow", "overview", true, ""},
            {"members-narrow", "members", true, ""},
            {"role-dialog", "roles", false, "role"},
            {"channel-dialog", "channels", false, "channel"},
            {"member-menu", "members", false, "menu"},
            {"member-dialog-narrow", "members", true, "menu"},
        };
        // Fifteen scenes by two themes, three languages and two text sizes make 180 rows, and a
        // new scene adds twelve. A row's name joins the four parts, for example
        // "roles-dark-en-normal".
        for (const Scene &scene : scenes)
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene.name, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene.name) << QString::fromLatin1(scene.section) << scene.narrow
                            << QString::fromLatin1(scene.over) << dark << QString::fromLatin1(language) << large;
    }
    void settings()
    {
        QFETCH(QString, scene);
        QFETCH(QString, section);
        QFETCH(bool, narrow);
        QFETCH(QString, over);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        // The steps build on one another: the account must exist before its server is filled and
        // before it signs in, and its guilds must be loaded before a channel of the first one is
        // shown. The first() calls need at least one guild with one channel.
        const FakeSeededAccount account = fixture.service->seedAccount();
        seedServerSettings(*fixture.service, account);
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        fixture.showChannel(account.userId, guildId, account.channelIds.value(guildId).first());
        state.notifyListeners();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        const QSize size = narrow ? QSize(600, 820) : QSize(1040, 760);
        std::unique_ptr<QWidget> window(galleryWindow(size, context->colors().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The layout hands the page to the window as its child, so resetting the window deletes
        // the page too.
        auto *page = new GuildSettingsPage(*context);
        column->addWidget(page);
        // The section is chosen before the window is shown, so the overview is not drawn first in
        // the other scenes.
        page->selectSection(section);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(galleryQuiet(window.get(), fixture.service.get()));
        // Holds the dialog's coroutine while the picture is taken. It stays empty for plain pages
        // and for the member menu, which is opened by a click.
        std::optional<QCoro::Task<>> opened;
        if (over == u"role") {
            // Takes the second role of the guild, so the seeded server must have at least two.
            const JsonMap role = objects(state.navigation().guild()->record()[u"roles"]).at(1).toMap();
            opened.emplace(roleDialog(window.get(), context.get(), role));
            QVERIFY(spinUntil([&] { return DialogRoute::current(window.get()) != nullptr; }));
        } else if (over == u"channel") {
            opened.emplace(createChannelDialog(window.get(), context.get()));
            QVERIFY(spinUntil([&] { return DialogRoute::current(window.get()) != nullptr; }));
        } else if (over == u"menu") {
            QWidget *edit = nullptr;
            QVERIFY(spinUntil(
                [&] { return (edit = page->findChild<QWidget *>(u"member-edit-"_s + account.friendId)) != nullptr; }));
            QTest::mouseClick(edit, Qt::LeftButton);
            // The same click serves "member-menu" and "member-dialog-narrow", so either a dialog
            // or an anchored menu counts as opened.
            QVERIFY(spinUntil([&] {
                return DialogRoute::current(window.get()) != nullptr || AnchoredMenuRoute::current() != nullptr;
            }));
        }
        // Waits a second time, now for what was opened over the page; the first wait covered the
        // page alone.
        QVERIFY(galleryQuiet(window.get(), fixture.service.get()));
        QVERIFY(
            saveGalleryShot(window.get(), u"guild-settings-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // What is open is closed before the await below, which waits for the dialog's coroutine to
        // end; with the dialog still up, it would have nothing to end it.
        if (DialogRoute *route = DialogRoute::current(window.get()))
            route->close();
        if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current())
            menu->close();
        if (opened)
            await(std::move(*opened));
        // The page refers to the context and the context points to the state, so they go in that
        // order before the fixture stops. Leaving it to the destructors would be too late, as
        // stop() runs before them.
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(GuildSettingsGalleryTest)
#include "tst_guild_settings_gallery.moc"
