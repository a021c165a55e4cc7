// The signed-in window's frame: page routing, the desktop layout and its
// overlays, the window bar and notices, and the application-wide shortcuts.
#include "state/change_batcher.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/p_auth_layout.h"
#include "ui/discovery/discovery_page.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/painted_list.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_observed.h"
#include "ui/members/member_list.h"
#include "ui/onboarding/guild_onboarding_prompt.h"
#include "ui/people/profile_identity.h"
#include "ui/people/settings_sections.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/profile_page.h"
#include "ui/servers/guild_create_page.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/rail/server_rail.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/shell/sidebar/channel_sidebar.h"
#include "ui/shell/soundboard_keys.h"
#include "ui/shell/user_footer.h"
#include "ui/shell/window_bar.h"
#include "ui/support/feedback_dialog.h"

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Drives the shell's widgets against a fake service and compares what appears on screen with the
// state behind it. Qt Test calls init and cleanup around each test function and data row, and a
// slot ending in _data supplies the rows for the slot of the same name. A test usually signs in,
// sets a page with open, builds a MainShell and then looks widgets up by type or object name; the
// routing tests call routePage directly and need no frame. Both sides share the fixture's state,
// so a test can change it and watch the widgets, or press a widget and read the state.
class ShellTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by signIn, or by the footer test, which seeds its own. One ShellTest object serves
    // all rows, so in a test that does not sign in this is either default-valued or left over from
    // an earlier row: its ids mean nothing there.
    FakeSeededAccount account;
    // Built on the fixture's state and handed by reference to the widgets under test. Those
    // widgets are locals of the test functions, so they are gone before cleanup resets this
    // pointer.
    std::unique_ptr<PlimorContext> context;

    PlimorState &state() { return *fixture.state; }
    // The server's last channel that is not a category: one the switcher
    // lists.
    static Channel lastChannel(const Guild &guild)
    {
        // Starts from the plain last entry, then each non-category overwrites it: for text a,
        // category b, text c, category d the result is c. A server holding nothing but categories
        // gives back its last category. The list must not be empty, because last() requires an
        // element.
        Channel wanted = guild.channels().last();
        for (const Channel &channel : guild.channels())
            if (channel.type() != u"category")
                wanted = channel;
        return wanted;
    }
    FakeService &service() { return *fixture.service; }

    // Seeds an account, has the service open a session for it, hands that record to the state and
    // then bootstraps. A failing QVERIFY returns from this helper alone: the failure is recorded,
    // but the calling test carries on with its next line.
    void signIn()
    {
        account = service().seedAccount();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        // The unread summary has its own busy flag and can still be running when bootstrap
        // returns. Waiting here keeps its answer from landing in the middle of a test.
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
    }
    // Sets the page, announces the change by hand and runs the queued events, so widgets already
    // built have reacted when it returns. Called before a shell exists, it just chooses the page
    // the shell starts on. Widgets released with deleteLater stay alive through processEvents
    // here, which is why tests that need them gone send the DeferredDelete events themselves.
    void open(const QString &page)
    {
        state().navigation().setPage(page);
        state().changedInPlace();
        QCoreApplication::processEvents();
    }
    // Unwraps a routed widget down to its view and returns that view's object name, the value the
    // routing tables list. A widget without the observer, or a null pointer, yields a readable
    // text in place of a crash, so the comparison in the test fails with a message that tells why.
    static QString viewOf(QWidget *routed)
    {
        // Under the learning observer (and the onboarding prompt) sits the view.
        auto *observed = qobject_cast<LearningObserved *>(routed);
        if (!observed)
            return u"no observer"_s;
        QWidget *inner = observed->child();
        if (auto *prompt = qobject_cast<GuildOnboardingPrompt *>(inner))
            inner = prompt->page();
        return inner->objectName();
    }
    // Tells whether the onboarding prompt sits between the observer and the view. The observer
    // cast is used unchecked, so routed must have one. In routing the viewOf comparison comes
    // first and leaves the test on a mismatch, so this is not reached for a widget without an
    // observer.
    static bool prompted(QWidget *routed)
    {
        return qobject_cast<GuildOnboardingPrompt *>(qobject_cast<LearningObserved *>(routed)->child()) != nullptr;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        PlimorState *app = fixture.state.get();
        context = test::stateContext(app);
    }
    // Runs after each row, failed ones included. Pending work is settled while the context and
    // state are still there, then the context goes, and the fixture it was built on stops last.
    void cleanup()
    {
        fixture.settle();
        context.reset();
        fixture.stop();
    }

    // Checks that Control+Alt+digit plays the favourite at that position and is then swallowed,
    // while a digit with no favourite behind it goes on to the focused field. There is one
    // favourite here, so 1 must play and 2 must be typed on.
    void soundboardKeysGoNoFurther()
    {
        service().records().addUser(u"501"_s);
        fixture.signIn(u"501"_s);
        fixture.enterVoiceRoom(u"501"_s, u"v1"_s);
        // copy() is needed because a JsonMap variable shares its contents with the map it came
        // from. Inserting without it would change the settings the state already holds, before
        // setSettings gets the new ones.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"soundboard"_s, JsonMap{{u"favorites"_s, JsonList{u"s1"_s}}});
        state().settings().setSettings(settings);
        const JsonMap sound{{u"id"_s, u"s1"_s}, {u"url"_s, u"https://cdn.test/s1.ogg"_s}};
        // The favourite saved in the settings is an id alone; this reply supplies the sound it
        // names. The id s1 has to match in both places, or the digit has nothing to play.
        service().seed("GET", u"/soundboard"_s,
                       FakeReply::json(JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"sounds"_s, JsonList{sound}}}}}}));
        // Answers the request to play in channel v1, the room entered above. The two ids must stay
        // the same, or the request finds no seeded reply.
        service().seed("POST", u"/voice/channels/v1/sound"_s, FakeReply::noContent());

        // The digit presses that reach the field (the modifiers come first).
        struct KeyCounter : QObject {
            int presses = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::KeyPress) {
                    const int key = static_cast<QKeyEvent *>(event)->key();
                    presses += key >= Qt::Key_0 && key <= Qt::Key_9 ? 1 : 0;
                }
                // False lets the event go on to the field: the filter watches and does not take
                // part.
                return false;
            }
        } counter;
        QWidget window;
        auto *field = new QLineEdit(&window);
        field->installEventFilter(&counter);
        // Declared after the window it is given, so it is destroyed first, while that window still
        // exists.
        SoundboardKeys keys(*context, &window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();

        const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        // Sent to the native window, not to the field, so the press goes through Qt's shortcut
        // handling before it reaches the focused widget. A press sent straight to the field could
        // not show that the key was claimed on the way.
        QTest::keyClick(window.windowHandle(), Qt::Key_1, ctrlAlt);
        QVERIFY(spinUntil([&] { return !fixture.soundboard->played.isEmpty(); }));
        QCOMPARE(counter.presses, 0);
        // No second favourite: the key is the field's.
        QTest::keyClick(window.windowHandle(), Qt::Key_2, ctrlAlt);
        // The counter still stood at 0 after the first digit, so the single press seen here is the
        // 2. The list of played sounds must stay at the one entry the first digit made.
        QCOMPARE(counter.presses, 1);
        QCOMPARE(fixture.soundboard->played.size(), 1);
    }

    // Pairs page keys with the object name of the view they lead to. No channel is open in these
    // rows, which is why chat leads to FriendsPage; routingFollowsTheOpenChannel covers the rest.
    // The last two rows show that keys are case-sensitive and that an unknown key gives the empty
    // route instead of failing.
    void routing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("view");
        const QList<std::pair<const char *, const char *>> table{
            {"chat", "FriendsPage"},
            {"voice", "VoicePage"},
            {"call", "call-page"},
            {"home", "HomePage"},
            {"learn", "LearnPage"},
            {"friends", "FriendsPage"},
            {"promote", "PromotePage"},
            {"inbox", "inbox-page"},
            {"invitations", "social-invitations-page"},
            {"help", "help-page"},
            {"appInfo", "AppInfoPage"},
            {"safety", "safety-page"},
            {"family", "family-page"},
            {"profile", "ProfilePage"},
            {"linkedProfile", "ProfilePage"},
            {"settings", "SettingsPage"},
            {"missions", "MissionsPage"},
            {"channelInfo", "ChannelInfoPage"},
            {"freeLibrary", "StorePage"},
            {"store", "cosmetic-collection-page"},
            {"orvane", "StorePage"},
            {"pyrels", "StorePage"},
            {"gifts", "StorePage"},
            {"receipts", "StorePage"},
            {"createServer", "guild-create-page"},
            {"joinServer", "guild-create-page"},
            {"serverSettings", "GuildSettingsPage"},
            {"search", "search-page"},
            {"events", "EventsPage"},
            {"admin", "AdminPage"},
            {"news", "news-page"},
            {"explore", "DiscoveryPage"},
            {"liveStudio", "LiveHub"},
            {"liveDiscover", "LiveHub"},
            {"liveViewer", "LiveViewerPage"},
            {"guildPreview", "guild-access-preview"},
            {"guildOverview", "GuildOverviewPage"},
            {"Chat", "route-empty"},
            {"nowhere", "route-empty"},
        };
        for (const auto &[key, view] : table)
            QTest::newRow(key) << QString::fromLatin1(key) << QString::fromLatin1(view);
    }
    void routing()
    {
        QFETCH(QString, key);
        QFETCH(QString, view);
        // A user with nothing but an id is enough for the profile row: without any user that key
        // leads to the empty route, as profileNeedsASignedInUser shows.
        state().session().setUser(User(JsonMap{{u"id"_s, u"42"_s}}));
        // The routed widget has no parent here, so the unique_ptr owns it and everything inside
        // it.
        std::unique_ptr<QWidget> routed(routePage(*context, key));
        QCOMPARE(viewOf(routed.get()), view);
        // Which pages carry the prompt is not repeated in the table. The routed widget is checked
        // against the shell's own rule, so a change to that rule needs no edit here as long as the
        // routing follows it.
        QCOMPARE(prompted(routed.get()), shellPages::onboardingWrapped(key));
        QCOMPARE(routed->property("page").toString(), key);
        // Five keys share StorePage, so the object name cannot tell them apart. The section
        // property must carry the key itself: the gifts row expects the section gifts.
        if (view == u"StorePage")
            QCOMPARE(routed->findChild<QWidget *>(view)->property("section").toString(), key);
        // Both keys lead to the same page type, which decides by its join property what it offers:
        // joinServer must give true and createServer false.
        if (key == u"joinServer" || key == u"createServer")
            QCOMPARE(routed->findChild<QWidget *>(view)->property("join").toBool(), key == u"joinServer");
    }

    void routingFollowsTheOpenChannel_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("view");
        QTest::newRow("forum") << u"forum"_s << u"ForumPage"_s;
        QTest::newRow("text") << u"text"_s << u"ChatPage"_s;
    }
    // With the page fixed at chat, the type of the open channel alone decides the view. routePage
    // is called without a key here, so it takes the page from the navigation state, unlike in
    // routing, which passes one.
    void routingFollowsTheOpenChannel()
    {
        QFETCH(QString, type);
        QFETCH(QString, view);
        state().navigation().setPage(u"chat"_s);
        state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"9"_s}, {u"type"_s, type}}));
        std::unique_ptr<QWidget> routed(routePage(*context));
        QCOMPARE(viewOf(routed.get()), view);
    }

    // No user is set in this test, so the profile page has nobody to show and the route stays
    // empty. The profile row in routing is the counterpart with a user.
    void profileNeedsASignedInUser()
    {
        std::unique_ptr<QWidget> routed(routePage(*context, u"profile"_s));
        QCOMPARE(viewOf(routed.get()), u"route-empty"_s);
    }

    // The two widths sit directly on either side of the boundary: 900 is still wide and 899 is
    // not. Moving the limit by a single pixel in either direction fails one of the rows.
    void breakpoint_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("900") << 900 << true;
        QTest::newRow("899") << 899 << false;
    }
    // The two layouts exclude each other: the window bar exists in the wide one and MobilePanels
    // in the narrow one. The notices must be there in both, as they do not depend on the width.
    void breakpoint()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        MainShell shell(*context);
        shell.resize(width, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QCOMPARE(shell.body()->wide(), wide);
        QCOMPARE(shell.findChild<WindowBar *>() != nullptr, wide);
        QCOMPARE(shell.findChild<QWidget *>(u"MobilePanels"_s) != nullptr, !wide);
        QVERIFY(shell.findChild<QWidget *>(u"ShellNotices"_s));
    }

    // The root makes the shell inside a frame that has no size yet: nothing
    // is built for a width the shell never gets.
    void aShellInAnUnsizedFrameBuildsOnlyTheLayoutItGets()
    {
        QWidget frame;
        auto *column = new QVBoxLayout(&frame);
        // Without margins the shell gets the full 1200 pixels of the frame, so the width that
        // decides its layout is the one set below.
        column->setContentsMargins(0, 0, 0, 0);
        auto *shell = new MainShell(*context, &frame);
        column->addWidget(shell);
        // Neither layout's parts may exist yet. A shell that picked a layout from its unsized
        // geometry would fail here, or leave MobilePanels behind for the last check.
        QVERIFY(!shell->findChild<QWidget *>(u"MobilePanels"_s));
        QVERIFY(!shell->findChild<WindowBar *>());
        frame.resize(1200, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QVERIFY(shell->body()->wide());
        QVERIFY(shell->findChild<WindowBar *>());
        QVERIFY(!shell->findChild<QWidget *>(u"MobilePanels"_s));
    }

    // Settings lies over the page and must not replace it. The test keeps hold of the page area,
    // opens and closes settings, and expects the very same widget throughout, disabled while it is
    // covered.
    void settingsOpensOverThePageAndGivesItBack()
    {
        signIn();
        open(u"chat"_s);
        // Opens a real channel so that the page underneath is ChatPage; the chat page with no
        // channel open would show FriendsPage instead. The channel is looked up by id and
        // dereferenced, so the seeded account must be able to read it.
        await(state().chat().selectChannel(*state().chat()._readableChannel(account.unreadChannelId)));
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // A QPointer turns null when its widget is deleted. If the shell rebuilt the page, the
        // comparisons below would therefore fail, even if the new widget happened to take the old
        // one's address.
        QPointer<QWidget> page = shell.body()->pageArea();
        QCOMPARE(viewOf(page->findChild<LearningObserved *>()), u"ChatPage"_s);
        open(u"settings"_s);
        QVERIFY(shell.findChild<QWidget *>(u"settings-overlay"_s));
        QCOMPARE(shell.body()->pageArea(), page.data());
        // With the row disabled, clicks and keys cannot reach the page hidden behind settings. It
        // has to be enabled again once settings closes, or the window would stay dead.
        QVERIFY(!shell.body()->mainRow()->isEnabled());
        open(u"chat"_s);
        QVERIFY(!shell.findChild<QWidget *>(u"settings-overlay"_s));
        QCOMPARE(shell.body()->pageArea(), page.data());
        QVERIFY(shell.body()->mainRow()->isEnabled());
    }

    // Opening settings before the shell is built leaves no earlier page to lie over. The body then
    // routes home underneath, so routedKey says home while the navigation page is still settings.
    void settingsAsTheFirstPageShowsHomeUnderIt()
    {
        open(u"settings"_s);
        MainShell shell(*context);
        shell.resize(1000, 700);
        shell.show();
        QCOMPARE(shell.body()->routedKey(), u"home"_s);
        QVERIFY(shell.body()->pageArea()->findChild<QWidget *>(u"HomePage"_s));
    }

    void settingsSectionsShowTheirPages_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("page");
        QTest::newRow("QR") << u"scanQr"_s << u"QrScannerPage"_s;
        QTest::newRow("age") << u"age_verification"_s << u"AgeVerificationPage"_s;
    }
    // First opens settings with the section already chosen, then switches sections while settings
    // is up. These are two separate paths: building the overlay on a section, and swapping the
    // page inside an overlay that stays.
    void settingsSectionsShowTheirPages()
    {
        QFETCH(QString, section);
        QFETCH(QString, page);
        signIn();
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        state().navigation().setSettingsSection(section);
        open(u"settings"_s);
        QVERIFY(shell.findChild<QWidget *>(page));
        // Another section, chosen from inside the page, takes its place.
        state().navigation().setSettingsSection(u"safety"_s);
        state().changedInPlace();
        // The page that was left can be waiting for its deferred deletion, and findChild still
        // finds it until then. Each turn of the wait sends those deletions, so the loop ends once
        // the page is really gone.
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !shell.findChild<QWidget *>(page);
        }));
        QVERIFY(shell.findChild<QWidget *>(u"settings-overlay"_s));
    }

    // An entry to a screen this build does not have yet (a page of the
    // shell's table whose view is a slot, a settings section, a dialog)
    // says so and leaves the page, the section and the focus as they were.
    void entriesToUnbuiltScreensSaySo_data()
    {
        // The page rows come from the shell's own table and disappear by themselves as views get
        // built. The section and dialog rows are listed by hand: once one of those has its screen,
        // its row must be taken out here, because the test expects the notice.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        for (const QString &key : shellPages::pageKeys())
            if (shellPages::unbuilt(key))
                QTest::addRow("page %s", qPrintable(key)) << u"page"_s << key;
        for (const char *section : {"orvane", "pyrels", "freeLibrary", "store", "gifts", "receipts", "admin"})
            QTest::addRow("section %s", section) << u"section"_s << QString::fromLatin1(section);
        for (const char *dialog : {"feedback", "identity"})
            QTest::addRow("dialog %s", dialog) << u"dialog"_s << QString::fromLatin1(dialog);
    }
    // Puts the window in a known position, settings at the voice section with the focus in a
    // field, then tries one entry. Afterwards the notice must be up and page, section, generation,
    // dialog and focus must all be as before.
    void entriesToUnbuiltScreensSaySo()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        signIn();
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // Keyboard focus belongs to the active window. Without this the field could not report
        // hasFocus, and the focus check at the end would prove nothing.
        QApplication::setActiveWindow(&shell);
        state().navigation().open(u"settings"_s);
        QVERIFY(state().navigation().setSettingsSection(u"voice"_s));
        state().changedInPlace();
        QVERIFY(spinUntil([&] { return shell.findChild<QWidget *>(u"settings-overlay"_s) != nullptr; }));
        auto *field = new QLineEdit(&shell);
        field->show();
        field->setFocus();
        QVERIFY(spinUntil([&] { return field->hasFocus(); }));
        // Read after settings and its section are in place, since those steps may move it
        // themselves. Any difference found later then comes from the entry being tried.
        const qint64 generation = state().navigation().navigationGeneration();

        PToasts *toasts = PToasts::of(&shell, *context);
        if (kind == u"page") {
            state().navigation().open(key);
        } else if (kind == u"section") {
            // The same section is asked for in three ways, and each must answer false. The caller
            // learns from the return value that nothing opened, as well as from the notice on
            // screen.
            QVERIFY(!state().navigation().setSettingsSection(key));
            QVERIFY(!state().navigation().openSettings(key));
            QVERIFY(!openSettingsSection(state(), key));
        } else if (key == u"feedback") {
            feedbackDialog(&shell, context.get());
        } else {
            showProfileIdentity(field, context.get(), *state().session().user(), QRectF());
        }
        // The notice is waited for, not expected at once, since it need not be there when the call
        // returns.
        QVERIFY(spinUntil([&] { return !toasts->toasts().isEmpty(); }));
        QCOMPARE(toasts->toasts().first()->message, context->t(u"notAvailableYet"_s));
        QCOMPARE(state().navigation().page(), u"settings"_s);
        QCOMPARE(state().navigation().settingsSection(), u"voice"_s);
        QCOMPARE(state().navigation().navigationGeneration(), generation);
        QVERIFY(!DialogRoute::current(&shell));
        // A focus change may be queued and not yet done. Running the events first makes sure the
        // check sees the final focus and not the one just before it moves.
        QCoreApplication::processEvents();
        QVERIFY(field->hasFocus());
    }

    // Create and join use the same overlay name and the same page type, so moving from one to the
    // other could easily reuse the widget. The test demands a new page, which means nothing typed
    // for creating a server can carry over into joining one.
    void createAndJoinEachGetAFreshPage()
    {
        open(u"friends"_s);
        MainShell shell(*context);
        shell.resize(1000, 700);
        shell.show();
        open(u"createServer"_s);
        QPointer<GuildCreatePage> create =
            shell.findChild<QWidget *>(u"create-overlay"_s)->findChild<GuildCreatePage *>();
        QVERIFY(create && !create->join());
        open(u"joinServer"_s);
        // Until the deferred deletions have run, the old overlay could still be found under the
        // same name, and the lookup below might return the page for creating.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *join = shell.findChild<QWidget *>(u"create-overlay"_s)->findChild<GuildCreatePage *>();
        QVERIFY(join->join());
        // The QPointer has gone null, which shows that the first page was deleted and not merely
        // switched to joining.
        QVERIFY(!create);
        // Neither overlay counts as the page underneath: after both, the body is still based on
        // friends.
        QCOMPARE(shell.body()->basePage(), u"friends"_s);
    }

    // Shows which frame parts go with a page. The sidebar flag also covers the footer, which comes
    // and goes with it, while the header has a flag of its own: home and explore have a sidebar
    // but no header.
    void frameParts_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("header");
        QTest::newRow("live viewer: the rail alone") << u"liveViewer"_s << false << false;
        QTest::newRow("home: no header") << u"home"_s << true << false;
        QTest::newRow("friends") << u"friends"_s << true << true;
        QTest::newRow("explore: discovery sidebar") << u"explore"_s << true << false;
    }
    void frameParts()
    {
        QFETCH(QString, page);
        QFETCH(bool, sidebar);
        QFETCH(bool, header);
        open(page);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // The rail keeps its 68 pixels on all four pages, the live viewer included, where it is
        // the one part of the side frame left.
        QCOMPARE(shell.findChild<QWidget *>(u"ServerRail"_s)->width(), 68);
        QCOMPARE(shell.findChild<QWidget *>(u"rail-column"_s) != nullptr, sidebar);
        QCOMPARE(shell.findChild<QWidget *>(u"UserFooter"_s) != nullptr, sidebar);
        if (sidebar) {
            QCOMPARE(shell.findChild<QWidget *>(u"rail-column"_s)->width(), 316);
            // Explore swaps the channel sidebar for its own inside the same 316 pixel column, so
            // switching between the two does not shift the page beside them.
            const QString expected = page == u"explore" ? u"DesktopDiscoverySidebar"_s : u"ChannelSidebar"_s;
            QVERIFY(shell.findChild<QWidget *>(expected));
        }
        QCOMPARE(shell.findChild<QWidget *>(u"ChannelHeader"_s) != nullptr, header);
        // The discovery page's first page is answered before the double goes.
        if (auto *discovery = shell.findChild<DiscoveryPage *>())
            QVERIFY(spinUntil([discovery] { return !discovery->pageState().loading; }));
    }

    // The footer's stand-in shows the signed-in user with their picture,
    // frame and presence, and follows each kind of change in place.
    void footerFollowsTheSignedInUser_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("status") << u"status"_s;
        QTest::newRow("name") << u"name"_s;
        QTest::newRow("picture") << u"picture"_s;
        QTest::newRow("decoration") << u"decoration"_s;
    }
    // Does the steps of signIn itself, because the user's record must have its picture and frame
    // before the session is accepted. The first half checks that the footer starts out complete,
    // the second half applies one change and checks the same identity widget again, so a footer
    // that made a new one would not pass.
    void footerFollowsTheSignedInUser()
    {
        QFETCH(QString, change);
        account = service().seedAccount();
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer out(&bytes);
        // Writes a 64 by 64 PNG into memory, which the fake service then serves under the name
        // ana.png. The avatar address set below ends in that same name, so the footer loads a real
        // picture over the normal route.
        out.open(QIODevice::WriteOnly);
        picture.save(&out, "PNG");
        addFakeFile(service(), u"ana.png"_s, bytes, "image/png");
        // Not a detached copy: the variable shares its contents with the service's record, so the
        // inserts below change what the service sends at sign-in without writing the record back.
        JsonMap record = service().records().users.value(account.userId);
        record.insert(u"avatar_url"_s, service().baseUrl() + u"/files/ana.png"_s);
        record.insert(u"decorations"_s, JsonMap{{u"frame"_s, u"frame_gold"_s}});
        await(state().session().acceptSession(service().sessionRecord(service().signIn(account.userId))));
        await(state().bootstrap());

        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        auto *footer = shell.findChild<QWidget *>(u"UserFooter"_s);
        QVERIFY(footer);
        auto *identity = footer->findChild<FooterIdentity *>();
        QVERIFY(identity);
        QCOMPARE(identity->person().displayName, u"Ana"_s);
        QVERIFY(identity->avatar());
        QVERIFY(identity->avatar()->frameLayout());
        QCOMPARE(identity->avatar()->presence()->status(), u"online"_s);
        QVERIFY(identity->avatar()->avatar()->image());
        // The image widget exists at once, but its picture arrives later, so the phase is polled.
        QTRY_COMPARE(identity->avatar()->avatar()->image()->phase(), PlimorImage::Phase::loaded);
        // The mark reaches past the avatar, yet stays inside the footer.
        QWidget *mark = identity->avatar()->presence();
        QVERIFY(mark->isVisible());
        // mapTo turns the mark's corner into footer coordinates. Both rectangles are then in the
        // same space, and a mark cut off at the footer's edge is caught.
        QVERIFY(footer->rect().contains(QRect(mark->mapTo(footer, QPoint()), mark->size())));

        // Feeds the state a gateway event with the user's id and a single changed field, as when
        // the change was made elsewhere. Fields that are not in the event must keep their values.
        // The fixture's clock moves only when told to, so it is advanced 100 ms for changes that
        // are held back for a moment before they are shown.
        auto userUpdate = [&](const QString &key, const Json &value) {
            state()._gateway(
                JsonMap{{u"t"_s, u"USER_UPDATE"_s}, {u"d"_s, JsonMap{{u"id"_s, account.userId}, {key, value}}}});
            fixture.clock->advance(Milliseconds(100));
            QCoreApplication::processEvents();
        };
        if (change == u"status") {
            // Status takes another path than the other changes: it goes out through the settings
            // state, so both ends are checked, the mark in the footer and the presence the service
            // has stored.
            await(state().settings().setStatus(u"dnd"_s));
            QTRY_COMPARE(identity->avatar()->presence()->status(), u"dnd"_s);
            // Others hear of it from the service.
            QCOMPARE(string(service().records().presences.value(account.userId)[u"status"]), u"dnd"_s);
        } else if (change == u"name") {
            const QString longName = u"Ana Beatriz de Souza Albuquerque Cavalcanti Figueiredo"_s;
            userUpdate(u"display_name"_s, longName);
            QTRY_COMPARE(identity->person().displayName, longName);
            // A name wider than the footer ends in an ellipsis inside it:
            // the identity, which draws it, keeps to the footer.
            QVERIFY(footer->rect().contains(QRect(identity->mapTo(footer, QPoint()), identity->size())));
            QVERIFY(identity->accessibleName().startsWith(longName + u", @"_s));
        } else if (change == u"picture") {
            // A null address removes the picture, it does not mean unchanged. The avatar falls
            // back to the initials, which for Ana are the single letter A.
            userUpdate(u"avatar_url"_s, nullptr);
            QTRY_VERIFY(!identity->avatar()->avatar()->image());
            QCOMPARE(identity->avatar()->avatar()->initials(), u"A"_s);
        } else {
            // An empty map takes the frame away. Picture and name are not part of this event.
            userUpdate(u"decorations"_s, JsonMap());
            QTRY_VERIFY(!identity->avatar()->frameLayout());
        }
        // Name, picture and decoration changes must not touch the presence: it is dnd in the
        // status row and still online in the others.
        QCOMPARE(identity->avatar()->presence()->status(), change == u"status" ? u"dnd"_s : u"online"_s);
    }

    // Alone, the admin page takes the whole body and there is no main row. With settings over it,
    // the main row appears and the header's key is still admin, so admin stays the page
    // underneath. Going back to admin removes the row again.
    void adminFillsTheBodyAloneUnlessSettingsIsOver()
    {
        open(u"admin"_s);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(!shell.findChild<QWidget *>(u"main-row"_s));
        QVERIFY(shell.findChild<QWidget *>(u"AdminPage"_s));
        open(u"settings"_s);
        QVERIFY(shell.findChild<QWidget *>(u"main-row"_s));
        QCOMPARE(shell.findChild<QWidget *>(u"ChannelHeader"_s)->property("pageKey").toString(), u"admin"_s);
        open(u"admin"_s);
        // The main row is released with a deferred deletion, and findChild would still find it
        // before that has run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shell.findChild<QWidget *>(u"main-row"_s));
    }

    // A page that changes the page from its own button is still there when
    // the handler returns; it goes once the event loop is back. The bar,
    // notices, rail, sidebar, header and footer stay the same widgets.
    void pageChangeKeepsTheFrameAndFreesTheOldPageLater()
    {
        open(u"friends"_s);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        const QStringList kept{u"ShellNotices"_s, u"ServerRail"_s, u"ChannelSidebar"_s, u"UserFooter"_s,
                               u"ChannelHeader"_s};
        // The bar is found by its type and put first, so the names in kept are one place behind:
        // parts[3] is kept[2], the ChannelSidebar. The failure message below undoes that shift.
        QList<QPointer<QWidget>> parts{shell.findChild<WindowBar *>()};
        for (const QString &name : kept)
            parts.append(shell.findChild<QWidget *>(name));
        QPointer<QWidget> page = shell.body()->pageArea();
        bool aliveInHandler = false;
        // The page is the timer's context object, so the handler runs only while the page exists,
        // like a handler of one of its buttons. The lambda holds its own QPointer copy, which
        // turns null if the page is deleted while open is still running inside it.
        QTimer::singleShot(0, page, [&, page] {
            // As the page's own button would.
            open(u"inbox"_s);
            aliveInHandler = !page.isNull() && page->objectName() == u"page-area"_s;
        });
        // Waiting here lets the event loop run: it fires the timer and afterwards carries out the
        // page's deletion. The flag set inside the handler shows that these happened in that
        // order.
        QTRY_VERIFY(page.isNull());
        QVERIFY(aliveInHandler);
        // The round trip passes home, which shows no header, and settings, which covers the page.
        // A header thrown away on the way and made anew at friends would be caught below, because
        // its pointer would be null.
        open(u"home"_s);
        open(u"settings"_s);
        open(u"friends"_s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (qsizetype index = 0; index < parts.size(); ++index) {
            QVERIFY2(parts[index], qPrintable(index ? kept[index - 1] : u"WindowBar"_s));
            // The notices need only exist, since they may have nothing to show. The other parts
            // must also be visible within the shell.
            QVERIFY(parts[index]->isVisibleTo(&shell) || parts[index]->objectName() == u"ShellNotices");
        }
        // The lookup must still give the bar found at the start, so no second one was put in front
        // of it.
        QCOMPARE(shell.findChild<WindowBar *>(), parts[0].data());
    }

    // Another theme, text size or language reaches the open page: the shell
    // makes it again (a page built once keeps the look it was built in), on
    // the same route, scrolled where it was, and leaves the frame as it is.
    void aSwitchRemakesTheOpenPageWhereItWas_data()
    {
        // The widths lie on either side of the 900 pixel breakpoint, so the remake is checked in
        // the wide and the narrow layout.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("width");
        QTest::newRow("theme") << u"theme"_s << 1200;
        QTest::newRow("text size") << u"size"_s << 1200;
        QTest::newRow("language") << u"language"_s << 1200;
        QTest::newRow("narrow theme") << u"theme"_s << 820;
        QTest::newRow("narrow language") << u"language"_s << 820;
    }

    // Scrolls the home page to 120, makes one switch, and expects a new page widget on the same
    // route at the same position. The old and the new page can exist side by side for a moment, so
    // the helpers below look the current one up afresh each time.
    void aSwitchRemakesTheOpenPageWhereItWas()
    {
        QFETCH(QString, setting);
        QFETCH(int, width);
        signIn();
        open(u"home"_s);
        MainShell shell(*context);
        // The window is kept low so that the home page is taller than the space it gets and has
        // something to scroll.
        shell.resize(width, 420);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // Goes by visibility, not just by name, because a page that is being replaced can still be
        // in the tree next to its successor.
        const auto page = [&shell]() -> QWidget * {
            for (QWidget *view : shell.findChildren<QWidget *>(u"HomePage"_s))
                if (view->isVisible())
                    return view;
            return nullptr;
        };
        const auto list = [&page]() -> QScrollBar * {
            QWidget *view = page();
            if (!view)
                return nullptr;
            // Takes the first visible area that can scroll at least 120. A scroll bar clamps its
            // value to its maximum, so a shorter one would never hold the 120 that is set and
            // compared below.
            for (QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>())
                if (area->isVisible() && area->verticalScrollBar()->maximum() >= 120)
                    return area->verticalScrollBar();
            return nullptr;
        };
        QTRY_VERIFY(list());
        list()->setValue(120);
        const QPointer<QWidget> before = page();
        const QPointer<QWidget> rail = shell.findChild<QWidget *>(u"ServerRail"_s);
        if (setting == u"theme")
            context->setTheme(plimorTheme(Brightness::light, u"en"_s, false));
        else if (setting == u"size")
            context->setTextScaler(PTextSize(PTextSize::large).scaler());
        else {
            await(state().chooseLanguage(u"pt"_s));
            // As the packs tell the state in the program.
            state().texts().bumpLanguageRevision();
            state().changedInPlace();
        }
        // Two conditions together: the old page is deleted and a visible one has taken its place.
        // Either alone would also hold halfway through the change.
        QTRY_VERIFY(!before && page());
        QCOMPARE(state().navigation().page(), u"home"_s);
        // Asks for the scroll bar again, since the earlier one went with the old page. The
        // position is polled because a new page may not have its full height at first, and 120
        // cannot be set before it does.
        QTRY_VERIFY(list() && list()->value() == 120);
        // The rail has to outlive the switch in the wide layout. For narrow windows nothing is
        // claimed about it.
        if (width >= detail::MainShellBody::wideFrom)
            QVERIFY(rail);
    }

    // In streamer mode, while the window is captured for a report, private
    // conversations are left out: a direct conversation's page shows only a
    // notice and, with no server open, the sidebar is empty. A server's
    // channel shows as usual.
    void capturedStreamerHidesPrivateContent_data()
    {
        // Hiding takes all three conditions at once. The first row has them all, and each of the
        // other rows drops a different one and expects the content to show.
        QTest::addColumn<bool>("streamer");
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("capture of a conversation") << true << true << true << true;
        QTest::newRow("capture of a server channel") << true << true << false << false;
        QTest::newRow("no capture") << true << false << true << false;
        QTest::newRow("not streaming") << false << true << true << false;
    }
    void capturedStreamerHidesPrivateContent()
    {
        QFETCH(bool, streamer);
        QFETCH(bool, capturing);
        QFETCH(bool, direct);
        QFETCH(bool, hidden);
        signIn();
        // Taken as a copy for the same reason as in the soundboard test: the map the state holds
        // must not change before setSettings.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"streamer_mode"_s, streamer);
        state().settings().setSettings(settings);
        const Guild guild = state().guilds().guilds().first();
        if (direct) {
            // A direct conversation is open with no server, which is also what leaves the sidebar
            // listing conversations. The other branch sets a server together with one of its own
            // channels.
            state().navigation().setGuild(std::nullopt);
            state().navigation().setChannel(state().directMessages().dms().first());
        } else {
            state().navigation().setGuild(guild);
            state().navigation().setChannel(lastChannel(guild));
        }
        open(u"chat"_s);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(!shell.findChild<QWidget *>(u"hidden-preview"_s));
        // Masking starts after the shell is on screen, as a capture would, so this checks that an
        // open page changes and not merely that a new one is built masked.
        state().setCaptureMasking(capturing);
        state().changedInPlace();
        QCoreApplication::processEvents();
        // The state's own answer depends on streamer mode and capture alone. That the content is
        // private is decided further on, by the shell, which is why the server channel row is true
        // here and yet hides nothing.
        QCOMPARE(state().hidePrivateContent(), streamer && capturing);
        auto *notice = shell.body()->pageArea()->findChild<QLabel *>(u"hidden-preview"_s);
        QCOMPARE(notice != nullptr, hidden);
        if (notice)
            QCOMPARE(notice->text(), state().t(u"hiddenPreview"_s));
        // The sidebar widget stays and is hidden, so the lookup must succeed in all rows and
        // visibility is what is compared.
        QCOMPARE(shell.findChild<QWidget *>(u"ChannelSidebar"_s)->isVisibleTo(&shell), !hidden);
        // Once the capture ends the notice has to go within one pass of the events, so the
        // conversation does not stay covered.
        state().setCaptureMasking(false);
        state().changedInPlace();
        QCoreApplication::processEvents();
        QVERIFY(!shell.body()->pageArea()->findChild<QLabel *>(u"hidden-preview"_s));
    }

    // A profile link opens the user it names, not the signed-in one.
    void linkedProfileShowsTheLinkedUser()
    {
        signIn();
        const QString username = string(service().records().user(account.friendId)[u"username"]);
        QVERIFY(!username.isEmpty());
        // The link carries a user name, while the page needs a user. The call looks the name up
        // and moves to the linked page, so the id checked below is the friend's and not that of
        // the account signed in.
        await(state().notifications().openProfileLink(username));
        QCOMPARE(state().navigation().page(), u"linkedProfile"_s);
        std::unique_ptr<QWidget> routed(routePage(*context));
        auto *profile = routed->findChild<ProfilePage *>(u"ProfilePage"_s);
        QVERIFY(profile);
        QCOMPARE(profile->user().id(), account.friendId);
        // The view key contains the user's id, so the pages of two linked people have different
        // keys although they share the route.
        QCOMPARE(profile->property("viewKey").toString(), u"linked-profile-"_s + account.friendId);
    }

    // An invitation link opens the join card with its code; Escape or a
    // press beside the card closes it, so the window is never locked.
    void inviteOverlayShowsTheInviteAndCloses_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("press outside") << false;
    }
    // Follows an invitation from the link to the closed card. Friends is opened first so that
    // there is a definite page to return to, and closing must lead back there with the frame
    // usable again.
    void inviteOverlayShowsTheInviteAndCloses()
    {
        QFETCH(bool, escape);
        signIn();
        open(u"friends"_s);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // The link is handled by the state alone and the shell learns of it from the change
        // notice, so both are needed before the overlay can be looked for.
        await(state().links().handleLink(u"plimor://invite/abc"_s, LinkSource::desktop));
        state().changedInPlace();
        QCoreApplication::processEvents();
        QCOMPARE(state().navigation().page(), u"joinServer"_s);
        auto *overlay = shell.findChild<QWidget *>(u"create-overlay"_s);
        QVERIFY(overlay);
        auto *card = overlay->findChild<GuildCreatePage *>();
        QVERIFY(card && card->join());
        // The last part of the link, abc, must be in the card's invitation field already.
        QCOMPARE(card->findChild<PField *>(u"guild-create-invite"_s)->text(), u"abc"_s);
        // A press on the card itself keeps it.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(state().navigation().page(), u"joinServer"_s);
        if (escape)
            QTest::keyClick(overlay, Qt::Key_Escape);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        // Closing goes back to the page that was open before the link, not to a fixed one such as
        // home.
        QCOMPARE(state().navigation().page(), u"friends"_s);
        QCoreApplication::processEvents();
        QVERIFY(!shell.findChild<QWidget *>(u"create-overlay"_s));
        QVERIFY(shell.body()->mainRow()->isEnabled());
    }

    void windowBar_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("guildOpen");
        QTest::addColumn<int>("requests");
        QTest::newRow("signed out") << false << false << 0;
        QTest::newRow("signed in, no guild") << true << false << 0;
        QTest::newRow("guild open, five requests") << true << true << 5;
    }
    // Builds the bar without a shell, so what it shows comes from the state set up here: the open
    // server's name or the fallback title, and the inbox and help buttons for a signed-in user.
    void windowBar()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, guildOpen);
        QFETCH(int, requests);
        if (signedIn)
            state().session().setUser(User(JsonMap{{u"id"_s, u"42"_s}}));
        if (guildOpen)
            state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"7"_s}, {u"name"_s, u"Lua Cheia"_s}}));
        JsonList relationships;
        // Makes as many incoming requests as the row asks for, with ids from 0 up. In the last row
        // the ids run from 0 to 4 and the badge must read 5; with no requests it must read 0.
        for (int i = 0; i < requests; ++i)
            relationships.append(JsonMap{{u"type"_s, u"incoming"_s}, {u"id"_s, QString::number(i)}});
        state().directMessages().replaceRelationships(relationships);
        WindowBar bar(*context);
        bar.resize(1000, WindowBar::barHeight);
        bar.show();
        QCOMPARE(bar.height(), 34);
        QCOMPARE(bar.findChild<QLabel *>(u"window-bar-text"_s)->text(),
                 guildOpen ? u"Lua Cheia"_s : u"Plimor by Wendax"_s);
        QCOMPARE(bar.findChild<QWidget *>(u"learning-inbox-anchor"_s) != nullptr, signedIn);
        QCOMPARE(bar.findChild<QWidget *>(u"window-bar-help"_s) != nullptr, signedIn);
        QCOMPARE(bar.badgeCount(), requests);
        if (signedIn) {
            // Clicks the button itself, which shows that it is connected and not just present.
            bar.findChild<PIcon *>(u"window-bar-help"_s)->click();
            QCOMPARE(state().navigation().page(), u"help"_s);
        }
    }

    // When both steps are pending, the message about the unsaved session wins over the one about
    // loading.
    void sessionSetupNotice_data()
    {
        QTest::addColumn<bool>("persistence");
        QTest::addColumn<bool>("bootstrap");
        QTest::addColumn<QString>("key");
        QTest::newRow("both pending") << true << true << u"authSessionNotSaved"_s;
        QTest::newRow("bootstrap only") << false << true << u"authSessionLoading"_s;
        QTest::newRow("none") << false << false << QString();
    }
    // The flags are set after the shell is shown and announced by hand, so the notice has to
    // appear in a window that is already open.
    void sessionSetupNotice()
    {
        QFETCH(bool, persistence);
        QFETCH(bool, bootstrap);
        QFETCH(QString, key);
        MainShell shell(*context);
        shell.resize(1000, 700);
        shell.show();
        state().session().persistencePending = persistence;
        state().session().bootstrapPending = bootstrap;
        state().changedInPlace();
        QCoreApplication::processEvents();
        // With nothing pending there is no label at all. A missing label is turned into an empty
        // string, so the row without a key can use the same comparison as the others.
        auto *text = shell.findChild<QLabel *>(u"auth-session-setup-text"_s);
        QCOMPARE(text ? text->text() : QString(), key.isEmpty() ? QString() : state().t(key));
    }

    // The setting stays on throughout; the page alone decides whether the strip shows. It has to
    // come back after settings closes, so hiding it there must not count as dismissing it.
    void communityWelcomeHidesInSettings()
    {
        state().settings().setWelcomeCommunity(true);
        open(u"home"_s);
        MainShell shell(*context);
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(shell.findChild<QWidget *>(u"community-welcome-strip"_s));
        open(u"settings"_s);
        QVERIFY(!shell.findChild<QWidget *>(u"community-welcome-strip"_s));
        open(u"home"_s);
        QVERIFY(shell.findChild<QWidget *>(u"community-welcome-strip"_s));
    }

    // Each of the nine shortcuts runs twice, without and with the focus in a text field, which
    // makes 18 rows. The last entry is a negative case: Control+Shift+K must not be taken for
    // Control+K.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("inTextField");
        QTest::addColumn<QString>("effect");
        const QList<std::tuple<const char *, int, int, const char *>> table{
            {"quick switch", Qt::Key_K, Qt::ControlModifier, "quick-switch"},
            {"mute", Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, "muted"},
            {"deafen", Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "deafened"},
            {"report", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "feedbackDialog"},
            {"previous channel", Qt::Key_Up, Qt::AltModifier, "previous"},
            {"next channel", Qt::Key_Down, Qt::AltModifier, "next"},
            {"shortcut list", Qt::Key_Slash, Qt::ControlModifier, "shortcut-list"},
            {"escape marks the channel read", Qt::Key_Escape, Qt::NoModifier, "mark-read"},
            {"K with shift is no shortcut", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "none"},
        };
        for (bool inTextField : {false, true})
            for (const auto &[name, key, modifiers, effect] : table)
                QTest::addRow("%s%s", name, inTextField ? " (text field)" : "")
                    << key << modifiers << inTextField << QString::fromLatin1(effect);
    }
    // Opens the second channel, sends one key and then checks both sides: the effect the row names
    // happened, and the others did not. That is why dialog, notice and open channel are compared
    // in rows that are not about them as well.
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, inTextField);
        QFETCH(QString, effect);
        signIn();
        const Guild guild = state().guilds().guilds().first();
        state().navigation().setGuild(guild);
        QList<Channel> channels;
        for (const Channel &channel : guild.channels())
            if (channel.type() != u"category")
                channels.append(channel);
        // Stepping back from channels[1] needs a channel before it, so two are the minimum.
        QVERIFY(channels.size() >= 2);
        await(state().chat().selectChannel(channels[1]));
        open(u"chat"_s);

        MainShell shell(*context);
        // Declared after the shell it serves, so it is destroyed first.
        RootShortcuts shortcuts(*context, &shell);
        shell.resize(1200, 800);
        shell.show();
        shell.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // A text field of the shell's own (pages are slots for now).
        auto *field = new QLineEdit(u"draft"_s, &shell);
        field->show();
        // With the cursor at the start, a Control+K that reached the field would delete everything
        // after it, the whole word. At the end of the text there would be nothing to delete, and
        // the key would pass unnoticed.
        field->setCursorPosition(0);
        if (inTextField) {
            field->setFocus();
            QVERIFY(field->hasFocus());
        }
        // Through the window, as the platform delivers it, shortcut override
        // and all.
        QTest::keyClick(shell.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();

        DialogRoute *dialog = DialogRoute::current(&shell);
        PToasts *toasts = PToasts::of(&shell, *context);
        if (effect == u"feedbackDialog") {
            // The support assistant's panel arrives with its own screens:
            // until then the shortcut says so and opens nothing.
            QVERIFY(!dialog);
            QVERIFY(spinUntil([&] { return !toasts->toasts().isEmpty(); }));
            QCOMPARE(toasts->toasts().first()->message, context->t(u"notAvailableYet"_s));
            return;
        } else if (effect == u"quick-switch" || effect == u"shortcut-list") {
            QVERIFY(dialog);
            QVERIFY(dialog->findChild<QWidget *>(effect));
            // The title and the search field in the theme's type, not the platform's.
            auto *title = dialog->findChild<QLabel *>(u"plimor-dialog-title"_s);
            QVERIFY(title);
            QCOMPARE(title->font().families(), context->font(context->theme().dialogTitle).families());
            // The quick switcher has a search field and the shortcut list has none. The other
            // branch makes sure that the lookup came back empty for that reason alone: a quick
            // switcher without its field fails there.
            if (auto *search = dialog->findChild<QLineEdit *>(u"quick-switch-search"_s)) {
                QCOMPARE(search->font().families(), context->font(context->theme().text.bodyMedium).families());
                QVERIFY(search->styleSheet().contains(context->theme().inputFill.name(QColor::HexArgb)));
            } else {
                QCOMPARE(effect, u"shortcut-list"_s);
            }
            dialog->close();
        } else {
            QVERIFY(!dialog);
        }
        // No shortcut that gets this far may raise a notice; the report shortcut, which does, has
        // already returned.
        QVERIFY(toasts->toasts().isEmpty());
        if (effect == u"muted")
            QVERIFY(spinUntil([&] { return state().voice().selfMute(); }));
        if (effect == u"deafened")
            QVERIFY(spinUntil([&] { return state().voice().selfDeaf(); }));
        if (effect == u"previous" || effect == u"next") {
            // Channel 1 is open, so previous is always 0. Next is 2 when there are three or more
            // channels, and with exactly two the remainder 2 % 2 gives 0, the wrap to the start.
            const QString expected = channels[effect == u"next" ? 2 % channels.size() : 0].id();
            QVERIFY(spinUntil([&] { return state().navigation().channel()->id() == expected; }));
        } else {
            QCOMPARE(state().navigation().channel()->id(), channels[1].id());
        }
        // Marking as read is visible in what is sent: a POST under the open channel's messages
        // that ends in /ack. The message id in between is left open, so the check does not depend
        // on which message is the latest.
        if (effect == u"mark-read") {
            const QString prefix = u"/channels/"_s + channels[1].id() + u"/messages/"_s;
            QVERIFY(spinUntil([&] {
                for (const FakeRequest &request : service().requests())
                    if (request.method == "POST" && request.path.contains(prefix) && request.path.endsWith(u"/ack"))
                        return true;
                return false;
            }));
        }
        // A claimed key never reaches the text field (Control+K would have
        // deleted its text).
        if (effect != u"none")
            QCOMPARE(field->text(), u"draft"_s);
    }

    void channelSteppingWraps_data()
    {
        // With three conversations the step wraps at both ends: 2 + 1 gives 0, and 0 - 1 gives 2.
        // With none open the position counts as -1, so forward gives 0, and back gives -2, which
        // wraps to 1 and not to the last conversation.
        QTest::addColumn<int>("openIndex");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("targetIndex");
        QTest::newRow("forward from the last") << 2 << 1 << 0;
        QTest::newRow("back from the first") << 0 << -1 << 2;
        QTest::newRow("forward with none open") << -1 << 1 << 0;
        QTest::newRow("back with none open") << -1 << -1 << 1;
    }
    // Calls stepChannel directly, without a key press or a visible window, because the arithmetic
    // over the list is what matters here. The shortcuts test covers the keys.
    void channelSteppingWraps()
    {
        QFETCH(int, openIndex);
        QFETCH(int, step);
        QFETCH(int, targetIndex);
        signIn();
        // Without a server open the conversation list is walked.
        state().navigation().setGuild(std::nullopt);
        QVERIFY(!state().directMessages().dms().isEmpty());
        // Three distinct conversations made from the one the account has.
        const JsonMap first = state().directMessages().dms().first().record();
        QList<Channel> dms;
        for (int i = 0; i < 3; ++i) {
            // A real copy each time, as all three would otherwise share one record and the same
            // id. The first keeps its id and the others get a digit added: 55 would give 55, 551
            // and 552.
            JsonMap copy = first.copy();
            if (i > 0)
                copy.insert(u"id"_s, string(first[u"id"_s]) + QString::number(i));
            dms.append(Channel(copy));
        }
        state().directMessages().replaceDms(dms);
        if (openIndex >= 0)
            state().navigation().setChannel(dms[openIndex]);
        else
            state().navigation().setChannel(std::nullopt);
        MainShell shell(*context);
        RootShortcuts shortcuts(*context, &shell);
        shortcuts.stepChannel(step);
        // The target is asked to open; a copy the service does not know is
        // refused there, so the request is what is checked.
        const QString target = dms[targetIndex].id();
        QVERIFY(spinUntil(
            [&] { return state().navigation().channel() && state().navigation().channel()->id() == target; }));
    }

    // Types part of a channel's name, clicks the row that appears and expects both the channel and
    // its server to open. No server is open at the start, so the one found at the end was set by
    // the choice.
    void quickSwitcherFindsByPartOfTheName()
    {
        signIn();
        state().navigation().setGuild(std::nullopt);
        const Guild second = state().guilds().guilds().last();
        const Channel wanted = lastChannel(second);
        // Leaves out the first letter and changes the case, so a match on the start of the name or
        // on exact letters would not be enough: general is searched for as ENE.
        const QString part = wanted.name().mid(1, 3).toUpper();
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // The task runs until the dialog closes, so it is kept here and awaited after the click.
        // Awaiting it at once would block before anything had been typed.
        auto task = showQuickSwitch(&shell, context.get());
        QCoreApplication::processEvents();
        auto *switcher = shell.findChild<detail::QuickSwitch *>();
        QVERIFY(switcher);
        QVERIFY(switcher->rows().size() <= 10);
        QTest::keyClicks(switcher->search(), part);
        QWidget *row = nullptr;
        // The rows are asked for again after typing, because the search changes them. A row that
        // shows text must also carry a channel id, since that id is what identifies it.
        for (QWidget *candidate : switcher->rows()) {
            QVERIFY(qobject_cast<PlimorTile *>(candidate)->text().isEmpty() ||
                    candidate->property("channelId").isValid());
            if (candidate->property("channelId").toString() == wanted.id())
                row = candidate;
        }
        QVERIFY(row);
        qobject_cast<PlimorTile *>(row)->click();
        await(std::move(task));
        QVERIFY(!DialogRoute::current(&shell));
        QCOMPARE(state().navigation().guild()->id(), second.id());
        QVERIFY(spinUntil([&] { return state().navigation().channel()->id() == wanted.id(); }));
    }

    // Down and Up move the highlighted row (wrapping at either end), Enter
    // opens it; the search field keeps the focus all along.
    void quickSwitcherByKeyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("expectedRow"); // -1: the last row
        QTest::newRow("first row at once") << QList<int>{} << 0;
        QTest::newRow("down twice, up once") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 1;
        QTest::newRow("up from the first wraps") << QList<int>{Qt::Key_Up} << -1;
    }
    // Sends all keys to the search field, so the field keeps the typing focus while the highlight
    // moves in the list. One row must be selected at the end, and Enter has to open exactly that
    // one.
    void quickSwitcherByKeyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, expectedRow);
        signIn();
        state().navigation().setGuild(std::nullopt);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        auto task = showQuickSwitch(&shell, context.get());
        QCoreApplication::processEvents();
        auto *switcher = shell.findChild<detail::QuickSwitch *>();
        QVERIFY(switcher);
        const QList<QWidget *> rows = switcher->rows();
        // Moving down twice from the first row must not wrap, which takes at least three rows.
        // With two, the second press would land back on row 0 and the expected 1 would be wrong.
        QVERIFY(rows.size() >= 3);
        for (int key : keys)
            QTest::keyClick(switcher->search(), Qt::Key(key));
        // The number of rows is known only now, so the table's -1 is resolved here: with 10 rows
        // it becomes 9.
        const int row = expectedRow < 0 ? int(rows.size()) - 1 : expectedRow;
        QCOMPARE(switcher->currentRow(), row);
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(qobject_cast<PlimorTile *>(rows[i])->selected(), i == row);
        // Read before Enter is sent, because the dialog closes on it and its rows may go with it.
        const QString wanted = rows[row]->property("channelId").toString();
        QTest::keyClick(switcher->search(), Qt::Key_Return);
        await(std::move(task));
        QVERIFY(!DialogRoute::current(&shell));
        QVERIFY(spinUntil(
            [&] { return state().navigation().channel() && state().navigation().channel()->id() == wanted; }));
    }

    void quickSwitcherKeepsRestrictedAccountsOut_data()
    {
        QTest::addColumn<bool>("sanctioned");
        QTest::newRow("standing only") << false;
        QTest::newRow("sanctioned") << true;
    }
    // For a restricted account the switcher still opens, lists and finds the channel; what must
    // fail is going there. Both kinds of restriction, a sanction and standing only, are expected
    // to end the same way.
    void quickSwitcherKeepsRestrictedAccountsOut()
    {
        QFETCH(bool, sanctioned);
        signIn();
        // Server and channel are both cleared first, so anything set at the end can only have come
        // from the switcher.
        state().navigation().setGuild(std::nullopt);
        state().navigation().setChannel(std::nullopt);
        if (sanctioned)
            state().session().setSanction(JsonMap{{u"type"_s, u"ban"_s}});
        else
            state().session().setStandingOnly(true);
        const Guild guild = state().guilds().guilds().last();
        const Channel wanted = lastChannel(guild);
        MainShell shell(*context);
        shell.resize(1200, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        auto task = showQuickSwitch(&shell, context.get());
        QCoreApplication::processEvents();
        auto *switcher = shell.findChild<detail::QuickSwitch *>();
        QVERIFY(switcher);
        QTest::keyClicks(switcher->search(), wanted.name());
        QWidget *row = nullptr;
        for (QWidget *candidate : switcher->rows())
            if (candidate->property("channelId").toString() == wanted.id())
                row = candidate;
        QVERIFY(row);
        qobject_cast<PlimorTile *>(row)->click();
        await(std::move(task));
        // Opening could be queued behind the closing dialog. The events are run first, so that the
        // two checks do not pass merely because they came too early.
        QCoreApplication::processEvents();
        QVERIFY(!state().navigation().guild());
        QVERIFY(!state().navigation().channel());
    }

    // Tests the search function without any widget. The category Games matches the text too but
    // must be left out, and of the twelve matching channels the first ten come back in server
    // order. Searching for -11 finds the twelfth channel, so the limit counts matches and not the
    // channels looked at.
    void quickSwitchEntriesSkipCategoriesAndStopAtTen()
    {
        JsonList channels;
        channels.append(JsonMap{{u"id"_s, u"c"_s}, {u"name"_s, u"Games"_s}, {u"type"_s, u"category"_s}});
        for (int i = 0; i < 12; ++i)
            channels.append(JsonMap{{u"id"_s, QString::number(i)}, {u"name"_s, u"game-%1"_s.arg(i)}});
        const QList<Guild> guilds{Guild(JsonMap{{u"id"_s, u"g"_s}, {u"name"_s, u"G"_s}, {u"channels"_s, channels}})};
        const QList<QuickSwitchEntry> entries = quickSwitchEntries(guilds, u"GAME"_s);
        QCOMPARE(entries.size(), 10);
        QCOMPARE(entries.first().channel.id(), u"0"_s);
        QCOMPARE(quickSwitchEntries(guilds, u"-11"_s).size(), 1);
    }

    // Follows the reminder from the dispatcher to the band and back. Dismissing must clear the
    // dispatcher's text as well as the label, because a text left in the state would show again
    // with the next change.
    void breakReminderUntilDismissed()
    {
        detail::BreakReminder band(*context);
        band.resize(800, 60);
        // Without a reminder, a hidden band and a visible one without labels are both accepted.
        QVERIFY(!band.isVisibleTo(nullptr) || band.findChildren<QLabel *>().isEmpty());
        state().dispatcher().setBreakReminder(state().t(u"breakReminder"_s));
        state().changedInPlace();
        QCoreApplication::processEvents();
        QCOMPARE(band.findChild<QLabel *>(u"break-reminder-text"_s)->text(), state().t(u"breakReminder"_s));
        band.findChild<QAbstractButton *>(u"break-reminder-dismiss"_s)->click();
        QCoreApplication::processEvents();
        QVERIFY(!state().dispatcher().breakReminder());
        QVERIFY(!band.findChild<QLabel *>(u"break-reminder-text"_s));
    }

    // A press held while the list under it is built again (a rename, a new
    // message, a presence arrives between press and release) still
    // activates its row when the button goes up: the row under the press
    // keeps its widget until then. The press and release go through the
    // window, as a person's do.
    void aPressHeldAcrossARebuildActivatesItsRow_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("server rail") << u"rail"_s;
        QTest::newRow("sidebar channels") << u"channels"_s;
        QTest::newRow("conversations") << u"conversations"_s;
        QTest::newRow("member list") << u"members"_s;
    }
    // Each row supplies three things: the name of the widget to press, a change that rebuilds its
    // list, and a test for what the click does. The steps that follow are the same for all four:
    // press, change, wait, release at the same point.
    void aPressHeldAcrossARebuildActivatesItsRow()
    {
        QFETCH(QString, list);
        signIn();
        const QString own = account.guildIds.at(0);
        const QString workshop = account.guildIds.at(1);
        const QString general = account.channelIds.value(own).at(0);
        const QString clips = account.channelIds.value(own).at(1);
        // Looks the server up again on each call, so a caller gets the one the state holds at that
        // moment. An unknown id gives an empty server instead of failing.
        const auto guild = [this](const QString &id) {
            for (const Guild &held : state().guilds().guilds())
                if (held.id() == id)
                    return held;
            return Guild(JsonMap());
        };
        const auto channel = [&](const QString &id) {
            for (const Channel &held : guild(own).channels())
                if (held.id() == id)
                    return held;
            return Channel(JsonMap());
        };
        // Channel and member rows exist only with a server open. The other two lists are pressed
        // with none open, and there the sidebar shows the conversations.
        const bool inServer = list == u"channels" || list == u"members";
        if (inServer) {
            state().navigation().setGuild(guild(own));
            state().navigation().setChannel(channel(general));
            // The server's members as entering it gives them to the state.
            JsonList members;
            for (const QString &id : {account.userId, account.friendId, account.memberId})
                members.append(JsonMap{{u"user"_s, service().records().user(id)}, {u"roles"_s, JsonList()}});
            state().guilds().setMembers(members);
        }
        open(inServer ? u"chat"_s : u"friends"_s);

        // Places the three lists side by side without a MainShell, so no page change of the shell
        // can interfere with the row being pressed.
        QWidget window;
        window.resize(1200, 800);
        auto *row = new QHBoxLayout(&window);
        row->addWidget(new ServerRailView(*context));
        row->addWidget(new ChannelSidebar(*context, false));
        row->addStretch(1);
        row->addWidget(new MemberList(*context));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The row pressed, what builds its list again, and what its click does.
        QString key;
        std::function<void()> change;
        std::function<bool()> activated;
        // Sets the list the state already has once more and notifies. That is enough for a
        // rebuild, because the changes below edit the servers' records in place.
        const auto renewGuilds = [this] {
            state().guilds().setGuilds(state().guilds().guilds());
            state().notifyListeners();
        };
        if (list == u"rail") {
            key = u"rail-slot-"_s + workshop;
            change = [&, renewGuilds] {
                // The record shares its contents with the server in the state, so the insert
                // renames that server directly. A copy() here would leave the name as it was.
                JsonMap record = guild(workshop).record();
                record.insert(u"name"_s, u"Bruno's Workshop (renamed)"_s);
                renewGuilds();
            };
            activated = [&] { return state().navigation().guild() && state().navigation().guild()->id() == workshop; };
        } else if (list == u"channels") {
            key = u"channel-row-"_s + clips;
            change = [&, renewGuilds] {
                JsonMap record = channel(clips).record();
                record.insert(u"topic"_s, u"A new topic"_s);
                renewGuilds();
            };
            activated = [&] { return state().navigation().channel() && state().navigation().channel()->id() == clips; };
        } else if (list == u"conversations") {
            key = u"dm-row-"_s + account.dmId;
            change = [this] {
                const QList<Channel> dms = state().directMessages().dms();
                // All conversations get a newer last message, so the rebuild is certain to touch
                // the row being pressed whichever place it has.
                for (const Channel &dm : dms) {
                    JsonMap record = dm.record();
                    record.insert(u"last_message_id"_s, u"999999"_s);
                }
                state().directMessages().setDms(dms);
                state().notifyListeners();
            };
            activated = [this] {
                return state().navigation().channel() && state().navigation().channel()->id() == account.dmId;
            };
        } else {
            key = u"guild-member-row-"_s + account.memberId;
            change = [this] {
                // A presence change has its own route: the map is edited in place and the batcher
                // is told which signal to raise, so it does not go through a general notice as the
                // other lists do.
                state().session().presences().insert(account.memberId, JsonMap{{u"status"_s, u"idle"_s}});
                state().batcher().raise(ChangeBatcher::Signal::presence);
            };
            activated = [&window] {
                auto *card = window.findChild<UserProfileCard *>();
                return card && card->isVisible();
            };
        }
        // Null as soon as the widget is deleted, which is exactly the mistake this test looks for:
        // a release cannot activate a row whose widget went away after the press.
        QPointer<QWidget> pressed;
        QVERIFY(spinUntil([&] {
            pressed = window.findChild<QWidget *>(key);
            return pressed && pressed->isVisible();
        }));
        // A conversation's picture and name open the person: the press goes
        // beside them, at the row's far end.
        const QPoint inside =
            list == u"conversations" ? QPoint(pressed->width() - 4, pressed->height() / 2) : pressed->rect().center();
        // Worked out before the change and used for the release too, so the pointer stays still
        // even if the rebuild moves the rows.
        const QPoint at = pressed->mapTo(&window, inside);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        change();
        // Real time has to pass with the button down, so that a rebuild which waits for a moment
        // has had its chance to replace the row.
        QTest::qWait(100);
        QVERIFY2(pressed, "the row under the press was replaced");
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(activated());
        // What the press held back comes once the button is up: the row is
        // built again (the rail's entries take their new look in place).
        if (list != u"rail")
            QTRY_VERIFY(!pressed || !pressed->isVisible());
    }

    // Every scroll area the kit and the shell make shows the theme's thin
    // bars, never the platform's.
    void everyScrollAreaHasThemedBars_data()
    {
        // The second column is a lower bound on the scroll areas found in the window, and it keeps
        // a row from passing just because nothing was built.
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("areas"); // made by the view itself, at least
        const QList<std::pair<const char *, int>> table{
            {"page frame", 1},
            {"lazy rows", 1},
            {"choice row", 1},
            {"narrow menu", 1},
            {"menu panel", 1},
            {"auth layout", 2},
            {"painted list", 1},
            {"multi-line field", 1},
            {"quick switcher", 1},
            {"shortcut list", 1},
            // The shell's own parts scroll nothing yet; the pages it routes to
            // are walked as they arrive.
            {"shell: home", 0},
            {"shell: chat", 0},
            {"shell: settings", 0},
        };
        for (const auto &[view, areas] : table)
            QTest::newRow(view) << QString::fromLatin1(view) << areas;
    }
    // Builds one view per row, opens the menu or dialog that belongs to it, and then walks all
    // scroll areas in the window. An area counts as themed by the property set on it, so one made
    // without the kit's helper is noticed however it looks.
    void everyScrollAreaHasThemedBars()
    {
        QFETCH(QString, view);
        QFETCH(int, areas);
        QWidget window;
        window.resize(1200, 800);
        auto *column = new QVBoxLayout(&window);
        const auto place = [column](QWidget *widget) { column->addWidget(widget, 1); };
        MainShell *shell = nullptr;
        if (view == u"page frame") {
            place(new PageFrame(*context, u"settings"_s, PageFrame::Options{}));
        } else if (view == u"lazy rows") {
            place(new LazyRows(*context, {[] { return new QLabel(u"row"_s); }}));
        } else if (view == u"choice row") {
            place(new ChoiceRow(*context, u"language"_s, u"a"_s, {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}}, {}));
        } else if (view == u"narrow menu") {
            // The menu has two forms and the scrolling one belongs to narrow windows, so this row
            // makes the window smaller than the others.
            window.resize(600, 800);
            MenuAction entry;
            entry.id = u"retry"_s;
            entry.onSelected = [] {};
            place(new ContextRegion(
                *context, false, [entry] { return QList<MenuAction>{entry}; }, new QWidget));
        } else if (view == u"menu panel") {
            place(new PMenuPanel(*context, {new QLabel(u"row"_s)}));
        } else if (view == u"auth layout") {
            place(new PAuthLayout(*context, new QWidget, new QWidget, new QWidget));
        } else if (view == u"painted list") {
            place(new PaintedList(*context, 40,
                                  [](QPainter &, const QRect &, const QModelIndex &, PaintedList::RowState) {}));
        } else if (view == u"multi-line field") {
            PField::Options options;
            options.lines = 4;
            place(new PField(*context, u"about"_s, {}, options));
        } else {
            signIn();
            // The prefix is seven characters long, so mid(7) leaves the page key: shell: chat
            // becomes chat. The quick switcher and the shortcut list come through this branch too,
            // as they need a shell to open over, but they keep the default page.
            if (view.startsWith(u"shell: "))
                open(view.mid(7));
            shell = new MainShell(*context);
            place(shell);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Filled for the two dialogs alone. The task has to outlive the checks, because the dialog
        // is still open while its scroll areas are looked at.
        std::optional<QCoro::Task<>> dialog;
        if (view == u"narrow menu")
            ContextRegion::openFor(window.findChild<ContextRegion *>()->findChild<QWidget *>(),
                                   window.mapToGlobal(QPointF(100, 100)));
        else if (view == u"quick switcher")
            dialog = showQuickSwitch(shell, context.get());
        else if (view == u"shortcut list")
            dialog = showShortcutList(shell, context.get());
        QCoreApplication::processEvents();

        const QList<QAbstractScrollArea *> found = window.findChildren<QAbstractScrollArea *>();
        // Without this lower bound an empty result would pass the loop below with nothing checked.
        QVERIFY(found.size() >= areas);
        // Gathers the names of all areas without the theme's bars, so a single failure lists them
        // together with their parents and does not stop at the first.
        QStringList stock;
        for (QAbstractScrollArea *area : found) {
            if (!area->property(themedScrollBarsProperty).toBool())
                stock.append(
                    u"%1 \"%2\" in %3"_s.arg(QString::fromLatin1(area->metaObject()->className()), area->objectName(),
                                             area->parentWidget() ? area->parentWidget()->objectName() : QString()));
        }
        // The menu and the dialog are closed before the verdict, because a failing QVERIFY2
        // returns at once and would leave them open and the task unfinished. By now the loop is
        // done with the scroll area pointers, so it does not matter that closing may delete them.
        ContextRegion::close();
        if (dialog) {
            DialogRoute::current(shell)->close();
            await(std::move(*dialog));
        }
        QVERIFY2(stock.isEmpty(), qPrintable(stock.join(u'\n')));
    }
};

// Supplies the program's entry point for this class. The moc include that follows is needed
// because a class with Q_OBJECT is defined in a source file and not in a header.
PLIMOR_UI_TEST_MAIN(ShellTest)
#include "tst_shell.moc"
