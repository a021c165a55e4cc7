// The home page as a person sees it over the double: the page at 700, 1000,
// 1200 and 1500 wide and in the phone layout, its cards loaded, loading,
// quiet and failed, and the hero's forms (hidden row, placeholder, the
// explore page's one card), in both brightnesses, three languages and two
// text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.

#include "home_test.h"

#include "core/models/guild.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/voice/voice_states_state.h"
#include "support/fake_service/fake_faults.h"
#include "support/gallery.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_hero.h"
#include "ui/home/home_hero_art.h"
#include "ui/home/home_page.h"
#include "ui/home/home_pulse_session.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Renders the home page and the hero alone, one data row per appearance, and hands each window to
// saveGalleryShot. One signed-in, seeded state serves all the rows, so a row puts its feed, pulse,
// faults and preferences in place before it builds a widget, because the first requests already
// read them. It then spins virtual time until the sessions have loaded, checks heights and takes
// the picture. At its end a row undoes what it changed and signs in as the friend and back, so
// that the next row doesn't inherit loaded sessions.
class HomeGalleryTest : public HomeTestBase {
    Q_OBJECT

    void seedHome()
    {
        records().users[homeUserId].insert(u"display_name"_s, u"Ana"_s);
        // The name goes both into the double's record and into the signed-in user, so that the two
        // agree.
        fixture.signIn(homeUserId, JsonMap{{u"display_name"_s, u"Ana"_s}});
        seedDiscoveryCatalogue(service());
        const QString guild = string(records().addGuild(u"Lumen Hall"_s, homeUserId)[u"id"]);
        records().addMember(guild, homeUserId);
        records().addChannel(guild, u"general"_s);
        const QString voice = string(records().addChannel(guild, u"Lounge"_s, u"voice"_s)[u"id"]);
        records().addUser(u"300"_s, u"rui"_s);
        records().addFriendship(homeUserId, homeFriendId);
        records().addFriendship(homeUserId, u"300"_s);
        fixture.loadGuildsOf(homeUserId);
        // The friendships are copied from the double's records straight into the state, so the
        // friends' card doesn't depend on another request.
        JsonList relationships;
        for (const JsonMap &relationship : records().relationships.value(homeUserId))
            relationships.append(relationship);
        state().directMessages().setRelationships(relationships);
        // Only the first friend gets a presence; user 300 is a friend without one, which gives the
        // page both cases.
        state().session().presences().insert(homeFriendId, JsonMap{{u"status"_s, u"online"_s}});
        // The voice state carries the whole user record beside the id, so the friend in the Lounge
        // has a name to show.
        state().voiceStates().setChannelStates(
            voice, JsonList{JsonMap{{u"user_id"_s, homeFriendId}, {u"user"_s, records().users.value(homeFriendId)}}});
    }

