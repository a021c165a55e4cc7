// Pictures of the thread chip, the thread pane beside a conversation and the
// thread's full page of the narrow layout: both themes, three languages, two
// text sizes.
#include "core/json/readers.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/chat/threads/thread_pane.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Saves a picture of the thread chip, the thread pane and the thread page for each row that
// addGalleryRows() supplies. A test starts the service double, signs a seeded account in, puts
// messages in a channel, builds a context for the row's theme, language and text size, then shows
// the widget and hands it to saveGalleryShot(). pane() and page() share openDemoThread() and pick
// its thread up again through activeThread(); chip() needs just one message record and sets itself
// up. The fixture has to outlive the context, which is built on its state.
class ThreadsGalleryTest : public QObject {
    Q_OBJECT

    // An open thread in the user's own server: a question with four replies
    // from three people, older ones still to load. `forum` goes on the root.
    static void openDemoThread(StateFixture &fixture, const JsonMap &forum = JsonMap())
    {
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        const QString channelId = account.channelIds.value(guildId).first();
        FakeRecords &records = fixture.service->records();
        fixture.showChannel(account.userId, guildId, channelId);
        state.threads().addThreadChannel(channelId);
        // An hour before the double's own clock, so that the replies also lie in the past: they
        // come 300 seconds apart, from 55 down to 40 minutes ago.
        const QDateTime start = records.now().addSecs(-3600);
        JsonMap root = records.addMessage(channelId, account.friendId, u"Where should we meet on Saturday?"_s, start);
        // Without forum data the root gets no "forum" key at all, which is how pane() calls this;
        // page() passes a title and a status.
        if (!forum.isEmpty())
            root.insert(u"forum"_s, forum);
        const QString rootId = string(root[u"id"]);
        // The friend who asked the question answers too, so four replies and the root come from
        // three people. Accented letters and the ** marks give the pictures more than plain text
        // to draw.
        const QList<std::pair<QString, QString>> replies{
            {account.memberId, u"The café by the station has a big screen"_s},
            {account.userId, u"Works for me, it opens at 10"_s},
            {account.friendId, u"Café it is. Who brings the **scarves**?"_s},
            {account.memberId, u"I have two spare ones"_s},
        };
        // Taken from the list, so the count on the root stays right when a reply is added above.
        // It must be inserted before the root is wrapped in a Message on the next line.
        root.insert(u"thread"_s, JsonMap{{u"count"_s, qint64(replies.size())}});
        auto thread = std::make_shared<ThreadConversation>(Message(root));
        // index + 1 keeps the first reply five minutes after the root instead of at the same time;
        // rootId as the last argument ties each record to the thread.
        for (qsizetype index = 0; index < replies.size(); ++index)
            thread->upsert(Message(records.addMessage(channelId, replies.at(index).first, replies.at(index).second,
                                                      start.addSecs(300 * (index + 1)), rootId)));
        // The state shares ownership from here on, so the thread outlives this function's own
        // pointer.
        state.threads().setActiveThread(thread);
    }

private Q_SLOTS:
    // Qt Test runs chip() once for each row added here. The names and types in the QFETCH lines
    // have to match the columns that addGalleryRows() declares.
    void chip_data() { addGalleryRows(); }
    void chip()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        const QString channelId = account.channelIds.value(guildId).first();
        FakeRecords &records = fixture.service->records();
        fixture.showChannel(account.userId, guildId, channelId);
        state.threads().addThreadChannel(channelId);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        JsonMap record = records.addMessage(channelId, account.friendId, u"Plans"_s);
        // The chip draws from this record alone: it says twelve replies although none were added
        // to the channel. The third author is a literal id instead of one taken from the seeded
        // account.
        record.insert(u"thread"_s, JsonMap{{u"count"_s, 12},
                                           {u"last_authors"_s,
                                            JsonList{Json(account.friendId), Json(account.userId), Json(u"7"_s)}}});
        QWidget page;
        // A plain widget would show the system's window colour; filling it from the palette puts
        // the chip on the surface colour of the row's theme.
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context->colors().surface);
        page.setPalette(palette);
        auto *column = new QVBoxLayout(&page);
        // Left alignment keeps the chip at its own width; without it the layout would stretch it
        // across the 360 pixels of the page.
        column->addWidget(new ThreadChip(*context, Message(record)), 0, Qt::AlignLeft);
        page.resize(360, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The file name carries all three values of the row, so that one row's picture does not
        // replace another's.
        QVERIFY(saveGalleryShot(&page, u"thread-chip-"_s + gallerySuffix(dark, language, large)));
        context.reset();
        fixture.stop();
    }

    void pane_data() { addGalleryRows(); }
    void pane()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        openDemoThread(fixture);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        const std::shared_ptr<ThreadConversation> thread = fixture.state->threads().activeThread();
        std::unique_ptr<QWidget> window(galleryWindow(QSize(380, 640), context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *pane = new ThreadPane(*context, thread->rootId(), false);
        column->addWidget(pane);
        // Index 1 needs at least two loaded replies; openDemoThread() puts in four. With a target
        // and a draft set, the picture shows the composer in use.
        pane->setReplyTarget(thread->replies().at(1));
        pane->composer()->setPlainText(u"See you there"_s);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Exposure only says that the window is on screen; the short wait lets the event loop run
        // work still queued before the picture is taken.
        QTest::qWait(20);
        QVERIFY(saveGalleryShot(window.get(), u"thread-pane-"_s + gallerySuffix(dark, language, large)));
        // The layout made the pane a child of the window, so this deletes it too, while the
        // context and the state it was built on still exist.
        window.reset();
        context.reset();
        fixture.stop();
    }

    void page_data() { addGalleryRows(); }
    void page()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        // A non-empty map makes openDemoThread() write the forum data on the root, so this thread
        // has a title and is closed.
        openDemoThread(fixture, JsonMap{{u"title"_s, u"Match day"_s}, {u"status"_s, u"closed"_s}});
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        const std::shared_ptr<ThreadConversation> thread = fixture.state->threads().activeThread();
        // Changed before the page is built, so that it starts with nothing older to load.
        thread->hasOlder = false;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(380, 700), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new ThreadPage(*context, thread->root);
        column->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // As pushed: the page holds the focus, so that Escape goes back.
        page->setFocus();
        QTest::qWait(20);
        QVERIFY(saveGalleryShot(window.get(), u"thread-page-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
        fixture.stop();
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output must be included below, after the
// class is complete.
PLIMOR_UI_TEST_MAIN(ThreadsGalleryTest)
#include "tst_threads_gallery.moc"
