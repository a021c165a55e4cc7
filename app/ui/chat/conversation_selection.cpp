/*
 * Turns mouse input on a conversation's list into a text selection that can span several messages,
 * paints it, and copies it. Presses, moves and releases arrive through feed(): a press puts both
 * ends in one place, a drag moves the focus end, and a release keeps the selection or drops an
 * empty one. The two ends are the only record of what is selected; each highlight, the copied text
 * and the toolbar's place are derived from them and the list's key order. So code that changes an
 * end has to call mark() afterwards, and updateToolbar() once no drag is running.
 */
#include "ui/chat/conversation_selection.h"

#include "core/json/readers.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <climits>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Space between the toolbar and the line it belongs to, or the list's bottom edge when it rests
// there.
constexpr int selectionToolbarGap = 8;

// The part of the list the reader sees, in global coordinates.
QRect selectionViewportRect(ChatHistory *history)
{
    // Global, because mouse positions are compared with it; the viewport's size leaves out rows
    // scrolled out of view.
    QWidget *viewport = history->rows()->scrollArea()->viewport();
    return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
}

// The text of a message whose row is not built: its text drawn off screen.
QString selectionUnbuiltText(PlimorContext &context, const Message &message, int from, int to)
{
    if (!MessageTile::showsText(context, message))
        return {};
    // Offsets count characters of the shown text, not of the message's source, so the content has
    // to go through the same markdown class before it can be cut.
    const PlimorMarkdown text(context, message.content(), message.id(), string(message.record()[u"edited_at"]));
    return text.plainText(from, to);
}

} // namespace

ConversationSelection::ConversationSelection(PlimorContext &context, ChatHistory *history, QObject *parent)
    : QObject(parent),
      _context(context),
      _history(history),
      _longPress([this](QPointF at) { longPressed(at); })
{
    // Without a list nothing gets connected, and the methods that need one return early.
    if (!history)
        return;
    // The list takes the focus on a click, so that Ctrl+C reaches it; the
    // key is read wherever inside the list the focus landed.
    history->setFocusPolicy(Qt::ClickFocus);
    history->installEventFilter(this);
    history->rows()->scrollArea()->installEventFilter(this);
    // The watch lasts as long as the list, which may outlive this object.
    QPointer<ConversationSelection> self(this);
    watchPresses(history, [self](const QMouseEvent &mouse) {
        if (self)
            self->feed(mouse);
    });
    // A row that scrolls back into view is a new widget without a highlight; it gets its part from
    // the stored ends.
    connect(history, &ChatHistory::tileBuilt, this, [this](MessageTile *tile) { markTile(tile); });
    // The toolbar follows the selection's end as the list scrolls.
    connect(history->rows()->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (_toolbar && _toolbar->isVisible())
            placeToolbar();
    });
    // Another channel's list holds none of the selected messages.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
            return channel ? channel->id() : QString();
        },
        [this] { clear(); });
    // Whether threads are available decides if the toolbar has its "message" button. During a drag
    // the toolbar is hidden, and release() brings it up to date.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state && state->threads().threadsAvailable();
        },
        [this] {
            if (!_dragging)
                updateToolbar();
        });
}

// The toolbar is built with the list as its parent, so it would stay on screen after this object
// if it were not deleted here.
ConversationSelection::~ConversationSelection()
{
    if (_toolbar)
        _toolbar->deleteLater();
    // No highlight stays behind that nothing could clear.
    if (_history)
        for (MessageTile *tile : _history->builtTiles())
            if (PlimorMarkdown *text = tile->markdown())
                text->clearSelection();
}

// Null when the last press hit no row, and also once that row has been destroyed, as the pointer
// is guarded. A press on the toolbar leaves it as it was.
MessageTile *ConversationSelection::pressedTile() const
{
    return _pressedTile;
}

// The selection itself is kept: turning narrow brings up the toolbar for it, turning wide only
// hides the toolbar.
void ConversationSelection::setNarrow(bool narrow)
{
    if (_narrow == narrow)
        return;
    _narrow = narrow;
    updateToolbar();
}

// Compares row index first and offset second. With the anchor in row 5 at offset 3 and the focus
// in row 2 at offset 40, (2, 40) sorts before (5, 3), so the focus comes first. When a message is
// no longer among the keys the result is none, though both ends stay stored.
std::optional<std::pair<ConversationSelection::End, ConversationSelection::End>> ConversationSelection::ordered() const
{
    if (!_history || !_anchor || !_focus)
        return std::nullopt;
    const QStringList &keys = _history->keys();
    const qsizetype anchorAt = keys.indexOf(_anchor->messageId);
    const qsizetype focusAt = keys.indexOf(_focus->messageId);
    if (anchorAt < 0 || focusAt < 0)
        return std::nullopt;
    if (std::pair(anchorAt, _anchor->offset) <= std::pair(focusAt, _focus->offset))
        return std::pair(*_anchor, *_focus);
    return std::pair(*_focus, *_anchor);
}

