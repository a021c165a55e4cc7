// The dialogs whose primary button creates or saves something, pressed again
// while the service takes its time: one request goes, one record is made,
// and a refusal leaves the dialog as it was, ready for another press.

#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/events/event_dialog.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/report_dialog.h"
#include "ui/servers/role_dialog.h"
#include "ui/servers/server_dialogs.h"
#include "ui/settings/notification_preferences.h"
#include "ui/social/new_group.h"
#include "ui/support/help_page.h"

#include <QCheckBox>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

const QString viewerId = u"100"_s;
const QString friendId = u"700"_s;
// init() gives this to the double as its stall time, and the slow-service test moves the clock by
// the same amount, so one advance is just enough to let the held answer out.
constexpr Milliseconds slowAnswer{500};

// One dialog as a test drives it: the button that sends, the request it
// makes (the route as the double writes it, and the path as sent), and
// what the double holds of the records it makes.
struct SavingDialog {
    QString button;
    QByteArray method;
    QString route;
    QString path;
    // Left empty where a save makes no record to count. Both tests check it before the call, since
    // calling an empty std::function throws std::bad_function_call.
    std::function<qsizetype()> records;
};

} // namespace

// A data row names a dialog, open() brings it up filled in and returns how to send it, and the two
// tests press the button under a slow and a refusing service. The dialog's coroutine stays in
// _opened until closeDialog() has awaited it.
class DialogSavesTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    QPointer<QWidget> _control;
    std::optional<QCoro::Task<>> _opened;
    QString _guildId;
    QString _channelId;
    // The last field `type` filled, and what went into it.
    QString _typedField;
    QString _typedText;

    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *_fixture.state; }
    // Null when the window has no dialog. The slow-service test takes that null as the sign that
    // the save went through and closed the form.
    DialogRoute *route() { return DialogRoute::current(_window.get()); }

    // Looks the widget up again on each turn of the wait, so a dialog that opens late or rebuilds
    // its form is still found. Gives null when the wait runs out, and the last match if several
    // visible widgets share the name.
    template <typename T>
    T *shown(const QString &name)
    {
        // What a person sees: a form drawn anew keeps its old widgets, hidden,
        // until the loop turns.
        T *found = nullptr;
        spinUntil([&] {
            // The empty list stands in while no dialog is open, so the wait goes on instead of
            // going through a null route.
            for (T *candidate : route() ? route()->findChildren<T *>(name) : QList<T *>())
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        });
        return found;
    }

    // Remembers just the latest field. The ticket dialog fills two, so the refusal test compares
    // the message and not the subject.
    bool type(const QString &field, const QString &text)
    {
        PField *found = shown<PField>(field);
        if (!found)
            return false;
        found->setText(text);
        _typedField = field;
        _typedText = text;
        return true;
    }

    // The friendship is entered from both sides in the double and then put straight into the
    // client's state, so the group dialog has a row for friendId without any load.
    void befriend()
    {
        const JsonMap user = records().addUser(friendId, u"friend"_s);
        const JsonMap relationship{{u"id"_s, friendId}, {u"type"_s, u"friend"_s}, {u"user"_s, user.copy()}};
        records().relationships[viewerId].append(relationship.copy());
        records().relationships[friendId].append(
            JsonMap{{u"id"_s, viewerId}, {u"type"_s, u"friend"_s}, {u"user"_s, records().user(viewerId).copy()}});
        state().directMessages().replaceRelationships(JsonList{relationship});
    }

    // Opens the dialog of `name` with its input filled in, ready to send.
    std::optional<SavingDialog> open(const QString &name)
    {
        // A route is the double's pattern, used to arm a stall; a path is what the client really
        // sends, used to queue replies and count requests. Both must be kept in step in each
        // branch below.
        const QString guildPath = u"/guilds/"_s + _guildId;
        if (name == u"new role" || name == u"edited role") {
            const bool edited = name == u"edited role";
            // init() gives the guild a single role whose id is the guild's own id. That is why the
            // edited role's path ends in _guildId: "/guilds/<id>/roles/<id>".
            const JsonMap everyone = objects(state().navigation().guild()->record()[u"roles"]).at(0).toMap();
            _opened.emplace(
                roleDialog(_window.get(), _context.get(), edited ? std::optional<JsonMap>(everyone) : std::nullopt));
            if (!type(u"role-name"_s, u"Scouts"_s))
                return std::nullopt;
            return SavingDialog{u"role-save"_s, edited ? "PATCH" : "POST",
                                edited ? u"/guilds/{id}/roles/{role}"_s : u"/guilds/{id}/roles"_s,
                                guildPath + u"/roles"_s + (edited ? u"/"_s + _guildId : QString()),
                                [this] { return objects(records().guild(_guildId)[u"roles"]).size(); }};
        }
        if (name == u"channel") {
            _opened.emplace(createChannelDialog(_window.get(), _context.get()));
            if (!type(u"channel-dialog-name"_s, u"stoves"_s))
                return std::nullopt;
            return SavingDialog{u"channel-dialog-save"_s, "POST", u"/guilds/{id}/channels"_s,
                                guildPath + u"/channels"_s, [this] { return records().channelsOf(_guildId).size(); }};
        }
        if (name == u"event") {
            _opened.emplace(openEventEditor(_window.get(), _context.get(), std::nullopt));
            if (!type(u"event-name-field"_s, u"Trail day"_s))
                return std::nullopt;
            return SavingDialog{u"event-save"_s, "POST", u"/guilds/{id}/events"_s, guildPath + u"/events"_s,
                                [this] { return records().guildEvents.value(_guildId).size(); }};
        }
        if (name == u"ticket") {
            _opened.emplace(ticketDialog(_window.get(), _context.get()));
            if (!type(u"ticket-subject"_s, u"Lost badge"_s) || !type(u"ticket-message"_s, u"It went away."_s))
                return std::nullopt;
            return SavingDialog{u"ticket-send"_s, "POST", u"/help/tickets"_s, u"/help/tickets"_s,
                                [this] { return records().helpTickets.value(viewerId).size(); }};
        }
        if (name == u"report") {
            _opened.emplace(reportDialog(_window.get(), _context.get(), u"user"_s, friendId));
            if (!type(u"report-details"_s, u"again"_s))
                return std::nullopt;
            return SavingDialog{u"report-send"_s, "POST", u"/reports"_s, u"/reports"_s,
                                [this] { return records().reports.size(); }};
        }
        // The friend has to exist before newGroup() runs, because the checkbox looked up next is
        // named after the friend's id.
        if (name == u"group") {
            befriend();
            _opened.emplace(newGroup(_window.get(), _context.get()));
            auto *box = shown<QCheckBox>(u"group-friend-"_s + friendId);
            if (!box)
                return std::nullopt;
            // A QCheckBox reacts on its indicator and label, not over its full width. Pressing 8
            // pixels from the left at half height hits the indicator however far the layout
            // stretches the box.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            // This counts all channels in the double, not just groups, so the number means
            // something only against the count taken before the press.
            return SavingDialog{u"group-dialog-create"_s, "POST", u"/dms"_s, u"/dms"_s,
                                [this] { return records().channels.size(); }};
        }
        // Nothing is typed here, so _typedField stays as init() cleared it and the refusal test
        // skips its text comparison. The save changes settings and makes no record, hence the
        // empty counter.
        if (name == u"notifications") {
            _opened.emplace(notificationPreferences(_control, _context.get(), _channelId, false));
            if (!shown<PButton>(u"notification-save"_s))
                return std::nullopt;
            return SavingDialog{u"notification-save"_s,
                                "PATCH",
                                u"/channels/{id}/notification-settings"_s,
                                u"/channels/"_s + _channelId + u"/notification-settings"_s,
                                {}};
        }
        // An unknown name ends like a field that never showed up: the caller's QVERIFY(saving)
        // fails.
        return std::nullopt;
    }

    // Works whether the dialog is still open or has closed itself after a save. The route must be
    // closed before the await, since an open dialog would keep the task from ending.
    void closeDialog()
    {
        if (DialogRoute *open = route())
            open->close();
        if (_opened)
            await(std::move(*_opened));
        _opened.reset();
    }

