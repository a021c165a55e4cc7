// The status editor and the status picker over the service double: where
// each opens, what a save sends and in which order, what stops it, and
// what the picker sets.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/status_editor.h"
#include "ui/people/status_frames.h"
#include "ui/people/status_picker.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The first id is the account the tests sign in, the second the one that takes over in
// saveStopsWhenTheAccountChanged.
const QString editorUserId = u"100"_s;
const QString editorOtherId = u"200"_s;

// Finds the nearest T around a widget, counting the widget itself. parentWidget() also leads from
// a window to its parent, so frames that are windows of their own are found as well. Null means
// that the widget is in no such frame.
template <typename T>
T *frameOf(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *found = qobject_cast<T *>(at))
            return found;
    return nullptr;
}

} // namespace

// Each test signs in, opens the editor or the picker through its public function, and works it by
// object names. `_shown` is the link between opening and closing: its task becomes ready when the
// thing opened has closed, which shownDone() reports. What was saved is then read from three
// places: the requests, the double's own records and the app state.
class StatusEditorTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // Holds the wait of whatever was shown last, the editor or the picker. Showing another one
    // replaces it.
    std::optional<QCoro::Task<>> _shown;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    // The signed-in user as the double holds them, with `note` as the
    // status note and `status` (none: absent) as the settings' status.
    void signIn(const QString &note = QString(), const QString &status = u"online"_s)
    {
        // The user is also entered in the double's records, because a save patches that record and
        // then reads it back.
        JsonMap record = service().records().addUser(editorUserId, u"ana"_s);
        record.insert(u"display_name"_s, u"Ana"_s);
        record.insert(u"status_text"_s, note);
        // The session gets a copy, so a note patched on the double can't turn up in the session
        // until the user is read again.
        _fixture.signIn(editorUserId, record.copy());
        JsonMap settings;
        // An empty status leaves the key out instead of storing an empty text; the editor has to
        // treat that user as online.
        if (!status.isEmpty())
            settings.insert(u"status"_s, status);
        state().settings().setSettings(settings);
    }

    void useWindow(int width, bool phone)
    {
        // The phone layout comes from the theme, not from the width alone: the tests set both, 400
        // pixels and the phone theme.
        if (phone)
            _context->setTheme(plimorTheme(Brightness::light, u"en"_s, true));
        _window->resize(width, 800);
        // Lets the resize and the theme change be handled before anything is opened, since the
        // form is chosen at opening.
        QCoreApplication::processEvents();
    }

    StatusEditor *openEditor(int width, bool phone)
    {
        useWindow(width, phone);
        // The anchor is given in screen coordinates, starting at half the width and 600 down in a
        // window 800 high.
        const QRectF anchor(_window->mapToGlobal(QPointF(width / 2.0, 600)), QSizeF(120, 32));
        _shown.emplace(showStatusEditor(_window, _context.get(), anchor));
        StatusEditor *editor = nullptr;
        // The result of the wait is dropped on purpose: after a timeout `editor` is still null,
        // and the callers check for that.
        test::spinUntil([&] { return (editor = shownEditor()) != nullptr; });
        return editor;
    }

    StatusEditor *shownEditor() const
    {
        // A closed editor can stay among the window's children for a while, so only a visible one
        // counts.
        for (auto *editor : _window->findChildren<StatusEditor *>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // False before anything was shown; after that, true once the popover, dialog, sheet or menu
    // has closed.
    bool shownDone() const { return _shown && _shown->isReady(); }

    // A missing container gives null instead of a crash. Status rows are looked up in the editor,
    // but save and cancel from its window(), as the frame around the editor may hold them.
    static QAbstractButton *choice(QWidget *within, const QString &name)
    {
        return within ? within->findChild<QAbstractButton *>(name) : nullptr;
    }

    // Picks a duration the way each form offers it.
    static bool pickSeconds(StatusEditor *editor, qint64 seconds)
    {
        // The list form has a combo box, the menu form a button that opens a menu of its own. Both
        // carry the same object name, so the form decides which class to look for.
        if (editor->form() == StatusEditor::Form::list) {
            auto *box = editor->findChild<ChoiceBox *>(u"status-editor-duration"_s);
            if (!box)
                return false;
            // findData compares the stored values, so the number is wrapped as the 64-bit type. An
            // unknown duration gives index -1, and the comparison after it then returns false.
            box->setCurrentIndex(box->findData(QVariant::fromValue(seconds)));
            return editor->seconds() == seconds;
        }
        auto *button = editor->findChild<PSelectionMenuButton *>(u"status-editor-duration"_s);
        if (!button)
            return false;
        button->open();
        // The editor's own popover is such a route too. After open() the current one should be the
        // menu of durations, whose rows are named by seconds, as in "menu-28800".
        AnchoredMenuRoute *menu = AnchoredMenuRoute::current();
        auto *row = menu ? menu->findChild<PMenuItem *>(u"menu-"_s + QString::number(seconds)) : nullptr;
        if (!row)
            return false;
        row->click();
        // The choice may reach the editor only after the menu has closed, so it is waited for.
        return test::spinUntil([&] { return editor->seconds() == seconds; });
    }

    // Whatever the save sent, in order, by method and path.
    QStringList sent() const
    {
        // One entry reads like "PATCH /users/@me", so a whole save can be compared as a list,
        // order included.
        QStringList out;
        for (const test::FakeRequest &request : _fixture.service->requests())
            out << QString::fromLatin1(request.method) + u' ' + request.apiPath();
        return out;
    }

    // The note request waits until the test lets it go.
    void holdNoteRequests()
    {
        // The present handler is fetched before the route is replaced, since the new one calls it.
        // It still runs at once, so the double stores the note straight away and only the reply is
        // held back until releaseHeld().
        const test::FakeHandler handler = service().routeHandler("PATCH", u"/users/@me"_s);
        service().route("PATCH", u"/users/@me"_s, [handler](const test::FakeRequest &request) {
            test::FakeReply reply = handler(request);
            reply.held();
            return reply;
        });
    }

    // A failure told: a toast on a wide window, a snack bar on a narrow one.
    bool told() const { return !PToasts::of(_window, *_context)->toasts().isEmpty() || currentSnackBar(_window); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        _window->resize(1000, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The widgets go first, then the task that waited for them, then the context they used,
        // and the fixture with its state last.
        delete _window;
        _shown.reset();
        _context.reset();
        _fixture.stop();
    }

    // A wide window holds the editor in a popover of menu rows, a narrow
    // one in a dialog of tiles, the phone layout in a sheet; each closes
    // with "cancel", and the wait for it ends then.
    void opensInTheFrameOfItsWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("frame");
        QTest::newRow("wide: popover") << 1000 << false << u"popover"_s;
        // The limit lies between 899 and 900 pixels: at 900 the editor is still a popover, one
        // pixel less makes it a dialog.
        QTest::newRow("just wide enough") << 900 << false << u"popover"_s;
        QTest::newRow("narrow: dialog") << 899 << false << u"dialog"_s;
        QTest::newRow("phone: sheet") << 400 << true << u"sheet"_s;
    }
    void opensInTheFrameOfItsWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        QFETCH(QString, frame);
        signIn(u"Reading"_s, u"idle"_s);
        StatusEditor *editor = openEditor(width, phone);
        QVERIFY(editor);
        QCOMPARE(editor->form(), frame == u"popover" ? StatusEditor::Form::menu : StatusEditor::Form::list);
        // All three frames are asked for in each row, so an editor in the right frame but also
        // inside a second one would fail.
        QCOMPARE(bool(frameOf<AnchoredMenuRoute>(editor)), frame == u"popover");
        QCOMPARE(bool(frameOf<DialogRoute>(editor)), frame == u"dialog");
        QCOMPARE(bool(frameOf<MobileSheetRoute>(editor)), frame == u"sheet");
        if (frame == u"popover")
            QCOMPARE(frameOf<PMenuPanel>(editor)->width(), 400);
        // It starts from what the user has, and "never".
        QCOMPARE(editor->status(), u"idle"_s);
        QCOMPARE(editor->note(), u"Reading"_s);
        QCOMPARE(editor->seconds(), 0);
        // "Reading" has seven characters, so the counter starts at 7 of 128.
        QCOMPARE(editor->noteCount()->text(), u"7/128"_s);
        QVERIFY(editor->findChildren<QAbstractButton *>().size() >= 4);
        choice(editor->window(), u"status-editor-cancel"_s)->click();
        // Closing runs through the event loop; only a finished wait shows that the caller of
        // showStatusEditor goes on.
        QTRY_VERIFY(shownDone());
        QVERIFY(!shownEditor());
        // Opening and cancelling send nothing, not even a read of the user.
        QVERIFY(service().requests().isEmpty());
    }

    // A choice shows in the editor only: the popover stays, nothing goes out.
    void choicesChangeOnlyTheEditor_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("popover rows") << 1000;
        QTest::newRow("dialog tiles") << 600;
    }
    void choicesChangeOnlyTheEditor()
    {
        QFETCH(int, width);
        signIn();
        StatusEditor *editor = openEditor(width, false);
        QVERIFY(editor);
        choice(editor, u"status-editor-dnd"_s)->click();
        QCoreApplication::processEvents();
        QCOMPARE(editor->status(), u"dnd"_s);
        // Which widget was found tells the form: a menu row in the popover, otherwise a tile in
        // the dialog. Both must show the new choice and clear the earlier one.
        if (auto *row = editor->findChild<PMenuItem *>(u"status-editor-dnd"_s)) {
            QCOMPARE(row->options().checked, std::optional<bool>(true));
            QCOMPARE(editor->findChild<PMenuItem *>(u"status-editor-online"_s)->options().checked,
                     std::optional<bool>(false));
            // Activating a menu row closes the menu elsewhere, as on the profile card; in the
            // editor it has to stay open.
            QVERIFY(AnchoredMenuRoute::current());
        } else {
            QVERIFY(editor->findChild<PlimorTile *>(u"status-editor-dnd"_s)->selected());
            QVERIFY(!editor->findChild<PlimorTile *>(u"status-editor-online"_s)->selected());
        }
        QVERIFY(pickSeconds(editor, 28800));
        // Picking eight hours opened and closed a second menu in the popover form, and the editor
        // beneath must have survived it.
        QCOMPARE(shownEditor(), editor);
        QVERIFY(service().requests().isEmpty());
    }

    // What a save sends: the trimmed note, then the status with its
    // duration (none for "never"), then the user is read again; the editor
    // closes after.
    void saveSends_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("current"); // the settings' status; empty: absent
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("typed");  // null: the note untouched
        QTest::addColumn<QString>("chosen"); // empty: no status chosen
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("sentNote");
        QTest::addColumn<QString>("sentStatus");
        QTest::addColumn<int>("sentDuration"); // -1: null
        // The outer spaces are trimmed even though the note was never touched: "  Reading  " goes
        // out as "Reading".
        QTest::newRow("untouched, popover")
            << 1000 << u"idle"_s << u"  Reading  "_s << QString() << QString() << 0 << u"Reading"_s << u"idle"_s << -1;
        QTest::newRow("untouched, dialog")
            << 600 << u"idle"_s << u"Reading"_s << QString() << QString() << 0 << u"Reading"_s << u"idle"_s << -1;
        // Four spaces trim down to an empty text, and that text is sent, so the old note is
        // removed and not kept.
        QTest::newRow("spaces only clear the note")
            << 1000 << u"online"_s << u"Reading"_s << u"    "_s << QString() << 0 << QString() << u"online"_s << -1;
        // "offline" is not among the choices offered. The save passes it on and doesn't replace it
        // with a default.
        QTest::newRow("an unknown status is sent unchanged")
            << 600 << u"offline"_s << QString() << QString() << QString() << 0 << QString() << u"offline"_s << -1;
        QTest::newRow("no status means online")
            << 600 << QString() << QString() << QString() << QString() << 0 << QString() << u"online"_s << -1;
        // The only popover row that picks a duration, so it covers the nested menu: 3600 chosen,
        // 3600 sent.
        QTest::newRow("do not disturb for an hour, popover")
            << 1000 << u"online"_s << QString() << u"Focus"_s << u"dnd"_s << 3600 << u"Focus"_s << u"dnd"_s << 3600;
        QTest::newRow("invisible for a day, dialog") << 600 << u"online"_s << QString() << QString() << u"invisible"_s
                                                     << 86400 << QString() << u"invisible"_s << 86400;
    }
    void saveSends()
    {
        QFETCH(int, width);
        QFETCH(QString, current);
        QFETCH(QString, note);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(int, seconds);
        QFETCH(QString, sentNote);
        QFETCH(QString, sentStatus);
        QFETCH(int, sentDuration);
        signIn(note, current);
        StatusEditor *editor = openEditor(width, false);
        QVERIFY(editor);
        if (current == u"offline") {
            // None of the four is the user's: none is shown as chosen.
            for (auto *row : editor->findChildren<PlimorTile *>())
                QVERIFY(!row->selected());
        }
        // Null and empty differ here: null leaves the field alone, while any other text replaces
        // what is in it.
        if (!typed.isNull()) {
            auto *line = qobject_cast<QLineEdit *>(editor->noteField()->editor());
            // Selecting everything first makes insert() replace the note; otherwise "Focus" would
            // be added to the old text.
            line->selectAll();
            line->insert(typed);
        }
        if (!chosen.isEmpty())
            choice(editor, u"status-editor-"_s + chosen)->click();
        // Zero stands for "never", which the editor starts with, so there is nothing to pick.
        if (seconds)
            QVERIFY(pickSeconds(editor, seconds));
        choice(editor->window(), u"status-editor-save"_s)->click();
        QTRY_VERIFY(shownDone());
        // The full list is compared, so an extra request fails as well as a wrong order.
        QCOMPARE(sent(), (QStringList{u"PATCH /users/@me"_s, u"PATCH /users/@me/presence"_s, u"GET /users/@me"_s}));
        const JsonMap noteBody = object(service().requestsTo("PATCH", u"/users/@me"_s).first().json());
        // The note request carries this one field, so a save can't overwrite other parts of the
        // user's record.
        QCOMPARE(noteBody.keys(), QStringList{u"status_text"_s});
        QCOMPARE(string(noteBody[u"status_text"]), sentNote);
        const JsonMap presence = object(service().requestsTo("PATCH", u"/users/@me/presence"_s).first().json());
        QCOMPARE(string(presence[u"status"]), sentStatus);
        // The key's value has to be null for "never"; a 0 in its place would fail.
        if (sentDuration < 0)
            QVERIFY(presence[u"duration_seconds"].isNull());
        else
            QCOMPARE(presence[u"duration_seconds"].toInteger(), sentDuration);
        // Every screen reads the new note from the user read again.
        QCOMPARE(string(state().session().user()->record()[u"status_text"]), sentNote);
        QCOMPARE(string(state().settings().settings()[u"status"]), sentStatus);
        QVERIFY(!told());
    }

    // "never" after a timed status leaves no expiry behind: the status is
    // not set back to "online" when the old moment comes.
    void neverCancelsAnEarlierExpiry()
    {
        signIn();
        // Sets up a status that runs out after 900 seconds; the next check makes sure that an
        // expiry was really recorded.
        test::await(state().settings().setStatus(u"idle"_s, 900));
        QVERIFY(!state().settings().settings()[u"presence_expires_at"].isNull());
        service().clearRequests();
        StatusEditor *editor = openEditor(600, false);
        QVERIFY(editor);
        choice(editor, u"status-editor-dnd"_s)->click();
        // No duration is picked, so the editor saves "dnd" with its initial "never".
        choice(editor->window(), u"status-editor-save"_s)->click();
        QTRY_VERIFY(shownDone());
        QVERIFY(state().settings().settings()[u"presence_expires_at"].isNull());
        // Cleared once more, so that the count below sees only what the moving clock sets off.
        service().clearRequests();
        // 901 seconds on the fixture's clock, one past the old expiry of 900, so a timer left
        // behind would fire now.
        _fixture.clock->advance(Milliseconds(901'000));
        QCoreApplication::processEvents();
        QCOMPARE(service().count("PATCH", u"/users/@me/presence"_s), 0);
        QCOMPARE(string(state().settings().settings()[u"status"]), u"dnd"_s);
    }

    // The note counts and keeps 128 characters as a reader counts them.
    void noteKeepsItsLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("count");
        const QString thumbs = u"\U0001F44D\U0001F3FD"_s; // one character of two code points
        QTest::newRow("short") << u"Back soon"_s << u"Back soon"_s << u"9/128"_s;
        // The limit is inclusive: 128 letters all stay, and from 130 the last two are dropped.
        QTest::newRow("exactly the limit") << QString(128, u'a') << QString(128, u'a') << u"128/128"_s;
        QTest::newRow("past the limit") << QString(130, u'a') << QString(128, u'a') << u"128/128"_s;
        QTest::newRow("emoji count once") << thumbs.repeated(128) << thumbs.repeated(128) << u"128/128"_s;
        // Each thumb takes four UTF-16 units, so the 128 that are kept make a QString of 512.
        // Cutting by size() would leave only 32 of them, or split one.
        QTest::newRow("emoji past the limit") << thumbs.repeated(131) << thumbs.repeated(128) << u"128/128"_s;
    }
    void noteKeepsItsLimit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, count);
        signIn();
        StatusEditor *editor = openEditor(600, false);
        QVERIFY(editor);
        // The whole text arrives in one insert, as with a paste, so the limit has to cut a long
        // text and not just refuse the next key.
        qobject_cast<QLineEdit *>(editor->noteField()->editor())->insert(typed);
        QTRY_COMPARE(editor->note(), kept);
        QCOMPARE(editor->noteCount()->text(), count);
    }

    // A second press while a save runs is ignored, until that save ends,
    // whether it went through or failed.
    void saveIsIgnoredWhileOneRuns_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("first save fails") << true;
        QTest::newRow("first save goes through") << false;
    }
    void saveIsIgnoredWhileOneRuns()
    {
        QFETCH(bool, fails);
        signIn(u"old"_s);
        // Either way the first reply is held, which keeps the save running for as long as the test
        // needs.
        if (fails)
            service().enqueue("PATCH", u"/users/@me"_s,
                              test::FakeReply::error(500, u"server_error"_s, u"down"_s).held());
        else
            holdNoteRequests();
        StatusEditor *editor = openEditor(600, false);
        QVERIFY(editor);
        // The editor may be deleted once it closes, so later checks go through the guard and not
        // through the plain pointer.
        QPointer<StatusEditor> guard(editor);
        auto *line = qobject_cast<QLineEdit *>(editor->noteField()->editor());
        line->selectAll();
        line->insert(u"first"_s);
        QAbstractButton *save = choice(editor->window(), u"status-editor-save"_s);
        save->click();
        // From here the first note is at the double and its reply is pending: the save is under
        // way for certain.
        QVERIFY(service().waitForRequests(1));
        QVERIFY(editor->saving());
        // The text changes during the save. The first request must keep "first", and "second" may
        // go out only with a later save.
        line->selectAll();
        line->insert(u"second"_s);
        save->click();
        // Enter in the note saves too, and is ignored as well.
        QTest::keyClick(line, Qt::Key_Return);
        // Gives a wrongly sent second request time to arrive before the count is taken.
        QTest::qWait(50);
        QCOMPARE(service().count("PATCH", u"/users/@me"_s), 1);
        service().releaseHeld();
        // A save that went through may already have deleted the editor, so a null guard counts as
        // finished too.
        QTRY_VERIFY(!guard || !guard->saving());
        if (!fails) {
            // The first went through and closed the editor.
            QTRY_VERIFY(shownDone());
            // The double holds "first": the text typed during the save was neither sent nor mixed
            // in.
            QCOMPARE(string(service().records().user(editorUserId)[u"status_text"]), u"first"_s);
            return;
        }
        // After a failure the editor stays open, says so, and accepts a new save.
        QVERIFY(guard);
        QTRY_VERIFY(told());
        save->click();
        QTRY_VERIFY(shownDone());
        const QList<test::FakeRequest> notes = service().requestsTo("PATCH", u"/users/@me"_s);
        // Two requests in all: the failed one and the retry with "second". The presses in between
        // left no trace.
        QCOMPARE(notes.size(), 2);
        QCOMPARE(string(object(notes.last().json())[u"status_text"]), u"second"_s);
    }

    // The account is remembered before the note goes out: when it changed
    // meanwhile, nothing more is sent for it. Closing the editor alone
    // stops nothing.
    void saveStopsWhenTheAccountChanged_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("signed out") << u"signOut"_s << false;
        QTest::newRow("another account") << u"otherAccount"_s << false;
        // The user id stays the same in this row and only the session family changes, so comparing
        // ids alone would not stop the save.
        QTest::newRow("another session of the same user") << u"otherSession"_s << false;
        QTest::newRow("the editor closed") << u"closed"_s << true;
    }
    void saveStopsWhenTheAccountChanged()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, goesOn);
        signIn(u"old"_s);
        // The second account needs a record on the double before it can be signed in.
        service().records().addUser(editorOtherId, u"bruno"_s);
        holdNoteRequests();
        StatusEditor *editor = openEditor(600, false);
        QVERIFY(editor);
        choice(editor, u"status-editor-dnd"_s)->click();
        choice(editor->window(), u"status-editor-save"_s)->click();
        // The change has to fall between the note request and the one for the status, so the test
        // waits until the first has arrived.
        QVERIFY(service().waitForRequests(1));
        if (meanwhile == u"signOut")
            state().session().setUser(std::nullopt);
        else if (meanwhile == u"otherAccount")
            _fixture.signIn(editorOtherId, service().records().user(editorOtherId).copy());
        else if (meanwhile == u"otherSession")
            state().session().setSessionFamily(u"family-renewed"_s);
        else
            choice(editor->window(), u"status-editor-cancel"_s)->click();
        // Waits only in the "closed" row, where cancel must end the editor while its save is still
        // running. For the other rows the condition holds at once.
        QTRY_VERIFY(meanwhile != u"closed" || shownDone());
        service().releaseHeld();
        if (goesOn) {
            // Reading the user is the last step of a save, so once it is counted the status
            // request must be there already and needs no wait.
            QTRY_COMPARE(service().count("GET", u"/users/@me"_s), 1);
            QCOMPARE(service().count("PATCH", u"/users/@me/presence"_s), 1);
            QTRY_COMPARE(string(state().settings().settings()[u"status"]), u"dnd"_s);
            return;
        }
        // An editor left from that account closes too.
        QTRY_VERIFY(shownDone());
        // A request that should not come can't be waited for, so a short pause gives it the chance
        // to show up.
        QTest::qWait(50);
        QCOMPARE(service().count("PATCH", u"/users/@me/presence"_s), 0);
        QCOMPARE(service().count("GET", u"/users/@me"_s), 0);
        // Still the status from signIn: the "dnd" chosen for the former account must not reach the
        // state.
        QCOMPARE(string(state().settings().settings()[u"status"]), u"online"_s);
    }

    // A refused status keeps the editor open with its choices and says so;
    // the note it sent first stays saved.
    void refusedStatusKeepsTheEditor()
    {
        signIn(u"old"_s);
        // Only the status route fails; the note sent before it goes through.
        service().armFault("PATCH", u"/users/@me/presence"_s, test::FakeFault::Status500);
        StatusEditor *editor = openEditor(1000, false);
        QVERIFY(editor);
        QPointer<StatusEditor> guard(editor);
        auto *line = qobject_cast<QLineEdit *>(editor->noteField()->editor());
        line->selectAll();
        line->insert(u"new"_s);
        choice(editor, u"status-editor-idle"_s)->click();
        choice(editor->window(), u"status-editor-save"_s)->click();
        QTRY_VERIFY(told());
        // The message and the end of the save are awaited one after the other, as they need not
        // come in the same step.
        QTRY_VERIFY(guard && !guard->saving());
        QVERIFY(!shownDone());
        QCOMPARE(shownEditor(), editor);
        QCOMPARE(editor->status(), u"idle"_s);
        QCOMPARE(editor->note(), u"new"_s);
        // The first half of the save is not taken back: the double has "new", although the status
        // was refused.
        QCOMPARE(string(service().records().user(editorUserId)[u"status_text"]), u"new"_s);
        // The save ends at the refused status, so the user is not read again.
        QCOMPARE(service().count("GET", u"/users/@me"_s), 0);
        QCOMPARE(string(state().settings().settings()[u"status"]), u"online"_s);
    }

    // The picker: the status menu at its anchor on a wide window; in a sheet
    // the phone's grouped rows or, on a narrow window, cards.
    void pickerOpensInTheFormOfItsWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("form");
        // The wide form is the status menu, without any StatusPicker widget; the two other rows
        // share that class and differ in what it holds.
        QTest::newRow("wide: the status menu") << 1000 << false << u"menu"_s;
        QTest::newRow("narrow: cards") << 600 << false << u"cards"_s;
        QTest::newRow("phone: grouped rows") << 400 << true << u"rows"_s;
    }
    void pickerOpensInTheFormOfItsWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        QFETCH(QString, form);
        signIn(QString(), u"idle"_s);
        useWindow(width, phone);
        _shown.emplace(showStatusPicker(_window, _context.get()));
        if (form == u"menu") {
            QTRY_VERIFY(AnchoredMenuRoute::current());
            QVERIFY(AnchoredMenuRoute::current()->findChild<QWidget *>(u"status-menu"_s));
            QVERIFY(!_window->findChild<StatusPicker *>());
            // The menu is closed by hand, and the wait returned by showStatusPicker has to end
            // with it.
            AnchoredMenuRoute::current()->close();
            QTRY_VERIFY(shownDone());
            return;
        }
        StatusPicker *picker = nullptr;
        QTRY_VERIFY((picker = _window->findChild<StatusPicker *>()));
        QVERIFY(frameOf<MobileSheetRoute>(picker));
        QCOMPARE(picker->phone(), form == u"rows");
        // Rows and cards use the same object names, so the class of the widget found tells them
        // apart.
        QCOMPARE(bool(picker->findChild<MobileGroupRow *>(u"status-picker-idle"_s)), form == u"rows");
        QCOMPARE(bool(picker->findChild<PlimorTile *>(u"status-picker-idle"_s)), form == u"cards");
        // Collects the names of all checked marks, so the comparison fails both when none is
        // checked and when there are two.
        QStringList chosen;
        for (auto *mark : picker->findChildren<QRadioButton *>())
            if (mark->isChecked())
                chosen << mark->accessibleName();
        QCOMPARE(chosen, QStringList{_context->t(u"idle"_s)});
        // The marks follow the status while the picker is open.
        test::await(state().settings().setStatus(u"dnd"_s));
        QCoreApplication::processEvents();
        chosen.clear();
        for (auto *mark : picker->findChildren<QRadioButton *>())
            if (mark->isChecked())
                chosen << mark->accessibleName();
        QCOMPARE(chosen, QStringList{_context->t(u"dnd"_s)});
    }

    // A status row sets the status until changed and closes the picker; a
    // refusal keeps it open and says so.
    void pickerSetsTheStatus_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("accepted") << false;
        QTest::newRow("refused") << true;
    }
    void pickerSetsTheStatus()
    {
        QFETCH(bool, refused);
        signIn();
        if (refused)
            service().armFault("PATCH", u"/users/@me/presence"_s, test::FakeFault::Status500);
        // Narrow without the phone theme, which gives the cards. A wide window would open the
        // status menu and no StatusPicker.
        useWindow(600, false);
        _shown.emplace(showStatusPicker(_window, _context.get()));
        StatusPicker *picker = nullptr;
        QTRY_VERIFY((picker = _window->findChild<StatusPicker *>()));
        QPointer<StatusPicker> guard(picker);
        choice(picker, u"status-picker-invisible"_s)->click();
        QVERIFY(service().waitForRequests(1));
        const JsonMap presence = object(service().requestsTo("PATCH", u"/users/@me/presence"_s).first().json());
        QCOMPARE(string(presence[u"status"]), u"invisible"_s);
        // The picker offers no duration, so its status holds until changed and null is sent.
        QVERIFY(presence[u"duration_seconds"].isNull());
        if (!refused) {
            QTRY_VERIFY(shownDone());
            QCOMPARE(string(state().settings().settings()[u"status"]), u"invisible"_s);
            return;
        }
        QTRY_VERIFY(told());
        // Leaves time for a late closing, which an immediate check would miss.
        QTest::qWait(300);
        QVERIFY(guard && guard->isVisible());
        QVERIFY(!shownDone());
    }

    // "Set a custom status" closes the picker at once, then the editor
    // opens in the frame of the window.
    void customStatusOpensTheEditor_data()
    {
        // There is no wide row, as the wide window shows the status menu and has no picker to
        // start from.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::newRow("narrow: dialog") << 600 << false;
        QTest::newRow("phone: sheet") << 400 << true;
    }
    void customStatusOpensTheEditor()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        signIn();
        useWindow(width, phone);
        _shown.emplace(showStatusPicker(_window, _context.get()));
        StatusPicker *picker = nullptr;
        QTRY_VERIFY((picker = _window->findChild<StatusPicker *>()));
        choice(picker, u"status-picker-custom"_s)->click();
        // The wait belongs to the picker alone and ends while the editor is still to come, so the
        // editor is awaited separately below.
        QTRY_VERIFY(shownDone());
        StatusEditor *editor = nullptr;
        QTRY_VERIFY((editor = shownEditor()));
        QCOMPARE(bool(frameOf<MobileSheetRoute>(editor)), phone);
        QCOMPARE(bool(frameOf<DialogRoute>(editor)), !phone);
        // The picker must not stay visible under the editor; it may be deleted or only hidden by
        // now.
        QVERIFY(!_window->findChild<StatusPicker *>() || !_window->findChild<StatusPicker *>()->isVisible());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so moc's output is included after it, where
// the class is complete.
PLIMOR_UI_TEST_MAIN(StatusEditorTest)
#include "tst_status_editor.moc"
