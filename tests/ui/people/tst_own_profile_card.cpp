/*
 * Drives the signed-in user's own profile card against a service double, either in the popover
 * that shows it or built directly from a context. A test signs a user in with the record fields it
 * needs, opens or builds the card, activates rows by object name, and then checks the state, the
 * widgets or the requests the double received. Sign-in comes before the card, since a card without
 * a user stays empty. The fixture, the context, the window and the popover's task are shared by
 * the test slots, and Qt Test rebuilds them through init and cleanup around each data row.
 */
#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/badges_panel.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/settings_sections.h"
#include "ui/people/status_editor.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString ownId = u"100"_s;

} // namespace

class OwnProfileCardTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Made from the raw state pointer of the fixture, so it has to go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // The task of the open popover, empty until openCard runs. It is kept in a member because the
    // card outlives the call that opened it.
    std::optional<QCoro::Task<>> _popover;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    // Fields of `extra` are added to a base record of two names: with {"status_text": "away"} the
    // user has display_name, username and status_text.
    void signIn(JsonMap extra = JsonMap())
    {
        JsonMap user{{u"display_name"_s, u"Ana Sousa"_s}, {u"username"_s, u"ana"_s}};
        for (const JsonEntry &entry : extra)
            user.insert(entry.key, entry.value);
        _fixture.signIn(ownId, user);
    }

    // The card as the user footer opens it, above the avatar.
    OwnProfileCard *openCard()
    {
        // The popover takes its anchor in screen coordinates, hence the mapping. In the window of
        // 900 pixels the anchor spans 820 to 860 from the top, close to the lower left corner.
        const QRectF anchor(_window->mapToGlobal(QPointF(20, 820)), QSizeF(40, 40));
        _popover.emplace(showOwnProfilePopover(_window, _context.get(), anchor));
        // Pending events are handled before the lookup. If no card is found the result is null,
        // which is why callers wrap this method in QVERIFY.
        QCoreApplication::processEvents();
        return _window->findChild<OwnProfileCard *>();
    }

    // A null host or one of another class both come out as null from qobject_cast; openSubmenu
    // tests for that.
    static PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

    // Opens the submenu of the row `name` of level `level`; its content.
    static QWidget *openSubmenu(int level, const QString &name)
    {
        PMenuHost *menu = host();
        if (!menu)
            return nullptr;
        // Level 0 is the card itself and each submenu adds one, so `level` must already be open
        // when its rows are searched.
        auto *row = menu->levelContent(level)->findChild<PMenuItem *>(name);
        if (!row)
            return nullptr;
        menu->openSubmenu(level, row);
        // The submenu of a row at `level` sits one level deeper: the status row at level 0 gives
        // the status menu at level 1, and a status there gives its durations at level 2.
        return menu->levelContent(level + 1);
    }

    static bool menuOpen() { return AnchoredMenuRoute::current() != nullptr; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        _window->resize(1000, 900);
        _window->show();
        // The tests map points to the screen and ask widgets whether they are visible, so the
        // window has to be really on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The order matters: the window's widgets were handed the raw context pointer, and the
        // context was made from the fixture's state. Each goes before the thing it points into.
        delete _window;
        _popover.reset();
        _context.reset();
        _fixture.stop();
    }

    void statusRowsSendTheirDuration_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("row");  // the duration row; empty for "online"
        QTest::addColumn<int>("duration"); // -1: sent as null
        QTest::newRow("idle for one hour") << u"idle"_s << u"status-idle-3600"_s << 3600;
        QTest::newRow("do not disturb for fifteen minutes") << u"dnd"_s << u"status-dnd-900"_s << 900;
        // The row's name ends in 0 seconds, yet the request carries null, which the test expects
        // as -1.
        QTest::newRow("invisible forever") << u"invisible"_s << u"status-invisible-0"_s << -1;
        QTest::newRow("online") << u"online"_s << QString() << -1;
    }
    void statusRowsSendTheirDuration()
    {
        QFETCH(QString, status);
        QFETCH(QString, row);
        QFETCH(int, duration);
        signIn();
        // The starting status differs from the one to be chosen: "dnd" for the "online" row,
        // "online" for the others. Otherwise the last check would hold without any change.
        state().settings().setSettings(JsonMap{{u"status"_s, status == u"online" ? u"dnd"_s : u"online"_s}});
        QVERIFY(openCard());
        QWidget *menu = openSubmenu(0, u"own-profile-status"_s);
        QVERIFY(menu);
        QCOMPARE(menu->width(), 300);
        PMenuItem *choice = nullptr;
        // "online" is chosen directly in the status menu and has no duration row; the other
        // statuses go one level deeper.
        if (row.isEmpty()) {
            choice = menu->findChild<PMenuItem *>(u"status-online"_s);
        } else {
            QWidget *durations = openSubmenu(1, u"status-"_s + status);
            QVERIFY(durations);
            QCOMPARE(durations->width(), 180);
            // Each timed status offers the same number of durations, whichever one the data row
            // picks.
            QCOMPARE(durations->findChildren<PMenuItem *>().size(), 6);
            choice = durations->findChild<PMenuItem *>(row);
        }
        QVERIFY(choice);
        choice->activate();
        // Checked without running the event loop: the menu closes within activate(), not when the
        // reply arrives.
        QVERIFY(!menuOpen());
        QVERIFY(test::spinUntil([&] { return service().count("PATCH", u"/users/@me/presence"_s) == 1; }));
        const JsonMap body = object(service().requestsTo("PATCH", u"/users/@me/presence"_s).first().json());
        QCOMPARE(body[u"status"_s], Json(status));
        // Sent even without a duration: null means until changed.
        QVERIFY(body.contains(u"duration_seconds"));
        if (duration < 0)
            QVERIFY(body[u"duration_seconds"_s].isNull());
        else
            QCOMPARE(body[u"duration_seconds"_s].toInteger(), qint64(duration));
        // The settings are awaited separately, since the double counts the request before its
        // reply has reached the state.
        QVERIFY(test::spinUntil([&] { return string(state().settings().settings()[u"status"_s]) == status; }));
    }

    void refusedStatusIsReportedAndNotShown()
    {
        signIn();
        state().settings().setSettings(JsonMap{{u"status"_s, u"online"_s}});
        // The queued error answers the one presence request this test causes.
        service().enqueue("PATCH", u"/users/@me/presence"_s, test::FakeReply::error(500, u"down"_s, u"No"_s));
        QVERIFY(openCard());
        QVERIFY(openSubmenu(0, u"own-profile-status"_s));
        QWidget *durations = openSubmenu(1, u"status-dnd"_s);
        QVERIFY(durations);
        auto *choice = durations->findChild<PMenuItem *>(u"status-dnd-3600"_s);
        QVERIFY(choice);
        choice->activate();
        // The toast reports to the window: the card is gone by then.
        QVERIFY(test::spinUntil([&] { return !PToasts::of(_window, *_context)->toasts().isEmpty(); }));
        // Read only after the toast, when the refusal has been handled, so a status shown too
        // early and left there would be caught.
        QCOMPARE(string(state().settings().settings()[u"status"_s]), u"online"_s);
    }

    void settingsSectionOpensItsPage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shownSection");
        QTest::newRow("profile from the chat") << u"chat"_s << u"profile"_s << u"settings"_s << u"profile"_s;
        QTest::newRow("voice from the home page") << u"home"_s << u"voice"_s << u"settings"_s << u"voice"_s;
        QTest::newRow("profile inside the settings") << u"settings"_s << u"profile"_s << u"settings"_s << u"profile"_s;
        // The live studio is a page of its own: the page changes, while the settings section stays
        // at the "privacy" set beforehand.
        QTest::newRow("live studio keeps the section")
            << u"chat"_s << u"liveStudio"_s << u"liveStudio"_s << u"privacy"_s;
    }
    void settingsSectionOpensItsPage()
    {
        QFETCH(QString, from);
        QFETCH(QString, section);
        QFETCH(QString, page);
        QFETCH(QString, shownSection);
        signIn();
        state().navigation().setPage(from);
        // A section none of the rows asks for, so that a section left alone can be told from one
        // that was set.
        state().navigation().setSettingsSection(u"privacy"_s);
        openSettingsSection(state(), section);
        QCOMPARE(state().navigation().page(), page);
        QCOMPARE(state().navigation().settingsSection(), shownSection);
    }

    void editRowClosesTheCardAndOpensTheProfileSettings()
    {
        signIn();
        state().navigation().setPage(u"chat"_s);
        QVERIFY(openCard());
        auto *edit = host()->levelContent(0)->findChild<PMenuItem *>(u"own-profile-edit"_s);
        QVERIFY(edit);
        QCOMPARE(edit->height(), 48);
        // Activating the row closes the menu and moves the navigation in the same call; nothing
        // below waits.
        edit->activate();
        QVERIFY(!menuOpen());
        QCOMPARE(state().navigation().page(), u"settings"_s);
        QCOMPARE(state().navigation().settingsSection(), u"profile"_s);
    }

    void statusBubble_data()
    {
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("no status text") << QString() << true;
        // Three spaces count as no status at all, just like a missing text.
        QTest::newRow("blank status text") << u"   "_s << true;
        QTest::newRow("status text") << u"+ on a break"_s << false;
    }
    void statusBubble()
    {
        QFETCH(QString, statusText);
        QFETCH(bool, placeholder);
        // A null text leaves the field out of the record, while a blank one is put in as it is.
        // The two rows reach the card by different ways.
        signIn(statusText.isNull() ? JsonMap() : JsonMap{{u"status_text"_s, statusText}});
        // Built without window or popover: the card takes all it shows from the context.
        OwnProfileCard card(*_context);
        QVERIFY(card.bubble());
        QCOMPARE(card.bubble()->placeholder(), placeholder);
        const CardText *text = card.bubble()->textView();
        QCOMPARE(text->font().italic(), placeholder);
        if (placeholder) {
            // The prompt's own plus goes: the bubble draws it as a glyph.
            const QString prompt = state().t(u"statusPrompt"_s);
            // Makes sure that the prompt does begin with a plus; without one the checks below
            // could not show that it is dropped.
            QVERIFY(prompt.startsWith(u'+'));
            QCOMPARE(text->text(), statusPlaceholderText(prompt));
            QVERIFY(!text->text().startsWith(u'+'));
            QVERIFY(!text->text().startsWith(u' '));
            QCOMPARE(text->colour(), _context->colors().onSurfaceVariant);
        } else {
            // A real status is shown as written, plus and all.
            QCOMPARE(text->text(), statusText);
            QCOMPARE(text->colour(), _context->colors().onSurface);
        }
    }

    void placeholderDropsOnlyTheLeadingPlus_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("shown");
        // The plus goes first and then the spaces behind it: "+   Set a status" becomes "Set a
        // status". A plus further inside stays, as the last row shows.
        QTest::newRow("plus and spaces") << u"+   Set a status"_s << u"Set a status"_s;
        QTest::newRow("plus alone") << u"+Set"_s << u"Set"_s;
        QTest::newRow("no plus") << u"Set a status"_s << u"Set a status"_s;
        QTest::newRow("plus inside") << u"Set a + status"_s << u"Set a + status"_s;
    }
    void placeholderDropsOnlyTheLeadingPlus()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, shown);
        QCOMPARE(statusPlaceholderText(prompt), shown);
    }

    // The bubble closes the card and opens the status editor where it
    // stood, as a popover on the wide window.
    void bubbleOpensTheStatusEditor()
    {
        signIn(JsonMap{{u"status_text"_s, u"Reading"_s}});
        QVERIFY(openCard());
        auto *bubble = _window->findChild<QAbstractButton *>(u"own-profile-bubble"_s);
        QVERIFY(bubble);
        bubble->click();
        StatusEditor *editor = nullptr;
        // The editor comes up through the event loop after the card has closed, and it must be
        // visible, not merely created.
        QVERIFY(test::spinUntil([&] {
            editor = _window->findChild<StatusEditor *>();
            return editor && editor->isVisible();
        }));
        QCOMPARE(editor->form(), StatusEditor::Form::menu);
        QVERIFY(AnchoredMenuRoute::of(editor));
        QCOMPARE(editor->note(), u"Reading"_s);
        // A closed card may be deleted later than it is hidden, so either state is accepted.
        QVERIFY(!_window->findChild<OwnProfileCard *>() || !_window->findChild<OwnProfileCard *>()->isVisible());
        QVERIFY(!DialogRoute::current(_window));
        QVERIFY(PToasts::of(_window, *_context)->toasts().isEmpty());
    }

    void badgeStrip_data()
    {
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<QStringList>("badges");
        QTest::newRow("none") << JsonMap() << QStringList();
        QTest::newRow("paid plan and staff")
            << JsonMap{{u"staff"_s, true}, {u"orvane"_s, true}} << QStringList{u"orvane"_s, u"staffBadge"_s};
        // The flags are given in a different order from the badges expected: the strip has a fixed
        // order of its own. Names differ too, as "gm" becomes "gameMaster" and "pyrel" becomes
        // "pyrels".
        QTest::newRow("everything")
            << JsonMap{{u"gm"_s, true}, {u"staff"_s, true}, {u"owner"_s, true}, {u"pyrel"_s, true}, {u"orvane"_s, true}}
            << QStringList{u"orvane"_s, u"pyrels"_s, u"owner"_s, u"staffBadge"_s, u"gameMaster"_s};
    }
    void badgeStrip()
    {
        QFETCH(JsonMap, flags);
        QFETCH(QStringList, badges);
        signIn(JsonMap{{u"flags"_s, flags}});
        OwnProfileCard card(*_context);
        if (badges.isEmpty()) {
            // Without badges there is no strip widget at all, not an empty one, so code that uses
            // badgeStrip() has to expect null.
            QVERIFY(!card.badgeStrip());
            return;
        }
        QVERIFY(card.badgeStrip());
        QStringList shown;
        // Only direct children are marks; widgets inside a mark would add names of their own. The
        // prefix is cut off, so "own-profile-badge-owner" is compared as "owner".
        for (QWidget *mark : card.badgeStrip()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            shown << mark->objectName().mid(QStringLiteral("own-profile-badge-").size());
        QCOMPARE(shown, badges);
    }

    void banner_data()
    {
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<int>("fill");
        QTest::newRow("no banner, no theme") << JsonMap() << int(CardBanner::Fill::gradient);
        // An empty banner address counts as no banner, and an unknown theme brings no art, so the
        // gradient remains.
        QTest::newRow("empty banner, a theme without art")
            << JsonMap{{u"banner_url"_s, u""_s}, {u"decorations"_s, JsonMap{{u"theme"_s, u"no-such-theme"_s}}}}
            << int(CardBanner::Fill::gradient);
        QTest::newRow("banner picture") << JsonMap{{u"banner_url"_s, u"http://127.0.0.1:9/banner.png"_s}}
                                        << int(CardBanner::Fill::picture);
    }
    void banner()
    {
        QFETCH(JsonMap, extra);
        QFETCH(int, fill);
        signIn(extra);
        OwnProfileCard card(*_context);
        QVERIFY(card.banner());
        // Read right after construction with no events run, so the fill follows from the record
        // and not from a picture that has loaded. It is compared as a plain int, which a data
        // column holds without registering the enum.
        QCOMPARE(int(card.banner()->fill()), fill);
        QCOMPARE(card.banner()->height(), 105);
    }

    void rebuildsOnlyForItsOwnChanges()
    {
        signIn();
        OwnProfileCard card(*_context);
        // A QPointer turns null when its bubble is deleted, so a new bubble at the same address
        // can't be taken for the old one.
        QPointer<StatusBubble> bubble = card.bubble();
        // Another area's change leaves the card as it is.
        state().navigation().open(u"home"_s);
        QCoreApplication::processEvents();
        QCOMPARE(card.bubble(), bubble.data());
        // The user's record replaced: built again.
        signIn(JsonMap{{u"status_text"_s, u"away"_s}});
        state().changedInPlace();
        // The rebuild may come with a later event, hence the wait for a bubble other than the
        // first.
        QVERIFY(test::spinUntil([&] { return card.bubble() != bubble.data(); }));
        QCOMPARE(card.bubble()->textView()->text(), u"away"_s);
    }

    void noUserLeavesTheCardEmpty()
    {
        // No signIn here: the card has to cope with a session without a user, and takes up no
        // space then.
        OwnProfileCard card(*_context);
        QCOMPARE(card.size(), QSize(0, 0));
        QVERIFY(!card.banner());
    }

    void accountsMenuSignsOut()
    {
        signIn();
        // The session needs a refresh token for this test, because the logout request must carry
        // it.
        state().session().setRefreshToken(u"refresh-100"_s);
        QVERIFY(openCard());
        QWidget *accounts = openSubmenu(0, u"own-profile-switch"_s);
        QVERIFY(accounts);
        auto *current = accounts->findChild<PMenuItem *>(u"accounts-current"_s);
        QVERIFY(current);
        QCOMPARE(current->label(), u"Ana Sousa"_s);
        // The caption is the username with an "@" in front, while the label is the display name.
        QCOMPARE(current->options().caption, std::optional<QString>(u"@ana"_s));
        QCOMPARE(current->options().checked, std::optional<bool>(true));
        // The row named for switching is the one that signs out.
        auto *signOut = accounts->findChild<PMenuItem *>(u"accounts-switch"_s);
        QVERIFY(signOut);
        signOut->activate();
        QVERIFY(!menuOpen());
        QVERIFY(test::spinUntil([&] { return !state().session().user(); }));
        // Compared without waiting: once the user is gone from the session, the logout must
        // already have reached the double, and only once.
        QCOMPARE(service().count("POST", u"/auth/logout"_s), 1);
        const JsonMap body = object(service().requestsTo("POST", u"/auth/logout"_s).first().json());
        QCOMPARE(body[u"refresh"_s], Json(u"refresh-100"_s));
    }

    void badgesRowOpensTheBadgesDialog()
    {
        signIn();
        QVERIFY(openCard());
        auto *badges = host()->levelContent(0)->findChild<PMenuItem *>(u"own-profile-badges"_s);
        QVERIFY(badges);
        badges->activate();
        QVERIFY(!menuOpen());
        // The card's menu is closed by then; the dialog follows through the event loop.
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        QVERIFY(DialogRoute::current(_window)->findChild<BadgesPanel *>());
    }
};

PLIMOR_UI_TEST_MAIN(OwnProfileCardTest)
#include "tst_own_profile_card.moc"
