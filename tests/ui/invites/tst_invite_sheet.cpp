// The invite sheet against the double: the link it creates and with what,
// its lifetime line, what it disables while busy, the server chooser, the
// friend list and sending, its title, and the opener's channel and forms.
#include "core/async/async.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/rules/links.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/invites/invite_dialog.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Gives null when the sheet has no ChoiceRow of that name; choiceValues handles that, choose does
// not.
QComboBox *choiceBox(QWidget *sheet, const QString &name)
{
    auto *row = sheet->findChild<ChoiceRow *>(name);
    return row ? row->box() : nullptr;
}

// Reads the stored data of each entry, not its visible text, so comparisons hold whatever the
// labels say. A missing row and an empty one both come out as an empty list.
QStringList choiceValues(QWidget *sheet, const QString &name)
{
    QStringList values;
    if (QComboBox *box = choiceBox(sheet, name))
        for (int index = 0; index < box->count(); ++index)
            values << box->itemData(index).toString();
    return values;
}

// The row must exist and must offer the value: findData gives -1 for an unknown one, and selecting
// -1 would clear the box instead of choosing.
void choose(QWidget *sheet, const QString &name, const QString &value)
{
    QComboBox *box = choiceBox(sheet, name);
    const int index = box->findData(value);
    box->setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
    // sent by hand to stand for the click.
    Q_EMIT box->activated(index);
}

// The row is found by user id first because the send buttons share one object name across rows.
// Gives null when the row is not in the list. The tests look the button up again after each change
// instead of keeping the pointer, so a rebuilt row does not leave them with a stale one.
PTextButton *friendButton(QWidget *sheet, const QString &userId)
{
    auto *row = sheet->findChild<QWidget *>(u"invite-friend-"_s + userId);
    return row ? row->findChild<PTextButton *>(u"invite-friend-send"_s) : nullptr;
}

} // namespace

