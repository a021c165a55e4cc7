// Text selected across the messages of a conversation: dragged over rows,
// kept by message while rows scroll away and come back, copied in order;
// the narrow layout's toolbar and the long press on a message without text.
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/history_fixture.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/conversation_selection.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Drives a ChatHistory with synthetic mouse, key and timer input and checks what a
// ConversationSelection attached to it reports, shows in the rows and copies. Most cases take the
// same path: make messages, hand them to the fixture with hold(), show() the list, attach the
// selection, then drag between two message texts. Rows are looked up only after show(), because
// the tiles belong to the list. The fixture is opened and closed around each case, while the id
// counter lives in the test object and runs on. Cases that depend on time install a ManualClock
// before the list is shown.
class ConversationSelectionTest : public QObject {
    Q_OBJECT

    HistoryFixture _list;
    // Raised before use, so the first message gets id 2001. It is not reset between cases, so a
    // check must take ids and texts from the messages themselves and not assume fixed numbers.
    int _nextId = 2000;

    FakeService &service() { return _list.service(); }
    FakeRecords &records() { return _list.records(); }
    PlimorState &state() { return _list.state(); }
    Channel channel() { return _list.channel(); }
    void hold(const QList<Message> &list) { _list.hold(list); }
    ChatHistory *show() { return _list.show(); }
    static QScrollBar *bar(ChatHistory *history) { return HistoryFixture::bar(history); }

    // A message a minute after the last; its text names it unless told.
    Message message(std::optional<QString> content = std::nullopt, JsonMap extra = {})
    {
        // One number serves as the id and as the fixture's second argument, so both rise together
        // with each call and the order of creation is the order of the conversation.
        const int id = ++_nextId;
        Message made = _list.message(id, id, content.value_or(u"message %1"_s.arg(id)));
        JsonMap record = made.record();
        for (const QString &key : extra.keys())
            record.insert(key, extra[key]);
        return made;
    }

    // Index 0 is the oldest message and the last index the newest, which is the order the copied
    // text is compared with.
    QList<Message> texts(int count)
    {
        QList<Message> list;
        for (int i = 0; i < count; ++i)
            list.append(message());
        return list;
    }

    // Null when the row has no tile or its tile is hidden, so callers use it both to fetch a text
    // and to ask whether the row is showing. Don't keep the pointer across scrolling: a row that
    // comes back has a new tile.
    PlimorMarkdown *textOf(ChatHistory *history, const QString &id)
    {
        MessageTile *tile = history->tileFor(id);
        return tile && tile->isVisible() ? tile->markdown() : nullptr;
    }

    // The middle of a text's first line, or its far end.
    static QPoint startOf(PlimorMarkdown *text) { return QPoint(1, text->height() / 2); }
    // One pixel inside the right edge, because x == width() already lies outside the widget.
    static QPoint endOf(PlimorMarkdown *text) { return QPoint(text->width() - 1, text->height() / 2); }

    // Presses on one text and drags to another (both given in their own
    // coordinates), as a pointer held down would.
    void drag(PlimorMarkdown *from, QPoint start, PlimorMarkdown *to, QPoint end)
    {
        QTest::mousePress(from, Qt::LeftButton, {}, start);
        // Qt keeps sending moves to the widget that was pressed until the button is released, so
        // the end point is translated through global coordinates into the first text. For a row 60
        // pixels further down, the target's y is simply larger than the first text's own height.
        const QPoint target = from->mapFromGlobal(to->mapToGlobal(end));
        // The halfway point makes the selection extend in two steps, so its moving end has to be
        // replaced and not just set once.
        QTest::mouseMove(from, (start + target) / 2);
        QTest::mouseMove(from, target);
        QTest::mouseRelease(from, Qt::LeftButton, {}, target);
    }

    // The channel lists threads unless the service says it has none.
    void setThreads(bool available)
    {
        // Only the unavailable case needs work: the service's record is changed and the load
        // awaited, since the state learns of it through that load. For true, the fixture's
        // starting state is expected to have threads already.
        if (!available) {
            records().channel(_list.channelId).insert(u"threads"_s, u"unsupported"_s);
            await(state().threads().loadChannelThreads(channel()));
        }
        // A failed QCOMPARE returns from this helper only. The case is marked as failed, but the
        // calling test function goes on.
        QCOMPARE(state().threads().threadsAvailable(), available);
    }

private Q_SLOTS:
    void init() { QVERIFY(_list.open(u"selection"_s)); }
    // Runs even when a case stopped early at a failed check, so an open context region does not
    // carry over into the next case. The region is closed first, while the fixture's window still
    // exists.
    void cleanup()
    {
        ContextRegion::close();
        _list.close();
    }

