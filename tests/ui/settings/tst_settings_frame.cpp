// What the settings list shows to whom, what the search finds, where the
// page's close leads, the two layouts and what each section shows.
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_controls.h"
#include "ui/settings/settings_content.h"
#include "ui/settings/settings_index.h"
#include "ui/settings/settings_page.h"
#include "ui/standing/state_window_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The keys of the groups in order, as one flat list. Repeated keys are kept, which the count of
// "orvane" relies on.
QStringList listedKeys(const QList<SettingsGroup> &groups)
{
    QStringList keys;
    for (const SettingsGroup &group : groups)
        keys.append(group.keys);
    return keys;
}

} // namespace

// Checks the settings at three levels: the functions that decide which sections are listed,
// settingsContent() for a single section, and the whole SettingsPage in a window. A test signs in
// with signInAs(), puts the state in place and only then calls showPage(), so the page is built
// from that state. Later changes are set on the state and announced with changed(). Several tests
// hold a QPointer to a control to tell an update in place from a rebuild, which would leave the
// pointer null or out of the page.
class SettingsFrameTest : public test::StateWindowTest {
    Q_OBJECT

    void signInAs(const QString &kind)
    {
        // "adult" gets no extra fields: it is the plain account the other two differ from.
        JsonMap extra;
        if (kind == u"admin")
            extra.insert(u"flags"_s, JsonMap{{u"staff"_s, true}});
        // A required guardian link is what locks the account, which cuts the list down and changes
        // where closing leads.
        if (kind == u"locked")
            extra.insert(u"guardian_link"_s, u"required"_s);
        _fixture.signIn(u"1001"_s, extra);
    }

    // Puts learning progress into the settings as if the service had sent it; only the simple flag
    // varies between callers.
    void setLearning(bool simple)
    {
        const LearningProgress progress(LearningProgress::profiles().first(), true, simple, false, 0, {}, {});
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, progress.toJson()}});
    }

    // Call it once per test, after sign-in and state are set: it gives the window its layout, and
    // a widget takes only one. The window owns the returned page.
    SettingsPage *showPage(int width)
    {
        _window->resize(width, 700);
        auto *column = new QVBoxLayout(_window);
        // Without margins the page is exactly as wide as the window, which the test at 899 and 900
        // pixels depends on.
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new SettingsPage(*_context);
        column->addWidget(page);
        _window->show();
        QCoreApplication::processEvents();
        return page;
    }

