// The channel sidebar in both modes (direct messages, an open server) and
// both layouts (the wide 248 column, the narrow list panel), in both
// brightnesses, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_control.h"
#include "ui/shell/sidebar/channel_sidebar.h"

#include <QDir>
#include <QHBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// Seeds one server, its channels, two conversations and a friend request into the service double a
// single time, then draws ChannelSidebar over that shared state for each gallery row. Seeding
// fills the records first, loads the state from them, and then adds marks, voice members, presence
// and relationships directly to the state. Each row goes through four passes, direct messages and
// server, each wide and narrow, in a window of its own. A pass checks the narrow flag and the
// accessible names before it saves a picture, so the checks hold without a snapshot directory too.
class SidebarGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Empty until seed() has loaded the guilds. sidebar() hands it to the navigation to open the
    // server, and hands over nullopt for direct messages.
    std::optional<Guild> _guild;

    void seed()
    {
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        JsonMap rita = records.addUser(u"200"_s, u"rita"_s);
        rita.insert(u"display_name"_s, u"Rita Moreno"_s);
        records.addUser(u"300"_s, u"kenji"_s);
        records.addUser(u"400"_s, u"mika"_s);
        JsonMap guild = records.addGuild(u"Night Owls"_s, u"100"_s);
        // The id comes from the record just made; the channels below are tied to the guild through
        // it.
        const QString guildId = string(guild[u"id"]);
        guild.insert(u"description"_s, u"A quiet place for late readers and <b>early</b> birds."_s);
        guild.insert(u"fan_community"_s, true);
        records.addChannel(guildId, u"welcome"_s, u"announcement"_s);
        const auto category = [&](const QString &name) {
            return string(records.addChannel(guildId, name, u"category"_s)[u"id"]);
        };
        // Returns the channel's map so that the caller can add further fields, as Lounge does with
        // its user limit. The parent is the id string that category() returns.
        const auto child = [&](const QString &parent, const QString &name, const QString &type) {
            JsonMap channel = records.addChannel(guildId, name, type);
            channel.insert(u"parent_id"_s, parent);
            return channel;
        };
        const QString talk = category(u"Talk"_s);
        child(talk, u"general"_s, u"text"_s);
        child(talk, u"book-club-with-a-rather-long-name"_s, u"text"_s);
        child(talk, u"questions"_s, u"forum"_s);
        const QString voice = category(u"Voice"_s);
        JsonMap lounge = child(voice, u"Lounge"_s, u"voice"_s);
        lounge.insert(u"user_limit"_s, 10);
        child(voice, u"Stage"_s, u"stage"_s);
        records.addConversation({u"100"_s, u"200"_s});
        records.addConversation({u"100"_s, u"300"_s});
        records.addFriendRequest(u"300"_s, u"100"_s);
        // The guild and its channels have to be in the records before this load, because the next
        // line takes the first guild of the state and first() needs a list that is not empty.
        _fixture.loadGuildsOf(u"100"_s);
        _guild = _fixture.state->guilds().guilds().first();
        for (const Channel &channel : _guild->channels()) {
            // The marks as the state keeps them on its records.
            JsonMap record = channel.record();
            // Channels are found by name because their ids come from the records. A renamed
            // channel above has to be renamed here too, or its marks silently go missing.
            if (channel.name() == u"questions")
                record.insert(u"unread"_s, true);
            if (channel.name() == u"book-club-with-a-rather-long-name") {
                record.insert(u"unread"_s, true);
                // Three digits next to the longest channel name leave the row the least room for
                // its text.
                record.insert(u"mention_count"_s, 120);
            }
            if (channel.name() == u"Lounge") {
                // Three members against the limit of 10 set above; the comparison in the last
                // field mutes user 300 alone.
                JsonList members;
                for (const QString &id : {u"200"_s, u"300"_s, u"400"_s})
                    members.append(JsonMap{{u"user_id"_s, id},
                                           {u"channel_id"_s, channel.id()},
                                           {u"user"_s, records.user(id).copy()},
                                           {u"self_mute"_s, id == u"300"}});
                _fixture.state->voiceStates().setChannelStates(channel.id(), members);
            }
            if (channel.name() == u"general")
                _fixture.state->navigation().setChannel(channel);
        }
        QList<Channel> dms;
        // Each conversation is turned into a channel as user 100 sees it, the same user that
        // initTestCase() signs in.
        for (const JsonMap &conversation : records.conversationsOf(u"100"_s))
            dms.append(Channel(records.channelFor(u"100"_s, conversation)));
        _fixture.state->directMessages().setDms(dms);
        _fixture.state->directMessages().replaceRelationships(
            JsonList{JsonMap{{u"type"_s, u"incoming"_s}, {u"user"_s, records.user(u"300"_s).copy()}}});
        // Of the two conversation partners only 200 gets a presence here; 300 is left without one.
        _fixture.state->session().presences().insert(u"200"_s, JsonMap{{u"status"_s, u"online"_s}});
    }

    // Every control names itself for assistive technology.
    static QStringList unnamedControls(QWidget *root)
    {
        // Hidden controls are skipped. A control without an object name adds an empty string,
        // which still makes the list non-empty and fails the test, though the message then shows
        // only a blank.
        QStringList unnamed;
        for (PControl *control : root->findChildren<PControl *>())
            if (control->isVisible() && control->accessibleName().isEmpty())
                unnamed.append(control->objectName());
        return unnamed;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The order matters: seed() uses the service and the state of the started fixture, and it
        // builds everything around the user signed in here.
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        seed();
    }
    void cleanupTestCase() { _fixture.stop(); }

    void sidebar_data() { addGalleryRows(); }
    void sidebar()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The context is new for each row, but the state behind it is the one seeded once, so
        // changes made by one row are still there in the next.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        for (const bool guildMode : {false, true}) {
            // Set again for each mode, since the previous row ended with the server open.
            _fixture.state->navigation().setGuild(guildMode ? _guild : std::nullopt);
            _fixture.state->navigation().setPage(guildMode ? u"chat"_s : u"friends"_s);
            for (const bool narrow : {false, true}) {
                QWidget window;
                window.resize(narrow ? 360 : 1000, 700);
                QPalette palette = window.palette();
                palette.setColor(QPalette::Window, context.theme().scaffoldBackground);
                window.setPalette(palette);
                window.setAutoFillBackground(true);
                auto *row = new QHBoxLayout(&window);
                // In the narrow case the margin takes 68 of the 360 pixels and leaves 292 for the
                // sidebar, which fills them. The wide case has no margin and pins the sidebar to
                // the left at its preferred width.
                row->setContentsMargins(narrow ? 68 : 0, 0, 0, 0);
                // Adding it to the layout makes the window its parent, so it is destroyed with the
                // window at the end of the pass.
                auto *sidebar = new ChannelSidebar(context, narrow);
                if (narrow)
                    row->addWidget(sidebar);
                else
                    row->addWidget(sidebar, 0, Qt::AlignLeft);
                if (!narrow)
                    sidebar->setFixedWidth(ChannelSidebar::preferredWidth);
                window.show();
                // The name check looks at visible controls only. Before the window is shown it
                // would find none and pass without having checked anything.
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                QCoreApplication::processEvents();
                QCOMPARE(sidebar->content()->narrow(), narrow);
                const QStringList unnamed = unnamedControls(sidebar);
                QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
                if (!snapshots.isEmpty()) {
                    QDir().mkpath(snapshots);
                    // Gives for instance "sidebar-guild-narrow-". The suffix carries brightness,
                    // language and text size; without it the rows would overwrite each other's
                    // four pictures.
                    const QString name =
                        u"sidebar-%1-%2-"_s.arg(guildMode ? u"guild"_s : u"dms"_s, narrow ? u"narrow"_s : u"wide"_s);
                    QVERIFY(
                        sidebar->grab().save(QDir(snapshots).filePath(name + gallerySuffix(dark, language, large))));
                }
            }
        }
    }
};

PLIMOR_UI_TEST_MAIN(SidebarGalleryTest)
#include "tst_sidebar_gallery.moc"