// Qt Test runs init and cleanup around each data row as well as each plain test, so fixture,
// context, window and account are fresh every time. That is why tests here may change settings,
// relationships and routes without putting them back.
class InviteSheetTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // Filled by init. The first of its servers is the one the user owns, the second is the
    // friend's; neversNeeds and the channel tests depend on that order.
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString ownGuild() const { return _account.guildIds.first(); }
    // The first channel of the user's own server. dialogChannel and dialogForms expect the opener
    // to fall back to this one.
    QString generalId() const { return _account.channelIds.value(ownGuild()).first(); }
    // The real path with the id filled in, for looking up received requests. Routes and faults are
    // set with the {id} pattern instead.
    QString invitesPath() const { return u"/channels/"_s + generalId() + u"/invites"_s; }

    Channel channel(const QString &id) { return Channel(records().channelFor(_account.userId, records().channel(id))); }
    void openGuild(const QString &guildId) { state().navigation().setGuild(state().guilds().guild(guildId)); }
    // Adding to the layout makes the window the sheet's parent, so cleanup frees the sheet with it
    // and tests never delete one. The window is already on screen by then, so the sheet is shown
    // explicitly.
    MobileInviteSheet *place(MobileInviteSheet *sheet)
    {
        _window->layout()->addWidget(sheet);
        sheet->show();
        return sheet;
    }
    // A sheet for the general channel, its first link made.
    MobileInviteSheet *sheetWithLink()
    {
        auto *sheet = place(new MobileInviteSheet(*_context, channel(generalId()), std::nullopt));
        // QVERIFY returns from the enclosing function without a value, which this one cannot do,
        // hence the lambda. On a timeout the test is marked failed but the sheet is still returned
        // and the caller goes on.
        [&] { QVERIFY(spinUntil([&] { return sheet->invite() && !sheet->busy(); })); }();
        return sheet;
    }
    // Needs at least one creation request to have arrived, which sheetWithLink sees to.
    JsonMap lastCreateBody() { return service().requestsTo("POST", invitesPath()).last().json().toMap(); }
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    // Friends as the state holds them: the double's friend and one more
    // the double does not count as a friend.
    void holdFriends()
    {
        records().addUser(u"3003"_s, u"carla"_s);
        JsonList relationships;
        for (const QString &id : {_account.friendId, u"3003"_s})
            relationships.append(
                JsonMap{{u"id"_s, id}, {u"type"_s, u"friend"_s}, {u"user"_s, records().user(id).copy()}});
        // Written straight into the state, without asking the double. The two therefore disagree
        // about 3003, and sendingToFriends uses that to get a refusal. Tests call this before they
        // build the sheet.
        state().directMessages().setRelationships(relationships);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        // Looks the server up in the state's list, so it has to follow loadGuildsOf, which in turn
        // needs the signed-in user.
        openGuild(ownGuild());
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        // place and dialogForms add to this layout, so the window must have one before a test
        // starts.
        new QVBoxLayout(_window);
        _window->resize(1000, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Taken down in the reverse of init: the sheets in the window were built on the context,
        // and the context on the fixture's state, so each goes before what it rests on.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // The first two columns are the stored values of the choices, as strings; body is the whole
    // request expected, in which they have become numbers.
    void createsWhatWasChosen_data()
    {
        QTest::addColumn<QString>("maxAge");
        QTest::addColumn<QString>("maxUses");
        QTest::addColumn<QString>("label");
        QTest::addColumn<JsonMap>("body");
        // Trimming leaves nothing of this label, and the body then has no label key at all, not an
        // empty one. 604800 seconds are 7 days of 86400.
        QTest::newRow("label of spaces") << u"604800"_s << u"0"_s << u"   "_s
                                         << JsonMap{{u"max_age"_s, 604800}, {u"max_uses"_s, 0}};
        QTest::newRow("one day, five uses, trimmed label")
            << u"86400"_s << u"5"_s << u"  Book club "_s
            << JsonMap{{u"max_age"_s, 86400}, {u"max_uses"_s, 5}, {u"label"_s, u"Book club"_s}};
        // Zero means no limit: a max_age of 0 never ends, just as a max_uses of 0 is unlimited.
        QTest::newRow("never, a hundred")
            << u"0"_s << u"100"_s << QString() << JsonMap{{u"max_age"_s, 0}, {u"max_uses"_s, 100}};
        QTest::newRow("thirty minutes, once")
            << u"1800"_s << u"1"_s << QString() << JsonMap{{u"max_age"_s, 1800}, {u"max_uses"_s, 1}};
    }
    // Opening a sheet already creates one link with the defaults, so the chosen values are checked
    // on the second request, made from the edit form.
    void createsWhatWasChosen()
    {
        QFETCH(QString, maxAge);
        QFETCH(QString, maxUses);
        QFETCH(QString, label);
        QFETCH(JsonMap, body);
        MobileInviteSheet *sheet = sheetWithLink();
        // The first link: a week, unlimited, no label.
        QCOMPARE(lastCreateBody(), (JsonMap{{u"max_age"_s, 604800}, {u"max_uses"_s, 0}}));
        // Kept to tell the new link from the old one, since the sheet already has an invite before
        // the second creation starts.
        const QString first = string((*sheet->invite())[u"code"]);
        sheet->findChild<PTextButton *>(u"invite-link-edit"_s)->click();
        QVERIFY(sheet->editing());
        choose(sheet, u"invite-edit-expiry"_s, maxAge);
        choose(sheet, u"invite-edit-uses"_s, maxUses);
        sheet->findChild<PField *>(u"invite-edit-label"_s)->setText(label);
        // A choice alone sends nothing.
        QCOMPARE(service().requestsTo("POST", invitesPath()).size(), 1);
        sheet->findChild<PButton *>(u"invite-edit-create"_s)->click();
        // Having an invite proves nothing here; a code other than the first shows that the second
        // answer has arrived.
        QVERIFY(spinUntil([&] { return string((*sheet->invite())[u"code"]) != first && !sheet->busy(); }));
        QCOMPARE(lastCreateBody(), body);
        // Success leaves the edit form. failedCreateKeepsTheInvite checks that a failure stays in
        // it.
        QVERIFY(!sheet->editing());
    }

    void neverNeedsTheInviteBit()
    {
        // The user owns the first server; in the friend's, the everyone role
        // without the invite bit leaves a link that never ends out.
        MobileInviteSheet *own = sheetWithLink();
        // The choices can be read without pressing edit first, as the row is there from the start.
        QVERIFY(choiceValues(own, u"invite-edit-expiry"_s).contains(u"0"_s));
        const QString other = _account.guildIds.at(1);
        JsonMap guild = records().guild(other);
        JsonList roles;
        for (const Json &entry : objects(guild[u"roles"])) {
            const JsonMap role = object(entry);
            // Changed on a copy, so the double's own record keeps its permissions.
            JsonMap copy = role.copy();
            // Clears the invite bit alone; the other permissions of the role stay as they were.
            copy.insert(u"permissions"_s, QString::number(_whole(role[u"permissions"]) & ~Permissions::invite));
            roles.append(copy);
        }
        // Without any role the sheet would have nothing to read permissions from, so one is made
        // with the server's own id, which marks the everyone role.
        if (roles.isEmpty())
            roles.append(JsonMap{{u"id"_s, other}, {u"permissions"_s, u"3"_s}});
        JsonMap shown = state().guilds().guild(other)->record().copy();
        shown.insert(u"roles"_s, roles);
        // Replaces only the open server, leaving the state's list as it was. The next line
        // confirms that the permission is read from the open one and is really gone, so the list
        // below is tested for the right reason.
        state().navigation().setGuild(Guild(shown));
        QVERIFY(!state().guilds().can(Permissions::invite));
        // Given an invite and no channel, so there is no creation to wait for.
        auto *theirs = place(new MobileInviteSheet(*_context, std::nullopt, JsonMap{{u"code"_s, u"x"_s}}));
        const QStringList offered = choiceValues(theirs, u"invite-edit-expiry"_s);
        // The whole list is compared, from half an hour (1800) to a week (604800), so that losing
        // "0" is the sole difference allowed and the order is fixed too.
        QCOMPARE(offered, (QStringList{u"1800"_s, u"3600"_s, u"21600"_s, u"43200"_s, u"86400"_s, u"604800"_s}));
    }

    // An empty expected value means that no number of days can be given; 0 means the link has
    // ended. The two must stay apart.
    void daysLeft_data()
    {
        QTest::addColumn<Json>("expires");
        QTest::addColumn<std::optional<qint64>>("days");
        // Has to be the same moment that daysLeft passes in as now, or the offsets below mean
        // something else.
        const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        QTest::newRow("missing") << Json() << std::optional<qint64>();
        QTest::newRow("not a date") << Json(u"later"_s) << std::optional<qint64>();
        QTest::newRow("one second") << Json(now.addSecs(1).toString(Qt::ISODate)) << std::optional<qint64>(1);
        // Part days round up: 86401 seconds are one day and one second, which counts as 2.
        QTest::newRow("a day and a second")
            << Json(now.addSecs(86401).toString(Qt::ISODate)) << std::optional<qint64>(2);
        // Five seconds past the end gives 0, not a negative number.
        QTest::newRow("expired") << Json(now.addSecs(-5).toString(Qt::ISODate)) << std::optional<qint64>(0);
        // From May 2026 to May 2046 are 20 x 365 + 5 leap days = 7305 days, which is cut to the
        // ceiling of 3650.
        QTest::newRow("twenty years") << Json(now.addYears(20).toString(Qt::ISODate)) << std::optional<qint64>(3650);
    }
    void daysLeft()
    {
        QFETCH(Json, expires);
        QFETCH(std::optional<qint64>, days);
        JsonMap invite{{u"code"_s, u"x"_s}};
        // An absent value leaves the key out altogether, which is what the "missing" row is about;
        // inserting it would test something else.
        if (!expires.isAbsent())
            invite.insert(u"expires_at"_s, expires);
        const std::optional<int> shown =
            MobileInviteSheet::daysLeft(invite, QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
        // The function gives an int and the column holds a qint64, so the value is widened while
        // an empty result stays empty.
        QCOMPARE(shown ? std::optional<qint64>(*shown) : std::nullopt, days);
    }

    void lifetimeLine()
    {
        // One second left reads as one day, with the one-day text.
        const QString soon = FakeRecords::timestamp(_fixture.clock->now().addSecs(1));
        // The expiry is counted from the fixture's clock, so the sheet's idea of now has to agree
        // with that clock for the line to come out as 1.
        auto *sheet = place(
            new MobileInviteSheet(*_context, std::nullopt, JsonMap{{u"code"_s, u"x"_s}, {u"expires_at"_s, soon}}));
        QCOMPARE(sheet->findChild<QLabel *>(u"invite-lifetime"_s)->text(), _context->t(u"inviteDays"_s, 1));
    }

    void busyDisablesEverything()
    {
        holdFriends();
        MobileInviteSheet *sheet = sheetWithLink();
        sheet->findChild<PTextButton *>(u"invite-link-edit"_s)->click();
        // Armed only after the first link is made, so that creation finishes and the second one
        // hangs, leaving the sheet busy for the checks below.
        service().armFault("POST", u"/channels/{id}/invites"_s, FakeFault::Stall);
        sheet->findChild<PButton *>(u"invite-edit-create"_s)->click();
        QVERIFY(sheet->busy());
        for (const QString &name : {u"invite-edit-back"_s, u"invite-edit-create"_s, u"invite-link-copy"_s,
                                    u"invite-link-share"_s, u"invite-link-qr"_s, u"invite-link-edit"_s})
            QVERIFY2(!sheet->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
        // The friend rows are covered too, which is why holdFriends runs before the sheet is
        // built.
        QVERIFY(!friendButton(sheet, _account.friendId)->isEnabled());
        // Asks whether the bar is shown within the sheet, regardless of whether the window itself
        // is on screen.
        QVERIFY(sheet->findChild<QWidget *>(u"invite-sheet-progress"_s)->isVisibleTo(sheet));
        // Moves the fixture's clock so that the held request ends without five real minutes
        // passing.
        _fixture.clock->advance(std::chrono::minutes(5));
        QVERIFY(spinUntil([&] { return !sheet->busy(); }));
        QVERIFY(sheet->findChild<QWidget *>(u"invite-link-copy"_s)->isEnabled());
    }

    void failedCreateKeepsTheInvite_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("with an earlier link") << true;
        QTest::newRow("first link") << false;
    }
    // With an earlier link, the second creation fails and the first link must survive. Without
    // one, the very first creation fails and the sheet has nothing to show but a way to try again.
    void failedCreateKeepsTheInvite()
    {
        QFETCH(bool, earlier);
        if (!earlier)
            service().route("POST", u"/channels/{id}/invites"_s,
                            [](const FakeRequest &) { return FakeReply::error(500, u"server_error"_s, u"Down"_s); });
        auto *sheet = place(new MobileInviteSheet(*_context, channel(generalId()), std::nullopt));
        // Waiting for the sheet to be idle would not be enough, since it may not have started yet;
        // the request count shows that the attempt was really made.
        QVERIFY(spinUntil([&] { return service().requestsTo("POST", invitesPath()).size() == 1 && !sheet->busy(); }));
        if (!earlier) {
            QVERIFY(!sheet->invite());
            QVERIFY(sheet->findChild<PButton *>(u"invite-sheet-retry"_s)->isVisibleTo(sheet));
            QCOMPARE(toasts().size(), 1);
            return;
        }
        const JsonMap first = *sheet->invite();
        // A reply that succeeds but carries no code counts as a failure as well, so this route
        // does not need an error status.
        service().route("POST", u"/channels/{id}/invites"_s, [](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"uses"_s, 0}});
        });
        sheet->setEditing(true);
        sheet->findChild<PButton *>(u"invite-edit-create"_s)->click();
        QVERIFY(spinUntil([&] { return service().requestsTo("POST", invitesPath()).size() == 2 && !sheet->busy(); }));
        QCOMPARE(string((*sheet->invite())[u"code"]), string(first[u"code"]));
        // The form stays open, so what was chosen is not lost and can be sent again.
        QVERIFY(sheet->editing());
        QVERIFY(spinUntil([&] { return toasts().size() == 1; }));
    }

    // A direct conversation belongs to no server, so the sheet does not take it as the channel to
    // invite to and starts with the server chooser and its title.
    void directChannelOpensTheChooser()
    {
        const QString dm = _account.dmId;
        auto *sheet = place(new MobileInviteSheet(*_context, Channel(records().channel(dm).copy()), std::nullopt));
        QVERIFY(sheet->choosing());
        QCOMPARE(sheet->title(), _context->t(u"chooseServer"_s));
        QTest::qWait(30);
        QCOMPARE(service().requestsTo("POST", invitesPath()).size(), 0);
    }

    // chosen is the index of the channel that should be taken, or -1 for none. A text channel wins
    // over an earlier one of another type; without any, the first that is not a category is taken.
    void chooserTakesAChannel_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<int>("chosen");
        QTest::newRow("categories only") << QStringList{u"category"_s, u"category"_s} << -1;
        // No text channel here, so the category at 0 is passed over and the voice channel at 1 is
        // taken, giving the id 771.
        QTest::newRow("no text channel") << QStringList{u"category"_s, u"voice"_s, u"forum"_s} << 1;
        QTest::newRow("text after voice") << QStringList{u"voice"_s, u"text"_s} << 1;
    }
    void chooserTakesAChannel()
    {
        QFETCH(QStringList, types);
        QFETCH(int, chosen);
        // The double supplies the server's id; its channels are put into the state only, further
        // down.
        const QString guildId = string(records().addGuild(u"Plain"_s, _account.userId)[u"id"]);
        JsonList channels;
        for (int index = 0; index < types.size(); ++index)
            channels.append(JsonMap{{u"id"_s, u"77"_s + QString::number(index)},
                                    {u"guild_id"_s, guildId},
                                    {u"name"_s, u"c"_s + QString::number(index)},
                                    {u"type"_s, types[index]}});
        QList<Guild> guilds = state().guilds().guilds();
        guilds.append(Guild(JsonMap{{u"id"_s, guildId}, {u"name"_s, u"Plain"_s}, {u"channels"_s, channels}}));
        state().guilds().setGuilds(guilds);
        // The channels exist only in the state, so the creation is answered here. The code repeats
        // the id from the path: channel 771 gives "for-771", which shows what the sheet really
        // asked for.
        service().route("POST", u"/channels/{id}/invites"_s, [](const FakeRequest &request) {
            return FakeReply::json(JsonMap{{u"code"_s, u"for-"_s + request.param(u"id"_s)}});
        });
        auto *sheet = place(new MobileInviteSheet(*_context, std::nullopt, std::nullopt));
        auto *tile = sheet->findChild<PlimorTile *>(u"invite-chooser-"_s + guildId);
        QVERIFY(tile);
        QCOMPARE(tile->isEnabled(), chosen >= 0);
        // Pressed in the disabled case too: the sheet must then stay in the chooser.
        tile->click();
        if (chosen < 0) {
            QVERIFY(sheet->choosing());
            return;
        }
        QVERIFY(spinUntil([&] { return sheet->invite().has_value(); }));
        QCOMPARE(sheet->channel()->id(), u"77"_s + QString::number(chosen));
        QCOMPARE(string((*sheet->invite())[u"code"]), u"for-77"_s + QString::number(chosen));
        QVERIFY(sheet->title().contains(u"Plain"_s));
    }

    void friendFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");
        QTest::newRow("everyone") << QString() << 2;
        QTest::newRow("by user name, any case") << u"CARLA"_s << 1;
        QTest::newRow("nobody") << u"zzz"_s << 0;
    }
    void friendFilter()
    {
        QFETCH(QString, query);
        QFETCH(int, rows);
        holdFriends();
        MobileInviteSheet *sheet = sheetWithLink();
        auto *box = sheet->findChild<QWidget *>(u"invite-friends"_s);
        // Measured with both friends listed. The last check wants the same height after filtering,
        // so the sheet does not jump while someone types.
        const int height = box->height();
        // An empty query types nothing, which makes the first row a check of the unfiltered list.
        QTest::keyClicks(sheet->findChild<PField *>(u"invite-friend-search"_s)->editor(), query);
        QTest::qWait(10);
        int shown = 0;
        // findChild also finds hidden widgets, so a filtered row must be gone, not merely hidden,
        // to be left out of the count.
        for (const QString &id : {_account.friendId, u"3003"_s})
            shown += sheet->findChild<QWidget *>(u"invite-friend-"_s + id) ? 1 : 0;
        QCOMPARE(shown, rows);
        auto *empty = sheet->findChild<QLabel *>(u"invite-friends-empty"_s);
        // The note for an empty list exists only while no friend matches.
        QCOMPARE(empty != nullptr, rows == 0);
        QCOMPARE(box->height(), height);
    }

    void sendingToFriends()
    {
        holdFriends();
        MobileInviteSheet *sheet = sheetWithLink();
        const QString code = string((*sheet->invite())[u"code"]);
        // The path holds the code of the current link, so this counts sends of the first link
        // only.
        const QString sendPath = u"/invites/"_s + code + u"/send"_s;
        PTextButton *button = friendButton(sheet, _account.friendId);
        QVERIFY(button->isEnabled());
        button->click();
        // Under way: the button no longer takes a second press.
        QVERIFY(sheet->pendingIds().contains(_account.friendId));
        QVERIFY(!friendButton(sheet, _account.friendId)->isEnabled());
        // Calls send directly, past the disabled button, while the first is still under way. The
        // count of one request below shows that send itself drops a repeat.
        runInBackground(sheet->send(_account.friendId), u"second"_s);
        QVERIFY(spinUntil([&] { return sheet->sentIds().contains(_account.friendId); }));
        QCOMPARE(service().requestsTo("POST", sendPath).size(), 1);
        QCOMPARE(service().requestsTo("POST", sendPath).first().json().toMap()[u"user_ids"],
                 Json(JsonList{Json(_account.friendId)}));
        QCOMPARE(friendButton(sheet, _account.friendId)->label(), u"inviteSent"_s);
        QVERIFY(!friendButton(sheet, _account.friendId)->isEnabled());
        // The double refuses someone who is not a friend: the toast shows
        // and the button works again.
        friendButton(sheet, u"3003"_s)->click();
        // Waits for the pending mark to clear as well as for the toast, since the button is usable
        // again only after that.
        QVERIFY(spinUntil([&] { return toasts().size() == 1 && sheet->pendingIds().isEmpty(); }));
        QVERIFY(toasts().first()->error);
        QCOMPARE(friendButton(sheet, u"3003"_s)->label(), u"callInviteFriend"_s);
        QVERIFY(friendButton(sheet, u"3003"_s)->isEnabled());
        // A new link may go to everyone again.
        sheet->setEditing(true);
        sheet->findChild<PButton *>(u"invite-edit-create"_s)->click();
        // The sent marks belong to a link. Once the code changes, the friend invited with the old
        // one can be invited again.
        QVERIFY(spinUntil([&] { return string((*sheet->invite())[u"code"]) != code && !sheet->busy(); }));
        QCOMPARE(friendButton(sheet, _account.friendId)->label(), u"callInviteFriend"_s);
        QVERIFY(friendButton(sheet, _account.friendId)->isEnabled());
    }

    void streamerHidesTheLink()
    {
        // A copy with one key changed, set before the sheet is built, so that the link is masked
        // from the first.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"streamer_mode"_s, true);
        state().settings().setSettings(settings);
        MobileInviteSheet *sheet = sheetWithLink();
        QCOMPARE(sheet->findChild<QLabel *>(u"invite-link"_s)->text(), u"••••••"_s);
        runInBackground(sheet->action(u"copy"_s), u"copy"_s);
        QVERIFY(spinUntil([&] { return sheet->copied(); }));
        // Only the display is masked; the clipboard gets the full address of the invite.
        QCOMPARE(QGuiApplication::clipboard()->text(), inviteUrl(*sheet->invite()));
        QCOMPARE(sheet->findChild<PTextButton *>(u"invite-link-copy"_s)->label(), u"inviteCopyDone"_s);
    }

    // The title takes the name from the invite's server, then from the open one, then falls back
    // to the app's name. An empty name column means the open server's, which is not known yet: Qt
    // Test calls the data function before init.
    void titleFallbacks_data()
    {
        QTest::addColumn<JsonMap>("invite");
        QTest::addColumn<bool>("serverOpen");
        QTest::addColumn<QString>("name");
        QTest::newRow("the invite's server")
            << JsonMap{{u"code"_s, u"x"_s}, {u"guild"_s, JsonMap{{u"name"_s, u"Owls"_s}}}} << true << u"Owls"_s;
        QTest::newRow("the open server") << JsonMap{{u"code"_s, u"x"_s}} << true << QString();
        QTest::newRow("nothing open") << JsonMap{{u"code"_s, u"x"_s}} << false << u"Plimor"_s;
    }
    void titleFallbacks()
    {
        QFETCH(JsonMap, invite);
        QFETCH(bool, serverOpen);
        QFETCH(QString, name);
        if (!serverOpen)
            state().navigation().setGuild(std::nullopt);
        const QString expected = name.isEmpty() ? state().navigation().guild()->name() : name;
        auto *sheet = place(new MobileInviteSheet(*_context, std::nullopt, invite));
        QCOMPARE(sheet->title(), _context->t(u"mobileInviteTitle"_s).replace(u"{server}"_s, expected));
    }

    // The expected column holds words instead of ids because the account is seeded only after the
    // rows are built; dialogChannel turns them into ids.
    void dialogChannel_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("expected");
        // A conversation is open at the same time, so returning the given channel shows that it
        // goes before whatever is open.
        QTest::newRow("given") << u"dm"_s << true << u"given"_s;
        QTest::newRow("a direct conversation open") << u"dm"_s << false << u"first text"_s;
        QTest::newRow("a channel of the open server") << u"other"_s << false << u"other"_s;
        QTest::newRow("no text channel") << u"none"_s << false << QString();
    }
    void dialogChannel()
    {
        QFETCH(QString, open);
        QFETCH(bool, given);
        QFETCH(QString, expected);
        const QStringList ids = _account.channelIds.value(ownGuild());
        // Must be a different channel from the first one, or the rows could not tell a kept
        // channel from the fallback.
        const QString other = ids.last();
        if (open == u"dm")
            state().navigation().setChannel(Channel(records().channel(_account.dmId).copy()));
        if (open == u"other")
            state().navigation().setChannel(channel(other));
        if (open == u"none") {
            JsonMap bare = state().guilds().guild(ownGuild())->record().copy();
            // The opener takes no voice channel as a substitute and gives nothing, unlike the
            // chooser, which does settle for one.
            bare.insert(u"channels"_s, JsonList{JsonMap{{u"id"_s, u"9"_s}, {u"type"_s, u"voice"_s}}});
            state().navigation().setGuild(Guild(bare));
        }
        const std::optional<Channel> chosen =
            inviteDialogChannel(*_context, given ? std::optional<Channel>(channel(other)) : std::nullopt);
        if (expected.isEmpty()) {
            QVERIFY(!chosen);
            return;
        }
        QVERIFY(chosen);
        // "given" and "other" both mean the last channel, since that is the one passed in or
        // opened.
        QCOMPARE(chosen->id(), expected == u"first text" ? generalId() : other);
    }

    void dialogForms_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::newRow("anchored panel") << false;
        QTest::newRow("phone sheet") << true;
    }
    void dialogForms()
    {
        QFETCH(bool, phone);
        const PlimorTheme &theme = plimorTheme(Brightness::light, u"en"_s, phone);
        // A context of its own, because the phone flag is part of the theme. It is local, so the
        // sheet has to be closed before the function ends.
        PlimorContext context(
            &state(), [this](const QString &key) { return state().t(key); }, &theme);
        context.setAnimationsDisabled(true);
        _window->resize(phone ? 420 : 1200, 800);
        auto *anchor = new QWidget;
        anchor->setFixedSize(40, 40);
        _window->layout()->addWidget(anchor);
        QTest::qWait(20);
        auto task = inviteDialog(anchor, &context);
        MobileInviteSheet *sheet = nullptr;
        QVERIFY(spinUntil([&] {
            // The sheet may open in a window of its own, so the search goes through the top-level
            // widgets and not just the test's window.
            for (QWidget *top : QApplication::topLevelWidgets())
                if ((sheet = top->findChild<MobileInviteSheet *>()))
                    return true;
            return false;
        }));
        QWidget *up = sheet;
        PMenuPanel *holder = nullptr;
        // Climbs the parents until a menu panel turns up; reaching the top without one means that
        // the sheet is not in a panel, as expected on a phone.
        while (up && !holder) {
            holder = qobject_cast<PMenuPanel *>(up);
            up = up->parentWidget();
        }
        QCOMPARE(holder != nullptr, !phone);
        if (holder)
            QCOMPARE(holder->width(), 456);
        QCOMPARE(MobileSheetRoute::of(sheet) != nullptr, phone);
        QVERIFY(spinUntil([&] { return sheet->invite().has_value(); }));
        // No channel was passed, so the opener picked the first text channel of the open server.
        QCOMPARE(sheet->channel()->id(), generalId());
        closeCallPresentation(sheet);
        // The opener's task ends only once the sheet is closed. Waiting for it keeps the local
        // context alive until then.
        QVERIFY(spinUntil([&] { return task.isReady(); }));
    }
};

PLIMOR_UI_TEST_MAIN(InviteSheetTest)
#include "tst_invite_sheet.moc"
