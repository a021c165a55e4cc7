/*
 * Drives a real channel sidebar in a shown window, over a state fed by a fake service, and checks
 * its rows, marks, menus, dialogs and navigation. The server tests work in a fixed order:
 * buildWorld() fills the fake's records and loads them into the state, openGuild() points the
 * navigation at a server, and showSidebar() builds the widget over that. The conversation tests
 * put direct messages into the state by hand and set the friends page instead. A test then edits a
 * record, raises a batcher signal or sends a mouse event, and looks at the rows again through
 * find(). JSON maps here share their content with the record they came from, and a rebuild can
 * replace a row, so both records and row pointers need care across a change.
 */
#include "core/models/permissions.h"
#include "data/preferences/preference_store.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/channel_rename.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_profile_card.h"
#include "ui/servers/mobile_server_header.h"
#include "ui/shell/sidebar/channel_rows.h"
#include "ui/shell/sidebar/channel_sidebar.h"
#include "ui/shell/sidebar/dm_rows.h"
#include "ui/shell/sidebar/sidebar_menus.h"
#include "ui/voice/mobile_voice_preview.h"
#include "ui/voice/voice_roster.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The signed-in person is not the owner of the servers, so what the menus offer depends on the
// permissions a test grants and not on ownership.
const QString viewerId = u"100"_s;
const QString ownerId = u"900"_s;

// What the tests address by role.
struct SidebarWorld {
    QString guildId;
    QString otherGuildId;
    QString topId;
    QString categoryId;
    QString emptyCategoryId;
    QString unreadId;
    QString mentionsId;
    QString voiceId;
    // In the order of creation: news, general, lounge. The test of a failing category loop counts
    // on this order when it fails the second one.
    QStringList childIds;
    QString otherCategoryId;
};

} // namespace

