/*
 * Builds the channel header in a real window and checks what it shows for a given page, channel,
 * permission and window width, and what its buttons do to the state. Input goes in through
 * navigation, guilds and session; header() then makes the widget, and the results are read back
 * from child widgets found by object name. The translator set in init returns the key itself, so
 * most expected texts are translation keys. A built header catches up with later changes with a
 * delay, which is why many checks are QTRY ones.
 */
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/channel_threads_button.h"
#include "ui/chat/desktop_dm_profile.h"
#include "ui/community/chat_group_settings.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/header/channel_header.h"
#include "ui/shell/header/desktop_friends_header.h"
#include "ui/shell/header/server_header_button.h"
#include "ui/shell/mobile_header.h"

#include <QAccessible>
#include <QImage>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Has to differ from "1", the default owner in headerGuild, or the signed-in user would own the
// server in every row.
const QString headerUserId = u"100"_s;
const QString headerGuildId = u"500"_s;

// Builds a server whose single role has the server's own id, which marks it as the role everyone
// holds. everyoneBits are therefore all the rights the signed-in user gets from roles; ownership
// is set apart from them through ownerId.
Guild headerGuild(std::int64_t everyoneBits = 0, QString ownerId = u"1"_s)
{
    return Guild(JsonMap{
        {u"id"_s, headerGuildId},
        {u"name"_s, u"Lantern Club"_s},
        {u"owner_id"_s, ownerId},
        {u"roles"_s,
         JsonList{JsonMap{{u"id"_s, headerGuildId}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, everyoneBits}}}},
        {u"channels"_s, JsonList{JsonMap{{u"id"_s, u"9"_s}, {u"type"_s, u"text"_s}}}}});
}

} // namespace

class ChannelHeaderTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Parent of the headers the tests make, so deleting it in cleanup deletes them too.
    QWidget *_window = nullptr;

    PlimorState &state() { return *_fixture.state; }

    // Opens a channel of `type`; a server channel also opens its server.
    void openChannel(const QString &type, const QString &name = u"lobby"_s, JsonMap extra = JsonMap())
    {
        // Matches both "dm" and "group_dm"; any other type counts as a server channel and gets a
        // guild_id.
        const bool direct = type.contains(u"dm");
        JsonMap record{{u"id"_s, u"42"_s}, {u"type"_s, type}, {u"name"_s, name}};
        if (!direct)
            record.insert(u"guild_id"_s, headerGuildId);
        // Goes in after the defaults, so a test can add a topic, recipients or an icon to the
        // basic record.
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        // A conversation clears the server, so one left by an earlier call in the same test does
        // not stay open behind it.
        state().navigation().setGuild(direct ? std::nullopt : std::optional<Guild>(headerGuild()));
        state().navigation().setChannel(Channel(record));
    }

    // Adds a new header to the window and leaves earlier ones in place. Without a page the header
    // follows the page in the navigation state.
    ChannelHeader *header(std::optional<QString> page = std::nullopt)
    {
        auto *made = new ChannelHeader(*_context, std::move(page), _window);
        _window->layout()->addWidget(made);
        // The window is already on screen, and a child added to a visible parent stays hidden
        // until it is shown.
        made->show();
        return made;
    }

    // Lists the tools in the bar in child order, which the tests compare. Title, topic, icon and
    // avatar share the name prefix but are no tools, so they are left out; tools without the
    // prefix are recognised by their type or by the search name. Without a bar the list is empty.
    static QStringList toolsOf(ChannelHeader *header)
    {
        QStringList names;
        auto *bar = header->findChild<QWidget *>(u"channel-header-bar"_s);
        if (!bar)
            return names;
        for (QWidget *child : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QString name = child->objectName();
            if (name.startsWith(u"channel-header-") && name != u"channel-header-icon" &&
                name != u"channel-header-title" && name != u"channel-header-topic" && name != u"channel-header-avatar")
                names.append(name);
            else if (name == u"channel-search" || qobject_cast<ShellSlot *>(child) ||
                     qobject_cast<ChannelThreadsButton *>(child) || qobject_cast<ChatGroupSettings *>(child))
                names.append(name);
        }
        return names;
    }

    // An empty result can mean a missing title as well as an empty one.
    static QString titleOf(ChannelHeader *header)
    {
        auto *title = header->findChild<ElidedLine *>(u"channel-header-title"_s);
        return title ? title->text() : QString();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(headerUserId);
        auto *app = _fixture.state.get();
        _context = std::make_unique<PlimorContext>(app, [](const QString &key) { return key; });
        // Menus and headers reach their final state without a transition to wait for.
        _context->setAnimationsDisabled(true);
        _window = new QWidget;
        new QVBoxLayout(_window);
        // Wider than 900, so tests start with the desktop header unless they shrink the window.
        _window->resize(1200, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    // The window goes first, because its widgets use the context, and the context was made from
    // the fixture's state.
    void cleanup()
    {
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Threads appear for text and forum channels, calls for conversations. A one-to-one
    // conversation has the profile toggle where the others have the members toggle, and a group
    // adds its settings. A page that shows no channel has its own name as title and no tools.
    void toolsByPageAndChannelType_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("type"); // empty: no channel open
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tools");
        const QString pins = u"channel-header-pins"_s;
        const QString members = u"channel-header-members"_s;
        const QString search = u"channel-search"_s;
        const QString call = u"channel-header-call"_s;
        const QString video = u"channel-header-video"_s;
        QTest::newRow("server text channel")
            << u"chat"_s << u"text"_s << u"lobby"_s << QStringList{u"ChannelThreadsButton"_s, pins, members, search};
        QTest::newRow("server forum") << u"chat"_s << u"forum"_s << u"lobby"_s
                                      << QStringList{u"ChannelThreadsButton"_s, pins, members, search};
        QTest::newRow("server voice channel")
            << u"voice"_s << u"voice"_s << u"lobby"_s << QStringList{pins, members, search};
        QTest::newRow("stage") << u"voice"_s << u"stage"_s << u"lobby"_s << QStringList{pins, members, search};
        QTest::newRow("one-to-one conversation") << u"chat"_s << u"dm"_s << u"lobby"_s
                                                 << QStringList{call, video, pins, u"channel-header-profile"_s, search};
        QTest::newRow("group conversation") << u"chat"_s << u"group_dm"_s << u"lobby"_s
                                            << QStringList{call, video, u"ChatGroupSettings"_s, pins, members, search};
        QTest::newRow("voice page without a channel") << u"voice"_s << QString() << u"voice"_s << QStringList();
        // The page decides, not the open channel: the inbox keeps its own title and shows none of
        // the text channel's tools.
        QTest::newRow("inbox while a channel is open") << u"inbox"_s << u"text"_s << u"inbox"_s << QStringList();
    }
    void toolsByPageAndChannelType()
    {
        QFETCH(QString, page);
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QStringList, tools);
        // With an empty type no channel is opened, so the header is built on the bare page.
        if (!type.isEmpty())
            openChannel(type);
        ChannelHeader *made = header(page);
        QCOMPARE(titleOf(made), title);
        QCOMPARE(toolsOf(made), tools);
        // The height stays the same whether the bar is full of tools or has none.
        QCOMPARE(made->height(), ChannelHeader::barHeight);
    }

    void friendsHeaderOnFriendsAndEmptyChat_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("friends") << u"friends"_s;
        QTest::newRow("chat without a channel") << u"chat"_s;
    }
    void friendsHeaderOnFriendsAndEmptyChat()
    {
        QFETCH(QString, page);
        ChannelHeader *made = header(page);
        QVERIFY(made->findChild<DesktopFriendsHeader *>());
        QVERIFY(!made->findChild<QWidget *>(u"channel-header-bar"_s));
        // The friends bar stands on the page's surface, as the channel bar
        // would, not on whatever lies behind the header: its end margin
        // shows it.
        made->resize(600, ChannelHeader::barHeight);
        QImage picture(made->size(), QImage::Format_ARGB32);
        // A colour that shows through wherever nothing is painted, so a gap in the bar cannot pass
        // as background.
        picture.fill(Qt::magenta);
        // DrawChildren alone leaves out the header's own background, so the surface has to come
        // from the friends bar.
        made->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // Four pixels from the right edge at half height, inside the end margin and clear of the
        // controls.
        QCOMPARE(picture.pixelColor(made->width() - 4, ChannelHeader::barHeight / 2),
                 _context->theme().scaffoldBackground);
    }

    // The channel stays open throughout, so the title can change to "inbox" only because the
    // header reads the page from the state.
    void followsTheStatePageWithoutOne()
    {
        openChannel(u"text"_s);
        state().navigation().setPage(u"chat"_s);
        ChannelHeader *made = header();
        QCOMPARE(titleOf(made), u"lobby"_s);
        state().navigation().setPage(u"inbox"_s);
        state().notifyListeners();
        QTRY_COMPARE(titleOf(made), u"inbox"_s);
    }

    void emptyNameShowsLoading()
    {
        openChannel(u"text"_s, QString());
        // A nameless channel gets the "loading" text as its title, not an empty one.
        QCOMPARE(titleOf(header(u"chat"_s)), u"loading"_s);
    }

    void conversationsShowTheirFaceNotAChannelSymbol_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("face");
        QTest::newRow("server channel") << u"text"_s << JsonMap() << QString() << false;
        // A group without an icon still gets an avatar, with an empty image address, and not the
        // channel symbol.
        QTest::newRow("group without a picture") << u"group_dm"_s << JsonMap() << QString() << true;
        QTest::newRow("group with its picture")
            << u"group_dm"_s << JsonMap{{u"icon_url"_s, u"https://cdn.invalid/g.png"_s}}
            << u"https://cdn.invalid/g.png"_s << true;
        // For a person the picture comes from the recipient's avatar_url, not from the channel
        // record itself.
        QTest::newRow("person") << u"dm"_s
                                << JsonMap{{u"recipients"_s,
                                            JsonList{JsonMap{{u"id"_s, u"77"_s},
                                                             {u"display_name"_s, u"Bruno"_s},
                                                             {u"avatar_url"_s, u"https://cdn.invalid/b.png"_s}}}}}
                                << u"https://cdn.invalid/b.png"_s << true;
    }
    void conversationsShowTheirFaceNotAChannelSymbol()
    {
        QFETCH(QString, type);
        QFETCH(JsonMap, extra);
        QFETCH(QString, picture);
        QFETCH(bool, face);
        openChannel(type, u"lobby"_s, extra);
        ChannelHeader *made = header(u"chat"_s);
        auto *avatar = made->findChild<Avatar *>(u"channel-header-avatar"_s);
        QCOMPARE(avatar != nullptr, face);
        // Together with the check above this proves that exactly one of the two is there: an
        // avatar for conversations, the symbol for server channels.
        QCOMPARE(made->findChild<QWidget *>(u"channel-header-icon"_s) == nullptr, face);
        if (avatar)
            QCOMPARE(avatar->options().imageUrl, picture);
        // The phone header the same.
        _window->resize(899, 700);
        // 899 is just under the limit of 900, so the same header swaps its content for the phone
        // version, though not at once.
        QTRY_VERIFY(made->findChild<MobileChannelHeader *>());
        auto *phoneFace = made->findChild<Avatar *>(u"mobile-header-avatar"_s);
        QCOMPARE(phoneFace != nullptr, face);
        if (phoneFace)
            QCOMPARE(phoneFace->options().imageUrl, picture);
    }

    void topicBesideTheTitle()
    {
        // Markup in a topic must come through as typed. The tags are still in the text that is
        // read back.
        openChannel(u"text"_s, u"lobby"_s, JsonMap{{u"topic"_s, u"<b>not bold</b>"_s}});
        auto *topic = header(u"chat"_s)->findChild<ElidedLine *>(u"channel-header-topic"_s);
        QVERIFY(topic);
        QCOMPARE(topic->text(), u"<b>not bold</b>"_s);
    }

    void searchNamesServerOrConversation()
    {
        openChannel(u"text"_s);
        auto *inGuild = header(u"chat"_s)->findChild<QAbstractButton *>(u"channel-search"_s);
        QVERIFY(inGuild);
        // The plain key has no {name} in it, so there is nothing to fill in yet.
        QCOMPARE(inGuild->accessibleName(), u"searchIn"_s);
        // Now the text has a placeholder. On a server it takes the server's name, "Search Lantern
        // Club"; in a conversation it takes the channel's name, "Search Rita".
        _context->setTranslator([](const QString &key) { return key == u"searchIn" ? u"Search {name}"_s : key; });
        // The expression is evaluated again on each try, so every attempt builds a fresh header
        // with the new translator.
        QTRY_COMPARE(header(u"chat"_s)->findChild<QAbstractButton *>(u"channel-search"_s)->accessibleName(),
                     u"Search Lantern Club"_s);
        openChannel(u"dm"_s, u"Rita"_s);
        auto *direct = header(u"chat"_s)->findChild<QAbstractButton *>(u"channel-search"_s);
        QCOMPARE(direct->accessibleName(), u"Search Rita"_s);
        // The box only opens the search page.
        direct->click();
        QCOMPARE(state().navigation().page(), u"search"_s);
    }

    void profileToggleFlipsThePreference()
    {
        openChannel(u"dm"_s);
        ChannelHeader *made = header(u"chat"_s);
        PreferenceStore &preferences = *state().services().preferences;
        // The store does not report true, yet the toggle starts out active: without a stored
        // choice the profile counts as shown. The first press therefore stores false.
        QVERIFY(!preferences.boolean(dmProfilePreference.toString()));
        // Looks the icon up again on each use, so no pointer is kept while the header may be
        // rebuilt.
        auto toggle = [made] { return made->findChild<PIcon *>(u"channel-header-profile"_s); };
        QCOMPARE(toggle()->property("active").toBool(), true);
        // onPressed() returns the callback and the second pair of brackets runs it, so no mouse
        // event is needed.
        toggle()->onPressed()();
        // The stored value and the icon are awaited one after the other, since neither has to be
        // ready when the callback returns.
        QVERIFY(test::spinUntil([&] { return preferences.boolean(dmProfilePreference.toString()) == false; }));
        QTRY_COMPARE(toggle()->property("active").toBool(), false);
        toggle()->onPressed()();
        QVERIFY(test::spinUntil([&] { return preferences.boolean(dmProfilePreference.toString()) == true; }));
        QTRY_COMPARE(toggle()->property("active").toBool(), true);
    }

    // Both buttons must report the refusal in the same way, so they share one test.
    void refusedCallStartIsReported_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("call") << u"channel-header-call"_s;
        QTest::newRow("video call") << u"channel-header-video"_s;
    }
    void refusedCallStartIsReported()
    {
        QFETCH(QString, button);
        openChannel(u"dm"_s);
        // A standing-only session starts no call: the refusal comes back as
        // an error toast and the header stays as it was.
        state().session().setStandingOnly(true);
        ChannelHeader *made = header(u"chat"_s);
        made->findChild<PIcon *>(button)->onPressed()();
        PToasts *toasts = PToasts::of(_window, *_context);
        // The refusal arrives after the press has returned, so the toast has to be waited for.
        QTRY_VERIFY(!toasts->toasts().isEmpty());
        QVERIFY(toasts->toasts().last()->error);
        QCOMPARE(titleOf(made), u"lobby"_s);
        QCOMPARE(state().navigation().page(), u"chat"_s);
    }

    void membersToggleNegatesTheState()
    {
        openChannel(u"text"_s);
        ChannelHeader *made = header(u"chat"_s);
        QVERIFY(state().navigation().membersOpen());
        auto toggle = [made] { return made->findChild<PIcon *>(u"channel-header-members"_s); };
        QCOMPARE(toggle()->property("active").toBool(), true);
        toggle()->onPressed()();
        // The state has flipped as soon as the press returns, while the icon below follows later.
        QVERIFY(!state().navigation().membersOpen());
        QTRY_COMPARE(toggle()->property("active").toBool(), false);
    }

    // The limit is 900: at 899 the phone header stands in, at 900 it is gone. Friends has no
    // channel open, so its phone header must not claim to show one.
    void narrowWindowShowsThePhoneHeader_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("channel");
        QTest::newRow("channel") << u"chat"_s << true;
        QTest::newRow("friends") << u"friends"_s << false;
    }
    void narrowWindowShowsThePhoneHeader()
    {
        QFETCH(QString, page);
        QFETCH(bool, channel);
        if (channel)
            openChannel(u"text"_s);
        // Shrunk before the header is built, so it has to choose the phone version from the start
        // and not through a resize.
        _window->resize(899, 700);
        ChannelHeader *made = header(page);
        auto *phone = made->findChild<MobileChannelHeader *>();
        QVERIFY(phone);
        QCOMPARE(phone->showsChannel(), channel);
        _window->resize(900, 700);
        QTRY_VERIFY(!made->findChild<MobileChannelHeader *>());
    }

    // Bit 8192 adds newChannel; 32768 adds serverSettings and createEvent. With both bits
    // newChannel stands between the other two. An owner gets all three with no bits set, and the
    // tail depends on membership.
    void dropdownEntriesByPermissionAndMembership_data()
    {
        QTest::addColumn<qint64>("bits");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QStringList>("ids");
        // The id that separators carry in the menu's list.
        const QString d = u"-"_s;
        const QStringList head{u"guildOverview"_s, u"pyrels"_s, d, u"invite"_s};
        // Leaving comes from the rail's server menu, for members only.
        const QStringList tail{d, u"notifications"_s, u"markRead"_s, d, u"leaveServer"_s};
        QTest::newRow("member without rights") << qint64(0) << true << false << head + tail;
        QTest::newRow("manages channels")
            << qint64(8192) << true << false << head + QStringList{u"newChannel"_s} + tail;
        QTest::newRow("manages the server")
            << qint64(32768) << true << false << head + QStringList{u"serverSettings"_s, u"createEvent"_s} + tail;
        QTest::newRow("both") << qint64(8192 | 32768) << true << false
                              << head + QStringList{u"serverSettings"_s, u"newChannel"_s, u"createEvent"_s} + tail;
        QTest::newRow("owner") << qint64(0) << true << true
                               << head + QStringList{u"serverSettings"_s, u"newChannel"_s, u"createEvent"_s} + tail;
        // Without membership notifications, markRead and leaveServer drop out, but both separators
        // remain and end up side by side. The permission bit still adds newChannel.
        QTest::newRow("known only from a preview")
            << qint64(8192) << false << false << head + QStringList{u"newChannel"_s, d, d};
    }
    void dropdownEntriesByPermissionAndMembership()
    {
        QFETCH(qint64, bits);
        QFETCH(bool, member);
        QFETCH(bool, owner);
        QFETCH(QStringList, ids);
        const Guild guild = headerGuild(bits, owner ? headerUserId : u"1"_s);
        // Membership means that the server is in the guilds state. The navigation state gets it
        // either way, as a preview would.
        if (member)
            state().guilds().setGuilds({guild});
        state().navigation().setGuild(guild);
        ServerHeaderButton button(*_context, guild);
        QStringList shown;
        // The entries are read from the button itself, so the menu does not have to be opened.
        for (const MenuAction &entry : button.actions())
            shown.append(entry.id);
        QCOMPARE(shown, ids);
    }

    void dropdownOpensBelowAndMarksTheBar()
    {
        const Guild guild = headerGuild(8192);
        state().guilds().setGuilds({guild});
        state().navigation().setGuild(guild);
        auto *button = new ServerHeaderButton(*_context, guild, _window);
        _window->layout()->addWidget(button);
        // Lets pending layout events run, so the button has its final place before the menu is
        // anchored to it.
        QTest::qWait(0);
        QVERIFY(!button->isOpen());
        button->click();
        QTRY_VERIFY(AnchoredMenuRoute::current());
        QVERIFY(button->isOpen());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        // The open menu must also be reported to assistive tools; the same flag is checked again
        // after closing.
        QVERIFY(accessible->state().expanded);
        auto *dropdown = _window->findChild<QWidget *>(u"server-dropdown"_s);
        QVERIFY(dropdown);
        QCOMPARE(dropdown->width(), ServerHeaderButton::menuWidth);
        auto *newChannel = dropdown->findChild<PMenuItem *>(u"menu-newChannel"_s);
        QVERIFY(newChannel);
        // Id and label differ here: the entry is found as newChannel but shows the createChannel
        // text.
        QCOMPARE(newChannel->label(), u"createChannel"_s);
        // The invite entry has a text colour of its own and does not fall back on the menu's
        // default.
        QVERIFY(dropdown->findChild<PMenuItem *>(u"menu-invite"_s)->options().textColor.has_value());
        // Compared in global coordinates, since the two widgets need not share a parent. The
        // menu's top edge may touch the button's lower edge but not lie above it.
        QVERIFY(dropdown->mapToGlobal(QPoint(0, 0)).y() >= button->mapToGlobal(QPoint(0, button->height())).y());
        // Choosing an entry does two things: it closes the menu, which clears the button's open
        // mark, and it moves navigation to the entry's page.
        dropdown->findChild<PMenuItem *>(u"menu-guildOverview"_s)->activate();
        QTRY_VERIFY(!button->isOpen());
        QVERIFY(!accessible->state().expanded);
        QCOMPARE(state().navigation().page(), u"guildOverview"_s);
    }
};

PLIMOR_UI_TEST_MAIN(ChannelHeaderTest)
#include "tst_channel_header.moc"
