// The user footer: who is signed in, the voice toggles with their quick
// menus, and the identity's menu, against the service double.

#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/shell/user_footer.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// init builds a footer over a signed-in state. From there tests go one of two ways: they change
// the state, announce it and read the result from the footer's accessors, or they press a part of
// the footer and look at the state or the menu that follows.
class UserFooterTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    // Owned by window as its child; after cleanup it points at a deleted widget until the next
    // init sets it again.
    UserFooter *footer = nullptr;

    PlimorState &state() { return *fixture.state; }

    void setStatus(const QString &status)
    {
        JsonMap settings = state().settings().settings().copy();
        // An empty status removes the key instead of storing an empty value; the footer then
        // speaks as online, as the "no status" row expects.
        if (status.isEmpty())
            settings.remove(u"status"_s);
        else
            settings.insert(u"status"_s, status);
        // The new map is stored first, then announced, and pending events run so that queued
        // refreshes are delivered before this returns.
        state().settings().setSettings(settings);
        state().changed();
        QCoreApplication::processEvents();
    }

    // The rows of the open anchored menu's first level.
    static QStringList menuRows()
    {
        // Object names, not labels, so the result does not depend on translations; it is empty
        // when no menu is open or the route has no first level.
        QStringList rows;
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            if (QWidget *level = route->host()->levelContent(0))
                for (PMenuItem *row : level->findChildren<PMenuItem *>())
                    rows.append(row->objectName());
        return rows;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        // Signed in before the footer is built, so its first build already has a user to show.
        fixture.signIn(u"7"_s, JsonMap{{u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}});
        PlimorState *app = fixture.state.get();
        context = test::stateContext(app);
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        footer = new UserFooter(*context, window.get());
        footer->setGeometry(8, 600, 316, 68);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // theIdentityMenuOffersTheProfileEntries leaves its menu open; it is closed and its events
        // run before the window goes.
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        QCoreApplication::processEvents();
        // The reverse of init: widgets go first, then the context they read, then the state that
        // context was made from.
        window.reset();
        context.reset();
        fixture.stop();
    }

    void voiceTogglesShowTheState_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<uint>("micGlyph");
        QTest::addColumn<QString>("micLabel");
        QTest::addColumn<uint>("headphonesGlyph");
        QTest::addColumn<QString>("headphonesLabel");

        QTest::newRow("open") << false << false << 59699u << u"mute"_s << 59682u << u"deafen"_s;
        QTest::newRow("muted") << true << false << 59700u << u"unmute"_s << 59682u << u"deafen"_s;
        // Deafened comes with muted: the test sets both flags itself, and the microphone then
        // shows its muted face too.
        QTest::newRow("deafened") << true << true << 59700u << u"unmute"_s << 59683u << u"undeafen"_s;
    }
    void voiceTogglesShowTheState()
    {
        QFETCH(bool, muted);
        QFETCH(bool, deafened);
        QFETCH(uint, micGlyph);
        QFETCH(QString, micLabel);
        QFETCH(uint, headphonesGlyph);
        QFETCH(QString, headphonesLabel);

        state().voice().setSelfMute(muted);
        state().voice().setSelfDeaf(deafened);
        state().changed();
        QCoreApplication::processEvents();
        FooterButton *mic = footer->microphone()->toggle();
        FooterButton *headphones = footer->headphones()->toggle();
        QCOMPARE(uint(mic->icon().codePoint), micGlyph);
        QCOMPARE(mic->label(), context->t(micLabel));
        QCOMPARE(mic->accessibleName(), context->t(micLabel));
        QCOMPARE(uint(headphones->icon().codePoint), headphonesGlyph);
        QCOMPARE(headphones->label(), context->t(headphonesLabel));
        // A toggled control is drawn in the alert red.
        const QColor red = SplitVoiceButton::alertRed(*context);
        // Compared as booleans, so a control that is red without being toggled fails as much as
        // one that is toggled and not red.
        QCOMPARE(mic->glyphColour() == red, muted);
        QCOMPARE(headphones->glyphColour() == red, deafened);
    }

    void pressingTheMicrophoneMutes()
    {
        QVERIFY(!state().voice().selfMute());
        QTest::mouseClick(footer->microphone()->toggle(), Qt::LeftButton);
        // The footer may catch up after the state does, so state and icon are each waited for.
        QTRY_VERIFY(state().voice().selfMute());
        QTRY_COMPARE(uint(footer->microphone()->toggle()->icon().codePoint), 59700u);
    }

    void theArrowTintsBothPartsWhileItsMenuIsOpen()
    {
        SplitVoiceButton *mic = footer->microphone();
        QVERIFY(!mic->toggle()->active() && !mic->arrow()->active());
        // One click on the arrow must light both halves of the split button and swap the arrow's
        // glyph; closing the route has to undo all of it.
        QTest::mouseClick(mic->arrow(), Qt::LeftButton);
        QTRY_VERIFY(AnchoredMenuRoute::current());
        QVERIFY(mic->menuOpen());
        QVERIFY(mic->toggle()->active());
        QVERIFY(mic->arrow()->active());
        QCOMPARE(uint(mic->arrow()->icon().codePoint), 59664u);
        QVERIFY(window->findChild<QWidget *>(u"voice-menu-input"_s));
        AnchoredMenuRoute::current()->close();
        QTRY_VERIFY(!mic->menuOpen());
        QVERIFY(!mic->toggle()->active() && !mic->arrow()->active());
        QCOMPARE(uint(mic->arrow()->icon().codePoint), 59662u);
    }

    void hoveringOnePartLightsTheOther()
    {
        SplitVoiceButton *mic = footer->microphone();
        QTest::mouseMove(mic->arrow());
        QTRY_VERIFY(mic->arrow()->hovered());
        QVERIFY(mic->toggle()->highlighted());
        // The other half is lit as well, but its background must differ from that of the half
        // under the pointer.
        QVERIFY(mic->arrow()->backgroundColour() != mic->toggle()->backgroundColour());
    }

    void onlyTheMicrophoneCarriesTheNoiseMark()
    {
        QVERIFY(footer->microphone()->findChild<NoiseIndicator *>());
        QVERIFY(!footer->headphones()->findChild<NoiseIndicator *>());
    }

    void identitySpeaksAsOneButton_data()
    {
        QTest::addColumn<JsonMap>("user");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("statusKey");

        QTest::newRow("named") << JsonMap{{u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}} << u"dnd"_s
                               << u"Ana"_s << u"dnd"_s;
        // Without a display name the handle stands first too.
        QTest::newRow("no display name") << JsonMap{{u"username"_s, u"ana"_s}} << u"idle"_s << u"ana"_s << u"idle"_s;
        QTest::newRow("no status") << JsonMap{{u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}} << QString()
                                   << u"Ana"_s << u"online"_s;
    }
    void identitySpeaksAsOneButton()
    {
        QFETCH(JsonMap, user);
        QFETCH(QString, status);
        QFETCH(QString, name);
        QFETCH(QString, statusKey);

        // Replaces the user from init under the same id. The spoken text joins name, handle and
        // translated status: the row without a display name gives "ana, @ana, " followed by the
        // translation of idle.
        fixture.signIn(u"7"_s, user);
        setStatus(status);
        QTRY_COMPARE(footer->identity()->accessibleName(), name + u", @ana, "_s + context->t(statusKey));
    }

    void theIdentityMenuOffersTheProfileEntries()
    {
        FooterIdentity *identity = footer->identity();
        const QPoint centre = identity->rect().center();
        // Opens the context menu by a direct call, at the centre in global coordinates, so no
        // right click has to be simulated.
        ContextRegion::openFor(identity, identity->mapToGlobal(QPointF(centre)));
        QTRY_VERIFY(AnchoredMenuRoute::current());
        // Compares order and number as well as names, so an added or moved entry fails here.
        QCOMPARE(menuRows(), (QStringList{u"menu-profile"_s, u"menu-copyHandle"_s, u"menu-shareProfile"_s,
                                          u"menu-sendFeedback"_s}));
    }

    void settingsOpensTheSettings()
    {
        QTest::mouseClick(footer->settings(), Qt::LeftButton);
        // Checked with no wait: the click has to change the page before it returns.
        QCOMPARE(state().navigation().page(), u"settings"_s);
    }
};

PLIMOR_UI_TEST_MAIN(UserFooterTest)
#include "tst_user_footer.moc"