// QtTest calls init() and cleanup() around each test function, and around each data row of one, so
// rows share no state, window or ids. Only the private slots are run as tests; the members above
// them are helpers.
class ChannelSidebarTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built over the state in init(). The widgets hold on to it, so it has to outlive the window
    // and go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    // Owns the sidebar through its layout and is the root that find() and route() search from.
    // Deleting it deletes the widgets inside.
    QWidget *_window = nullptr;
    // Filled by buildWorld(), which appends to childIds. It has to be reset before a second build,
    // or the list would hold six ids instead of three.
    SidebarWorld _world;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    // A server owned by someone else, whose "@everyone" role grants
    // `permissions`: a top channel, then a category of three channels
    // (unread, mentioned, voice), an empty category, and a second server
    // with a category of its own.
    void buildWorld(std::int64_t permissions)
    {
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        JsonMap guild = records.addGuild(u"Sidebar"_s, ownerId);
        _world.guildId = string(guild[u"id"]);
        // The insert goes into the map addGuild() returned and nothing is written back: the map
        // shares its content with the record the fake keeps. The role carries the guild's own id,
        // which is what makes it the "@everyone" role, and its permissions travel as a decimal
        // string.
        guild.insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, _world.guildId},
                                                  {u"name"_s, u"@everyone"_s},
                                                  {u"permissions"_s, QString::number(permissions)}}});
        records.addMember(_world.guildId, viewerId);
        JsonMap category = records.addChannel(_world.guildId, u"Talk"_s, u"category"_s);
        _world.categoryId = string(category[u"id"]);
        // Makes a channel inside the "Talk" category. The parent is set on the returned map after
        // creation, which reaches the fake's record for the same reason as the roles above.
        const auto child = [&](const QString &name, const QString &type) {
            JsonMap channel = records.addChannel(_world.guildId, name, type);
            channel.insert(u"parent_id"_s, _world.categoryId);
            _world.childIds.append(string(channel[u"id"]));
            return string(channel[u"id"]);
        };
        _world.unreadId = child(u"news"_s, u"text"_s);
        _world.mentionsId = child(u"general"_s, u"text"_s);
        _world.voiceId = child(u"lounge"_s, u"voice"_s);
        // Given no parent, so collapsing "Talk" must leave this row in place. Tests also use it as
        // the plain, read channel without marks.
        _world.topId = string(records.addChannel(_world.guildId, u"welcome"_s)[u"id"]);
        _world.emptyCategoryId = string(records.addChannel(_world.guildId, u"Empty"_s, u"category"_s)[u"id"]);
        JsonMap other = records.addGuild(u"Other"_s, ownerId);
        _world.otherGuildId = string(other[u"id"]);
        records.addMember(_world.otherGuildId, viewerId);
        _world.otherCategoryId = string(records.addChannel(_world.otherGuildId, u"Games"_s, u"category"_s)[u"id"]);
        JsonMap game = records.addChannel(_world.otherGuildId, u"chess"_s);
        game.insert(u"parent_id"_s, _world.otherCategoryId);
        // Comes after the last record is made, since the state takes its copy of the servers here;
        // a channel added to the fake later would not be in it.
        _fixture.loadGuildsOf(viewerId);
        // The marks as the state keeps them on its own records.
        for (const Guild &held : state().guilds().guilds()) {
            for (const Channel &channel : held.channels()) {
                JsonMap record = channel.record();
                if (channel.id() == _world.unreadId)
                    record.insert(u"unread"_s, true);
                // The voice channel gets mentions as well as members, so one row can show which of
                // the two wins: occupancy in the wide layout, the mention badge in the narrow one.
                if (channel.id() == _world.mentionsId || channel.id() == _world.voiceId) {
                    record.insert(u"unread"_s, true);
                    // Above the phone badge's cap on purpose: the wide layout prints "120", the
                    // narrow badge "99+".
                    record.insert(u"mention_count"_s, 120);
                }
                if (channel.id() == _world.voiceId)
                    record.insert(u"user_limit"_s, 10);
            }
        }
        // Three people in a room with a limit of ten, which the wide row shows as "3/10" and the
        // roster as three rows.
        JsonList members;
        for (const QString &id : {u"1"_s, u"2"_s, u"3"_s})
            members.append(JsonMap{{u"user_id"_s, id}, {u"channel_id"_s, _world.voiceId}});
        state().voiceStates().setChannelStates(_world.voiceId, members);
        // The viewer is a member with no roles of their own, so the only permissions that count
        // are those given to "@everyone" above.
        state().guilds().setMembers(
            JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, viewerId}}}, {u"roles"_s, JsonList()}}});
    }

    // Looks the server up in the state by id, so the navigation gets the copy the state holds now.
    // An unknown id leaves the navigation as it was, though listeners are still told. Events are
    // processed before returning, so a sidebar already shown has had the chance to rebuild.
    void openGuild(const QString &id)
    {
        for (const Guild &guild : state().guilds().guilds())
            if (guild.id() == id)
                state().navigation().setGuild(guild);
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Sizes the window before the sidebar is made, so the first build already has the right
    // layout. The default of 1000 is on the wide side of the breakpoint at 900. The layout hands
    // the sidebar to the window, which frees it unless a test deletes it first.
    ChannelSidebar *showSidebar(int windowWidth = 1000, bool standalone = false)
    {
        _window->resize(windowWidth, 900);
        auto *sidebar = new ChannelSidebar(*_context, standalone);
        _window->layout()->addWidget(sidebar);
        sidebar->show();
        QCoreApplication::processEvents();
        return sidebar;
    }

    // Rows a rebuild let go of wait for the loop's turn to be freed.
    template <typename T>
    T *find(const QString &name)
    {
        // Runs pending rebuilds first, then frees what they let go of. Outside a running event
        // loop, processEvents() does not carry out deleteLater(), so without the second call a
        // discarded row could still be found under its name. Calling this can therefore free a row
        // that a test still points to; such tests hold the row in a QPointer. The result is null
        // when no child has both the name and the type.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return _window->findChild<T *>(name);
    }

    // Reduces a menu to its action ids in order, so one comparison checks which entries are there,
    // which are missing and how they are sorted.
    QStringList ids(const QList<MenuAction> &actions)
    {
        QStringList out;
        for (const MenuAction &action : actions)
            out.append(action.id);
        return out;
    }

    // Null while no dialog is open over the window; tests poll it to see a dialog come and go.
    DialogRoute *route() { return DialogRoute::current(_window); }

    // A fresh copy of a conversation whose people all go by `name`.
    static JsonMap renamed(const JsonMap &conversation, const QString &name)
    {
        // The outer map, the list and the person maps are all made anew. Inserting the name into a
        // person without copying it first would rename that person in the original conversation
        // too, and the sidebar could then see no difference between old and new.
        JsonMap copy = conversation.copy();
        JsonList recipients;
        for (const Json &recipient : copy[u"recipients"].toList()) {
            JsonMap person = recipient.toMap().copy();
            person.insert(u"display_name"_s, name);
            recipients.append(person);
        }
        copy.insert(u"recipients"_s, recipients);
        return copy;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(viewerId);
        // The context keeps this plain pointer while the fixture owns the state. A test that
        // restarts the fixture has to hand the context the new state itself.
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        auto *column = new QVBoxLayout(_window);
        // No margins, so the sidebar can use the whole width that a test gives the window.
        column->setContentsMargins(0, 0, 0, 0);
        _window->resize(1000, 900);
        _window->show();
        // The tests send mouse events and read sizes and visibility, which mean little before the
        // window is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _world = SidebarWorld();
    }
    void cleanup()
    {
        // From the user to the used: widgets refer to the context, and the context to the
        // fixture's state. Stopping the fixture first would leave live widgets over a state that
        // is gone.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // Cases for the one small mark at the end of a channel row. In the wide layout a voice room's
    // occupancy comes before its mentions; in the narrow one mentions come first. An unread dot
    // exists only in the wide layout.
    void trailingMark_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<Json>("mentions");
        QTest::addColumn<int>("members");
        QTest::addColumn<Json>("limit");
        QTest::addColumn<SidebarMark::Kind>("kind");
        QTest::addColumn<QString>("text");
        using Kind = SidebarMark::Kind;
        // An absent value, which is not the same as zero: trailingMark() leaves the key out of the
        // record for it.
        const Json none;
        QTest::newRow("wide mentions uncapped")
            << false << u"text"_s << true << Json(120) << 0 << none << Kind::mentions << u"120"_s;
        QTest::newRow("narrow mentions on the phone badge")
            << true << u"text"_s << true << Json(120) << 0 << none << Kind::countBadge << QString();
        // Three members and a limit of ten give "3/10", and the four mentions are not shown at
        // all.
        QTest::newRow("wide voice shows occupancy over mentions")
            << false << u"voice"_s << true << Json(4) << 3 << Json(10) << Kind::occupancy << u"3/10"_s;
        // The same kind of room in the narrow layout: two mentions are enough to replace "3/10" by
        // the badge. The stage type is covered here, and unread is false, so the count alone
        // brings the badge.
        QTest::newRow("narrow voice mentions take the badge")
            << true << u"stage"_s << false << Json(2) << 3 << Json(10) << Kind::countBadge << QString();
        // A limit of zero means no limit, so the text is "3" and not "3/0".
        QTest::newRow("no limit") << false << u"voice"_s << false << Json(0) << 3 << Json(0) << Kind::occupancy
                                  << u"3"_s;
        // An empty room still shows "0", and a missing limit is treated like zero. Being unread
        // adds nothing here, as a voice row has its occupancy to show.
        QTest::newRow("missing limit, empty room")
            << true << u"voice"_s << true << none << 0 << none << Kind::occupancy << u"0"_s;
        QTest::newRow("wide unread dot") << false << u"forum"_s << true << Json(0) << 0 << none << Kind::unreadDot
                                         << QString();
        QTest::newRow("narrow unread has no dot")
            << true << u"text"_s << true << none << 0 << none << Kind::none << QString();
        // A count that arrives as a string is not converted: "5" gives no mark, where the number 5
        // would give one.
        QTest::newRow("mention count as text is none")
            << false << u"text"_s << false << Json(u"5"_s) << 0 << none << Kind::none << QString();
        QTest::newRow("read") << false << u"announcement"_s << false << Json(0) << 0 << none << Kind::none << QString();
    }
    void trailingMark()
    {
        QFETCH(bool, narrow);
        QFETCH(QString, type);
        QFETCH(bool, unread);
        QFETCH(Json, mentions);
        QFETCH(int, members);
        QFETCH(Json, limit);
        QFETCH(SidebarMark::Kind, kind);
        QFETCH(QString, text);
        // Built from bare values without the fake service or a widget, so this test checks the
        // rule for the mark alone.
        JsonMap record{{u"id"_s, u"1"_s}, {u"type"_s, type}, {u"unread"_s, unread}};
        if (!mentions.isAbsent())
            record.insert(u"mention_count"_s, mentions);
        if (!limit.isAbsent())
            record.insert(u"user_limit"_s, limit);
        const SidebarMark mark = sidebarMark(Channel(record), channelRecordReadState(record), narrow, members);
        QCOMPARE(mark.kind, kind);
        QCOMPARE(mark.text, text);
        // The badge gets its number through count and leaves text empty, so the number is compared
        // only for that kind. It is the raw value: 120 stays 120 here, and the cap to "99+"
        // belongs to the badge widget.
        if (kind == SidebarMark::Kind::countBadge)
            QCOMPARE(mark.count, int(mentions.toNumber()));
    }

    void rowsFollowTheWindowWidth_data()
    {
        // The two widths on either side of the breakpoint; 900 itself already counts as wide.
        QTest::addColumn<int>("width");
        QTest::newRow("899 is narrow") << 899;
        QTest::newRow("900 is wide") << 900;
    }
    void rowsFollowTheWindowWidth()
    {
        QFETCH(int, width);
        const bool narrow = width < 900;
        buildWorld(0);
        openGuild(_world.guildId);
        ChannelSidebar *sidebar = showSidebar(width);
        QCOMPARE(sidebar->content()->narrow(), narrow);

        auto *mentions = find<ChannelRow>(u"channel-row-"_s + _world.mentionsId);
        QVERIFY(mentions);
        // The trailing widget's type tells the layouts apart: the cast gives null for a wide row,
        // which draws its mark some other way. The badge may be read only when the layout is
        // narrow.
        auto *badge = qobject_cast<MobileBadge *>(mentions->trailing());
        QCOMPARE(bool(badge), narrow);
        if (narrow)
            QCOMPARE(badge->text(), u"99+"_s);
        else
            QCOMPARE(mentions->mark().text, u"120"_s);

        auto *unread = find<ChannelRow>(u"channel-row-"_s + _world.unreadId);
        QVERIFY(unread);
        // An unread channel in the narrow layout has no dot, so weight has to carry the news
        // there: 700 against 400 for a read one. In the wide layout both are 500, and the colour
        // and dot make the difference.
        QCOMPARE(unread->mark().kind, narrow ? SidebarMark::Kind::none : SidebarMark::Kind::unreadDot);
        QCOMPARE(unread->labelColour(), _context->colors().onSurface);
        QCOMPARE(unread->labelFont().weight(), narrow ? 700 : 500);
        auto *read = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        QCOMPARE(read->labelFont().weight(), narrow ? 400 : 500);
        QCOMPARE(read->labelColour(), _context->colors().onSurfaceVariant);

        auto *voice = find<ChannelRow>(u"channel-row-"_s + _world.voiceId);
        // The narrow row has the badge for its 120 mentions, whose mark has no text; the wide one
        // keeps the occupancy.
        QCOMPARE(voice->mark().text, narrow ? QString() : u"3/10"_s);
        // Three members: the roster under the voice channel, one row each.
        auto *roster = find<VoiceRoster>(u"voice-roster-"_s + _world.voiceId);
        QVERIFY(roster);
        // A roster that exists but was never given room would pass the check above, so its height
        // is checked too.
        QVERIFY(roster->height() > 0);
        for (const QString &member : {u"1"_s, u"2"_s, u"3"_s})
            QVERIFY(roster->findChild<QWidget *>(u"voice-roster-"_s + member));

        // The server's header and search belong to the wide layout.
        QCOMPARE(bool(find<QWidget>(u"server-header"_s)), !narrow);
        QCOMPARE(bool(find<MobileServerHeader>(u"mobile-server-header"_s)), narrow);
        QCOMPARE(bool(find<QWidget>(u"sidebar-search"_s)), !narrow);
        QCOMPARE(bool(find<QWidget>(u"suggestion-row-"_s + _world.unreadId)), narrow);

        // Crossing the breakpoint builds the other layout.
        _window->resize(narrow ? 900 : 899, 900);
        // The resize reaches the sidebar through events, so this waits for the layout to flip. Row
        // pointers taken earlier are not used again, since the other layout has rows of its own.
        QVERIFY(test::spinUntil([&] { return sidebar->content()->narrow() != narrow; }));
    }

    // An unread signal should repaint marks on the existing rows. Two things show that no rebuild
    // took place: the content's build counter stands still, and the lookup at the end returns the
    // same row object.
    void anUnreadChangeTouchesOnlyTheMarks()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        ChannelSidebar *sidebar = showSidebar();
        const int builds = sidebar->content()->builds();
        auto *top = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        QCOMPARE(top->mark().kind, SidebarMark::Kind::none);
        // Shares its content with the channel record the row reads, so the inserts below change
        // what the row sees. The row notices only once the signal is raised.
        JsonMap record = top->channel().record();
        record.insert(u"unread"_s, true);
        // The mark is compared straight after this, with no events processed in between, so the
        // signal has to reach the rows synchronously.
        state().batcher().raise(ChangeBatcher::Signal::unread);
        QCOMPARE(top->mark().kind, SidebarMark::Kind::unreadDot);
        QCOMPARE(top->labelColour(), _context->colors().onSurface);
        record.insert(u"mention_count"_s, 2);
        state().batcher().raise(ChangeBatcher::Signal::unread);
        // A mention count takes the place of the dot: the same unread channel now shows "2".
        QCOMPARE(top->mark().text, u"2"_s);
        QCOMPARE(sidebar->content()->builds(), builds);
        QCOMPARE(find<ChannelRow>(u"channel-row-"_s + _world.topId), top);
    }

    void collapsedSetsFollowTheServerAndSurviveARestart()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        ChannelSidebar *sidebar = showSidebar();
        ChannelSidebarContent *content = sidebar->content();
        QVERIFY(find<ChannelRow>(u"channel-row-"_s + _world.voiceId));
        auto *header = find<CategoryHeader>(u"category-"_s + _world.categoryId);
        QVERIFY(header);
        // Goes through a real click, so the header's own handling is tested. The header is looked
        // up afresh afterwards, because collapsing may build a new one.
        QTest::mouseClick(header, Qt::LeftButton);
        QCoreApplication::processEvents();
        // The header stays; its channels and the voice roster go.
        QVERIFY(find<CategoryHeader>(u"category-"_s + _world.categoryId));
        QVERIFY(find<CategoryHeader>(u"category-"_s + _world.categoryId)->collapsed());
        for (const QString &id : _world.childIds)
            QVERIFY(!find<ChannelRow>(u"channel-row-"_s + id));
        QVERIFY(!find<VoiceRoster>(u"voice-roster-"_s + _world.voiceId));
        QVERIFY(find<ChannelRow>(u"channel-row-"_s + _world.topId));
        // The set is stored per server, under a key made from the server's id, as a JSON list. One
        // collapsed category gives a list with a single id.
        QCOMPARE(_fixture.preferences->text(CollapsedCategories::preferenceKey(_world.guildId)),
                 std::optional<QString>(u"[\""_s + _world.categoryId + u"\"]"_s));

        // The other server keeps a set of its own.
        openGuild(_world.otherGuildId);
        // The same content object now serves the other server, so it must have swapped in that
        // server's set. If it had kept the old one, "Talk" would still be listed here.
        QCOMPARE(content->collapsed().shownGuildId(), std::optional<QString>(_world.otherGuildId));
        QVERIFY(content->collapsed().ids().isEmpty());
        // Collapses "Games" so that both servers have something stored. Coming back, the first
        // server must list only its own category, and after the restart each must show its own
        // again.
        content->toggleCategory(_world.otherCategoryId);
        openGuild(_world.guildId);
        QCOMPARE(content->collapsed().ids(), QList<QString>{_world.categoryId});
        QVERIFY(!find<ChannelRow>(u"channel-row-"_s + _world.unreadId));

        // A new state over the same preference store: a restart. The
        // double numbers its records alike every run.
        const std::shared_ptr<PreferenceStore> stored = _fixture.preferences;
        const SidebarWorld before = _world;
        // The order matters: the sidebar goes while its state still exists, then the context lets
        // go of that state, and only then does the fixture stop.
        delete sidebar;
        _context->setApp(nullptr);
        _fixture.stop();
        QVERIFY(_fixture.start());
        // Put in before the sign-in and before a sidebar is built, so the new state reads the
        // collapsed sets from the old store and not from the empty one of the new start.
        _fixture.state->services().preferences = stored;
        _fixture.signIn(viewerId);
        PlimorState *hub = _fixture.state.get();
        _context->setApp(hub);
        // The old translator captured the state that has just gone, so the context needs one that
        // captures the new one.
        _context->setTranslator([hub](const QString &key) { return hub->t(key); });
        _world = SidebarWorld();
        buildWorld(0);
        // The stored sets are keyed by server and list category ids. If the second run numbered
        // its records differently, the checks below would fail for a reason that has nothing to do
        // with storing.
        QCOMPARE(_world.categoryId, before.categoryId);
        openGuild(_world.guildId);
        showSidebar();
        QVERIFY(find<CategoryHeader>(u"category-"_s + _world.categoryId)->collapsed());
        QVERIFY(!find<ChannelRow>(u"channel-row-"_s + _world.unreadId));
        openGuild(_world.otherGuildId);
        QVERIFY(find<CategoryHeader>(u"category-"_s + _world.otherCategoryId)->collapsed());
    }

    void menusFollowTheManageChannelsBit_data()
    {
        QTest::addColumn<qint64>("permissions");
        QTest::addColumn<QStringList>("channel");
        QTest::addColumn<QStringList>("category");
        const QStringList everyone{u"markRead"_s, u"muteDuration"_s, u"notifications"_s, u"invite"_s};
        QTest::newRow("no bits") << qint64(0) << everyone << QStringList{u"markRead"_s, u"muteOneHour"_s, u"copyId"_s};
        // Sets the low sixteen bits except the two that matter, so an entry tied to a wrong bit
        // among them would show up in this row.
        QTest::newRow("other bits") << qint64(~Permissions::manageChannels & ~Permissions::admin & 0xFFFF) << everyone
                                    << QStringList{u"markRead"_s, u"muteOneHour"_s, u"copyId"_s};
        QTest::newRow("manage channels") << qint64(Permissions::manageChannels) << everyone + QStringList{u"edit"_s}
                                         << QStringList{u"markRead"_s, u"muteOneHour"_s, u"newChannel"_s, u"edit"_s,
                                                        u"copyId"_s};
        // The administrator bit comes without manageChannels and must still give the same menus as
        // that bit does.
        QTest::newRow("administrator") << qint64(Permissions::admin) << everyone + QStringList{u"edit"_s}
                                       << QStringList{u"markRead"_s, u"muteOneHour"_s, u"newChannel"_s, u"edit"_s,
                                                      u"copyId"_s};
    }
    void menusFollowTheManageChannelsBit()
    {
        QFETCH(qint64, permissions);
        QFETCH(QStringList, channel);
        QFETCH(QStringList, category);
        buildWorld(permissions);
        openGuild(_world.guildId);
        showSidebar();
        auto *row = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        auto *header = find<CategoryHeader>(u"category-"_s + _world.categoryId);
        // The menus are built directly and compared as data; nothing is opened. The row and header
        // serve as the widgets the actions belong to.
        QCOMPARE(ids(channelMenu(*_context, row, row->channel())), channel);
        QCOMPARE(ids(categoryMenu(*_context, header, header->category())), category);
        // The header's own new-channel button goes with the same bit.
        QCOMPARE(bool(header->newChannelButton()), category.contains(u"newChannel"_s));
    }

    void muteAndNotificationsOpenTheSamePreferences()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar();
        auto *row = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        const QList<MenuAction> actions = channelMenu(*_context, row, row->channel());
        const QString path = u"/channels/"_s + _world.topId + u"/notification-settings"_s;
        // The positions of "muteDuration" and "notifications" in the channel menu, whose order the
        // test of the menus fixes. A new entry before them would shift these indexes.
        for (int index : {1, 2}) {
            // Counted again for each entry, because each opening has to load the preferences anew:
            // one more request than before, both times.
            const int loads = service().count("GET", path);
            actions[index].onSelected();
            // The channel's own preferences, as a menu or a dialog by the
            // window's width.
            QVERIFY(test::spinUntil([&] { return route() != nullptr || AnchoredMenuRoute::current() != nullptr; }));
            QCOMPARE(service().count("GET", path), loads + 1);
            QVERIFY(_window->findChild<QWidget *>(u"notification-level"_s) ||
                    _window->findChild<QWidget *>(u"notification-level-all"_s));
            // This row belongs to a server's preferences, so its absence shows that the channel's
            // own were opened.
            QVERIFY(!_window->findChild<QWidget *>(u"notification-serverNotifyGolive"_s));
            if (route())
                route()->close();
            if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current())
                menu->close();
            // Without waiting for both to be gone, the second pass could take the first one's
            // surface for its own and go on before anything was loaded.
            QVERIFY(test::spinUntil([&] { return route() == nullptr && AnchoredMenuRoute::current() == nullptr; }));
        }
    }

    void renameSendsTheTrimmedName_data()
    {
        QTest::addColumn<bool>("category");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("channel, confirmed") << false << true;
        QTest::newRow("channel, cancelled") << false << false;
        QTest::newRow("category, confirmed") << true << true;
    }
    void renameSendsTheTrimmedName()
    {
        QFETCH(bool, category);
        QFETCH(bool, confirm);
        buildWorld(Permissions::manageChannels);
        openGuild(_world.guildId);
        showSidebar();
        const QString id = category ? _world.categoryId : _world.topId;
        // The two widget types share only a base class, so one branch is cast to QWidget and the
        // other then converts to it.
        QWidget *view = category ? static_cast<QWidget *>(find<CategoryHeader>(u"category-"_s + id))
                                 : find<ChannelRow>(u"channel-row-"_s + id);
        // Taken as a value, so the name to compare with stays at hand whatever happens to the row.
        const Channel channel = category ? find<CategoryHeader>(u"category-"_s + id)->category()
                                         : find<ChannelRow>(u"channel-row-"_s + id)->channel();
        const QList<MenuAction> actions =
            category ? categoryMenu(*_context, view, channel) : channelMenu(*_context, view, channel);
        // Found by id and not by position, since "edit" stands at different places in the two
        // menus. It is there only because this world grants manageChannels.
        const auto edit =
            std::find_if(actions.begin(), actions.end(), [](const MenuAction &action) { return action.id == u"edit"; });
        QVERIFY(edit != actions.end());
        edit->onSelected();
        QVERIFY(test::spinUntil([&] { return route() && route()->findChild<PField *>(u"plimor-prompt-field"_s); }));
        auto *edit_ = qobject_cast<QLineEdit *>(route()->findChild<PField *>(u"plimor-prompt-field"_s)->editor());
        QCOMPARE(edit_->text(), channel.name());
        edit_->clear();
        // Typed with a space on both sides to see them trimmed: the body must hold "lobby" and not
        // " lobby ".
        QTest::keyClicks(edit_, u" lobby "_s);
        QTest::mouseClick(
            route()->findChild<PButton *>(confirm ? u"plimor-dialog-confirm"_s : u"plimor-dialog-cancel"_s),
            Qt::LeftButton);
        const QString path = u"/channels/"_s + id;
        if (!confirm) {
            QVERIFY(test::spinUntil([&] { return route() == nullptr; }));
            // Gives a request sent after the dialog closed one more turn to show up before the
            // count of zero is taken.
            QCoreApplication::processEvents();
            QCOMPARE(service().count("PATCH", path), 0);
            return;
        }
        QVERIFY(test::spinUntil([&] { return service().count("PATCH", path) == 1; }));
        const Json body = decodeJson(service().requestsTo("PATCH", path).first().body);
        // Compares the whole body, so a rename that also sent other fields of the channel would
        // fail here.
        QCOMPARE(encodeJson(body), QByteArray(R"({"name":"lobby"})"));
        QCOMPARE(string(service().records().channel(id)[u"name"]), u"lobby"_s);
    }

    void aChannelRenameNeedsItsRowStill()
    {
        buildWorld(Permissions::manageChannels);
        openGuild(_world.guildId);
        showSidebar();
        auto *row = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        // Started directly to get hold of its task. It runs up to the open dialog without being
        // awaited, which lets the test act while it waits for an answer.
        auto task = renameChannel(row, _context.get(), row->channel(), true);
        QVERIFY(test::spinUntil([&] { return route() && route()->findChild<PField *>(u"plimor-prompt-field"_s); }));
        // A rebuild takes the row away while the dialog is open.
        delete row;
        QTest::mouseClick(route()->findChild<PButton *>(u"plimor-dialog-confirm"_s), Qt::LeftButton);
        // The count of zero means something only once the task has run to its end; before that, a
        // request might simply not have been sent yet.
        test::await(std::move(task));
        QCOMPARE(service().count("PATCH", u"/channels/"_s + _world.topId), 0);
    }

    void categoryLoopsStopAtTheFirstFailure()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar();
        // Only the three channels whose parent is "Talk"; the top channel and the empty category
        // must not be among them.
        const QList<Channel> children = categoryChildren(state(), _world.categoryId);
        QCOMPARE(children.size(), 3);
        const auto path = [](const QString &id) { return u"/channels/"_s + id + u"/notification-settings"_s; };
        // The reply is queued for the second channel alone. The loop must send the first, fail on
        // the second and never reach the third, giving counts of 1, 1 and 0. That also shows that
        // the requests go one after another: sent together, the third would be counted as well.
        service().enqueue("PATCH", path(_world.childIds[1]),
                          test::FakeReply::error(500, u"internal"_s, u"Something went wrong"_s));
        auto *header = find<CategoryHeader>(u"category-"_s + _world.categoryId);
        test::await(muteCategoryForAnHour(header, _context.get(), children));
        QCOMPARE(service().count("PATCH", path(_world.childIds[0])), 1);
        QCOMPARE(service().count("PATCH", path(_world.childIds[1])), 1);
        QCOMPARE(service().count("PATCH", path(_world.childIds[2])), 0);
        QCOMPARE(encodeJson(decodeJson(service().requestsTo("PATCH", path(_world.childIds[0])).first().body)),
                 QByteArray(R"({"mute_for":"1h"})"));
        // One failure gives one message, and the success before it gives none.
        QCOMPARE(PToasts::of(_window, *_context)->toasts().size(), 1);
    }

    void anEmptyCategorySendsNothing()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar();
        auto *header = find<CategoryHeader>(u"category-"_s + _world.emptyCategoryId);
        QVERIFY(header);
        QVERIFY(categoryChildren(state(), _world.emptyCategoryId).isEmpty());
        // Counts requests of any kind, so a stray call to some other path would be noticed as
        // well.
        const qsizetype before = service().requests().size();
        for (const MenuAction &action : categoryMenu(*_context, header, header->category()))
            if (action.id == u"markRead" || action.id == u"muteOneHour")
                action.onSelected();
        // The actions may do their work in later turns of the loop, so a few are allowed to pass
        // before the count is compared.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(service().requests().size(), before);
    }

    void tappingAChannelRow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("previewed");
        // The preview is for one combination only: a voice channel in the narrow layout. The other
        // three open the channel straight away.
        QTest::newRow("wide text channel opens") << 1000 << false << false;
        QTest::newRow("wide voice channel opens") << 1000 << true << false;
        QTest::newRow("narrow text channel opens") << 899 << false << false;
        QTest::newRow("narrow voice channel shows its preview") << 899 << true << true;
    }
    void tappingAChannelRow()
    {
        QFETCH(int, width);
        QFETCH(bool, voice);
        QFETCH(bool, previewed);
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar(width);
        const QString id = voice ? _world.voiceId : _world.topId;
        auto *row = find<ChannelRow>(u"channel-row-"_s + id);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        if (previewed) {
            QVERIFY(test::spinUntil([&] { return _window->findChild<MobileVoicePreview *>() != nullptr; }));
            QCOMPARE(_window->findChild<MobileVoicePreview *>()->channel().id(), id);
            // Showing the preview must not open the channel: the navigation still has none until
            // the person decides.
            QVERIFY(!state().navigation().channel());
            return;
        }
        QVERIFY(test::spinUntil(
            [&] { return state().navigation().channel() && state().navigation().channel()->id() == id; }));
        QCOMPARE(state().navigation().page(), voice ? u"voice"_s : u"chat"_s);
        // Looked up again, since opening a channel may have replaced the row that was clicked.
        QVERIFY(find<ChannelRow>(u"channel-row-"_s + id)->selected());
    }

    void pointingAtAVoiceChannelWarmsTheConnection()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar();
        // The fake voice service counts how often it was asked to prepare. The text channel has to
        // leave the number as it is, and the voice channel has to raise it.
        const int before = _fixture.voice->prepared;
        // Sent by hand, so the result does not depend on where the real pointer is.
        QEnterEvent text(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(find<ChannelRow>(u"channel-row-"_s + _world.topId), &text);
        QCoreApplication::processEvents();
        QCOMPARE(_fixture.voice->prepared, before);
        QEnterEvent voice(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(find<ChannelRow>(u"channel-row-"_s + _world.voiceId), &voice);
        QVERIFY(test::spinUntil([&] { return _fixture.voice->prepared > before; }));
    }

    void directMessagesListHomePagesThenConversations()
    {
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(u"200"_s, u"rita"_s);
        const JsonMap conversation = records.addConversation({viewerId, u"200"_s});
        QList<Channel> dms;
        // The list holds the conversation as the viewer sees it, which channelFor() derives from
        // the shared record.
        dms.append(Channel(records.channelFor(viewerId, conversation)));
        state().directMessages().setDms(dms);
        state().navigation().setPage(u"friends"_s);
        state().notifyListeners();
        showSidebar();
        QVERIFY(find<QWidget>(u"find-conversation"_s));
        for (const QString &key : {u"home"_s, u"friends"_s, u"learn"_s, u"orvane"_s, u"store"_s, u"missions"_s})
            QVERIFY2(find<NavRow>(u"home-row-"_s + key), qPrintable(key));
        // The wide list has no inbox row; the page is friends, so that row alone of the two
        // checked next is selected.
        QVERIFY(!find<NavRow>(u"home-row-inbox"_s));
        QVERIFY(find<NavRow>(u"home-row-friends"_s)->selected());
        QVERIFY(!find<NavRow>(u"home-row-home"_s)->selected());
        auto *row = find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"]));
        QVERIFY(row);
        // Asks the row for its avatar on each call, because a redraw may put a new one in place.
        // An empty result means there is no avatar with a presence, which differs from "offline".
        const auto status = [row] {
            auto *avatar = qobject_cast<UserAvatar *>(row->avatar());
            return avatar && avatar->presence() ? avatar->presence()->status() : QString();
        };
        // Nothing is known yet about this person's presence, and the row shows that as offline.
        QCOMPARE(status(), u"offline"_s);
        // A presence change redraws the row without rebuilding the list.
        state().session().presences().insert(u"200"_s, JsonMap{{u"status"_s, u"online"_s}});
        state().batcher().raise(ChangeBatcher::Signal::presence);
        QCOMPARE(status(), u"online"_s);
        // Opening a home page lets the server and channel go.
        QTest::mouseClick(find<NavRow>(u"home-row-home"_s), Qt::LeftButton);
        QCOMPARE(state().navigation().page(), u"home"_s);
    }

    // Presence comes all the time: a row rebuilt under a held button would
    // lose the press, and the person's card would not open. Somebody else's
    // presence leaves the row as it is; the person's own waits for the
    // release.
    void aPressOnAConversationSurvivesPresence()
    {
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(u"200"_s, u"rita"_s);
        const JsonMap conversation = records.addConversation({viewerId, u"200"_s});
        state().directMessages().setDms({Channel(records.channelFor(viewerId, conversation))});
        state().navigation().setPage(u"friends"_s);
        state().notifyListeners();
        showSidebar();
        auto *row = find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"]));
        QVERIFY(row);
        // Becomes null if the label is deleted, so the checks below can tell a kept label from a
        // replaced one without touching freed memory.
        QPointer<QLabel> name = row->nameLabel();
        const auto presence = [this](const QString &user, const QString &status) {
            state().session().presences().insert(user, JsonMap{{u"status"_s, status}});
            state().batcher().raise(ChangeBatcher::Signal::presence);
            QCoreApplication::processEvents();
        };
        // User 300 is not part of this conversation, so the row must keep the very same label.
        presence(u"300"_s, u"online"_s);
        QCOMPARE(row->nameLabel(), name.data());
        QTest::mousePress(name.data(), Qt::LeftButton, {}, QPoint(4, 4));
        presence(u"200"_s, u"idle"_s);
        // A label that is hidden and only waits to be freed would still be non-null, so its
        // visibility is checked too.
        QVERIFY(name && name->isVisible());
        QTest::mouseRelease(name.data(), Qt::LeftButton, {}, QPoint(4, 4));
        const auto status = [row] {
            auto *avatar = qobject_cast<UserAvatar *>(row->avatar());
            return avatar && avatar->presence() ? avatar->presence()->status() : QString();
        };
        // The change was put off and not dropped: after the release the row catches up to "idle",
        // in a later turn of the loop, hence the retrying comparison.
        QTRY_COMPARE(status(), u"idle"_s);
    }

    // A conversation's row opens the conversation wherever it is pressed,
    // the line of the name included; only the picture and the name's
    // letters open the person's card.
    void aConversationRowOpensTheChatBesideThePerson_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("profile");
        QTest::newRow("the middle") << u"middle"_s << false;
        QTest::newRow("the end") << u"end"_s << false;
        QTest::newRow("the avatar") << u"avatar"_s << true;
        QTest::newRow("the name's letters") << u"name"_s << true;
    }
    void aConversationRowOpensTheChatBesideThePerson()
    {
        QFETCH(QString, where);
        QFETCH(bool, profile);
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(u"200"_s, u"rita"_s);
        const JsonMap conversation = records.channelFor(viewerId, records.addConversation({viewerId, u"200"_s}));
        state().directMessages().setDms({Channel(conversation)});
        state().navigation().setPage(u"friends"_s);
        state().notifyListeners();
        showSidebar();
        auto *row = find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"]));
        QVERIFY(row);
        // The points below are worked out from the row's size, so the layout has to have given it
        // its real width first. In a row 240 wide, the middle is at 120 and the end at 236.
        QTRY_VERIFY(row->width() > 150);
        QPoint point(row->width() / 2, row->height() / 2);
        if (where == u"end")
            point.setX(row->width() - 4);
        else if (where == u"avatar")
            point = row->avatar()->geometry().center();
        else if (where == u"name")
            point = row->nameLabel()->mapTo(row, QPoint(3, row->nameLabel()->height() / 2));
        // The press goes where a person's would: to what lies under the point.
        QWidget *under = row->childAt(point);
        under = under ? under : row;
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(row, point));
        // The card may open in a window of its own, so all visible top-level windows are searched,
        // the test's own among them.
        const auto cardShown = [] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->findChild<UserProfileCard *>())
                    return true;
            return false;
        };
        if (profile) {
            QTRY_VERIFY(cardShown());
            // Opening the card and opening the chat exclude each other; this and the last check of
            // the test cover both directions.
            QVERIFY(!state().navigation().channel());
            return;
        }
        QTRY_VERIFY(state().navigation().channel() &&
                    state().navigation().channel()->id() == string(conversation[u"id"]));
        QVERIFY(!cardShown());
    }

    // The first events after sign-in hand the sidebar fresh copies of what it
    // shows: the rows stay where the pointer is, and only a conversation that
    // changed is built again.
    void aChangeLeavesTheRowsItDoesNotTouch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("firstKept");
        QTest::newRow("the same conversations again") << u"copies"_s << true;
        // The relationship concerns the second person, and even so neither row may be replaced, as
        // the rows show nothing of it.
        QTest::newRow("the relationships") << u"relationships"_s << true;
        QTest::newRow("the settings") << u"settings"_s << true;
        QTest::newRow("the first conversation renamed") << u"rename"_s << false;
        // Opening a conversation changes how its row looks, so that row is built again while its
        // neighbour stays.
        QTest::newRow("the first conversation opened") << u"open"_s << false;
    }
    void aChangeLeavesTheRowsItDoesNotTouch()
    {
        QFETCH(QString, change);
        QFETCH(bool, firstKept);
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(u"200"_s, u"rita"_s);
        records.addUser(u"300"_s, u"otto"_s);
        const JsonMap first = records.channelFor(viewerId, records.addConversation({viewerId, u"200"_s}));
        const JsonMap second = records.channelFor(viewerId, records.addConversation({viewerId, u"300"_s}));
        state().directMessages().setDms({Channel(first), Channel(second)});
        state().navigation().setPage(u"friends"_s);
        state().notifyListeners();
        showSidebar();
        const QString firstName = u"dm-row-"_s + string(first[u"id"]);
        const QString secondName = u"dm-row-"_s + string(second[u"id"]);
        // A freed row turns this pointer to null, so a row that was replaced is told apart from a
        // kept one without reading a dangling pointer.
        QPointer<DesktopDmRow> firstRow = find<DesktopDmRow>(firstName);
        QPointer<DesktopDmRow> secondRow = find<DesktopDmRow>(secondName);
        QVERIFY(firstRow && secondRow);
        // Both variants are new maps. With the plain copy, rows can be kept only if the sidebar
        // compares content and not the identity of the records.
        const JsonMap changed = change == u"rename" ? renamed(first, u"Rita R."_s) : first.copy();
        if (change == u"relationships")
            state().directMessages().setRelationships(JsonList{JsonMap{{u"id"_s, u"300"_s}, {u"type"_s, 1}}});
        else if (change == u"settings")
            state().settings().setSettingsRevision(state().settings().settingsRevision() + 1);
        else if (change == u"open")
            state().navigation().setChannel(Channel(first));
        else
            state().directMessages().setDms({Channel(changed), Channel(second.copy())});
        state().notifyListeners();
        // The row the change does not concern must be the same object in all five cases. The
        // lookup runs pending rebuilds and deletions before the comparison.
        QVERIFY(secondRow && find<DesktopDmRow>(secondName) == secondRow);
        QCOMPARE(firstRow && find<DesktopDmRow>(firstName) == firstRow, firstKept);
        if (change == u"rename")
            QCOMPARE(find<DesktopDmRow>(firstName)->accessibleName(), u"Rita R."_s);
    }

    // A change of the list while the button is held over a row would take
    // the row, and the click with it, away: the change waits for the
    // release, and the click opens the conversation it began on.
    void aClickOnAConversationSurvivesAChangeOfTheList()
    {
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(u"200"_s, u"rita"_s);
        const JsonMap conversation = records.channelFor(viewerId, records.addConversation({viewerId, u"200"_s}));
        state().directMessages().setDms({Channel(conversation)});
        state().navigation().setPage(u"friends"_s);
        state().notifyListeners();
        showSidebar();
        QPointer<DesktopDmRow> row = find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"]));
        QVERIFY(row);
        // Beside the name, where the press opens the conversation.
        const QPoint point(row->width() - 4, row->height() / 2);
        // From here until the release the button counts as held, and the list may not replace the
        // row in between.
        QTest::mousePress(row, Qt::LeftButton, {}, point);
        state().directMessages().setDms({Channel(renamed(conversation, u"Rita R."_s))});
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The rebuild had its chance in the events above and the lookup frees what was let go, so
        // a row found here was truly kept.
        QVERIFY(row && find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"])) == row);
        QTest::mouseRelease(row, Qt::LeftButton, {}, point);
        QTRY_VERIFY(state().navigation().channel() &&
                    state().navigation().channel()->id() == string(conversation[u"id"]));
        // With the button up, the postponed change goes through and the row shows the new name.
        QTRY_COMPARE(find<DesktopDmRow>(u"dm-row-"_s + string(conversation[u"id"]))->accessibleName(), u"Rita R."_s);
    }

    // A server handed over again with the same content keeps its channel
    // rows, and their marks follow the records the state holds from then on.
    void aKeptChannelRowReadsTheStatesNewRecord()
    {
        buildWorld(0);
        openGuild(_world.guildId);
        showSidebar();
        QPointer<ChannelRow> top = find<ChannelRow>(u"channel-row-"_s + _world.topId);
        QVERIFY(top);
        QList<Guild> fresh;
        // A round trip through JSON text gives records equal in content that share nothing with
        // the old ones. A plain copy of the Guild could still share its record.
        for (const Guild &guild : state().guilds().guilds())
            fresh.append(Guild(decodeJson(encodeJson(Json(guild.record()))).toMap()));
        state().guilds().setGuilds(fresh);
        // Points the navigation at the new copy of the server; setGuilds() alone changes the list,
        // while the navigation was given the old one.
        openGuild(_world.guildId);
        QVERIFY(top && find<ChannelRow>(u"channel-row-"_s + _world.topId) == top);
        for (const Channel &channel : state().navigation().guild()->channels())
            if (channel.id() == _world.topId) {
                // Written only to the new record. A kept row that still read the one it was built
                // from would see no change and show no dot.
                JsonMap record = channel.record();
                record.insert(u"unread"_s, true);
            }
        state().batcher().raise(ChangeBatcher::Signal::unread);
        QCOMPARE(top->mark().kind, SidebarMark::Kind::unreadDot);
    }
};

// Supplies main() for the class. The moc output is included after it because a Q_OBJECT class
// declared in a source file has its meta-object code compiled as part of that same file.
PLIMOR_UI_TEST_MAIN(ChannelSidebarTest)
#include "tst_channel_sidebar.moc"