// With ends in row 2 at offset 7 and row 4 at offset 3, row 2 gives (7, INT_MAX), row 3 gives (0,
// INT_MAX) and row 4 gives (0, 3). An id that is not in the list has index -1, which is before the
// first row, and so gives none.
std::optional<std::pair<int, int>> ConversationSelection::rangeOf(const QString &messageId) const
{
    const auto ends = ordered();
    if (!ends || ends->first == ends->second)
        return std::nullopt;
    const QStringList &keys = _history->keys();
    const qsizetype at = keys.indexOf(messageId);
    const qsizetype first = keys.indexOf(ends->first.messageId);
    const qsizetype last = keys.indexOf(ends->second.messageId);
    if (at < first || at > last)
        return std::nullopt;
    return std::pair(at == first ? ends->first.offset : 0, at == last ? ends->second.offset : INT_MAX);
}

bool ConversationSelection::hasSelection() const
{
    const auto ends = ordered();
    return ends && ends->first != ends->second;
}

// Walks the list's keys rather than its built rows, so messages scrolled out of view are included.
// Rows that are built supply their own text; for the others it is laid out on the spot.
QString ConversationSelection::selectedText() const
{
    const auto ends = ordered();
    if (!ends || ends->first == ends->second)
        return {};
    const QStringList &keys = _history->keys();
    const qsizetype first = keys.indexOf(ends->first.messageId);
    const qsizetype last = keys.indexOf(ends->second.messageId);
    QStringList parts;
    for (qsizetype at = first; at <= last; ++at) {
        const std::optional<Message> message = _history->messageFor(keys[at], at);
        if (!message)
            continue;
        const int from = at == first ? ends->first.offset : 0;
        const int to = at == last ? ends->second.offset : INT_MAX;
        QString text;
        if (MessageTile *tile = _history->tileFor(message->id()))
            text = tile->markdown() ? tile->markdown()->plainText(from, to) : QString();
        else
            text = selectionUnbuiltText(_context, *message, from, to);
        // A message without text in the range (a picture) adds no line.
        if (!text.isEmpty())
            parts.append(text);
    }
    return parts.join(u'\n');
}

// An empty result, such as a range covering only pictures, leaves the clipboard's content alone.
void ConversationSelection::copy()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// The ends go first: mark() reads them again through rangeOf(), and finding none is what removes
// the highlights.
void ConversationSelection::clear()
{
    _anchor.reset();
    _focus.reset();
    _dragging = false;
    _scrollTimer.cancel();
    mark();
    updateToolbar();
}

// The ends are the first and last messages that show text, whether or not their rows are built.
// INT_MAX stands for "to the end" because the length of an unbuilt text is not known here; code
// that needs a real position clamps it first. A single message still counts as selected, since
// offsets 0 and INT_MAX differ.
void ConversationSelection::selectAll()
{
    if (!_history)
        return;
    std::optional<QString> first;
    std::optional<QString> last;
    const QStringList &keys = _history->keys();
    for (qsizetype at = 0; at < keys.size(); ++at) {
        const QString &key = keys[at];
        const std::optional<Message> message = _history->messageFor(key, at);
        if (!message || !MessageTile::showsText(_context, *message))
            continue;
        if (!first)
            first = key;
        last = key;
    }
    if (!first) {
        clear();
        return;
    }
    _anchor = End{*first, 0};
    _focus = End{*last, INT_MAX};
    mark();
    updateToolbar();
}

// Repaints the built rows only; the others are marked when they are built.
void ConversationSelection::mark()
{
    if (!_history)
        return;
    for (MessageTile *tile : _history->builtTiles())
        markTile(tile);
}

void ConversationSelection::markTile(MessageTile *tile) const
{
    PlimorMarkdown *text = tile ? tile->markdown() : nullptr;
    if (!text)
        return;
    // The text can be selected here: it says so under the pointer.
    text->setCursor(Qt::IBeamCursor);
    // Rows outside the range are cleared as well, so a selection that shrinks leaves no highlight
    // behind.
    const std::optional<std::pair<int, int>> range = rangeOf(tile->message().id());
    if (range)
        text->setSelection(range->first, range->second);
    else
        text->clearSelection();
}