    // Waits until the page is ready for its picture. A stalled pulse doesn't finish, so that
    // variant only waits for the request to reach the double; the others wait for both sessions to
    // stop loading. Returns false when spinUntil gives up.
    bool waitLoaded(HomePage *page, bool stalled)
    {
        PlimorState *app = &state();
        const bool done = spinUntil([&] {
            // Advancing by zero leaves virtual time where it is, so waiting brings the hero no
            // closer to its next rotation.
            clock().advance(Milliseconds(0));
            const std::shared_ptr<HomeFeedSession> feed = homeFeedSession(*app);
            return stalled ? requestsTo("GET", u"/home/pulse"_s) > 0 : !page->pulse()->loading() && !feed->loading();
        });
        // This pause is real time, for the event loop to lay out and paint; the virtual clock
        // doesn't move.
        QTest::qWait(50);
        return done;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startHome());
        seedHome();
        // One virtual hour. The page rows advance the clock by zero only, so a stalled pulse is
        // still loading when the picture is taken.
        service().setStallTime(Milliseconds(3600 * 1000));
    }
    void cleanupTestCase()
    {
        // Faults go first, because stopHome moves the clock on and lets waiting retries send
        // requests again.
        service().clearFaults();
        stopHome();
    }

    void page_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("width");
        // The variant names are compared as text in page(), so a name changed here has to change
        // there too. The numeric ones differ only in width.
        const QList<std::pair<const char *, int>> variants{
            {"700", 700},      {"1000", 1000},   {"1200", 1200},  {"1500", 1500},   {"phone", 390},
            {"loading", 1200}, {"failed", 1200}, {"quiet", 1200}, {"hidden", 1000}, {"spotlight", 900}};
        // Ten variants, two brightnesses, three languages and two text sizes make 120 rows, with
        // names such as "700-dark-en-normal".
        for (const auto &[variant, width] : variants)
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", variant, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << QString::fromLatin1(variant) << width;
    }
    void page()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(QString, variant);
        QFETCH(int, width);
        std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(made);
        const bool phone = variant == u"phone";
        if (phone) {
            auto texts = galleryTexts(language);
            // The lookup captures the texts by value, so they live as long as the context does; a
            // key without a text is shown as the key itself.
            made = std::make_unique<PlimorContext>(
                fixture.state.get(), [texts](const QString &key) { return texts.value(key, key); },
                &plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
            // The context was just replaced, so motion and text size are set on the new one.
            made->setAnimationsDisabled(true);
            made->setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());
        }
        // Each row starts without a pulse of its own; a value left by the row before would
        // otherwise be served here.
        records().homePulse.reset();
        // A pulse with a lifetime and no lists leaves the cards with nothing to show.
        if (variant == u"quiet")
            records().homePulse = JsonMap{{u"ttl"_s, 60}};
        if (variant == u"loading")
            service().armFault("GET", u"/home/pulse"_s, FakeFault::Stall);
        if (variant == u"failed") {
            // Pulse and feed are each armed twice; clearFaults at the end of the row drops
            // whatever wasn't used.
            for (int times = 0; times < 2; ++times) {
                service().armFault("GET", u"/home/pulse"_s, FakeFault::Status500);
                service().armFault("GET", u"/home/feed"_s, FakeFault::Status500);
            }
        }
        // A time far ahead keeps the hero hidden for the whole row. The write is awaited before
        // the page is built, so the page finds it at its first look.
        if (variant == u"hidden")
            await(fixture.preferences->setText(u"home.hero.hiddenUntil"_s, u"2099-01-01T00:00:00.000Z"_s));
        std::unique_ptr<QWidget> window(
            galleryWindow(QSize(width, phone ? 844 : 1100), made->theme().scaffoldBackground));
        auto *layout = new QVBoxLayout(window.get());
        // Without margins the page gets the window's full width, so the "700" row really shows a
        // page 700 wide.
        layout->setContentsMargins(0, 0, 0, 0);
        if (variant == u"spotlight") {
            auto *spotlight = new ExploreSpotlightCard(*made);
            layout->addWidget(spotlight);
            // The stretch takes the spare height, so the card isn't pulled taller than it wants to
            // be.
            layout->addStretch(1);
            window->resize(width, 420);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // There is no HomePage in this variant, hence no pulse to wait for; the feed alone
            // fills the card.
            QVERIFY(spinUntil([&] {
                clock().advance(Milliseconds(0));
                return !homeFeedSession(state())->loading();
            }));
            QTest::qWait(50);
        } else {
            auto *page = new HomePage(*made);
            layout->addWidget(page);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QVERIFY(waitLoaded(page, variant == u"loading"));
        }
        QCoreApplication::processEvents();
        // The hero is as tall as its card: no band lies under it, whatever
        // spare height the page has.
        if (auto *hero = window->findChild<QWidget *>(u"home-hero"_s); hero && hero->isVisible()) {
            // The card is the first item of the hero's layout. One pixel is allowed for rounding:
            // over a card 300 tall a hero of 301 passes and one of 302 fails.
            QLayoutItem *card = hero->layout() ? hero->layout()->itemAt(0) : nullptr;
            QVERIFY(card && card->widget());
            QVERIFY2(hero->height() <= card->widget()->height() + 1,
                     qPrintable(u"a band of %1 px under the hero"_s.arg(hero->height() - card->widget()->height())));
        }
        QVERIFY(saveGalleryShot(window.get(), u"home-"_s + variant + u'-' + gallerySuffix(dark, language, large)));
        // The window goes while its context still exists and before the sign-ins below, so no page
        // reacts to the change of user.
        window.reset();
        service().clearFaults();
        await(fixture.preferences->remove(u"home.hero.hiddenUntil"_s));
        // The next row starts from a new pulse and feed.
        fixture.signIn(homeFriendId);
        // The results are dropped; the lookups matter because they happen while the friend is
        // signed in.
        homePulseSession(state());
        homeFeedSession(state());
        fixture.signIn(homeUserId, JsonMap{{u"display_name"_s, u"Ana"_s}});
    }

    // The hero alone: a house card wide with its panel, a sponsored card
    // full-bleed, the compact card, a narrow window, its options menu and
    // the "why" explanation over the window.
    void hero_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("width");
        // Both menu variants run the same steps; only the width differs, and at 390 the choices
        // come in a sheet instead.
        const QList<std::pair<const char *, int>> variants{{"wide", 1200},      {"sponsored", 1200}, {"compact", 600},
                                                           {"narrow", 390},     {"menu", 1000},      {"why", 1000},
                                                           {"narrow-menu", 390}};
        // Seven variants in the same twelve appearances make 84 rows.
        for (const auto &[variant, width] : variants)
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", variant, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << QString::fromLatin1(variant) << width;
    }
    void hero()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(QString, variant);
        QFETCH(int, width);
        std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(made);
        const bool menu = variant == u"menu" || variant == u"narrow-menu";
        // The menu variants use a sponsored card because "report" is offered only for those, so
        // the picture shows the full menu.
        const bool sponsored = variant == u"sponsored" || menu;
        const JsonMap card{
            {u"id"_s, u"card"_s},
            {u"kind"_s, sponsored ? u"sponsored"_s : u"house"_s},
            {u"sponsored"_s, sponsored},
            {u"product_key"_s, sponsored ? u"entertainment"_s : u"orvane"_s},
            {u"title"_s, sponsored ? u"Pixel Forge game jam"_s : u"Orvane: more of everything"_s},
            {u"subtitle"_s, u"Bigger uploads, decorations and perks for your servers."_s},
            {u"art"_s, sponsored ? u"news"_s : u"orvane"_s},
            {u"cta"_s, JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, sponsored ? u"explore"_s : u"orvane"_s}}}};
        // The feed lists the same card twice, the second as a copy, so both entries carry the id
        // "card".
        records().homeFeed = JsonMap{{u"hero"_s, JsonList{card, card.copy()}},
                                     {u"rotate_seconds"_s, 8},
                                     {u"ads"_s, JsonMap{{u"sponsored"_s, true}}}};
        records().homePulse = JsonMap{{u"ttl"_s, 300}};
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 640), made->theme().scaffoldBackground));
        auto *layout = new QVBoxLayout(window.get());
        // The margins take 32 px in all, so a 1200 window leaves the hero at most 1168.
        layout->setContentsMargins(16, 16, 16, 16);
        auto *hero = new HomeHero(*made, variant == u"compact", variant == u"compact" ? u"explore"_s : u"home"_s);
        // The compact hero is made for the explore page, so the navigation stands there too; the
        // end of the row returns it to home.
        if (variant == u"compact")
            state().navigation().open(u"explore"_s);
        layout->addWidget(hero);
        layout->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A loaded feed isn't enough: the hero must also have built its frame before it can be
        // opened, anchored to or pictured.
        QVERIFY(spinUntil([&] {
            clock().advance(Milliseconds(0));
            return !homeFeedSession(state())->loading() && hero->frame();
        }));
        QWidget *shot = window.get();
        if (menu) {
            hero->options();
            QVERIFY(spinUntil([&] { return findVisible(u"home-choice-hide"_s) != nullptr; }, 2000));
            // The menu may live in a window of its own, so the picture is taken of whichever
            // window holds the choice.
            shot = findVisible(u"home-choice-hide"_s)->window();
            // On a narrow window the choices lie in a sheet as tall as they
            // are, each at its own height rather than spread over the sheet.
            for (int frame = 0; frame < 30; ++frame)
                clock().advance(Milliseconds(16));
            // Hidden choices are skipped, since they have no laid-out height worth comparing.
            for (QWidget *choice : shot->findChildren<QWidget *>()) {
                if (!choice->objectName().startsWith(u"home-choice-"_s) || !choice->isVisible())
                    continue;
                QVERIFY2(choice->height() <= choice->sizeHint().height() + 1,
                         qPrintable(u"%1 is %2 px tall for %3"_s.arg(choice->objectName())
                                        .arg(choice->height())
                                        .arg(choice->sizeHint().height())));
            }
        } else if (variant == u"why") {
            // The explanation runs in the background, so the row can go on and picture it while it
            // is still open.
            runInBackground(homeExplanation(QPointer<QWidget>(hero), made.get(), anchorRectOf(hero)), u"gallery why"_s);
            // The explanation is a panel anchored at the hero, on the
            // window's own layer.
            for (int frame = 0; frame < 30; ++frame) {
                // Thirty frames of 16 ms make 480 ms of virtual time; the short real wait lets the
                // event loop work between frames.
                clock().advance(Milliseconds(16));
                QTest::qWait(2);
            }
        }
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(shot, u"home-hero-"_s + variant + u'-' + gallerySuffix(dark, language, large)));
        // Popups can lie on one another, so they are closed until none is active; settling after
        // each lets it go before the next is asked for.
        while (QWidget *popup = QApplication::activePopupWidget()) {
            popup->close();
            settle();
        }
        // The explanation is a layer inside the window rather than a popup, so the loop above
        // doesn't reach it; Escape goes to whatever has the focus.
        if (QWidget *focus = QApplication::focusWidget())
            QTest::keyClick(focus, Qt::Key_Escape);
        // Another 480 ms lets closing motions run before the window is destroyed.
        for (int frame = 0; frame < 30; ++frame)
            clock().advance(Milliseconds(16));
        window.reset();
        settle();
        records().homeFeed.reset();
        records().homePulse.reset();
        state().navigation().open(u"home"_s);
        fixture.signIn(homeFriendId);
        // Only the feed's session is looked up under the friend here; the page rows do the same
        // for the pulse.
        homeFeedSession(state());
        fixture.signIn(homeUserId, JsonMap{{u"display_name"_s, u"Ana"_s}});
    }

private:
    // Searches every top-level window, since menus and sheets can have their own. Hidden widgets
    // of the same name are passed over, and null means not there yet, so callers can spin on it.
    static QWidget *findVisible(const QString &name)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QWidget *child : top->findChildren<QWidget *>(name))
                if (child->isVisible())
                    return child;
        return nullptr;
    }
};

PLIMOR_UI_TEST_MAIN(HomeGalleryTest)
#include "tst_home_gallery.moc"
