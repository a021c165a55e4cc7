// Pictures of the channel information page (wide and narrow, each tab with
// content and an empty one) and of the slim inbox list with its headers and
// a row swiped halfway: both themes, three languages, two text sizes.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/channel_info_page.h"
#include "ui/community/slim_inbox_list.h"
#include "ui/members/guild_member_directory.h"

#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Encodes a 64 by 64 square of one colour as PNG in memory, so the fake service has real picture
// bytes to serve for the image attachments.
QByteArray png(QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes through this pointer, so bytes is declared first and
    // outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One picture of the information page. The name goes into the row name and the file name, while
// tab is what selectTab gets; they differ where a tab is shown in a variant, as with "empty",
// which shows the files tab without data.
struct Scene {
    const char *name;
    const char *tab;
    bool narrow;
    bool withContent;
};

} // namespace

// Each data row builds its own service, state, context and window, saves one picture and takes
// everything down again, so no row sees data left by another. The page is fed partly through the
// state and partly through the fake service, and the inbox list gets a ready-made reply.
class ChannelInfoGalleryTest : public QObject {
    Q_OBJECT

    void infoRows()
    {
        // The names here must match the QFETCH names in page(), and the values streamed below must
        // follow the same order and types.
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const Scene scenes[] = {
            {"members", "members", false, true},     {"media", "media", false, true},
            {"pinned-narrow", "pinned", true, true}, {"links-narrow", "links", true, true},
            {"files", "files", false, true},         {"empty", "files", false, false},
        };
        // Six scenes, two themes, three languages and two text sizes give 6 x 2 x 3 x 2 = 72 rows,
        // with names such as "members-dark-en-normal".
        for (const Scene &scene : scenes)
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", scene.name, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(scene.name) << QString::fromLatin1(scene.tab) << scene.narrow
                            << scene.withContent << dark << QString::fromLatin1(language) << large;
    }

private Q_SLOTS:
    // infoRows is declared outside the slots section, so Qt Test doesn't run it as a test of its
    // own.
    void page_data() { infoRows(); }
    void page()
    {
        QFETCH(QString, scene);
        QFETCH(QString, tab);
        QFETCH(bool, narrow);
        QFETCH(bool, content);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        FakeRecords &records = fixture.service->records();
        // Both calls to first() need a non-empty list: the seeded account must have a guild, and
        // that guild a channel.
        const QString guildId = account.guildIds.first();
        const QString channelId = account.channelIds.value(guildId).first();
        fixture.showChannel(account.userId, guildId, channelId);
        if (content) {
            JsonList members;
            const QStringList names{u"Aiko"_s, u"Bruno"_s, u"Carla"_s, u"Daichi"_s, u"Elena"_s};
            const QStringList statuses{u"online"_s, u"online"_s, u"idle"_s, u"dnd"_s, u"invisible"_s};
            // Names and statuses are paired by position, so the two lists must stay equally long.
            for (qsizetype i = 0; i < names.size(); ++i) {
                const QString id = u"m"_s + QString::number(i);
                members.append(JsonMap{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, names[i]}}}});
                // The presence is stored under the id the member's user has, which ties the two
                // together: "m2" is Carla and idle, "m4" is Elena and invisible.
                state.session().presences().insert(id, JsonMap{{u"status"_s, statuses[i]}});
            }
            state.guilds().setMembers(members);
            // The file names must match the ends of the attachment URLs below, or the pictures
            // would have nothing to load.
            addFakeFile(*fixture.service, u"red.png"_s, png(QColor(0xE0, 0x60, 0x50)), "image/png");
            addFakeFile(*fixture.service, u"teal.png"_s, png(QColor(0x40, 0xA0, 0xA0)), "image/png");
            // Two pictures and one document, so that both the media and the files tab have
            // something to show. The pictures use full URLs on the running service, whose base is
            // known only once it has started.
            const JsonList attachments{JsonMap{{u"content_type"_s, u"image/png"_s},
                                               {u"filename"_s, u"red.png"_s},
                                               {u"url"_s, fixture.service->baseUrl() + u"/files/red.png"_s}},
                                       JsonMap{{u"content_type"_s, u"image/png"_s},
                                               {u"filename"_s, u"teal.png"_s},
                                               {u"url"_s, fixture.service->baseUrl() + u"/files/teal.png"_s}},
                                       JsonMap{{u"content_type"_s, u"application/pdf"_s},
                                               {u"filename"_s, u"minutes-2026.pdf"_s},
                                               {u"size"_s, 48213},
                                               {u"url"_s, u"/files/minutes.pdf"_s}}};
            // The first message carries the attachments and two links, and the second repeats one
            // of those links, so the links scene includes an address that was posted twice.
            QList<Message> older;
            older << Message(JsonMap{{u"id"_s, u"1"_s},
                                     {u"channel_id"_s, channelId},
                                     {u"author"_s, JsonMap{{u"id"_s, account.friendId}, {u"username"_s, u"Aiko"_s}}},
                                     {u"content"_s, u"Notes: https://plimor.example/notes and http://old.example/a"_s},
                                     {u"attachments"_s, attachments},
                                     {u"created_at"_s, u"2026-01-02T10:00:00Z"_s}});
            older << Message(JsonMap{{u"id"_s, u"2"_s},
                                     {u"channel_id"_s, channelId},
                                     {u"author"_s, JsonMap{{u"id"_s, account.friendId}, {u"username"_s, u"Aiko"_s}}},
                                     {u"content"_s, u"Again https://plimor.example/notes"_s},
                                     {u"created_at"_s, u"2026-01-02T11:00:00Z"_s}});
            // These messages go straight into the chat state, while the pinned one below is added
            // to the service's records.
            state.chat().mergeOlderPage(channelId, older);
            records.addMessage(channelId, account.friendId, u"Meeting on Friday at 18:00, bring snacks"_s)
                .insert(u"pinned"_s, true);
        } else {
            // The empty scene merges no messages and sets no members, and the service answers a
            // request for the pins with an empty list.
            fixture.service->seed("GET", u"/channels/"_s + channelId + u"/pins"_s, FakeReply::json(JsonList{}));
        }
        // Listeners are told once, after all the data is in place and before the page is built, so
        // the page starts from the finished state.
        state.notifyListeners();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        const QSize size = narrow ? QSize(390, 720) : QSize(720, 560);
        std::unique_ptr<QWidget> window(galleryWindow(size, context->colors().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // Only the narrow scenes give the page a way back. The action does nothing because the
        // test never triggers it; in the wide scenes the optional stays empty.
        std::optional<ChannelInfoPage::Back> back;
        if (narrow)
            back = ChannelInfoPage::Back([] {});
        auto *page = new ChannelInfoPage(*context, back);
        column->addWidget(page);
        // The tab is chosen before the window is shown, so the first frame already belongs to the
        // right one.
        page->selectTab(tab);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The members' first page is asked for after the first frame.
        fixture.clock->advance(Milliseconds(0));
        // This wait is in real time, unlike the step above: the event loop needs it to deliver
        // replies and repaint.
        QTest::qWait(250);
        // The members' page lands before the picture, and before the double
        // stops: a reply cut off by the stop would retry on the fixture's
        // clock while it goes.
        QVERIFY(spinUntil([&] {
            // The directories are looked up again on each pass. With none in the window, none_of
            // holds at once, so scenes without one don't wait here.
            const QList<GuildMemberDirectory *> directories = window->findChildren<GuildMemberDirectory *>();
            return std::none_of(directories.begin(), directories.end(),
                                [](GuildMemberDirectory *directory) { return directory->loading(); });
        }));
        QVERIFY(
            saveGalleryShot(window.get(), u"channel-info-"_s + scene + u'-' + gallerySuffix(dark, language, large)));
        // The window goes first because its widgets use the context, then the context, which was
        // given the state, and the fixture last. Since stop() is called by hand before the locals
        // end, the other two must be released by hand as well.
        window.reset();
        context.reset();
        fixture.stop();
    }

    void inbox_data() { addGalleryRows(); }
    void inbox()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        PlimorState &state = *fixture.state;
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        // The four messages are dated back from this one reading, so their distances from each
        // other are fixed.
        const QDateTime now = QDateTime::currentDateTime();
        // Builds one inbox record. An empty guild leaves the "guild" key out, which makes the
        // message a direct one.
        const auto message = [&](const QString &id, const QString &channel, const QDateTime &at, const QString &text,
                                 JsonMap guild, bool unread) {
            JsonMap record{{u"id"_s, id},
                           {u"channel_id"_s, channel},
                           {u"content"_s, text},
                           {u"created_at"_s, at.toUTC().toString(Qt::ISODate)},
                           {u"unread"_s, unread},
                           {u"author"_s, JsonMap{{u"id"_s, u"a"_s + id}, {u"username"_s, u"Daichi"_s}}},
                           {u"channel"_s, JsonMap{{u"id"_s, channel}, {u"name"_s, u"announcements"_s}}}};
            if (!guild.isEmpty())
                record.insert(u"guild"_s, guild);
            return Json(record);
        };
        const JsonMap guild{{u"id"_s, u"g1"_s}, {u"name"_s, u"Plimor Friends"_s}};
        // The rows differ on purpose: an unread mention, a read text with a line break, an unread
        // direct message without text, and a message from the day before in the same channel as
        // the first two.
        const JsonList reply{
            message(u"1"_s, u"c1"_s, now.addSecs(-5 * 60), u"@you the stream starts in ten minutes, are you in?"_s,
                    guild, true),
            message(u"2"_s, u"c1"_s, now.addSecs(-2 * 3600), u"Thanks for the map!\nSaved it."_s, guild, false),
            message(u"3"_s, u"dm1"_s, now.addSecs(-40), QString(), {}, true),
            message(u"4"_s, u"c1"_s, now.addDays(-1), u"See you tomorrow"_s, guild, false),
        };
        std::unique_ptr<QWidget> window(galleryWindow(QSize(960, 520), context->colors().surface));
        auto *column = new QVBoxLayout(window.get());
        auto *scroll = new QScrollArea;
        // Without a frame and with an unfilled viewport, the window's surface colour shows behind
        // the list.
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        // Neither callback matters for a picture: the first does nothing, and the one that opens a
        // message finishes at once.
        auto *list = new SlimInboxList(
            *context, reply, u"mentions"_s, [] {}, [](Message) -> QCoro::Task<> { co_return; });
        scroll->setWidget(list);
        column->addWidget(scroll);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        SlimInboxRow *swiped = nullptr;
        // Rows are named by channel and message id, so this finds message 2 in c1. The lookup is
        // repeated because the row may not exist yet.
        QTRY_VERIFY((swiped = window->findChild<SlimInboxRow *>(u"inbox:c1:2"_s)));
        // Half a swipe towards the end: the mark-read cue shows under it.
        const QPoint start(200, swiped->height() / 2);
        // No release follows this press: ending the swipe would send the row back before the
        // picture is taken.
        QTest::mousePress(swiped, Qt::LeftButton, {}, start);
        // A move has no button of its own, so NoButton comes first; the held left button in the
        // next argument is what makes it a drag, here 160 pixels to the right.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(160, 0), swiped->mapToGlobal(start + QPoint(160, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(swiped, &move);
        QTest::qWait(100);
        QVERIFY(saveGalleryShot(window.get(), u"slim-inbox-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
        fixture.stop();
    }
};

// The class has Q_OBJECT in a source file, so its moc output must be included below, after the
// class is defined.
PLIMOR_UI_TEST_MAIN(ChannelInfoGalleryTest)
#include "tst_channel_info_gallery.moc"