std::optional<ConversationSelection::End> ConversationSelection::endAt(QPointF globalPosition) const
{
    if (!_history)
        return std::nullopt;
    // The nearest text the reader sees: a point between messages, over a
    // picture or past the list's edge still lands in one.
    const QRect view = selectionViewportRect(_history);
    // The inner max is for a viewport of no height: its bottom() lies one above its top(), and
    // std::clamp needs its bounds in order.
    const QPointF point(globalPosition.x(),
                        std::clamp<qreal>(globalPosition.y(), view.top(), std::max(view.top(), view.bottom())));
    PlimorMarkdown *best = nullptr;
    MessageTile *bestTile = nullptr;
    qreal bestDistance = 0;
    for (MessageTile *tile : _history->builtTiles()) {
        PlimorMarkdown *text = tile->markdown();
        if (!text || !text->isVisible())
            continue;
        const QRect rect(text->mapToGlobal(QPoint(0, 0)), text->size());
        if (!rect.intersects(view))
            continue;
        // Only the vertical distance counts. For texts at 100 to 150 and 200 to 260, a pointer at
        // 165 is 15 from the first and 35 from the second, so the first is taken. On a tie the
        // text found earlier stays.
        const qreal distance = point.y() < rect.top() ? rect.top() - point.y()
                                                      : (point.y() > rect.bottom() ? point.y() - rect.bottom() : 0);
        if (!best || distance < bestDistance) {
            best = text;
            bestTile = tile;
            bestDistance = distance;
        }
    }
    // With no text in view the callers keep the focus they had.
    if (!best)
        return std::nullopt;
    return End{bestTile->message().id(), best->offsetAt(best->mapFromGlobal(globalPosition))};
}

void ConversationSelection::feed(const QMouseEvent &mouse)
{
    if (!_history)
        return;
    const bool watchLongPress = _narrow;
    switch (mouse.type()) {
    case QEvent::MouseButtonPress: {
        // The same press arriving through another widget has equal time and position, while a
        // second click on the same spot has a later time. Taking one press twice would start the
        // selection anew.
        const std::pair<quint64, QPointF> stamp(mouse.timestamp(), mouse.globalPosition());
        if (_lastPress == stamp)
            return;
        _lastPress = stamp;
        if (watchLongPress)
            _longPress.feed(mouse);
        if (mouse.button() == Qt::LeftButton)
            press(mouse);
        break;
    }
    case QEvent::MouseMove:
        if (watchLongPress)
            _longPress.feed(mouse);
        // A move event reports no button of its own, so the held buttons are asked instead.
        if (_dragging && (mouse.buttons() & Qt::LeftButton))
            dragTo(mouse.globalPosition());
        break;
    case QEvent::MouseButtonRelease:
        // Fed in either layout: the layout may turn wide while a press is held, and the tracker
        // would otherwise not see that press end.
        _longPress.feed(mouse);
        if (_dragging && mouse.button() == Qt::LeftButton)
            release();
        break;
    default:
        break;
    }
}

void ConversationSelection::press(const QMouseEvent &mouse)
{
    const QPoint global = mouse.globalPosition().toPoint();
    // The toolbar's own buttons are not a click elsewhere.
    if (_toolbar && _toolbar->isVisible() &&
        QRect(_toolbar->mapToGlobal(QPoint(0, 0)), _toolbar->size()).contains(global))
        return;
    MessageTile *tile = _history->messageAt(global);
    // Stored before the text is looked at, so a press on a picture's row is remembered too.
    _pressedTile = tile;
    PlimorMarkdown *text = tile ? tile->markdown() : nullptr;
    const QPoint local = text ? text->mapFromGlobal(global) : QPoint();
    // A press on a link is the link's: it keeps its click.
    if (!text || !text->rect().contains(local) || text->childAt(local)) {
        clear();
        return;
    }
    // Equal ends mean nothing is selected yet, so mark() also wipes the previous highlight, and
    // updateToolbar() hides the bar because a drag is now running.
    const End start{tile->message().id(), text->offsetAt(local)};
    _anchor = start;
    _focus = start;
    _dragging = true;
    _dragAt = mouse.globalPosition();
    mark();
    updateToolbar();
}

void ConversationSelection::dragTo(QPointF globalPosition)
{
    // Kept for scrollStep(), which has to go on while the pointer rests at the edge and sends no
    // moves.
    _dragAt = globalPosition;
    if (const std::optional<End> end = endAt(globalPosition); end && end != _focus) {
        _focus = end;
        mark();
    }
    const QRect view = selectionViewportRect(_history);
    const bool nearEdge =
        globalPosition.y() < view.top() + autoScrollEdge || globalPosition.y() > view.bottom() - autoScrollEdge;
    // Moves come in far more often than steps; the check stops each of them from replacing the
    // pending step, which would hold the scrolling back.
    if (nearEdge && !_scrollTimer.isActive())
        _scrollTimer = Clock::instance().schedule(autoScrollInterval, [this] { scrollStep(); });
}

