// The conversation around the list and the composer: which rebuilds of the
// page keep it, replies and dropped files.
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/channel_welcome.h"
#include "ui/chat/chat_conversation.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/chat_page.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/conversation_selection.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs the chat page, a single conversation and the channel welcome against a fake service with a
// seeded account, and checks what they show and which widgets survive a change. Before each test,
// init() starts the service, signs in, loads the state and opens the first channel; cleanup()
// takes the widgets, the context and the fixture down in that order. The tests act through the
// state, by calling parts of the widgets or by sending them events. Much of the answer arrives
// through the event loop, so they spin until the expected condition holds before comparing.
class ChatConversationTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    // The widgets are built on this context, so it is declared before _window and thus destroyed
    // after it.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    PlimorState &state() { return *_fixture.state; }
    // Counts within the first seeded server, so init() must have filled _account, and the index
    // must lie inside that server's channel list.
    QString channel(int index) const { return _account.channelIds.value(_account.guildIds.first()).at(index); }

    // The channel has to be one the state can read, since the lookup is dereferenced directly. The
    // selection is awaited to its end before the listeners hear of it, so they see the finished
    // change.
    void open(const QString &channelId)
    {
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        state().notifyListeners();
    }

    // The window owns the conversation, so the returned reference holds until cleanup() or another
    // call replaces _window. The layout makes the conversation follow the window's size.
    ChatConversation &conversation()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(900, 700);
        auto *column = new QVBoxLayout(_window.get());
        auto *made = new ChatConversation(*_context, false, false, _window.get());
        column->addWidget(made);
        _window->show();
        return *made;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(true, true));
        // The order matters: the sign-in needs the seeded user's id, and bootstrap() needs the
        // accepted session.
        _account = _fixture.service->seedAccount();
        const FakeSession session = _fixture.service->signIn(_account.userId);
        await(state().session().acceptSession(_fixture.service->sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        _context = stateContext(&state());
        open(channel(0));
    }
    void cleanup()
    {
        // The widgets go first, then the context they were built on, and last the state that the
        // context points to.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // Rebuilds of the page for its bars and widths keep the conversation
    // (its scroll, its text); another channel starts a new one.
    void thePageKeepsItsConversationUntilTheChannelChanges()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1100, 700);
        auto *page = new ChatPage(*_context, false, _window.get());
        // The window has no layout, so the page keeps the size given here and can later be made
        // slim while the window stays at 1100.
        page->resize(1100, 700);
        _window->show();
        QVERIFY(spinUntil([&] { return page->findChild<ChatConversation *>() != nullptr; }));
        // A guarded pointer turns null if the page deletes the conversation, so the comparisons
        // below can tell a kept widget from a replaced one.
        QPointer<ChatConversation> first = page->findChild<ChatConversation *>();
        QVERIFY(!first->narrow());

        state().notifications()._setMissedCallChannel(channel(0));
        state().notifyListeners();
        // The bar's appearance proves that the page has rebuilt; comparing before that would pass
        // without testing anything.
        QVERIFY(spinUntil([&] { return page->findChild<QWidget *>(u"chat-missed-call"_s) != nullptr; }));
        QCOMPARE(page->findChild<ChatConversation *>(), first.data());

        // A slim page in a desktop window leaves the conversation narrow.
        page->resize(380, 700);
        QVERIFY(spinUntil([&] { return first && first->narrow(); }));
        QCOMPARE(page->findChild<ChatConversation *>(), first.data());
        QVERIFY(first->composer()->placement().narrow);

        // The old one leaves the page at once and goes once the loop turns.
        open(channel(1));
        // The wait ends when the page's first conversation is a different widget, so a page that
        // kept the old one would time out here.
        QVERIFY(spinUntil([&] {
            auto *shown = page->findChild<ChatConversation *>();
            return shown && shown != first.data();
        }));
        // Both outcomes are accepted: the old widget is already deleted, or it is hidden and still
        // waiting for its deletion.
        QVERIFY(!first || !first->isVisible());
        auto *next = page->findChild<ChatConversation *>();
        QCOMPARE(next->composer()->draftChannel(), channel(1));
    }

    // Selected text gets a toolbar only away from the desktop layout.
    void theSelectionToolbarFollowsTheWindow()
    {
        // The two widths, 1000 and 600, lie on either side of the point where the layout turns
        // narrow.
        ChatConversation &made = conversation();
        _window->resize(1000, 700);
        QVERIFY(spinUntil([&] { return !made.selection()->narrow(); }));
        _window->resize(600, 700);
        QVERIFY(spinUntil([&] { return made.selection()->narrow(); }));
    }

    // Title and note are translation keys, and face says whether an avatar is expected. An empty
    // title means that the name itself is the title.
    void anEmptyChannelWelcomesByTheLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("face");
        QTest::newRow("channel, desktop") << 1000 << u"text"_s << u"channelWelcome"_s << u"channelStart"_s << false;
        QTest::newRow("channel, phone") << 390 << u"text"_s << u"mobileChannelWelcome"_s << u"channelStart"_s << false;
        QTest::newRow("group, desktop") << 1000 << u"group_dm"_s << u"groupWelcome"_s << u"groupStart"_s << true;
        QTest::newRow("group, phone") << 390 << u"group_dm"_s << u"mobileGroupWelcome"_s << u"groupStart"_s << true;
        // A person's conversation is titled with the person alone.
        QTest::newRow("person, desktop") << 1000 << u"dm"_s << QString() << u"dmStart"_s << true;
        QTest::newRow("person, phone") << 390 << u"dm"_s << QString() << u"dmStart"_s << true;
    }
    void anEmptyChannelWelcomesByTheLayout()
    {
        QFETCH(int, width);
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, note);
        QFETCH(bool, face);
        QWidget window;
        window.resize(width, 700);
        JsonMap record{{u"id"_s, u"9"_s}, {u"type"_s, type}, {u"name"_s, u"quiet"_s}};
        // A person's conversation has no name of its own here, so "quiet" comes from the
        // recipient's display name. The same word then fits the expected texts of all the types.
        if (type == u"dm")
            record = JsonMap{{u"id"_s, u"9"_s},
                             {u"type"_s, type},
                             {u"recipients"_s, JsonList{JsonMap{{u"id"_s, u"77"_s}, {u"display_name"_s, u"quiet"_s}}}}};
        auto *welcome = new ChannelWelcome(*_context, Channel(record, u"1"_s), false, &window);
        welcome->resize(window.size());
        window.show();
        // For a text channel the translated title has its {channel} filled with "quiet"; for a
        // person the text is already "quiet" and the replacement finds nothing.
        QString expected = title.isEmpty() ? u"quiet"_s : state().t(title);
        expected.replace(u"{channel}"_s, u"quiet"_s);
        QString expectedNote = state().t(note);
        expectedNote.replace(u"{channel}"_s, u"quiet"_s);
        auto *label = welcome->findChild<QLabel *>(u"channel-welcome-title"_s);
        // The title depends on the width, so it is waited for rather than read straight after
        // showing the window.
        QVERIFY(spinUntil([&] { return label->text() == expected; }));
        QCOMPARE(welcome->findChild<QLabel *>(u"channel-welcome-note"_s)->text(), expectedNote);
        // Only a server channel is written with its "#".
        QCOMPARE(label->text().contains(u'#'), type == u"text");
        QCOMPARE(welcome->findChild<Avatar *>(u"channel-welcome-avatar"_s) != nullptr, face);
    }

    void aRowsReplyGoesToTheComposer()
    {
        ChatConversation &made = conversation();
        // The field can take the focus only in a window that is on the screen, and the last check
        // depends on that.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        const QList<Message> messages = state().chat().messages(channel(0));
        QVERIFY(!messages.isEmpty());
        // Calls the list's reply callback directly, in place of a click in a row.
        made.history()->onReply(messages.last());
        QVERIFY(made.composer()->replyTo().has_value());
        QCOMPARE(made.composer()->replyTo()->id(), messages.last().id());
        QVERIFY(spinUntil([&] { return made.composer()->field()->hasFocus(); }));
    }

    // Files dropped on the conversation go to the composer's attachments:
    // the frame shows while they hover, and the file becomes a pending one.
    void droppedFilesBecomePendingAttachments()
    {
        ChatConversation &made = conversation();
        QTemporaryDir folder;
        QFile dropped(folder.filePath(u"plan.pdf"_s));
        QVERIFY(dropped.open(QIODevice::WriteOnly));
        dropped.write("%PDF-1.4\n");
        dropped.close();
        QMimeData files;
        // One local file and one web address are dropped together; the counts of one below show
        // that the web address is left out.
        files.setUrls({QUrl::fromLocalFile(dropped.fileName()), QUrl(u"https://example.com/page.pdf"_s)});
        // The events are sent straight to the conversation, so no real drag by the window system
        // is needed.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&made, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(made.dropHover());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&made, &drop);
        QVERIFY(!made.dropHover());
        // The attachment is added after the drop event has returned, so it is waited for.
        QVERIFY(spinUntil([&] { return made.composer()->pendingAttachments().size() == 1; }));
        QCOMPARE(string(object(made.composer()->pendingAttachments().at(0))[u"filename"]), u"plan.pdf"_s);
        QCOMPARE(fakeUploads(*_fixture.service).size(), 1);

        // Text dragged over it is the field's business.
        QMimeData text;
        text.setText(u"hello"_s);
        QDragEnterEvent words(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, {});
        words.setAccepted(false);
        QCoreApplication::sendEvent(&made, &words);
        // The drop above had already cleared the frame, so a true value here could come only from
        // the dragged text.
        QVERIFY(!made.dropHover());
    }
};

PLIMOR_UI_TEST_MAIN(ChatConversationTest)
#include "tst_chat_conversation.moc"
