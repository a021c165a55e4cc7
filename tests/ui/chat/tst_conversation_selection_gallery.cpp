// A selection dragged across three messages of a narrow conversation with
// threads, with its toolbar, in both brightnesses, three languages and two
// text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/conversation_selection.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/plimor_markdown.h"

#include <QDir>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Draws a narrow conversation with a selection over its first three messages and saves a picture
// for each combination of theme, language and text size. The account, the channel and the messages
// are set up once and shared by all rows of the gallery. Each row then builds its own context,
// window, list and selection, drags across the texts and checks the toolbar's place and width
// before saving.
class ConversationSelectionGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    QString _channelId;
    QList<Message> _messages;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        FakeRecords &records = _fixture.service->records();
        _account = _fixture.service->seedAccount();
        const QString guildId = _account.guildIds.first();
        _channelId = string(records.addChannel(guildId, u"selection"_s)[u"id"_s]);
        // Signing in and loading the guilds come before the navigation is set, because the guild
        // is looked up in the state by its id.
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        PlimorState &state = *_fixture.state;
        state.navigation().setGuild(state.guilds().guild(guildId));
        await(state.chat().selectChannel(Channel(records.channelFor(_account.userId, records.channel(_channelId)))));
        // Puts the conversation among the channels with threads, the case in which the narrow
        // toolbar has the most entries to fit.
        state.threads().addThreadChannel(_channelId);
        const QStringList texts{
            u"Did everyone get the new schedule?"_s,
            u"Yes, rehearsal moves to **Thursday** at 7pm. Bring the printed scores, we will go through the "
            "second movement twice."_s,
            u"Great, see you there"_s,
            u"I'll book the room."_s,
        };
        // A fixed time in UTC keeps the dates in the pictures independent of the day on which the
        // test runs.
        const QDateTime start(QDate(2026, 5, 2), QTime(12, 0), Qt::UTC);
        // Ids count up from 3000, one minute apart, and the authors alternate: message 1 has id
        // 3001, is dated 12:01 and comes from the signed-in account, while even indexes belong to
        // the friend.
        for (qsizetype i = 0; i < texts.size(); ++i)
            _messages.append(
                Message(JsonMap{{u"id"_s, QString::number(3000 + i)},
                                {u"channel_id"_s, _channelId},
                                {u"content"_s, texts[i]},
                                {u"created_at"_s, start.addSecs(60 * i).toString(Qt::ISODate)},
                                {u"author"_s, JsonMap{{u"id"_s, i % 2 ? _account.userId : _account.friendId},
                                                      {u"username"_s, i % 2 ? u"me"_s : u"friend"_s}}}}));
        // The messages go straight into the chat state; the notification after it tells listeners
        // about them.
        state.chat().mergeOlderPage(_channelId, _messages);
        state.notifyListeners();
    }
    void cleanupTestCase() { _fixture.stop(); }

    void selectedMessages_data() { addGalleryRows(); }
    void selectedMessages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        // QVERIFY leaves the function on failure, so the context is not dereferenced when it is
        // null.
        QVERIFY(made);
        PlimorContext &context = *made;
        QWidget window;
        window.setAutoFillBackground(true);
        // The window paints the theme's surface colour itself, so parts that the list leaves bare
        // match the brightness being shown.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window.setPalette(palette);
        window.resize(420, 520);
        auto *history = new ChatHistory(context, false, &window);
        history->setGeometry(0, 0, 420, 520);
        // Declared after the window, so it is destroyed before it. The window owns the list, and
        // the selection therefore lets go while the list still exists.
        ConversationSelection selection(context, history);
        selection.setNarrow(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Both ends of the drag need a tile, since their texts are fetched below without a null
        // check.
        QVERIFY(spinUntil([&] {
            MessageTile *tile = history->tileFor(_messages[0].id());
            return tile && tile->isVisible() && history->tileFor(_messages[2].id());
        }));
        PlimorMarkdown *from = history->tileFor(_messages[0].id())->markdown();
        PlimorMarkdown *to = history->tileFor(_messages[2].id())->markdown();
        // From the second word of the first message to the middle of the third.
        const QPoint start(int(from->document().idealWidth() / 3), from->height() / 2);
        // Four pixels from the top keeps the end point on the first line of the third text, and
        // the result is given in the coordinates of the pressed text, which receives all the mouse
        // events.
        const QPoint end = from->mapFromGlobal(to->mapToGlobal(QPoint(int(to->document().idealWidth() / 2), 4)));
        QTest::mousePress(from, Qt::LeftButton, {}, start);
        QTest::mouseMove(from, end);
        QTest::mouseRelease(from, Qt::LeftButton, {}, end);
        QVERIFY(selection.hasSelection());
        QWidget *toolbar = selection.toolbar();
        QVERIFY(toolbar);
        // The bar stays inside the list and keeps every label whole.
        QVERIFY(history->rect().contains(toolbar->geometry()));
        // A bar narrower than its size hint would have to cut its labels; long words in large type
        // within 420 pixels are the hard case.
        QVERIFY(toolbar->width() >= toolbar->sizeHint().width());
        // Lets pending layout and paint events finish, so that the picture shows the selection and
        // the bar in their final state.
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(&window, u"conversation-selection-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(ConversationSelectionGalleryTest)
#include "tst_conversation_selection_gallery.moc"