private Q_SLOTS:
    // Signs nobody in; the tests that need an account choose its kind themselves.
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    // `present` and `absent` are samples, not the full list, so a new section does not break these
    // rows unless it is named here.
    void listsSectionsByWhoAsks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("adult without search")
            << u"adult"_s << QString() << QStringList{u"myAccount"_s, u"streamer"_s, u"logout"_s}
            << QStringList{u"keybinds"_s, u"admin"_s};
        QTest::newRow("admin gets the administration group")
            << u"admin"_s << QString() << QStringList{u"admin"_s} << QStringList{u"keybinds"_s};
        QTest::newRow("guardian lock keeps the allow list")
            << u"locked"_s << QString()
            << QStringList{u"myAccount"_s, u"privacy"_s, u"usage"_s, u"family"_s, u"language"_s,
                           u"help"_s,      u"safety"_s,  u"about"_s, u"logout"_s}
            << QStringList{u"voice"_s, u"sessions"_s, u"appearance"_s, u"admin"_s};
        // Capitals and half a word: the search ignores case, matches parts, and finds the account
        // by a keyword that is not in its key.
        QTest::newRow("a keyword finds the account")
            << u"adult"_s << u"PASSW"_s << QStringList{u"myAccount"_s} << QStringList{u"appearance"_s, u"voice"_s};
        // Nothing is expected to be present; the point is that even its own name does not bring
        // keybinds into the list.
        QTest::newRow("no search finds keybinds")
            << u"adult"_s << u"keybind"_s << QStringList() << QStringList{u"keybinds"_s};
        // Log out goes too: a search leaves no fixed rows behind.
        QTest::newRow("a search that matches nothing")
            << u"adult"_s << u"zzzz"_s << QStringList() << QStringList{u"myAccount"_s, u"logout"_s};
    }
    void listsSectionsByWhoAsks()
    {
        QFETCH(QString, user);
        QFETCH(QString, search);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        signInAs(user);
        // Asks the listing function directly, so no page is needed; showing the result is tested
        // further down.
        const QStringList keys = listedKeys(visibleDesktopGroups(&state(), search));
        for (const QString &key : present)
            QVERIFY2(keys.contains(key), qPrintable(key));
        for (const QString &key : absent)
            QVERIFY2(!keys.contains(key), qPrintable(key));
    }

    // The advanced sections are hidden in one case only: simple mode on, advanced off and no
    // search text. Changing any one of the three lists them.
    void simpleModeHidesTheAdvancedSections_data()
    {
        QTest::addColumn<bool>("simple");
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("listed");
        QTest::newRow("full mode lists them") << false << false << QString() << true;
        QTest::newRow("simple mode hides them") << true << false << QString() << false;
        QTest::newRow("simple mode with advanced shown") << true << true << QString() << true;
        QTest::newRow("a search still finds them") << true << false << u"stream"_s << true;
    }
    void simpleModeHidesTheAdvancedSections()
    {
        QFETCH(bool, simple);
        QFETCH(bool, advanced);
        QFETCH(QString, search);
        QFETCH(bool, listed);
        signInAs(u"adult"_s);
        setLearning(simple);
        state().settings().setLearningAdvanced(advanced);
        const QStringList keys = listedKeys(visibleDesktopGroups(&state(), search));
        QCOMPARE(keys.contains(u"streamer"_s), listed);
        // With a search the list holds just the matches, so the other two sections can be checked
        // only without one.
        if (search.isEmpty()) {
            QCOMPARE(keys.contains(u"activity"_s), listed);
            QVERIFY(keys.contains(u"myAccount"_s));
        }
        QVERIFY(!keys.contains(u"keybinds"_s));
    }

    void theAdvancedToggleListsTheHiddenSectionsAtOnce()
    {
        signInAs(u"adult"_s);
        setLearning(true);
        SettingsPage *page = showPage(1200);
        auto *toggle = page->findChild<QWidget *>(u"learning-advanced-toggle"_s);
        QVERIFY(toggle && toggle->isVisible());
        // Makes sure the section is hidden at first; otherwise the wait after the click would pass
        // without the click doing anything.
        QVERIFY(!page->findChild<QWidget *>(u"settings-section-streamer"_s));
        auto *button = toggle->findChild<QAbstractButton *>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // The test does not emit changed() here: the click alone has to bring the new rows.
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"settings-section-streamer"_s) != nullptr; }));
        // The listed rows are the tour's targets.
        auto *target =
            qobject_cast<LearningTarget *>(page->findChild<QWidget *>(u"settings-section-streamer"_s)->parentWidget());
        QVERIFY(target);
        // The tour finds a row by "settings:" and the section's key, so renaming a key also moves
        // the tour's target.
        QCOMPARE(target->target(), u"settings:streamer"_s);
    }

    void phoneRowsAlsoMatchTheirOwnTitle()
    {
        signInAs(u"adult"_s);
        // A row whose title differs from its section's: the key is "sessions", the text shown is
        // the one for "mobileDevices".
        const PhoneSettingsRow devices{u"sessions"_s, u"mobileDevices"_s, 59768};
        // The title comes from the translations and its first four letters are the search, so the
        // test does not depend on a fixed wording.
        const QString title = state().t(u"mobileDevices");
        QVERIFY(phoneRowMatches(&state(), devices, title.left(4)));
        // On the wide list only the section's own name finds it.
        QVERIFY(!sectionVisible(&state(), u"sessions"_s, title.left(4)) ||
                state().t(u"sessions").toLower().contains(title.left(4).toLower()));
        // The locked account may not see the sessions, and a matching title must not get around
        // that.
        signInAs(u"locked"_s);
        QVERIFY(!phoneRowMatches(&state(), devices, title.left(4)));
    }

    // The phone's tables name this key in two rows, the desktop's in one, so code that looks a
    // phone row up by key alone can meet either of the two.
    void bothTablesListOrvaneTwiceOnThePhone()
    {
        int orvane = 0;
        for (const PhoneSettingsGroup &group : phoneSettingsGroups())
            for (const PhoneSettingsRow &row : group.rows)
                orvane += row.key == u"orvane";
        QCOMPARE(orvane, 2);
        QCOMPARE(listedKeys(desktopSettingsGroups()).count(u"orvane"_s), 1);
    }

    // "home-before" is not a page but a mark for the page opened before the settings, which the
    // test turns into "friends".
    void closeLeadsWhereThePersonWas_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("history");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("back through history") << u"adult"_s << true << 1200 << u"home-before"_s;
        QTest::newRow("no history, no channel: home") << u"adult"_s << false << 1200 << u"home"_s;
        QTest::newRow("narrow without channel: chat") << u"adult"_s << false << 600 << u"chat"_s;
        // This row has a history as well, yet leads to the family page: the lock comes before the
        // way back.
        QTest::newRow("guardian lock: family") << u"locked"_s << true << 1200 << u"family"_s;
    }
    void closeLeadsWhereThePersonWas()
    {
        QFETCH(QString, user);
        QFETCH(bool, history);
        QFETCH(int, width);
        QFETCH(QString, expected);
        signInAs(user);
        // Two steps, so that there is something behind the settings to go back to.
        if (history) {
            state().navigation().open(u"friends"_s);
            state().navigation().open(u"settings"_s);
        }
        SettingsPage *page = showPage(width);
        // Confirms the layout first, since without a history the same close leads to "home" when
        // wide and to "chat" when narrow.
        QCOMPARE(page->narrow(), width < 900);
        page->close();
        const QString landed = state().navigation().page();
        if (expected == u"home-before")
            QCOMPARE(landed, u"friends"_s);
        else
            QCOMPARE(landed, expected);
    }

    // The two widths on either side of the limit: 900 itself already belongs to the wide layout.
    void layoutSwitchesAtNineHundred_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("899 is narrow") << 899 << true;
        QTest::newRow("900 is wide") << 900 << false;
    }
    void layoutSwitchesAtNineHundred()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        signInAs(u"adult"_s);
        // With no section chosen the layouts differ most: the narrow page shows its index, the
        // wide one falls back to the account.
        state().navigation().setSettingsSection(QString());
        SettingsPage *page = showPage(width);
        QCOMPARE(page->narrow(), narrow);
        // Narrow with no section: the index; wide: the account.
        QCOMPARE(page->findChild<QWidget *>(u"AccountSettings"_s) != nullptr, !narrow);
        // Both widgets are checked at both widths, so neither layout can show the other's content
        // beside its own.
        QCOMPARE(page->findChild<QWidget *>(u"settings-row-voice"_s) != nullptr, narrow);
    }

    void narrowBackKeepsTheSearch()
    {
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(QString());
        SettingsPage *page = showPage(600);
        auto *search = page->findChild<QLineEdit *>();
        QVERIFY(search);
        // "voi" matches the voice row and not the account's, so the missing account row shows that
        // the filter really applied.
        QTest::keyClicks(search, u"voi"_s);
        QCOMPARE(page->searchText(), u"voi"_s);
        QVERIFY(!page->findChild<QWidget *>(u"settings-row-myAccount"_s));
        state().navigation().setSettingsSection(u"voice"_s);
        // The page follows the state through this signal; the test sends it after setting the
        // section and then waits for the view.
        Q_EMIT state().changed();
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"VoiceSettings"_s) != nullptr; }));
        state().navigation().setSettingsSection(QString());
        Q_EMIT state().changed();
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"settings-row-voice"_s) != nullptr; }));
        QCOMPARE(page->searchText(), u"voi"_s);
        // The field is looked up again, because the index may have been built anew on the way
        // back; the text has to survive that.
        QCOMPARE(page->findChild<QLineEdit *>()->text(), u"voi"_s);
    }

    // A new name reaches the header's line without building the section
    // again: the profile editor keeps what is typed and chosen in it.
    void aNewNameKeepsTheSectionShown()
    {
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(u"profile"_s);
        SettingsPage *page = showPage(1200);
        // Becomes null if the section is deleted, which is how a rebuild would show.
        QPointer<QWidget> section = page->findChild<QWidget *>(u"ProfilePage"_s);
        QVERIFY(section);
        JsonMap record = state().session().user()->record().copy();
        record.insert(u"display_name"_s, u"Someone new"_s);
        state().session().setUser(User(record));
        Q_EMIT state().changed();
        // The label's new text proves that the page has handled the change; before that, an
        // unchanged section would prove nothing.
        QVERIFY(test::spinUntil([&] {
            auto *name = page->findChild<QLabel *>(u"settings-user-name"_s);
            return name && name->text() == u"Someone new"_s;
        }));
        QVERIFY(section);
        // The same object, not just one of the same name.
        QCOMPARE(page->findChild<QWidget *>(u"ProfilePage"_s), section.data());
    }

    // A refused write puts the switch back where it stands: the section is
    // not built again under the pointer, and neither is the voice page for
    // a change of its own.
    void aSettingsChangeKeepsTheSectionInPlace_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("control");
        QTest::addRow("privacy") << u"privacy"_s << u"settings-switch-discoverable_by_email"_s;
        QTest::addRow("voice") << u"voice"_s << u"voice-switch-echo_cancellation"_s;
    }
    void aSettingsChangeKeepsTheSectionInPlace()
    {
        QFETCH(QString, section);
        QFETCH(QString, control);
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(section);
        SettingsPage *page = showPage(1200);
        QPointer<ToggleRow> row = page->findChild<ToggleRow *>(control);
        QVERIFY(row);
        // The starting value is read, not assumed, so the test holds whichever way the switch
        // stands by default.
        const bool before = row->value();
        // The refusal has to be armed before the click, which sends the write.
        service().armFault("PATCH", u"/users/@me/settings"_s, test::FakeFault::Status500);
        // Aims at the right end of the row, halfway down: in a row 600 wide and 48 high that is
        // (580, 24).
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 20, row->height() / 2));
        // Wait for the request first: the switch also has its old value before the click takes
        // effect, so waiting for the value alone could end too early.
        QVERIFY(test::spinUntil([&] { return service().count("PATCH", u"/users/@me/settings"_s) == 1; }));
        QVERIFY(test::spinUntil([&] { return row && row->value() == before; }));
        // Leaves time for a late rebuild, which the checks on the guarded pointer would then
        // catch.
        QTest::qWait(50);
        QVERIFY(row);
        QCOMPARE(page->findChild<ToggleRow *>(control), row.data());
        QCOMPARE(row->value(), before);
        // A change from elsewhere still shows, in the same control.
        JsonMap next = state().settings().settings().copy();
        // The privacy switch is a key of its own in the settings, while the voice switch sits
        // inside the "voice" map, which is replaced as a whole here.
        if (section == u"privacy")
            next.insert(u"discoverable_by_email"_s, !before);
        else
            next.insert(u"voice"_s, JsonMap{{u"echo_cancellation"_s, !before}});
        state().settings().setSettings(next);
        Q_EMIT state().changed();
        // The opposite value has to arrive in the very same row, so keeping the section must not
        // mean ignoring changes.
        QVERIFY(test::spinUntil([&] { return row && row->value() != before; }));
        QCOMPARE(page->findChild<ToggleRow *>(control), row.data());
    }

    // A change made elsewhere (another device, another window) shows in the
    // rows it touches; the section is not built again under the person: the
    // control they are on keeps the focus and the page keeps its scroll.
    void aChangeElsewhereKeepsFocusAndScroll_data()
    {
        // `focused` is the control the person is on, `touched` the row that should follow the
        // change to `key`, and `on` the value it should end with.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("touched");
        QTest::addColumn<bool>("on");
        QTest::addRow("appearance") << u"appearance"_s << u"settings-switch-compact"_s << u"linkPreviews"_s
                                    << Json(false) << u"settings-switch-linkPreviews"_s << false;
        QTest::addRow("notifications") << u"notifications"_s << u"notify-dm"_s << u"notifications"_s
                                       << Json(JsonMap{{u"mention"_s, false}}) << u"notify-mention"_s << false;
        // Here the focused row is also the one that changes, so it must take the new value without
        // losing the focus.
        QTest::addRow("behaviour") << u"appBehavior"_s << u"settings-switch-close_to_tray"_s << u"close_to_tray"_s
                                   << Json(false) << u"settings-switch-close_to_tray"_s << false;
        // No names: the test takes the first button it can focus in the account section, and with
        // no row to follow it checks only focus and scroll.
        QTest::addRow("account") << u"myAccount"_s << QString() << u"compact"_s << Json(false) << QString() << false;
    }
    void aChangeElsewhereKeepsFocusAndScroll()
    {
        QFETCH(QString, section);
        QFETCH(QString, focused);
        QFETCH(QString, key);
        QFETCH(Json, value);
        QFETCH(QString, touched);
        QFETCH(bool, on);
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(section);
        SettingsPage *page = showPage(1200);
        // Low enough for the section to overflow; without a range to scroll, keeping the position
        // could not be tested.
        _window->resize(1200, 360);
        _window->activateWindow();
        // A widget has the keyboard focus only in the active window, so hasFocus() below would
        // stay false without this.
        QVERIFY(QTest::qWaitForWindowActive(_window));
        QPointer<QWidget> control;
        if (focused.isEmpty()) {
            // The button must be visible, accept focus and stand inside the account section; one
            // from the list beside it would be unaffected by a rebuild of the section.
            for (auto *button : page->findChildren<QAbstractButton *>())
                if (button->isVisible() && button->focusPolicy() != Qt::NoFocus &&
                    page->findChild<QWidget *>(u"AccountSettings"_s)->isAncestorOf(button)) {
                    control = button;
                    break;
                }
        } else {
            control = page->findChild<QWidget *>(focused);
        }
        QVERIFY(control);
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(test::spinUntil([&] { return control && control->hasFocus(); }));
        // The scroll area the section stands in, scrolled to its end.
        QScrollArea *scroll = nullptr;
        // Climbs from the control to the nearest scroll area, since the page may hold others, such
        // as one around the list.
        for (QWidget *up = control->parentWidget(); up && !scroll; up = up->parentWidget())
            scroll = qobject_cast<QScrollArea *>(up);
        QVERIFY(scroll);
        // The range is known only after the layout has run; set earlier, the value would be cut to
        // 0 and the test would pass without having scrolled.
        QVERIFY(test::spinUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int scrolled = scroll->verticalScrollBar()->value();
        QPointer<ToggleRow> row = touched.isEmpty() ? nullptr : page->findChild<ToggleRow *>(touched);
        // The row must not have the target value yet, or the wait after the change would be over
        // before anything happened.
        QVERIFY(touched.isEmpty() || (row && row->value() != on));

        // Works on a copy with one key replaced, so the rest of the settings stays equal and only
        // the touched row has a reason to change.
        JsonMap next = state().settings().settings().copy();
        next.insert(key, value);
        state().settings().setSettings(next);
        Q_EMIT state().changed();
        if (row)
            QVERIFY(test::spinUntil([&] { return row && row->value() == on; }));
        // The account case has no row to wait for, so this pause is its only time for an unwanted
        // rebuild to happen.
        QTest::qWait(50);
        QVERIFY(control);
        QVERIFY(control->hasFocus());
        // Compared with the value read back after scrolling, not with the maximum, which may shift
        // with the content.
        QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
        if (row)
            QCOMPARE(page->findChild<ToggleRow *>(touched), row.data());
    }

    // A new look (theme, text size, density) builds the page again in it;
    // the control a person was on has the focus again, the scroll stays.
    void aNewLookKeepsFocusAndScroll()
    {
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(u"appearance"_s);
        SettingsPage *page = showPage(1200);
        _window->resize(1200, 360);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        // Kept as a name because the control itself will not outlive the rebuild; its successor is
        // recognised by it.
        const QString name = u"settings-switch-linkPreviews"_s;
        QPointer<QWidget> control = page->findChild<QWidget *>(name);
        QVERIFY(control);
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(test::spinUntil([&] { return control && control->hasFocus(); }));
        QScrollArea *scroll = nullptr;
        for (QWidget *up = control->parentWidget(); up && !scroll; up = up->parentWidget())
            scroll = qobject_cast<QScrollArea *>(up);
        QVERIFY(scroll);
        QVERIFY(test::spinUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int scrolled = scroll->verticalScrollBar()->value();
        // Sent straight from the context with no look actually changed: the signal alone makes the
        // page build itself again, so the content keeps its height and the scroll can be compared
        // exactly.
        Q_EMIT _context->appearanceChanged();
        // Built again: the control is out of the page, and its successor has
        // the focus.
        QVERIFY(test::spinUntil([&] { return !control || !page->isAncestorOf(control); }));
        // The focus has to be on another object with the same name inside the page; the old
        // control may linger for a moment and must not count.
        QVERIFY(test::spinUntil([&] {
            QWidget *again = QApplication::focusWidget();
            return again && again != control && again->objectName() == name && page->isAncestorOf(again);
        }));
        // The scroll area may have been replaced along with the content, so it is found again from
        // the newly focused control.
        QScrollArea *now = nullptr;
        for (QWidget *up = QApplication::focusWidget()->parentWidget(); up && !now; up = up->parentWidget())
            now = qobject_cast<QScrollArea *>(up);
        QVERIFY(now);
        // Waited for rather than compared at once, since the position can be restored only when
        // the new content has its height.
        QVERIFY(test::spinUntil([&] { return now->verticalScrollBar()->value() == scrolled; }));
    }

    // On the wide page the sessions have the pane's width: a tile each, the
    // revoke button whole.
    void sessionsAreTilesOnTheWidePage()
    {
        signInAs(u"adult"_s);
        // Adds a session under the id "phone", from which the name of its revoke button is made.
        test::settingsRecords(service()).sessions[u"1001"_s].insert(
            u"phone"_s, JsonMap{{u"device_name"_s, u"Pixel 8"_s}, {u"platform"_s, u"android"_s}});
        // The new token has to be in place before the page is built and asks for the sessions.
        state().services().api->setAccessToken(service().issueAccessToken(u"1001"_s, 900, u"this"_s));
        state().navigation().setSettingsSection(u"sessions"_s);
        SettingsPage *page = showPage(1100);
        QWidget *revoke = nullptr;
        QVERIFY(test::spinUntil([&] { return (revoke = page->findChild<QWidget *>(u"revoke-session-phone"_s)); }));
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"session-tile"_s) != nullptr; }));
        // The stacked form may show briefly before the pane has its width, so the test waits for
        // it to go.
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"session-stacked"_s) == nullptr; }));
        // Looks the button up afresh each time, as a switch of form may replace it. At least its
        // size hint in both directions means that its text is not cut off.
        QVERIFY(test::spinUntil([&] {
            auto *button = page->findChild<QWidget *>(u"revoke-session-phone"_s);
            return button && button->isVisible() && button->width() >= button->sizeHint().width() &&
                   button->height() >= button->sizeHint().height();
        }));
    }

    // Leaving the section out of the list does not close it: chosen through the navigation it
    // still opens, without a row of its own.
    void keybindsOpensOnlyWhenSet()
    {
        signInAs(u"adult"_s);
        state().navigation().setSettingsSection(u"keybinds"_s);
        SettingsPage *page = showPage(1200);
        QVERIFY(page->findChild<QWidget *>(u"KeybindSettings"_s));
        QVERIFY(!page->findChild<QWidget *>(u"settings-section-keybinds"_s));
    }

    // `view` is an object name. It may belong to a real view, to a part found only in that
    // section, or to a slot that the shell fills.
    void eachSectionShowsItsViewOrItsSlot_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<QString>("view");
        QTest::newRow("account") << u"myAccount"_s << false << u"AccountSettings"_s;
        QTest::newRow("sessions") << u"sessions"_s << false << u"SessionSettings"_s;
        QTest::newRow("voice") << u"voice"_s << false << u"VoiceSettings"_s;
        QTest::newRow("keybinds") << u"keybinds"_s << false << u"KeybindSettings"_s;
        QTest::newRow("appearance") << u"appearance"_s << false << u"AppearanceSettings"_s;
        QTest::newRow("accessibility") << u"accessibility"_s << false << u"FontSlider"_s;
        QTest::newRow("privacy") << u"privacy"_s << false << u"PrivacySettings"_s;
        QTest::newRow("behaviour") << u"appBehavior"_s << false << u"DesktopStartupSetting"_s;
        QTest::newRow("notifications") << u"notifications"_s << false << u"QuietHoursSettings"_s;
        QTest::newRow("language") << u"language"_s << false << u"settings-language"_s;
        QTest::newRow("streamer") << u"streamer"_s << false << u"settings-switch-streamer_mode"_s;
        QTest::newRow("about") << u"about"_s << false << u"settings-version"_s;
        QTest::newRow("profile") << u"profile"_s << false << u"ProfilePage"_s;
        QTest::newRow("family") << u"family"_s << false << u"FamilyPage"_s;
        QTest::newRow("help") << u"help"_s << false << u"HelpPage"_s;
        QTest::newRow("safety") << u"safety"_s << false << u"SafetyPage"_s;
        QTest::newRow("news") << u"news"_s << false << u"NewsPage"_s;
        QTest::newRow("store") << u"pyrels"_s << false << u"StorePage"_s;
        QTest::newRow("usage") << u"usage"_s << false << u"UsageSettings"_s;
        QTest::newRow("games") << u"activity"_s << false << u"RegisteredGames"_s;
        QTest::newRow("connections") << u"connections"_s << false << u"ConnectionSettings"_s;
        // The account is an adult without the staff flag and still gets this page:
        // settingsContent() goes by the key alone, and who may see a section is decided by the
        // list.
        QTest::newRow("admin") << u"admin"_s << false << u"AdminPage"_s;
        QTest::newRow("learning") << u"learn"_s << false << u"learning-preferences"_s;
        QTest::newRow("app information, narrow") << u"appInfo"_s << true << u"MobileAppInfoPage"_s;
        // The same key gives a page on the narrow layout and the empty view on the wide one, just
        // like a key that does not exist.
        QTest::newRow("app information, wide") << u"appInfo"_s << false << u"settings-empty"_s;
        QTest::newRow("unknown key") << u"nothingHere"_s << false << u"settings-empty"_s;
    }
    void eachSectionShowsItsViewOrItsSlot()
    {
        QFETCH(QString, key);
        QFETCH(bool, narrow);
        QFETCH(QString, view);
        signInAs(u"adult"_s);
        // Built without a parent, so the test owns it; it goes at the end of the function, before
        // cleanup() closes the window and its context.
        std::unique_ptr<QWidget> content(settingsContent(*_context, key, narrow));
        // findChild() searches below a widget and not the widget itself, so the root's own name is
        // compared first.
        QWidget *found = content->objectName() == view ? content.get() : content->findChild<QWidget *>(view);
        QVERIFY2(found, qPrintable(view));
        // A slot also says which view it is to be filled with, and that has to agree with its
        // object name.
        if (auto *slot = qobject_cast<ShellSlot *>(found))
            QCOMPARE(slot->viewName(), view);
    }

    void languageChoicesKeepBuiltInPlaces()
    {
        const QList<LanguageChoice> choices = languageChoices(*_context);
        QStringList codes;
        for (const LanguageChoice &choice : choices)
            codes.append(choice.code);
        // The order matters here: "auto" first, then the three built-in languages; what follows
        // them is left open.
        QCOMPARE(codes.mid(0, 4), (QStringList{u"auto"_s, u"en"_s, u"pt"_s, u"ja"_s}));
        // removeDuplicates() returns how many entries it dropped, so 0 means that no language is
        // offered twice.
        QCOMPARE(codes.removeDuplicates(), 0);
    }
};

PLIMOR_UI_TEST_MAIN(SettingsFrameTest)
#include "tst_settings_frame.moc"