void ConversationSelection::scrollStep()
{
    if (!_dragging || !_history)
        return;
    const QRect view = selectionViewportRect(_history);
    const qreal y = _dragAt.y();
    // Faster the deeper the pointer is into the edge, or past it.
    qreal step = 0;
    // With the view's top at 100 the edge ends at 124: a pointer at 120 gives 4 / 2 + 2 = 4 per
    // step, one at 80 gives 44 / 2 + 2 = 24, cut to 18. The added 2 keeps a shallow step from
    // being truncated to zero by the int conversion.
    if (y < view.top() + autoScrollEdge)
        step = -std::min<qreal>(autoScrollStep, (view.top() + autoScrollEdge - y) / 2 + 2);
    else if (y > view.bottom() - autoScrollEdge)
        step = std::min<qreal>(autoScrollStep, (y - view.bottom() + autoScrollEdge) / 2 + 2);
    // The pointer has left the edge. No further step is scheduled, and dragTo() starts again when
    // it returns.
    if (step == 0)
        return;
    QScrollBar *bar = _history->rows()->scrollArea()->verticalScrollBar();
    // setValue() keeps within the bar's range, so an unchanged value afterwards means the list is
    // at its end.
    const int before = bar->value();
    bar->setValue(before + int(step));
    // The rows have moved under a pointer that may be still, so a different text can lie beneath
    // it now.
    if (const std::optional<End> end = endAt(_dragAt); end && end != _focus) {
        _focus = end;
        mark();
    }
    // At an end of the list there is nothing more to bring in.
    if (bar->value() != before)
        _scrollTimer = Clock::instance().schedule(autoScrollInterval, [this] { scrollStep(); });
}

// The drag flag has to fall before updateToolbar(), which shows nothing while it is set.
void ConversationSelection::release()
{
    _dragging = false;
    _scrollTimer.cancel();
    // A click on text selects nothing: it only put the ends in one place.
    if (!hasSelection()) {
        _anchor.reset();
        _focus.reset();
    }
    updateToolbar();
}

bool ConversationSelection::threadsAvailable() const
{
    PlimorState *state = _context.app();
    return state && state->threads().threadsAvailable();
}

void ConversationSelection::longPressed(QPointF globalPosition)
{
    if (!_history || !_narrow)
        return;
    MessageTile *tile = _history->messageAt(globalPosition.toPoint());
    if (!tile)
        return;
    // Text is the selection's to long-press: the word under the finger is
    // selected, and a drag that goes on moves the selection's end.
    if (_dragging && _anchor && _anchor->messageId == tile->message().id() && tile->markdown()) {
        // In "hello world" a press at offset 8 selects the word from 6 to 11: the anchor goes to
        // 6, the focus to 11. The drag stays on, so later moves shift the focus while the anchor
        // remains at 6. Where there is no word the ends stay as press() set them.
        const int offset = std::clamp(_anchor->offset, 0, tile->markdown()->textLength());
        QTextCursor word(tile->markdown()->document().findBlock(offset));
        word.setPosition(offset);
        word.select(QTextCursor::WordUnderCursor);
        if (word.hasSelection()) {
            _anchor = End{tile->message().id(), word.selectionStart()};
            _focus = End{tile->message().id(), word.selectionEnd()};
            mark();
        }
        return;
    }
    // A row without any (a picture, a file) offers its actions instead,
    // where threads make the row's own long press mean something else.
    if (!threadsAvailable() || !tile->message().content().trimmed().isEmpty())
        return;
    // Ends the drag before the actions open, so that later moves or a waiting scroll step no
    // longer change the selection.
    _dragging = false;
    _scrollTimer.cancel();
    tile->openActions();
}

QWidget *ConversationSelection::toolbar() const
{
    return _toolbar && _toolbar->isVisible() ? _toolbar.data() : nullptr;
}