private Q_SLOTS:
    void init()
    {
        // One test object serves all rows, so a field name left by an earlier row would otherwise
        // be looked for in a dialog that lacks it.
        _typedField.clear();
        QVERIFY(_fixture.start());
        records().addUser(viewerId, u"viewer"_s);
        _guildId = string(records().addGuild(u"Hikers"_s, viewerId)[u"id"]);
        _channelId = string(records().addChannel(_guildId, u"general"_s)[u"id"]);
        // The roles go in before the sign-in and guild load below, so that the client's copy of
        // the guild has the role that "edited role" opens.
        records().guild(_guildId).insert(
            u"roles"_s,
            JsonList{JsonMap{{u"id"_s, _guildId}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, u"1024"_s}}});
        _fixture.signIn(viewerId);
        _fixture.loadGuildsOf(viewerId);
        state().navigation().setGuild(state().guilds().guild(_guildId));
        _context = stateContext(_fixture.state.get());
        // Narrower than the desktop's popovers: every picker is a dialog.
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        _control = new QWidget;
        _control->setMinimumSize(40, 30);
        column->addWidget(_control);
        column->addStretch(1);
        _window->resize(800, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        service().setStallTime(slowAnswer);
    }
    // Takes things down in order of use: the dialog, the requests still running, the window, the
    // context its widgets were built with, and last the client and the service.
    void cleanup()
    {
        closeDialog();
        // A form's loads may still be on their way: they end, and fail,
        // before the clock they wait on goes.
        for (qsizetype seen = -1; seen != service().requests().size();) {
            seen = service().requests().size();
            QTest::qWait(40);
        }
        _window.reset();
        _context.reset();
        state().services().api->dispose();
        _fixture.stop();
    }

    // The row names are the strings open() compares with, so a new row needs its own branch there.
    void dialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const QString &name : {u"new role"_s, u"edited role"_s, u"channel"_s, u"event"_s, u"ticket"_s, u"report"_s,
                                    u"group"_s, u"notifications"_s})
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    void aSecondPressWhileTheServiceIsSlowSendsNothing_data() { dialogs_data(); }
    void aSecondPressWhileTheServiceIsSlowSendsNothing()
    {
        QFETCH(QString, dialog);
        const std::optional<SavingDialog> saving = open(dialog);
        QVERIFY(saving);
        const qsizetype before = saving->records ? saving->records() : 0;
        service().armFault(saving->method, saving->route, FakeFault::Stall);
        PButton *button = shown<PButton>(saving->button);
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The second press must come while the first request is held. Pressing before the double
        // has it would not test the wait.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // Found again: a form may have drawn itself anew for the wait.
        button = shown<PButton>(saving->button);
        QVERIFY(button && !button->isEnabled());
        // The label must read the same during the wait as before it, not turn into some other
        // text.
        QCOMPARE(button->text(), _context->t(button->label()));
        // Mouse and keyboard reach a button by different ways, so both are tried on the disabled
        // one.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(button, Qt::Key_Return);
        _fixture.clock->advance(slowAnswer);
        QVERIFY(spinUntil([&] { return !route(); }));
        // Gives a wrongly sent second request time to arrive before the count is taken.
        QTest::qWait(30);
        QCOMPARE(service().count(saving->method, saving->path), 1);
        // A POST adds exactly one record and a PATCH none: "new role" goes from 1 role to 2,
        // "edited role" stays at 1.
        if (saving->records)
            QCOMPARE(saving->records(), before + (saving->method == "POST" ? 1 : 0));
    }

    void aRefusedSaveKeepsTheDialogReady_data() { dialogs_data(); }
    void aRefusedSaveKeepsTheDialogReady()
    {
        QFETCH(QString, dialog);
        const std::optional<SavingDialog> saving = open(dialog);
        QVERIFY(saving);
        const qsizetype before = saving->records ? saving->records() : 0;
        service().enqueue(saving->method, saving->path, FakeReply::error(400, u"bad_request"_s, u"No"_s));
        PButton *button = shown<PButton>(saving->button);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // This wait has to come first. The button is enabled before the press too, so the next
        // wait could otherwise pass before anything was sent.
        QVERIFY(spinUntil([&] { return service().count(saving->method, saving->path) == 1; }));
        // Settled: pressable again in the same dialog, nothing made.
        QVERIFY(spinUntil([&] {
            button = shown<PButton>(saving->button);
            return button && button->isEnabled();
        }));
        // An enabled button alone is not enough: the dialog must still be open, with the typed
        // text kept.
        QVERIFY(route());
        if (!_typedField.isEmpty())
            QCOMPARE(shown<PField>(_typedField)->text(), _typedText);
        if (saving->records)
            QCOMPARE(saving->records(), before);
    }
};

// The class with Q_OBJECT lives in this .cpp, so its moc output has to be included below the class
// for the test to link.
PLIMOR_UI_TEST_MAIN(DialogSavesTest)
#include "tst_dialog_saves.moc"
