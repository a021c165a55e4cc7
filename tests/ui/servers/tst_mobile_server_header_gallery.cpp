// Pictures of the phone layout's server header over the demo's own server,
// with and without its banner and as a fan community, and of its directory
// sheet in the guide and channels-and-roles forms; both themes, three
// languages, two text sizes.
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
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/servers/mobile_server_header.h"
#include "ui/servers/server_dialogs.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Saves one picture for each mix of five scenes, two themes, three languages and two text sizes,
// 60 in all. Each row starts its own service, shapes the demo server's record for the scene, and
// only then signs in and loads it, so the state sees the finished record. The header is then drawn
// in a phone-sized window, and two scenes open the directory sheet over it before the shot.
class MobileServerHeaderGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void header_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Row names follow the loops, for example "banner-dark-en-normal", so a single picture can
        // be made by naming its row.
        for (const char *scene : {"banner", "plain", "fan", "guide", "channels"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene) << dark << QString::fromLatin1(language) << large;
    }
    void header()
    {
        QFETCH(QString, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        seedServerSettings(*fixture.service, account);
        seedCornerOverview(*fixture.service, account);
        FakeRecords &records = fixture.service->records();
        const QString guildId = account.guildIds.first();
        // Taken without copy(): the edits below are meant to reach the service's own record, which
        // is read when the account signs in and loads its servers.
        JsonMap record = records.guild(guildId);
        if (scene == u"banner" || scene == u"guide")
            record.insert(u"verified_official"_s, true);
        if (scene == u"plain" || scene == u"fan")
            record.remove(u"banner_url"_s);
        if (scene == u"fan")
            record.insert(u"fan_community"_s, true);
        // The guide offers the questions once their owner turned them on.
        if (records.onboarding.contains(guildId))
            records.onboarding[guildId].insert(u"enabled"_s, true);
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        // Has to come before the events are loaded, because the next line dereferences the current
        // guild.
        fixture.showChannel(account.userId, guildId, account.channelIds.value(guildId).first());
        await(state.chat().loadGuildEvents(*state.navigation().guild()));
        await(state.communityLive().loadOnboarding(guildId));
        state.notifyListeners();

        const QHash<QString, QString> texts = galleryTexts(language);
        QVERIFY(!texts.isEmpty());
        await(state.chooseLanguage(language));
        const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, language, true);
        applyApplicationTheme(theme);
        // The lambda holds its own copy of the texts. A key without a translation shows as the key
        // itself, which is easy to spot in a picture.
        auto context = std::make_unique<PlimorContext>(
            &state, [texts](const QString &key) { return texts.value(key, key); }, &theme);
        // Keeps a picture from catching a half-finished movement.
        context->setAnimationsDisabled(true);
        context->setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());

        // Without banner, the server also has no events to offer: the
        // header's shortest form.
        JsonMap shown = state.navigation().guild()->record().copy();
        if (scene == u"plain" || scene == u"fan")
            shown.insert(u"events"_s, JsonList{});
        const Guild guild(shown);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 820), context->surfaces().low));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new MobileServerHeader(*context, guild));
        // The stretch takes the spare height, which keeps the header at its natural size at the
        // top.
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (scene == u"guide" || scene == u"channels") {
            runInBackground(showMobileServerDirectory(window.get(), context.get(), guild, scene == u"channels"),
                            u"gallery"_s);
            QVERIFY(spinUntil([&] { return MobileSheetRoute::current(window.get()); }));
        }
        // Lets the window, and the sheet if there is one, settle before the shot.
        QTest::qWait(350);
        QVERIFY(
            saveGalleryShot(window.get(), u"mobile-server-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // The order matters: widgets refer to the context, and the context points to the state,
        // which belongs to the fixture. If a check returns early, the locals are destroyed in the
        // same order, being declared the other way round.
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(MobileServerHeaderGalleryTest)
#include "tst_mobile_server_header_gallery.moc"
