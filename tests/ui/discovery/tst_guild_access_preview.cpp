// The page of a server the user has not joined, over the preview the state
// asked the double for: which button it offers to whom, entering once, a
// failed preview and its retry, and the way back to discovery.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/discovery/guild_access_preview_page.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The server in init() belongs to "200", so the signed-in viewer "100" starts out as neither its
// owner nor a member; rows that need another standing add it themselves.
const QString accessViewerId = u"100"_s;
const QString accessOwnerId = u"200"_s;

// A row holding "{}" gives an empty map, so merging it into a record or a sign-in changes nothing.
JsonMap accessParsed(const QString &text)
{
    return decodeJson(text.toUtf8()).toMap();
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// gets a fresh fixture, page and server id. The tests drive the state or the double, let the page
// catch up with settle(), and then look its controls up by object name.
class GuildAccessPreviewTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // The window owns the page through its layout, so both pointers are dead once the window is
    // deleted and cleanup() nulls them together.
    QWidget *_window = nullptr;
    GuildAccessPreviewPage *_page = nullptr;
    QString _guildId;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }
    // Advancing by zero leaves the test clock's time where it is, while the 30 ms wait runs the
    // event loop so that queued work and deferred deletions happen before the next lookup.
    void settle()
    {
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(30);
    }
    // Returns once the preview request has ended, well or badly, and the page has had a turn to
    // show it. Faults and record changes meant for that request must be in place before this call.
    void preview()
    {
        test::await(state().links().openGuildPreview(_guildId));
        settle();
    }
    // Null when the page shows no such button, which several tests check for. Look a button up
    // again after a change, since the page may have replaced it.
    PButton *button(const QString &name) { return _page->findChild<PButton *>(name); }
    // A missing label and a blank one both read as an empty string, so isEmpty() stands for "not
    // shown" in the checks.
    QString labelText(const QString &name)
    {
        auto *label = _page->findChild<QLabel *>(name);
        return label ? label->text() : QString();
    }
    // The filled-in path, for counting requests; routes and faults are set with the "{id}" pattern
    // instead.
    QString joinPath() const { return u"/discovery/guilds/"_s + _guildId + u"/join"_s; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(accessViewerId);
        test::FakeRecords &records = service().records();
        records.addUser(accessViewerId, u"viewer"_s);
        records.addUser(accessOwnerId, u"owner"_s);
        // The tests rely on this map sharing its content with the stored record: the description
        // and the count of 4 inserted below are what enterButton() later reads off the page.
        JsonMap guild = records.addGuild(u"Trail Crew"_s, accessOwnerId);
        _guildId = string(guild[u"id"]);
        guild.insert(u"description"_s, u"Weekend walks"_s);
        guild.insert(u"online_count"_s, 4);
        records.addChannel(_guildId, u"general"_s);
        records.discoverable.insert(_guildId);
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _page = new GuildAccessPreviewPage(*_context);
        _window->layout()->addWidget(_page);
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // What an entered server loads afterwards finishes before the
        // double and the clock go.
        service().releaseHeld();
        // A released reply can set off further requests, so one turn may not be enough; ten give
        // at least 300 ms.
        for (int turn = 0; turn < 10; ++turn)
            settle();
        // The page was built over the context, so it has to go, with its window, before the
        // context is reset.
        delete _window;
        _window = nullptr;
        _page = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // init() opens no preview, so this sees the page as first built; the missing close icon stands
    // for an empty page.
    void emptyWithoutARecord()
    {
        QVERIFY(!state().links().guildPreview());
        QVERIFY(!_page->findChild<PIcon *>(u"guild-access-close"_s));
    }

    // The "user" JSON goes into the sign-in and the "guild" JSON over the server's record. An
    // empty "enter" means that no button is expected.
    void enterButton_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("guild");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("enter");
        QTest::addColumn<bool>("notMember");
        QTest::addColumn<bool>("privateText");
        QTest::newRow("joinable") << u"{}"_s << u"{}"_s << false << u"join"_s << true << false;
        QTest::newRow("joined") << u"{}"_s << u"{}"_s << true << u"joinedServer"_s << false << false;
        QTest::newRow("guardian needed") << u"{\"guardian_link\":\"pending\"}"_s << u"{}"_s << false << QString()
                                         << true << false;
        // The owner flag sits on the user's account, not on this server, which "200" owns. Such a
        // user gets the joined label on a private server while the not-member text still shows.
        QTest::newRow("private, owner") << u"{\"flags\":{\"owner\":true}}"_s << u"{\"private\":true}"_s << false
                                        << u"joinedServer"_s << true << true;
        QTest::newRow("private, game master")
            << u"{\"flags\":{\"gm\":true}}"_s << u"{\"private\":true}"_s << false << u"joinedServer"_s << true << true;
        QTest::newRow("private, anyone else")
            << u"{}"_s << u"{\"private\":true}"_s << false << QString() << true << true;
    }
    void enterButton()
    {
        QFETCH(QString, user);
        QFETCH(QString, guild);
        QFETCH(bool, member);
        QFETCH(QString, enter);
        QFETCH(bool, notMember);
        QFETCH(bool, privateText);
        // The record is changed, and the membership added, before preview(), because that is when
        // the double is asked for it.
        JsonMap record = service().records().guild(_guildId);
        for (const JsonEntry &entry : accessParsed(guild))
            record.insert(entry.key, entry.value);
        if (member)
            service().records().addMember(_guildId, accessViewerId);
        preview();
        // The page follows the signed-in user: a guardian's hold may come
        // after the preview was asked for.
        _fixture.signIn(accessViewerId, accessParsed(user));
        state().notifyListeners();
        settle();
        auto *name = _page->findChild<OfficialGuildName *>(u"guild-access-name"_s);
        QVERIFY(name);
        QCOMPARE(name->shownLines(), QStringList{u"Trail Crew"_s});
        QCOMPARE(labelText(u"guild-access-description"_s), u"Weekend walks"_s);
        // Only the start is compared, with the 4 from init(), so the wording after the number is
        // free to differ.
        QVERIFY(labelText(u"guild-access-counts"_s).startsWith(u"4 "_s));
        PButton *shown = button(u"guild-access-enter"_s);
        QCOMPARE(shown ? shown->label() : QString(), enter);
        QCOMPARE(labelText(u"guild-access-not-member"_s).isEmpty(), !notMember);
        QCOMPARE(labelText(u"guild-access-private"_s).isEmpty(), !privateText);
    }

    // The preview loads while the viewer is signed in, so it is the loss of the user alone that
    // takes the button away.
    void signedOutOffersNothing()
    {
        preview();
        state().session().setUser(std::nullopt);
        state().notifyListeners();
        settle();
        QVERIFY(!button(u"guild-access-enter"_s));
    }

    void entersOnceAndOpensTheServer()
    {
        preview();
        // The stalled reply keeps the entry under way, so the joining state can be observed until
        // releaseHeld() lets it finish.
        service().armFault("POST", u"/discovery/guilds/{id}/join"_s, test::FakeFault::Stall);
        // A rebuild may delete the button; QPointer then turns null instead of dangling.
        QPointer<PButton> enter = button(u"guild-access-enter"_s);
        QVERIFY(enter);
        enter->click();
        QVERIFY(_page->joining());
        QVERIFY(!enter->isEnabled());
        // Called directly, this gets past the disabled button and tests that the page itself
        // ignores a second entry.
        _page->enter();
        QVERIFY(test::spinUntil([&] { return service().requestsTo("POST", joinPath()).size() == 1; }));
        service().releaseHeld();
        QVERIFY(test::spinUntil([&] {
            settle();
            return state().navigation().guild() && state().navigation().guild()->id() == _guildId;
        }));
        // Counted again after the entry has finished, when a second request would have had time to
        // arrive.
        QCOMPARE(service().requestsTo("POST", joinPath()).size(), 1);
        QCOMPARE(state().navigation().page(), u"chat"_s);
        QVERIFY(state().guilds().guild(_guildId));
        QVERIFY(test::spinUntil([&] {
            settle();
            return !_page->joining();
        }));
    }

    void refusedEntryIsAToastAndTheButtonComesBack()
    {
        preview();
        service().route("POST", u"/discovery/guilds/{id}/join"_s, [](const test::FakeRequest &) {
            return test::FakeReply::error(403, u"guild_join_refused"_s, u"Refused"_s);
        });
        button(u"guild-access-enter"_s)->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return !_page->joining();
        }));
        const QList<ToastPointer> toasts = PToasts::of(_window, *_context)->toasts();
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toasts.first()->error);
        // Looked up afresh, since the button clicked above may not be the one shown after the
        // refusal.
        QVERIFY(button(u"guild-access-enter"_s)->isEnabled());
        QVERIFY(!state().guilds().guild(_guildId));
        QCOMPARE(state().navigation().page(), u"guildPreview"_s);
    }

    void failedPreviewOffersRetry()
    {
        service().armFault("GET", u"/guilds/{id}/preview"_s, test::FakeFault::Status500);
        preview();
        QVERIFY(!labelText(u"guild-access-error"_s).isEmpty());
        QVERIFY(labelText(u"guild-access-not-member"_s).isEmpty());
        // Without a name there is nothing to enter.
        QVERIFY(!button(u"guild-access-enter"_s));
        PButton *retry = button(u"guild-access-retry"_s);
        QVERIFY(retry);
        retry->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return button(u"guild-access-enter"_s) != nullptr;
        }));
        QVERIFY(labelText(u"guild-access-error"_s).isEmpty());
        // One request failed and one came from the retry; the fault is armed once and the second
        // request gets through.
        QCOMPARE(service().requestsTo("GET", u"/guilds/"_s + _guildId + u"/preview"_s).size(), 2);
    }

    void publicPageLinkFollowsTheEnterButton()
    {
        service().records().guild(_guildId).insert(u"public_page"_s, true);
        preview();
        QVERIFY(button(u"discovery-public-link"_s));
    }

    void closeGoesBackToDiscovery()
    {
        preview();
        auto *close = _page->findChild<PIcon *>(u"guild-access-close"_s);
        QVERIFY(close);
        close->click();
        QCOMPARE(state().navigation().page(), u"explore"_s);
    }
};

PLIMOR_UI_TEST_MAIN(GuildAccessPreviewTest)
#include "tst_guild_access_preview.moc"
