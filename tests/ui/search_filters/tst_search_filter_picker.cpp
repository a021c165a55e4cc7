// The filters of the message search and their picker: which requests the
// picker makes (none for the user's own circle, one after a pause in typing,
// one at once on Enter), late replies, the choice it hands back, and closing
// by itself when the open server changes.
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/message_search_filters.h"
#include "ui/community/search_filter_picker.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QComboBox>
#include <QLineEdit>
#include <QUrlQuery>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives the person and channel picker of the message search, either alone or opened from
// MessageSearchFilters, against a fake service that records its requests. Before a test, init
// signs a seeded account in, loads its servers and makes an empty window; cleanup takes these down
// in the opposite order. A test prepares the state, shows the picker, types or clicks, then
// compares the options offered, the queries recorded or what the callback received. The typing
// pause is stepped through on the fixture's clock, while replies need the event loop and are
// awaited with spinUntil.
class SearchFilterPickerTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built over the fixture's state, so it has to be reset before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // Parent of the pickers made by showPicker, which are deleted with it. The filters that tests
    // put on the stack under it leave scope first, so the window does not delete them a second
    // time.
    QWidget *_window = nullptr;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    QString ownGuild() const { return _account.guildIds.first(); }
    QString membersPath() const { return u"/guilds/"_s + ownGuild() + u"/members"_s; }

    // Works both before a picker exists, to choose its server, and while one is open, to take that
    // server away from it.
    void openServer(const QString &guildId)
    {
        state().navigation().setGuild(state().guilds().guild(guildId));
        state().notifyListeners();
    }
    // The query of every member request so far, as "q|after|limit".
    QStringList memberQueries()
    {
        // The query text is fully decoded so that it compares as typed. Without a text the entry
        // begins with the bar: the first page of everybody reads "|0|100".
        QStringList queries;
        for (const FakeRequest &request : service().requestsTo("GET", membersPath()))
            queries << request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded) + u'|' +
                           request.query.queryItemValue(u"after"_s) + u'|' + request.query.queryItemValue(u"limit"_s);
        return queries;
    }
    static QStringList optionIds(const SearchFilterPicker &picker)
    {
        // Keeps the picker's order, so comparing the result with a list also checks the sorting
        // and that nobody appears twice.
        QStringList ids;
        for (const SearchFilterOption &option : picker.options())
            ids << option.id;
        return ids;
    }
    // Gives null when the window is not exposed in time. A QVERIFY in here would only leave the
    // helper, so callers verify the returned pointer themselves.
    SearchFilterPicker *showPicker(bool person)
    {
        auto *picker = new SearchFilterPicker(*_context, person, nullptr, _window);
        picker->setGeometry(0, 0, 360, 440);
        _window->show();
        return QTest::qWaitForWindowExposed(_window) ? picker : nullptr;
    }
    // Adds to what the field already holds: "c" followed by "a" leaves "ca" there.
    void type(SearchFilterPicker *picker, const QString &text) { QTest::keyClicks(picker->field(), text); }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so requests and state
    // changes do not carry over from one row to the next.
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}});
        // Has to come before the tests call openServer, which looks the server up in the loaded
        // list.
        _fixture.loadGuildsOf(_account.userId);
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        _window->resize(1000, 700);
    }
    // The window goes first because the pickers in it were built with the context, then the
    // context because it was built over the state, which the fixture ends last.
    void cleanup()
    {
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // Outside a server the people come from what the state already knows;
    // a server chosen in the directory switches to its members.
    void knownPeopleWithoutARequestThenAServersMembers()
    {
        const JsonMap friendUser{{u"id"_s, _account.friendId}, {u"username"_s, u"bruno"_s}};
        const JsonMap stranger{{u"id"_s, u"777"_s}, {u"username"_s, u"edu"_s}};
        // The friend is known from this relationship and again from the group below, which sets up
        // the duplicate that the option list must merge.
        state().directMessages().replaceRelationships(
            JsonList{JsonMap{{u"id"_s, _account.friendId}, {u"type"_s, u"friend"_s}, {u"user"_s, friendUser}}});
        // The friend again in a group, beside someone met only there.
        const JsonMap group{
            {u"id"_s, u"900"_s}, {u"type"_s, u"group_dm"_s}, {u"recipients"_s, JsonList{friendUser, stranger}}};
        state().directMessages().replaceDms({Channel(group, _account.userId)});
        SearchFilterPicker *picker = showPicker(true);
        QVERIFY(picker);
        // The user comes first, then the friend, once despite the two sources, then the person
        // known only from the group.
        QCOMPARE(optionIds(*picker), (QStringList{_account.userId, _account.friendId, u"777"_s}));
        // Known people are filtered on the spot: the next line compares without moving the clock
        // or waiting.
        type(picker, u"bru"_s);
        QCOMPARE(optionIds(*picker), QStringList{_account.friendId});
        // Enter, and then far more time than the typing pause, are the two things that would send
        // a member request; neither may do so outside a server.
        QTest::keyClick(picker->field(), Qt::Key_Return);
        _fixture.clock->advance(Milliseconds(1000));
        QTest::qWait(20);
        QVERIFY(memberQueries().isEmpty());

        QComboBox *directory = picker->directoryChoice();
        QVERIFY(directory);
        const int index = directory->findData(ownGuild());
        // findData gives -1 for a missing server, and entry 0 is not expected to be a server
        // either, so the index must be above both.
        QVERIFY(index > 0);
        directory->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it by hand.
        Q_EMIT directory->activated(index);
        QVERIFY(spinUntil([&] { return !picker->members().loading() && !picker->options().isEmpty(); }));
        // The text typed before the switch goes along with the first member request, so the list
        // is not loaded unfiltered first.
        QCOMPARE(memberQueries(), QStringList{u"bru|0|100"_s});
        QCOMPARE(optionIds(*picker), QStringList{_account.friendId});
    }

    void anOpenServerLoadsItsFirstHundredMembers()
    {
        openServer(ownGuild());
        SearchFilterPicker *picker = showPicker(true);
        QVERIFY(picker);
        // The directory choice belongs to the picker outside a server; with one open the scope is
        // already settled.
        QVERIFY(!picker->directoryChoice());
        QVERIFY(spinUntil([&] { return !picker->members().loading() && !picker->options().isEmpty(); }));
        QCOMPARE(memberQueries(), QStringList{u"|0|100"_s});
        QVERIFY(optionIds(*picker).contains(_account.memberId));
        QVERIFY(picker->findChild<QWidget *>(u"search-filter-option-"_s + _account.memberId));
    }

    // Keys typed in quick succession make one request after the last pause;
    // Enter sends at once and leaves no timer behind.
    void typingWaitsForAPauseAndEnterDoesNot()
    {
        // The server is opened before the picker is made, so the picker's first load is for its
        // members.
        openServer(ownGuild());
        SearchFilterPicker *picker = showPicker(true);
        QVERIFY(picker);
        // Waits for the opening request to arrive first, so that the end of loading below means it
        // was answered and not that it had yet to start.
        QVERIFY(service().waitForRequests(1));
        QVERIFY(spinUntil([&] { return !picker->members().loading(); }));
        type(picker, u"c"_s);
        // The pause is 250 ms and starts again with each key. After "c", 200 ms pass; after "a",
        // another 249 ms. That is 449 ms since "c" and still no load, so the first timer was
        // replaced. One more millisecond completes the pause after "a".
        _fixture.clock->advance(Milliseconds(200));
        type(picker, u"a"_s);
        _fixture.clock->advance(Milliseconds(249));
        QVERIFY(!picker->members().loading());
        _fixture.clock->advance(Milliseconds(1));
        QVERIFY(picker->members().loading());
        // Two requests in total, the opening one and "ca"; a request for "c" alone would make it
        // three.
        QVERIFY(spinUntil([&] { return memberQueries().size() == 2 && !picker->members().loading(); }));
        QCOMPARE(memberQueries().last(), u"ca|0|100"_s);
        QCOMPARE(optionIds(*picker), QStringList{_account.memberId});

        type(picker, u"r"_s);
        QTest::keyClick(picker->field(), Qt::Key_Return);
        QVERIFY(picker->members().loading());
        // A timer still running after Enter would ask for "car" a second time. The 1000 ms
        // advanced further down would bring that out.
        QVERIFY(!picker->typingTimerActive());
        QVERIFY(spinUntil([&] { return memberQueries().size() == 3 && !picker->members().loading(); }));
        _fixture.clock->advance(Milliseconds(1000));
        QTest::qWait(20);
        // The whole history is compared, so an extra request at any point would show, not just a
        // wrong last one.
        QCOMPARE(memberQueries(), (QStringList{u"|0|100"_s, u"ca|0|100"_s, u"car|0|100"_s}));
    }

    // The first page of an earlier text, arriving last, changes nothing.
    void aLateReplyForAnEarlierTextIsIgnored()
    {
        // Three people, while "carla" matches one. If the late reply were applied, the options
        // would visibly grow.
        JsonList everyone;
        for (const QString &id : {_account.userId, _account.friendId, _account.memberId})
            everyone.append(JsonMap{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, u"u"_s + id}}}});
        // The queued reply goes to the next request on this path, the opening one, and is held
        // back. The later request for "carla" is answered from the service's records.
        service().enqueue("GET", membersPath(), FakeReply::json(everyone).held());
        openServer(ownGuild());
        SearchFilterPicker *picker = showPicker(true);
        QVERIFY(picker);
        // The opening request must have taken the held reply before Enter sends the second one;
        // otherwise the second could take it.
        QVERIFY(service().waitForRequests(1));
        type(picker, u"carla"_s);
        QTest::keyClick(picker->field(), Qt::Key_Return);
        QVERIFY(spinUntil([&] { return memberQueries().size() == 2 && !picker->members().loading(); }));
        QCOMPARE(optionIds(*picker), QStringList{_account.memberId});
        service().releaseHeld();
        // The comparison already held before the release, so this wait is what gives the late
        // reply its chance to do damage.
        QTest::qWait(100);
        QCOMPARE(optionIds(*picker), QStringList{_account.memberId});
    }

    // One error is queued, so the opening load fails and the request made by the retry button gets
    // the normal members.
    void aFailedLoadOffersRetry()
    {
        service().enqueue("GET", membersPath(), FakeReply::error(500, u"broken"_s, u"No"_s));
        openServer(ownGuild());
        SearchFilterPicker *picker = showPicker(true);
        QVERIFY(picker);
        QWidget *retry = nullptr;
        // The assignment inside the condition keeps the button for the click below once it
        // appears.
        QVERIFY(spinUntil([&] { return (retry = picker->findChild<QWidget *>(u"search-filter-retry"_s)); }));
        QVERIFY(picker->findChild<QWidget *>(u"search-filter-error"_s));
        // After a failed first page there is nothing to continue from, so the button for more must
        // not stand beside the retry.
        QVERIFY(!picker->findChild<QWidget *>(u"search-filter-more"_s));
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !picker->members().loading() && !picker->options().isEmpty(); }));
        QVERIFY(!picker->findChild<QWidget *>(u"search-filter-error"_s));
    }

    // Another server opened in the window, lost rights or a server left
    // close the picker by itself; the choice that comes too late reaches
    // nobody.
    void thePickerClosesWhenTheScopeChanges_data()
    {
        // Each row names one way for the open server to stop being a valid scope; the test body
        // branches on this text.
        QTest::addColumn<QString>("change");
        QTest::newRow("another server opened") << u"server"_s;
        QTest::newRow("a sanction") << u"sanction"_s;
        QTest::newRow("the server left") << u"left"_s;
    }
    void thePickerClosesWhenTheScopeChanges()
    {
        QFETCH(QString, change);
        openServer(ownGuild());
        // The outer optional tells whether the callback ran at all, the inner one is what it was
        // given. A single optional could not tell a call with nothing, which means a cleared
        // filter, from no call.
        std::optional<std::optional<SearchFilterOption>> received;
        MessageSearchFilters filters(*_context, std::nullopt, std::nullopt,
                                     [&received](std::optional<SearchFilterOption> option) { received = option; }, {});
        filters.setParent(_window);
        filters.setGeometry(20, 20, 300, 120);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QTest::mouseClick(filters.findChild<QWidget *>(u"search-person-filter"_s), Qt::LeftButton);
        // Closing can delete the picker and its route while the test still waits, so both are held
        // in pointers that turn null by themselves.
        QPointer<SearchFilterPicker> picker;
        QVERIFY(spinUntil([&] { return (picker = _window->findChild<SearchFilterPicker *>()); }));
        QPointer<AnchoredMenuRoute> route(AnchoredMenuRoute::of(picker));
        QVERIFY(route);
        QVERIFY(spinUntil([&] { return !picker->options().isEmpty(); }));
        // Copied before the scope changes, while the list is still filled, to be used as the late
        // choice.
        const SearchFilterOption option = picker->options().first();

        if (change == u"server") {
            openServer(_account.guildIds.at(1));
        } else if (change == u"sanction") {
            state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
            state().notifyListeners();
        } else {
            // Leaves only the second server in the list, so the one the picker was opened for is
            // gone, though navigation is not touched here.
            state().guilds().setGuilds({state().guilds().guild(_account.guildIds.at(1)).value()});
            state().notifyListeners();
        }
        // A picker already deleted and one still on its way out both count as closed.
        QVERIFY(spinUntil([&] { return !picker || picker->closing(); }));
        // If the picker is still there, it is asked to choose while closing, the moment when a
        // late choice could slip through to the callback.
        if (picker)
            picker->choose(option);
        QVERIFY(spinUntil([&] { return !route || route->closing(); }));
        QTest::qWait(50);
        QVERIFY(!received);
    }

    // A channel the user can no longer search in is not applied, though the
    // picker still offered it.
    void aChannelNoLongerOfferedIsDropped_data()
    {
        // The first row is the control: it shows that the same choice does arrive when the channel
        // is kept.
        QTest::addColumn<bool>("removed");
        QTest::newRow("still there") << false;
        QTest::newRow("gone meanwhile") << true;
    }
    void aChannelNoLongerOfferedIsDropped()
    {
        QFETCH(bool, removed);
        openServer(ownGuild());
        std::optional<SearchFilterOption> received;
        // The channel callback is the last argument and the person callback before it stays empty.
        // A plain optional is enough here, since an accepted choice always carries an option.
        MessageSearchFilters filters(*_context, std::nullopt, std::nullopt, {},
                                     [&received](std::optional<SearchFilterOption> option) { received = option; });
        filters.setParent(_window);
        filters.setGeometry(20, 20, 300, 120);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QTest::mouseClick(filters.findChild<QWidget *>(u"search-channel-filter"_s), Qt::LeftButton);
        QPointer<SearchFilterPicker> picker;
        QVERIFY(spinUntil([&] { return (picker = _window->findChild<SearchFilterPicker *>()); }));
        QVERIFY(spinUntil([&] { return !picker->channels().loading() && !picker->options().isEmpty(); }));
        // The picker's listing comes from one request for the server, made before the state is
        // changed below.
        QCOMPARE(service().count("GET", u"/guilds/"_s + ownGuild()), 1);
        const QString general = _account.channelIds.value(ownGuild()).first();
        QVERIFY(picker->findChild<QWidget *>(u"search-filter-option-"_s + general));
        if (removed) {
            // The state's copy of the server loses the channel; the
            // picker's own listing still has it.
            JsonMap record = state().guilds().guild(ownGuild())->record().copy();
            // Rebuilds the channel list without the chosen channel. It goes into a copy of the
            // record, so the Guild in the state keeps its old list until setGuilds replaces it.
            JsonList kept;
            for (const Json &channel : objects(record[u"channels"]))
                if (string(channel.toMap()[u"id"]) != general)
                    kept.append(channel);
            record.insert(u"channels"_s, kept);
            QList<Guild> guilds = state().guilds().guilds();
            // Index 0 counts on the state listing the seeded account's servers in their seeded
            // order, ownGuild being the first.
            guilds[0] = Guild(record);
            state().guilds().setGuilds(guilds);
        }
        // Calls choose directly, so the outcome depends on the check made when a choice is handed
        // over and not on whether the row is still shown.
        picker->choose(SearchFilterOption{general, u"#general"_s, QString()});
        if (removed) {
            QTest::qWait(50);
            QVERIFY(!received);
        } else {
            QVERIFY(spinUntil([&] { return received.has_value(); }));
            QCOMPARE(received->id, general);
        }
    }

    // The clear button reports an empty option to the callback, and the shown value changes when
    // the owner passes new options through setOptions.
    void clearingAFilterHandsBackNothing()
    {
        QList<std::optional<SearchFilterOption>> calls;
        const SearchFilterOption chosen{_account.friendId, u"Bruno"_s, u"@bruno"_s};
        MessageSearchFilters filters(*_context, chosen, std::nullopt,
                                     [&calls](std::optional<SearchFilterOption> option) { calls << option; }, {});
        // Only the person filter was given a value, so the channel filter has no clear button.
        QVERIFY(!filters.findChild<QWidget *>(u"search-clear-channel"_s));
        auto *clear = filters.findChild<QWidget *>(u"search-clear-person"_s);
        QVERIFY(clear);
        auto *control = filters.findChild<SearchFilterButton *>(u"search-person-filter"_s);
        QCOMPARE(control->value(), u"Bruno"_s);
        QCOMPARE(control->detail(), u"@bruno"_s);
        QTest::mouseClick(clear, Qt::LeftButton);
        // Exactly one call, holding no option.
        QCOMPARE(calls, (QList<std::optional<SearchFilterOption>>{std::nullopt}));
        filters.setOptions(std::nullopt, std::nullopt);
        QVERIFY(!filters.findChild<QWidget *>(u"search-clear-person"_s));
        // Looked up again after setOptions, because the earlier pointer may belong to a button
        // that has been replaced.
        control = filters.findChild<SearchFilterButton *>(u"search-person-filter"_s);
        QVERIFY(control->value().isEmpty());
    }

    // Without a full session nothing opens.
    void aRestrictedSessionOpensNoPicker()
    {
        // The same click on the person filter opens a picker in the scope test above; this flag is
        // the difference.
        state().session().setStandingOnly(true);
        MessageSearchFilters filters(*_context, std::nullopt, std::nullopt, {}, {});
        filters.setParent(_window);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QTest::mouseClick(filters.findChild<QWidget *>(u"search-person-filter"_s), Qt::LeftButton);
        // Gives a picker that opens through the event loop time to appear before its absence is
        // checked.
        QTest::qWait(50);
        QVERIFY(!_window->findChild<SearchFilterPicker *>());
    }
};

PLIMOR_UI_TEST_MAIN(SearchFilterPickerTest)
#include "tst_search_filter_picker.moc"
