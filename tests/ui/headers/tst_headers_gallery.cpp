// The channel header (server text channel, direct conversation, a page),
// the server header button with its dropdown open, and the phone friend
// rows, in both brightnesses, three languages and two text sizes; saves each
// as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_friend_row.h"
#include "ui/shell/header/channel_header.h"
#include "ui/shell/header/server_header_button.h"

#include <QDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// One signed-in StateFixture serves the whole run, while each data row builds its own context and
// root widget over it. Navigation set by one row is therefore still there in the next, which is
// why headers() and dropdown() set the guild they need before they build anything.
class HeadersGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Owner id 100 is the user signed in by initTestCase(), so the viewer owns this server. Id 500
    // comes back as the guild_id of the text channel in headers(), and the two must stay equal for
    // the channel to belong to it.
    const Guild _guild{JsonMap{{u"id"_s, u"500"_s},
                               {u"name"_s, u"Lantern Club"_s},
                               {u"owner_id"_s, u"100"_s},
                               {u"verified_official"_s, true}}};

    // Paints the root in the theme's surface colour, so that a grab shows the widgets over the
    // brightness under test and not over the platform's own window colour.
    static void fill(QWidget &root, PlimorContext &context)
    {
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        root.setPalette(palette);
    }

    // With the variable unset or empty nothing is written, and the tests still check that the
    // widgets build, show and open. A missing directory is created first, since saving a pixmap
    // does not create one.
    static void save(QWidget &root, const QString &name)
    {
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (snapshots.isEmpty())
            return;
        QDir().mkpath(snapshots);
        // QVERIFY returns from this helper only: a failed save marks the row as failed, but the
        // calling test runs on.
        QVERIFY(root.grab().save(QDir(snapshots).filePath(name)));
    }

    // The context gets the fixture's state as a raw pointer. Each test keeps its context as a
    // local, so it is gone before cleanupTestCase() stops the fixture.
    std::unique_ptr<PlimorContext> rowContext(bool dark, const QString &language, bool large)
    {
        return galleryContext(dark, language, large, _fixture.state.get());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _fixture.state->guilds().setGuilds({_guild});
    }
    void cleanupTestCase() { _fixture.stop(); }

    void headers_data() { addGalleryRows(); }
    void headers()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> context = rowContext(dark, language, large);
        QVERIFY(context);
        NavigationState &navigation = _fixture.state->navigation();
        // Each call builds a fresh header from the navigation state as it stands, so the guild and
        // channel must be set before it. The name goes into the file name and also picks the page
        // id: "page" gives "inbox", while "text" and "dm" give "chat".
        const auto shot = [&](const QString &name) {
            QWidget root;
            fill(root, *context);
            // The root is exactly as high as the bar and the layout has no margins, so the picture
            // holds the header and nothing around it.
            root.resize(1000, ChannelHeader::barHeight);
            auto *column = new QVBoxLayout(&root);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new ChannelHeader(*context, name == u"page" ? u"inbox"_s : u"chat"_s));
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            QCoreApplication::processEvents();
            save(root, u"header-"_s + name + u'-' + gallerySuffix(dark, language, large));
        };
        navigation.setGuild(_guild);
        navigation.setChannel(Channel(JsonMap{{u"id"_s, u"42"_s},
                                              {u"type"_s, u"text"_s},
                                              {u"guild_id"_s, u"500"_s},
                                              {u"name"_s, u"general"_s},
                                              {u"topic"_s, u"Plans for the weekend trip and what to bring along"_s}}));
        shot(u"text"_s);
        // The guild of the text shot has to be cleared, or the direct conversation, whose record
        // names no guild, would be drawn with a server still current.
        navigation.setGuild(std::nullopt);
        navigation.setChannel(Channel(JsonMap{{u"id"_s, u"43"_s}, {u"type"_s, u"dm"_s}, {u"name"_s, u"Rita"_s}}));
        shot(u"dm"_s);
        // Channel 43 is still the current one here; only the page id differs from the shot before.
        shot(u"page"_s);
    }

    void dropdown_data() { addGalleryRows(); }
    void dropdown()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> context = rowContext(dark, language, large);
        QVERIFY(context);
        _fixture.state->navigation().setGuild(_guild);
        QWidget root;
        fill(root, *context);
        root.resize(300, 460);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        auto *button = new ServerHeaderButton(*context, _guild);
        button->setFixedWidth(248);
        // The button takes 248 of the 300 pixels at the left, and the stretch after it keeps it at
        // the top of the 460 high window.
        column->addWidget(button, 0, Qt::AlignLeft);
        column->addStretch(1);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        button->click();
        // The route may appear only after further events, so this polls while the event loop runs.
        // AnchoredMenuRoute::current() is static, which makes it matter that no menu is left from
        // an earlier row.
        QTRY_VERIFY(AnchoredMenuRoute::current());
        QCoreApplication::processEvents();
        save(root, u"server-dropdown-"_s + gallerySuffix(dark, language, large));
        // The menu is closed while button, root and context still exist, and the wait lets the
        // closing finish before they go out of scope.
        AnchoredMenuRoute::current()->close();
        QTRY_VERIFY(!button->isOpen());
    }

    void friendRows_data() { addGalleryRows(); }
    void friendRows()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> context = rowContext(dark, language, large);
        QVERIFY(context);
        QWidget root;
        fill(root, *context);
        // Only the width is fixed. The height follows from the four rows through adjustSize()
        // below, so a larger text size can make the picture taller without cutting a row.
        root.setFixedWidth(390);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(0);
        const auto person = [](const QString &id, const QString &name, JsonMap flags) {
            return User(JsonMap{{u"id"_s, id}, {u"display_name"_s, name}, {u"flags"_s, flags}});
        };
        // The options decide which form a row takes: message and call callbacks for a friend,
        // onAccept for an incoming request, the outgoing flag for one that was sent. The callbacks
        // do nothing, as no button is pressed here.
        MobileFriendRow::Options playing;
        playing.presence = JsonMap{{u"status"_s, u"online"_s}, {u"activity"_s, JsonMap{{u"name"_s, u"Chess"_s}}}};
        playing.onMessage = [] {};
        playing.onVoiceCall = [] {};
        column->addWidget(new MobileFriendRow(
            *context, person(u"1"_s, u"Rita Nakamura-Oliveira"_s, JsonMap{{u"orvane"_s, true}}), playing));
        MobileFriendRow::Options idle;
        idle.presence = JsonMap{{u"status"_s, u"idle"_s}};
        idle.onMessage = [] {};
        idle.onVoiceCall = [] {};
        column->addWidget(new MobileFriendRow(*context, person(u"2"_s, u"Bo"_s, JsonMap{{u"staff"_s, true}}), idle));
        MobileFriendRow::Options incoming;
        incoming.onAccept = [] {};
        incoming.onRemove = [] {};
        column->addWidget(
            new MobileFriendRow(*context, person(u"3"_s, u"Helper"_s, JsonMap{{u"bot"_s, true}}), incoming));
        MobileFriendRow::Options outgoing;
        outgoing.outgoing = true;
        outgoing.onRemove = [] {};
        column->addWidget(new MobileFriendRow(*context, person(u"4"_s, u"Yuki"_s, JsonMap()), outgoing));
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        root.adjustSize();
        QCoreApplication::processEvents();
        save(root, u"friend-rows-"_s + gallerySuffix(dark, language, large));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included here, after
// the class.
PLIMOR_UI_TEST_MAIN(HeadersGalleryTest)
#include "tst_headers_gallery.moc"
