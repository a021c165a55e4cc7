// The people surfaces reached the way a user reaches them: from a person's
// row in a window, against the service double.

#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/person_region.h"
#include "ui/people/report_dialog.h"
#include "ui/people/user_profile_card.h"
#include "ui/shell/user_footer.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Each test runs between init() and cleanup() with its own window and context. The steps go
// through the widgets' own entry points, such as a menu row's activate(), and the results are read
// from the window's children, the shared state or the requests the service double recorded.
class PeopleSurfacesTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // The widgets under test are built from this context, so cleanup() deletes the window before
    // it resets this pointer.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // Reads the other member of the seeded account from the service's records. It works on a copy,
    // and needs init() to have filled _account.
    User person() { return User(service().records().user(_account.memberId).copy()); }

    // The open menu level's row for `id`, or null.
    static PMenuItem *menuRow(const QString &id, int level = 0)
    {
        // Looks the route up afresh on each call, so it follows whichever menu is open now. It
        // gives null when no menu is open, the level has no content or the row is missing, which
        // lets callers poll it.
        AnchoredMenuRoute *route = AnchoredMenuRoute::current();
        QWidget *content = route ? route->host()->levelContent(level) : nullptr;
        return content ? content->findChild<PMenuItem *>(u"menu-"_s + id) : nullptr;
    }

    PersonRegion *personRow(const User &user)
    {
        // The window is the parent and frees the row. The QLabel passed as content is what
        // openMenuOn() later searches for.
        auto *row = new PersonRegion(*_context, user, new QLabel(user.name()), std::nullopt, _window);
        row->setGeometry(20, 20, 240, 40);
        row->show();
        return row;
    }

    // A right click on the row's content, as the region sees it.
    void openMenuOn(QWidget *row)
    {
        // The point must be in global coordinates, so the label's centre is mapped from its own
        // rectangle. A failed QVERIFY here returns from this helper only; the calling test still
        // goes on to its next line.
        QWidget *shown = row->findChild<QLabel *>();
        ContextRegion::openFor(shown, shown->mapToGlobal(QPointF(shown->rect().center())));
        QVERIFY(spinUntil([] { return AnchoredMenuRoute::current() != nullptr; }));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId, service().records().user(_account.userId).copy());
        _fixture.loadGuildsOf(_account.userId);
        // An open server is part of the starting state, which gives aRowOpensTheConversation()
        // something to see being left.
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.first()));
        PlimorState *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        _window->resize(1200, 800);
        _window->show();
        // Mouse events and visibility checks need a window that is really on screen, so init()
        // waits for it.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Menus and dialogs are closed while the window, state and context still exist, because
        // closing them may run code that uses all three.
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        // Dialogs can be stacked, so the loop closes the current one until none is left for this
        // window.
        while (DialogRoute *dialog = DialogRoute::current(_window))
            dialog->close();
        // Runs the events that the closings queued before their window is deleted.
        QCoreApplication::processEvents();
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Right click, the profile, its menu, the report form.
    void aRowLeadsToTheProfileAndTheReportForm()
    {
        PersonRegion *row = personRow(person());
        openMenuOn(row);
        QVERIFY(AnchoredMenuRoute::current());
        QVERIFY(menuRow(u"message"_s));
        QVERIFY(menuRow(u"report"_s));
        menuRow(u"profile"_s)->activate();
        // A wide window shows the full profile.
        QVERIFY(spinUntil([&] { return _window->findChild<UserProfileCard *>() != nullptr; }));
        UserProfileCard *card = _window->findChild<UserProfileCard *>();
        QVERIFY(card->options().full);
        // The more menu is opened only after the profile has loaded, so that a reply can't rebuild
        // the card under the menu.
        QVERIFY(spinUntil([&] { return card->loaded(); }));
        card->openMoreMenu();
        // The row menu also had a "report" entry, but "profile" has been activated since, so the
        // entry awaited here is the one in the card's menu.
        QVERIFY(spinUntil([&] { return menuRow(u"report"_s) != nullptr; }));
        menuRow(u"report"_s)->activate();
        QVERIFY(spinUntil([&] { return _window->findChild<ReportDialog *>() != nullptr; }));
        ReportDialog *form = _window->findChild<ReportDialog *>();
        QTest::mouseClick(form->sendButton(), Qt::LeftButton);
        // The request is sent asynchronously. Waiting for a count of exactly one comes before
        // first() below, which needs a list that isn't empty.
        QVERIFY(spinUntil([&] { return service().count("POST", u"/reports"_s) == 1; }));
        const JsonMap body = service().requestsTo("POST", u"/reports"_s).first().json().toMap();
        QCOMPARE(string(body[u"target_type"]), u"user"_s);
        QCOMPARE(string(body[u"target_id"]), _account.memberId);
    }

    // Right click, "message": the conversation with that person opens.
    void aRowOpensTheConversation()
    {
        PersonRegion *row = personRow(person());
        openMenuOn(row);
        menuRow(u"message"_s)->activate();
        // Both the channel and its recipient may be unset while the conversation is being opened,
        // so each is tested before the id is compared.
        QVERIFY(spinUntil([&] {
            const std::optional<Channel> &open = state().navigation().channel();
            return open && open->recipient() && string((*open->recipient())[u"id"]) == _account.memberId;
        }));
        // Opening a direct conversation must also clear the server that init() selected.
        QVERIFY(!state().navigation().guild());
    }

    // The user's own avatar in the footer opens the own card.
    void theFooterOpensTheOwnCard()
    {
        auto *footer = new UserFooter(*_context, _window);
        footer->setGeometry(8, 700, 316, 68);
        footer->show();
        QTest::mouseClick(footer->identity(), Qt::LeftButton);
        // The card is looked up again on every turn, as it may not exist right after the click,
        // and it must be visible, not merely created.
        QVERIFY(spinUntil([&] {
            auto *card = _window->findChild<OwnProfileCard *>();
            return card && card->isVisible();
        }));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included after
// it; otherwise its meta-object would not be linked.
PLIMOR_UI_TEST_MAIN(PeopleSurfacesTest)
#include "tst_people_surfaces.moc"
