// Pictures of the demo's own server: its overview page wide and narrow, and
// the onboarding editor valid, with a question half written and with a role
// the service refused; both themes, three languages, two text sizes.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_servers.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/servers/guild_overview_page.h"
#include "ui/servers/guild_settings_page.h"
#include "ui/servers/onboarding_settings.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Makes pictures for people to look at. Nothing compares them with stored ones; the checks make
// sure that the wanted scene was reached and its picture saved. There is no init(): each row
// builds and stops a fixture of its own.
class GuildOverviewGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void overview_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Five scenes, two themes, three languages and two text sizes give 5 x 2 x 3 x 2 = 60
        // rows, named like "overview-narrow-dark-pt-large".
        for (const char *scene : {"overview", "overview-narrow", "editor-valid", "editor-invalid", "editor-refused"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << dark << QString::fromLatin1(language) << large;
    }
    void overview()
    {
        QFETCH(QString, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        // The extra records have to be in the service before the account's servers are loaded, or
        // the state would hold the server without them.
        seedServerSettings(*fixture.service, account);
        seedCornerOverview(*fixture.service, account);
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        // Opening a channel also makes its server the open one. The lines below read
        // navigation().guild() without a check and rely on that.
        fixture.showChannel(account.userId, guildId, account.channelIds.value(guildId).first());
        // Both loads are awaited so that the picture shows events and onboarding, not a page still
        // waiting for them.
        await(state.chat().loadGuildEvents(*state.navigation().guild()));
        await(state.communityLive().loadOnboarding(guildId));
        state.notifyListeners();
        if (scene == u"editor-refused") {
            QString regulars;
            for (const Json &role : objects(state.navigation().guild()->record()[u"roles"]))
                if (string(object(role)[u"name"]) == u"Regulars")
                    regulars = string(object(role)[u"id"]);
            const JsonMap error{{u"code"_s, u"onboarding_role_not_allowed"_s}, {u"message"_s, u"No"_s}};
            const JsonMap body{{u"error"_s, error}, {u"role_id"_s, regulars}};
            // Set after onboarding has been loaded, and for PUT alone, so the editor opens
            // normally and fails on saving. The answer names the "Regulars" role by the id found
            // above, which lets the editor point at that role.
            fixture.service->route("PUT", u"/guilds/{id}/onboarding"_s,
                                   [body](const FakeRequest &) { return FakeReply::json(body, 403); });
        }
        // The context is declared before the window, and the fixture before both. Should a check
        // below leave early, C++ destroys them in reverse, so the window still goes before what it
        // uses.
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        const bool narrow = scene.endsWith(u"narrow");
        // The editor gets a tall window of 1900 so that more of its long form fits into one
        // picture. The narrow scene is the one that leaves the 1040 width.
        const QSize size = narrow                        ? QSize(420, 820)
                           : scene.startsWith(u"editor") ? QSize(1040, 1900)
                                                         : QSize(1040, 900);
        std::unique_ptr<QWidget> window(galleryWindow(size, context->colors().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // Stays null for the overview scenes; the steps for the editor below go by that.
        GuildSettingsPage *settings = nullptr;
        if (scene.startsWith(u"overview")) {
            column->addWidget(new GuildOverviewPage(*context));
        } else {
            settings = new GuildSettingsPage(*context);
            column->addWidget(settings);
            settings->selectSection(u"onboarding"_s);
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (settings) {
            auto *editor = settings->findChild<GuildOnboardingSettings *>();
            QVERIFY(editor);
            // A question just added has nothing filled in yet, which is what makes this scene
            // invalid. "editor-valid" is left as it was loaded.
            if (scene == u"editor-invalid")
                QTest::mouseClick(editor->findChild<QWidget *>(u"onboarding-add-question"_s), Qt::LeftButton);
            if (scene == u"editor-refused") {
                QTest::mouseClick(editor->findChild<QWidget *>(u"onboarding-save"_s), Qt::LeftButton);
                // Waits for the end of the save and for the refused role. Looking at busy() alone
                // could pass before the answer had been taken in.
                QVERIFY(spinUntil([&] { return !editor->busy() && editor->rejectedRoleId(); }));
            }
        }
        // Gives the page time to settle after the clicks, so that the picture doesn't catch it
        // half changed.
        QTest::qWait(350);
        QVERIFY(saveGalleryShot(window.get(), u"guild-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(GuildOverviewGalleryTest)
#include "tst_guild_overview_gallery.moc"