    void aDragOverThreeMessagesCopiesThemInOrder()
    {
        // Four messages, of which the drag covers the last three. The first one is there to show
        // that the selection does not spill upwards.
        const QList<Message> list = texts(4);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        PlimorMarkdown *first = textOf(history, list[1].id());
        PlimorMarkdown *middle = textOf(history, list[2].id());
        PlimorMarkdown *last = textOf(history, list[3].id());
        QVERIFY(first && middle && last);
        // From inside the first text to the end of the last.
        const QPoint inside(int(first->document().idealWidth() / 2), first->height() / 2);
        // Which character lies under the point depends on the font, so the offset is read from the
        // widget and the expected text is built from it.
        const int from = first->offsetAt(inside);
        // The offset must fall strictly inside the text; at either end the case would no longer
        // cover a row that is selected in part.
        QVERIFY(from > 0 && from < first->textLength());
        drag(first, inside, last, endOf(last));
        // The first row counts from the offset on, the others whole, with one newline between
        // rows. With ids 2001 to 2004 and an offset of 5, the result is "ge 2002", "message 2003"
        // and "message 2004" on three lines.
        const QString expected = list[1].content().mid(from) + u'\n' + list[2].content() + u'\n' + list[3].content();
        QVERIFY(selection.hasSelection());
        QCOMPARE(selection.selectedText(), expected);
        // Each row shows its part; the row above the range shows none.
        QCOMPARE(first->selectionStart(), from);
        QCOMPARE(middle->selectedText(), list[2].content());
        QCOMPARE(last->selectedText(), list[3].content());
        // The row above may have no visible tile at all, which is fine too; only a visible one is
        // asked for its selection.
        QVERIFY(!textOf(history, list[0].id()) || !textOf(history, list[0].id())->hasSelection());
        // The list took the focus with the press: Ctrl+C copies there.
        QGuiApplication::clipboard()->clear();
        QWidget *focused = QApplication::focusWidget();
        // keyClick() sends the key straight to the widget it is given, so the shortcut proves
        // something only if the widget with the focus really sits inside the list.
        QVERIFY(focused && history->isAncestorOf(focused));
        QTest::keyClick(focused, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // Dragged upwards, the same rows read in the same order.
        drag(last, endOf(last), first, inside);
        // The anchor is now below the focus, so the text must be put together by the position of
        // the messages and not by the direction of the drag.
        QCOMPARE(selection.selectedText(), expected);
    }

    void aPlainClickClears_data()
    {
        QTest::addColumn<bool>("onText");
        QTest::newRow("on a message text") << true;
        QTest::newRow("beside the texts") << false;
    }
    void aPlainClickClears()
    {
        QFETCH(bool, onText);
        const QList<Message> list = texts(3);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        PlimorMarkdown *first = textOf(history, list[0].id());
        PlimorMarkdown *last = textOf(history, list[2].id());
        drag(first, startOf(first), last, endOf(last));
        QVERIFY(selection.hasSelection());
        if (onText) {
            // Press and release at the same point, without a move between them: the old range must
            // go and no new one may take its place.
            QTest::mouseClick(first, Qt::LeftButton, {}, startOf(first));
        } else {
            // Four pixels in from the right edge of the middle row's frame. The row belongs to the
            // selection, but the click misses its short text.
            QWidget *frame = history->tileFor(list[1].id())->frame();
            QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(frame->width() - 4, frame->height() / 2));
        }
        QVERIFY(!selection.hasSelection());
        QCOMPARE(selection.selectedText(), QString());
        // The rows show their own parts, so clearing the range is not enough; the tiles at both
        // ends have to drop their highlight as well.
        QVERIFY(!first->hasSelection());
        QVERIFY(!last->hasSelection());
    }