// The one place that decides whether the toolbar shows. It is hidden and reused rather than
// rebuilt, except when the "message" button has to appear or go.
void ConversationSelection::updateToolbar()
{
    const bool shown = _history && _narrow && !_dragging && hasSelection();
    const bool withMessage =
        shown && threadsAvailable() && _pressedTile && _pressedTile->isVisible() && _pressedTile->canOpenThread();
    if (!shown) {
        if (_toolbar)
            _toolbar->hide();
        return;
    }
    if (_toolbar && _toolbarHasMessage != withMessage) {
        // Deleted later, not at once: "selectAll" leads here from a button of this same toolbar,
        // whose handler is still running.
        _toolbar->deleteLater();
        _toolbar = nullptr;
    }
    if (!_toolbar) {
        auto *buttons = new QWidget;
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const auto add = [this, row](const QString &key, std::function<void()> onPressed) {
            auto *button = new PTextButton(_context, key, std::move(onPressed));
            button->setObjectName(u"selection-toolbar-"_s + key);
            row->addWidget(button);
        };
        if (withMessage)
            add(u"message"_s, [this] { openPressedActions(); });
        // Only the bar goes away; the selection and its highlight remain.
        add(u"copy"_s, [this] {
            copy();
            if (_toolbar)
                _toolbar->hide();
        });
        add(u"selectAll"_s, [this] { selectAll(); });
        auto *bar = new Panel(_context, buttons, 4, std::nullopt, _history);
        bar->setObjectName(u"selection-toolbar"_s);
        // The toolbar floats over the conversation, by the selection's end.
        markOverlay(bar);
        _toolbar = bar;
        _toolbarHasMessage = withMessage;
    }
    _toolbar->adjustSize();
    placeToolbar();
    _toolbar->show();
    _toolbar->raise();
}

void ConversationSelection::placeToolbar()
{
    if (!_toolbar || !_history)
        return;
    const QSize size = _toolbar->sizeHint().expandedTo(_toolbar->minimumSizeHint());
    // Above where the selection ends when that is in view, else at the
    // bottom of the list.
    QPoint at((_history->width() - size.width()) / 2, _history->height() - size.height() - selectionToolbarGap);
    const auto ends = ordered();
    // `ends` being present also proves that _focus is set, which makes reading it here valid. The
    // toolbar follows the focus, the end being dragged, even when that is the upper one.
    MessageTile *tile = ends ? _history->tileFor(_focus->messageId) : nullptr;
    PlimorMarkdown *text = tile ? tile->markdown() : nullptr;
    if (text && text->isVisible()) {
        const MarkdownDocument &document = text->document();
        // After selectAll() the offset is INT_MAX, which is no position in the document.
        const int offset = std::clamp(_focus->offset, 0, text->textLength());
        const QTextBlock block = document.findBlock(offset);
        // The whole block serves as the caret until a laid-out line narrows it down. Line lookups
        // count from the block's start: offset 130 in a block starting at 100 is position 30.
        QRectF caret = document.documentLayout()->blockBoundingRect(block);
        if (const QTextLayout *lines = block.layout(); lines && lines->lineCount() > 0) {
            const QTextLine line = lines->lineForTextPosition(offset - block.position());
            if (line.isValid())
                caret = QRectF(caret.left() + line.cursorToX(offset - block.position()), caret.top() + line.y(), 1,
                               line.height());
        }
        const QPoint top = text->mapTo(_history, caret.topLeft().toPoint());
        // Centred above the caret's line, or below it where there is no room. A bar 40 high over a
        // line at 30 would start at 30 - 40 - 8 = -18, so with a line height of 20 it goes to 30 +
        // 20 + 8 = 58.
        at = QPoint(top.x() - size.width() / 2, top.y() - size.height() - selectionToolbarGap);
        if (at.y() < 0)
            at.setY(top.y() + int(caret.height()) + selectionToolbarGap);
    }
    // Keeps the bar inside the list even when the caret's row is built but scrolled past an edge.
    // A list smaller than the bar pins it to 0, as the upper bound may not fall below the lower
    // one.
    at.setX(std::clamp(at.x(), 0, std::max(0, _history->width() - size.width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, _history->height() - size.height())));
    _toolbar->setGeometry(QRect(at, size));
}

void ConversationSelection::openPressedActions()
{
    if (_toolbar)
        _toolbar->hide();
    // The row may have been destroyed since the press; then only the toolbar is hidden.
    if (MessageTile *tile = _pressedTile)
        tile->openActions();
}

bool ConversationSelection::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Qt sends ShortcutOverride ahead of the key itself, and accepting it makes the key arrive as
    // an ordinary KeyPress. Copying waits for that second event, so it happens once. Without a
    // selection both pass through, leaving Ctrl+C to others.
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) && hasSelection()) {
            // Taken before any window-wide shortcut on the same keys.
            event->accept();
            if (type == QEvent::KeyPress)
                copy();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_conversation_selection.cpp"