    void theSelectionOutlivesItsRows()
    {
        // Sixty messages are more than the list keeps tiles for at once, so scrolling to the other
        // end gives up the selected rows.
        const QList<Message> list = texts(60);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        const Message &a = list[list.size() - 3];
        const Message &b = list[list.size() - 1];
        PlimorMarkdown *from = textOf(history, a.id());
        PlimorMarkdown *to = textOf(history, b.id());
        QVERIFY(from && to);
        // Ends in the middle of the last text, so an offset inside a message has to survive the
        // scrolling too, not just the two message ids.
        drag(from, startOf(from), to, QPoint(to->width() / 2, to->height() / 2));
        const QString copied = selection.selectedText();
        QVERIFY(copied.startsWith(a.content() + u'\n'));
        // Away to the oldest messages: the selected rows are gone.
        bar(history)->setValue(0);
        QVERIFY(spinUntil([&] {
            // Widgets released with deleteLater() go only when their DeferredDelete events are
            // delivered, and Qt can hold those back while a test function is still running. They
            // are therefore sent by hand on each turn.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !history->tileFor(a.id()) && !history->tileFor(b.id());
        }));
        // Neither end has a tile now, so this text can't be read from widgets.
        QCOMPARE(selection.selectedText(), copied);
        // Back: the rows are new and show their parts again.
        bar(history)->setValue(bar(history)->maximum());
        // The pointers taken before scrolling belong to deleted rows and must not be used again;
        // from here on the texts are looked up afresh by message id.
        QVERIFY(spinUntil([&] { return textOf(history, a.id()) && textOf(history, b.id()); }));
        QCOMPARE(textOf(history, a.id())->selectedText(), a.content());
        QVERIFY(textOf(history, b.id())->hasSelection());
        QCOMPARE(selection.selectedText(), copied);
    }

    void unbuiltRowsAreCopiedToo()
    {
        const QList<Message> list = texts(60);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.selectAll();
        // Proves the premise: the oldest message is selected although no tile was ever built for
        // it, so its text has to come from the message.
        QVERIFY(!history->tileFor(list.first().id()));
        QStringList contents;
        for (const Message &each : list)
            contents.append(each.content());
        QCOMPARE(selection.selectedText(), contents.join(u'\n'));
    }

    void dragPastTheTopScrollsTheList()
    {
        // Installed before the selection exists, so that its scrolling runs on manual time and
        // moves only when the test advances the clock.
        ManualClock clock;
        ScopedClock scope(clock);
        const QList<Message> list = texts(60);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        PlimorMarkdown *last = textOf(history, list.last().id());
        const int before = bar(history)->value();
        QTest::mousePress(last, Qt::LeftButton, {}, endOf(last));
        QWidget *viewport = history->rows()->scrollArea()->viewport();
        // Two pixels below the top edge of the viewport. The pointer then rests there, with the
        // button still down.
        QTest::mouseMove(last, last->mapFromGlobal(viewport->mapToGlobal(QPoint(100, 2))));
        // Ten intervals pass without a further mouse move, so any scrolling comes from the timer
        // alone.
        clock.advance(ConversationSelection::autoScrollInterval * 10);
        QVERIFY(bar(history)->value() < before);
        QTest::mouseRelease(last, Qt::LeftButton, {}, last->mapFromGlobal(viewport->mapToGlobal(QPoint(100, 2))));
        const int after = bar(history)->value();
        // Another second after the release must not move the list, which shows that letting go
        // stops the scrolling.
        clock.advance(1s);
        QCOMPARE(bar(history)->value(), after);
        // The selection reaches up to a message above the first one seen.
        QVERIFY(selection.anchor()->messageId == list.last().id());
        // The focus has to be at least two rows above the last message. If that one is at index
        // 59, the focus must be below 58, so reaching just the neighbouring row would not pass.
        QVERIFY(history->keys().indexOf(selection.focus()->messageId) < history->keys().indexOf(list.last().id()) - 1);
    }

    void onlyNarrowLayoutsShowTheToolbar_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<bool>("threads");
        QTest::addColumn<QStringList>("entries");
        // An empty list of entries stands for no toolbar at all. Threads are on in this row, so
        // the layout alone has to keep the bar away.
        QTest::newRow("desktop") << false << true << QStringList();
        QTest::newRow("narrow") << true << false << QStringList{u"copy"_s, u"selectAll"_s};
        QTest::newRow("narrow with threads") << true << true << QStringList{u"message"_s, u"copy"_s, u"selectAll"_s};
    }
    void onlyNarrowLayoutsShowTheToolbar()
    {
        QFETCH(bool, narrow);
        QFETCH(bool, threads);
        QFETCH(QStringList, entries);
        // Set before the list and the selection are built, so both start out with the right answer
        // about threads.
        setThreads(threads);
        const QList<Message> list = texts(3);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(narrow);
        PlimorMarkdown *first = textOf(history, list[1].id());
        PlimorMarkdown *last = textOf(history, list[2].id());
        drag(first, startOf(first), last, endOf(last));
        QVERIFY(selection.hasSelection());
        if (entries.isEmpty()) {
            QVERIFY(!selection.toolbar());
            // The search by object name also finds a bar that exists in the list but is not
            // reported by toolbar().
            QVERIFY(!history->findChild<QWidget *>(u"selection-toolbar"_s));
            return;
        }
        QWidget *toolbar = selection.toolbar();
        QVERIFY(toolbar && toolbar->isVisible());
        QStringList shown;
        for (PTextButton *button : toolbar->findChildren<PTextButton *>())
            shown.append(button->label());
        // The labels are gathered in the order of the child widgets, so this checks the order of
        // the entries as well as which ones there are.
        QCOMPARE(shown, entries);
        // geometry() is relative to the parent widget, so comparing it with the list's own rect()
        // relies on the bar being a direct child of the list.
        QVERIFY(history->rect().contains(toolbar->geometry()));
        // Copying from the bar puts the text on the clipboard.
        QGuiApplication::clipboard()->clear();
        toolbar->findChild<PTextButton *>(u"selection-toolbar-copy"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), list[1].content() + u'\n' + list[2].content());
    }

    void theMessageEntryOpensThePressedRowsActions()
    {
        setThreads(true);
        const QList<Message> list = texts(2);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(true);
        PlimorMarkdown *first = textOf(history, list[0].id());
        PlimorMarkdown *last = textOf(history, list[1].id());
        drag(first, startOf(first), last, endOf(last));
        // The pressed row is where the drag began, not where it ended; the bar's message entry
        // acts on this one.
        QCOMPARE(selection.pressedTile(), history->tileFor(list[0].id()));
        QWidget *toolbar = selection.toolbar();
        QVERIFY(toolbar);
        toolbar->findChild<PTextButton *>(u"selection-toolbar-message"_s)->click();
        // The bar must be gone as soon as the click returns, whereas the sheet may take some turns
        // of the event loop and is waited for.
        QVERIFY(!selection.toolbar());
        QVERIFY(spinUntil([&] { return MobileSheetRoute::current(_list.window.get()) != nullptr; }));
    }

    void aReplyInAThreadOffersNoMessageEntry()
    {
        setThreads(true);
        const QList<Message> list{message(std::nullopt, JsonMap{{u"thread_root_id"_s, u"1"_s}}), message()};
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(true);
        PlimorMarkdown *first = textOf(history, list[0].id());
        PlimorMarkdown *last = textOf(history, list[1].id());
        QVERIFY(first && last);
        drag(first, startOf(first), last, endOf(last));
        // Checked first, so that the missing button below means a bar without that entry and not a
        // missing bar.
        QVERIFY(selection.toolbar());
        QVERIFY(!selection.toolbar()->findChild<PTextButton *>(u"selection-toolbar-message"_s));
    }

    void anotherChannelDropsTheSelection()
    {
        const QList<Message> list = texts(2);
        hold(list);
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(true);
        PlimorMarkdown *first = textOf(history, list[0].id());
        PlimorMarkdown *last = textOf(history, list[1].id());
        drag(first, startOf(first), last, endOf(last));
        QVERIFY(selection.toolbar());
        // A second channel in the same guild, so only the channel changes and not the guild around
        // it.
        const QString other = string(records().addChannel(_list.account.guildIds.first(), u"other"_s)[u"id"_s]);
        await(state().chat().selectChannel(
            Channel(records().channelFor(_list.account.userId, records().channel(other)))));
        // Lets queued reactions to the change of channel run before the selection is examined.
        QCoreApplication::processEvents();
        QVERIFY(!selection.anchor());
        QVERIFY(!selection.toolbar());
    }

    void theListOutlivesItsSelection()
    {
        const QList<Message> list = texts(2);
        hold(list);
        ChatHistory *history = show();
        // Held by pointer so that it can be destroyed in mid-test while the list lives on; in the
        // other cases it lasts until the end of the function.
        auto selection = std::make_unique<ConversationSelection>(*_list.context, history);
        selection->setNarrow(true);
        PlimorMarkdown *first = textOf(history, list[0].id());
        PlimorMarkdown *last = textOf(history, list[1].id());
        drag(first, startOf(first), last, endOf(last));
        QVERIFY(last->hasSelection());
        // Destroying the selection has to undo what it did to the list: the highlight in the rows
        // goes at once, while the bar may go through a deferred delete, hence the events sent
        // below.
        selection.reset();
        QVERIFY(!last->hasSelection());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!history->findChild<QWidget *>(u"selection-toolbar"_s));
        // Presses on the list still arrive; nobody is there to take them.
        drag(first, startOf(first), last, endOf(last));
        QVERIFY(!last->hasSelection());
    }

    void aLongPressOnTextSelectsItsWord()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        const Message target = message(u"alpha bravo charlie"_s);
        hold({target});
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(true);
        PlimorMarkdown *text = textOf(history, target.id());
        QVERIFY(text);
        // Half the width of the text itself, not of the widget, which may be wider. The middle of
        // the 19 characters falls inside "bravo", at positions 6 to 10.
        const QPoint at(int(text->document().idealWidth() / 2), text->height() / 2);
        QTest::mousePress(text, Qt::LeftButton, {}, at);
        // Manual time reaches the delay exactly, with the button still down and the pointer
        // unmoved.
        clock.advance(ContextRegion::longPressDelay);
        QTest::mouseRelease(text, Qt::LeftButton, {}, at);
        QCOMPARE(selection.selectedText(), u"bravo"_s);
        QVERIFY(selection.toolbar());
        // On a message with text the long press selects a word instead of opening the actions.
        QVERIFY(!MobileSheetRoute::current(_list.window.get()));
    }

    void aLongPressOpensActionsOnlyWithoutText_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<bool>("threads");
        QTest::addColumn<bool>("pictureOnly");
        QTest::addColumn<bool>("opens");
        // The only row that opens the sheet meets all three conditions. Each row after it breaks
        // exactly one: the message has text, there are no threads, or the layout is not narrow.
        QTest::newRow("picture, narrow, threads") << true << true << true << true;
        QTest::newRow("text, narrow, threads") << true << true << false << false;
        QTest::newRow("picture, narrow, no threads") << true << false << true << false;
        QTest::newRow("picture, desktop") << false << true << true << false;
    }
    void aLongPressOpensActionsOnlyWithoutText()
    {
        QFETCH(bool, narrow);
        QFETCH(bool, threads);
        QFETCH(bool, pictureOnly);
        QFETCH(bool, opens);
        ManualClock clock;
        ScopedClock scope(clock);
        setThreads(threads);
        const JsonMap picture{{u"attachments"_s, JsonList{JsonMap{{u"id"_s, u"a1"_s},
                                                                  {u"filename"_s, u"a.png"_s},
                                                                  {u"content_type"_s, u"image/png"_s},
                                                                  {u"url"_s, u"https://x.test/a.png"_s}}}}};
        // The content is blank but not empty, so whitespace alone must not count as text.
        const Message target = pictureOnly ? message(u"  \n "_s, picture) : message();
        hold({message(), target});
        ChatHistory *history = show();
        ConversationSelection selection(*_list.context, history);
        selection.setNarrow(narrow);
        MessageTile *tile = history->tileFor(target.id());
        QVERIFY(tile && tile->isVisible());
        // The row's right margin: neither the text nor the picture.
        QWidget *body = tile->frame();
        const QPoint at(body->width() - 4, body->height() / 2);
        QTest::mousePress(body, Qt::LeftButton, {}, at);
        // Stops one millisecond short of the delay; the next advance supplies the missing one,
        // which pins down the moment of the long press.
        clock.advance(ContextRegion::longPressDelay - 1ms);
        QVERIFY(!MobileSheetRoute::current(_list.window.get()));
        clock.advance(1ms);
        QTest::mouseRelease(body, Qt::LeftButton, {}, at);
        if (opens) {
            QVERIFY(spinUntil([&] { return MobileSheetRoute::current(_list.window.get()) != nullptr; }));
        } else {
            // There is no event to wait for when nothing should happen, so a sheet gets 50
            // milliseconds of real time in which it could still appear.
            QTest::qWait(50);
            QVERIFY(!MobileSheetRoute::current(_list.window.get()));
        }
    }
};

PLIMOR_UI_TEST_MAIN(ConversationSelectionTest)
#include "tst_conversation_selection.moc"
