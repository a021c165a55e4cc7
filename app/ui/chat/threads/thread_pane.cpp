/*
 * Shows one thread, identified by its root message's id, as a list of tiles with a composer below,
 * either as a pane or as a full page with its own bar. `ThreadPane` watches the app state and
 * rebuilds its view through `refresh`, which hands keyed rows to the lazy list; the list calls
 * back into `buildRow` for the widgets. Sending runs as a coroutine that reports back to
 * `sendFinished`, with `_sending` blocking a second send meanwhile. `showThreadPage` places a page
 * over the window and waits until it has closed.
 */
#include "ui/chat/threads/thread_pane.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/permissions.h"
#include "state/chat/message_actions.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_texts.h"
#include "ui/chat/message_tile.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mobile_page_transitions.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QAbstractTextDocumentLayout>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t threadPaneCloseGlyph = 59737;
constexpr char32_t threadPaneSendGlyph = 59720;
constexpr char32_t threadPaneBackGlyph = 59650;
constexpr int threadFieldPaddingY = 8;
constexpr int threadFieldPaddingX = 12;
constexpr int threadPageBarHeight = 56;

// The active thread when its root is `rootId`.
std::shared_ptr<ThreadConversation> threadPaneThread(PlimorState *state, const QString &rootId)
{
    if (!state)
        return nullptr;
    // The active thread is shared by the whole app and can change at any time. Callers look it up
    // again by root id when they act, and take null to mean that this thread is no longer the open
    // one.
    std::shared_ptr<ThreadConversation> thread = state->threads().activeThread();
    return thread && thread->rootId() == rootId ? thread : nullptr;
}

JsonMap threadPaneForum(const Message &root)
{
    return object(root.record()[u"forum"]);
}

bool threadPaneClosed(const Message &root)
{
    return string(threadPaneForum(root)[u"status"]) == u"closed";
}

// The forum post's title, or the plain word for a thread.
QString threadPaneTitle(const PlimorContext &context, const Message &root)
{
    const QString title = string(threadPaneForum(root)[u"title"]);
    return title.isEmpty() ? context.t(u"chatThread"_s) : title;
}

// Whether the user may write into the thread: the send right in the open
// channel, and on a closed post also the right to manage messages.
bool threadPaneCanSend(PlimorState *state, const ThreadConversation *thread)
{
    if (!state || !thread)
        return false;
    const GuildsState &guilds = state->guilds();
    if (!guilds.can(Permissions::send))
        return false;
    return !threadPaneClosed(thread->root) || guilds.can(Permissions::manageMessages);
}

QWidget *threadPaneDivider(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setObjectName(u"thread-divider"_s);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, context.surfaces().outlineVariant);
    line->setPalette(palette);
    return line;
}

} // namespace

ThreadComposerField::ThreadComposerField(PlimorContext &context, bool sendsOnEnter, QWidget *parent)
    : QPlainTextEdit(parent),
      _context(context),
      _sendsOnEnter(sendsOnEnter)
{
    setObjectName(u"thread-composer"_s);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPlaceholderText(context.t(u"threadRespond"_s));
    setAccessibleName(context.t(u"threadRespond"_s));
    // The layout counts wrapped lines only once it has laid the text out.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ThreadComposerField::fitHeight);
    connect(&context, &PlimorContext::appearanceChanged, this, &ThreadComposerField::applyAppearance);
    applyAppearance();
}

QSize ThreadComposerField::sizeHint() const
{
    // A plain text document reports its height in lines, not pixels, so it is clamped to 1 up to
    // `maximumLines` and multiplied by the line spacing. With 3 lines of 17 pixels and a document
    // margin of 4, the height is 3 * 17 + 2 * (8 + 2) + 2 * 4 = 79. Past the maximum the field
    // stops growing and the text scrolls.
    const int line = fontMetrics().lineSpacing();
    int lines = 1;
    if (QAbstractTextDocumentLayout *layout = document()->documentLayout())
        lines = std::clamp(int(layout->documentSize().height()), 1, maximumLines);
    const int frame = 2 * (threadFieldPaddingY + 2) + 2 * int(document()->documentMargin());
    return {120, lines * line + frame};
}

void ThreadComposerField::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift+Enter falls through to the base class, which breaks the line. When the field sends on
    // Enter, the key is consumed even without an `onSend` handler, so it never leaves a stray line
    // break in the text.
    if (_sendsOnEnter && enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        if (onSend)
            onSend();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool ThreadComposerField::canInsertFromMimeData(const QMimeData *source) const
{
    // Refuses pastes and drops that carry no text, such as a bare image.
    return source && source->hasText();
}

void ThreadComposerField::insertFromMimeData(const QMimeData *source)
{
    // Only the words of a paste, never its markup.
    if (source && source->hasText())
        insertPlainText(source->text());
}

void ThreadComposerField::fitHeight()
{
    // Runs on each document size change and pins the field to the height for its current line
    // count. When both limits already hold that value the call is skipped, so typing within a line
    // triggers no new layout of the pane.
    const int height = sizeHint().height();
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void ThreadComposerField::applyAppearance()
{
    applyFieldStyle(this, _context);
    // The padding rules are appended after the shared field style, so they win over earlier rules
    // of equal weight. With focus the padding is one pixel less on each side, 7 and 11 instead of
    // 8 and 12.
    setStyleSheet(styleSheet() + u" QPlainTextEdit { padding: %1px %2px; }"
                                 u" QPlainTextEdit:focus { padding: %3px %4px; }"_s.arg(
                                     QString::number(threadFieldPaddingY), QString::number(threadFieldPaddingX),
                                     QString::number(threadFieldPaddingY - 1),
                                     QString::number(threadFieldPaddingX - 1)));
    // A new style can change the font and with it the line height, which the document's size,
    // counted in lines, would not report.
    fitHeight();
}

ThreadPane::ThreadPane(PlimorContext &context, QString rootId, bool fullScreen, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _rootId(std::move(rootId)),
      _fullScreen(fullScreen)
{
    setObjectName(u"thread-pane"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The layout holds the empty notice and the thread's own widgets side by side, and `refresh`
    // shows one set or the other. It touches the header, rows, closed notice and composer alike,
    // so all of them must exist before its first call at the end of this constructor.
    _empty = plainLabel(context, context.t(u"threadsEmpty"_s), context.theme().text.bodyMedium,
                        context.colors().onSurfaceVariant);
    _empty->setObjectName(u"thread-empty"_s);
    _empty->setAlignment(Qt::AlignCenter);
    column->addWidget(_empty, 1);

    _header = new QWidget;
    _header->setObjectName(u"thread-header"_s);
    auto *headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(16, 8, 8, 8);
    headerRow->setSpacing(8);
    _title = plainLabel(context, QString(), context.theme().text.titleMedium, context.colors().onSurface);
    _title->setObjectName(u"thread-title"_s);
    headerRow->addWidget(_title, 1);
    PlimorContext *plimor = &context;
    const QString root = _rootId;
    // Captures the context and the root id instead of the pane. Without app state the lookup gives
    // null, so `state` is not used then.
    auto *close = new PIcon(context, PGlyph::line(threadPaneCloseGlyph), u"close"_s, [plimor, root] {
        // Only this pane's thread: another one may have taken its place.
        if (PlimorState *state = plimor->app(); threadPaneThread(state, root))
            state->threads().closeThread();
    });
    close->setObjectName(u"thread-close"_s);
    headerRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(_header);
    _header->setVisible(false);

    _rows = new LazyRows(context, LazyRows::Options{.padding = QMargins(0, 4, 0, 8), .buildAhead = 200}, {});
    _rows->setObjectName(u"thread-rows"_s);
    column->addWidget(_rows, 1);

    _closed = plainLabel(context, context.t(u"forumClosed"_s), context.theme().text.bodySmall,
                         context.colors().onSurfaceVariant);
    _closed->setObjectName(u"thread-closed"_s);
    _closed->setContentsMargins(16, 6, 16, 6);
    column->addWidget(_closed);

    _composerBox = new QWidget;
    _composerBox->setObjectName(u"thread-composer-box"_s);
    column->addWidget(_composerBox);
    // Needs `_composerBox`, and creates `_field` and `_send`, which `refresh` relies on.
    buildComposer();

    // The first function gathers what the view depends on, and the second redraws it when that
    // result changes. A value that `refresh` starts to use must be added to the tuple too, or its
    // changes will not redraw the pane.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::shared_ptr<ThreadConversation> thread = threadPaneThread(state, _rootId);
            const qint64 language = state ? state->texts().languageRevision() : 0;
            const qint64 members = state ? state->guilds().membersRevision() : 0;
            // Both returns must produce exactly the same tuple type, because the lambda's return
            // type is deduced; hence the typed zeros and the cast null pointer.
            if (!thread)
                return std::tuple(false, std::optional<QString>(), false, false, language, false, members, qint64(0),
                                  size_t(0), static_cast<const void *>(nullptr));
            // The hash of the root's record catches edits to it, such as a new title or a closed
            // post. The address tells a newly opened conversation apart from an earlier one with
            // the same root, even if the other values match.
            return std::tuple(threadPaneCanSend(state, thread.get()), thread->error, thread->hasNewer, thread->hasOlder,
                              language, thread->loading, members, thread->revision(),
                              qHash(Json(thread->root.record())), static_cast<const void *>(thread.get()));
        },
        [this] { refresh(); });
    refresh();
}

ThreadPane::~ThreadPane() = default;

MessageTile *ThreadPane::tileFor(const QString &messageId) const
{
    // Null is a normal answer: entries come from `buildRow`, so a message whose row has not been
    // built has none.
    return _tiles.value(messageId);
}

ThreadComposerField *ThreadPane::composer() const
{
    // Asks whether the box would show if the pane did, so the answer also holds before the pane
    // itself is on screen. Null means the user cannot write here now: no thread, no right to send,
    // or a load error.
    return _composerBox->isVisibleTo(this) ? _field : nullptr;
}

void ThreadPane::setReplyTarget(std::optional<Message> reply)
{
    _replyTarget = std::move(reply);
    // Updates the reply line first. The field takes the focus only when a target was set, not when
    // one was cancelled, and not while a send keeps it disabled.
    refreshComposer();
    if (_replyTarget && _field->isEnabled())
        _field->setFocus();
}

void ThreadPane::refresh()
{
    PlimorState *state = _context.app();
    // Holding the shared pointer keeps the conversation alive for the row builders, which run
    // later, even if the app drops it in between. A non-null result also means `state` is
    // non-null, which the code after the early return relies on.
    _thread = threadPaneThread(state, _rootId);
    const bool shown = bool(_thread);
    _empty->setText(_context.t(u"threadsEmpty"_s));
    _empty->setVisible(!shown);
    _rows->setVisible(shown);
    if (!shown) {
        _header->setVisible(false);
        _closed->setVisible(false);
        _composerBox->setVisible(false);
        _keys.clear();
        _messages.clear();
        _tiles.clear();
        _rows->setKeyedRows({});
        return;
    }
    const ThreadConversation &thread = *_thread;
    // On a full page the page's bar already carries the title and the way back.
    _header->setVisible(!_fullScreen);
    _title->setText(threadPaneTitle(_context, thread.root));
    _closed->setText(_context.t(u"forumClosed"_s));
    _closed->setVisible(threadPaneClosed(thread.root));
    _composerBox->setVisible(threadPaneCanSend(state, _thread.get()) && !thread.error);

    // Every row's revision carries the language and the member list, which
    // the tiles draw with; a reply's also its record, so an edit rebuilds it.
    const size_t common = qHashMulti(0, state->texts().languageRevision(), state->guilds().membersRevision());
    std::vector<LazyRows::KeyedRow> rows;
    QStringList keys;
    QHash<QString, Message> messages;
    const auto add = [&](const QString &key, size_t revision) {
        keys.append(key);
        rows.push_back(LazyRows::KeyedRow{key, [this, key] { return buildRow(key); }, quint64(revision)});
    };
    const QString root = QString::fromLatin1(rootKey);
    messages.insert(root, thread.root);
    add(root, qHash(Json(thread.root.record()), common));
    // This row is present even with nothing to load, because it also draws the divider under the
    // root. Its revision includes whether there is an error besides the error text, so an empty
    // error text still differs from no error.
    add(QString::fromLatin1(olderKey), qHashMulti(common, thread.error.value_or(QString()), thread.error.has_value(),
                                                  thread.loading, thread.hasOlder));
    for (const Message &reply : thread.replies()) {
        const QString id = reply.id();
        // Row keys must be unique. If the same reply is listed twice, for instance by two
        // overlapping pages, the first one stays and the later one is skipped.
        if (messages.contains(id))
            continue;
        messages.insert(id, reply);
        add(id, qHash(Json(reply.record()), common));
    }
    if (thread.hasNewer)
        add(QString::fromLatin1(newerKey), qHashMulti(common, thread.loading));
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!it.value() || !messages.contains(it.key()))
            it = _tiles.erase(it);
        else
            ++it;
    }
    // Stored before the rows are handed over, because `buildRow` finds its message in `_messages`
    // by key and may be called as soon as the list has the rows.
    _keys = keys;
    _messages = messages;
    _rows->setKeyedRows(std::move(rows));
    refreshComposer();
    centreOnFocus();
}

void ThreadPane::centreOnFocus()
{
    if (_centred || !_thread || !_thread->focusedReplyId)
        return;
    const QString focused = *_thread->focusedReplyId;
    // The focused reply may not be loaded yet. `_centred` stays false then, so the next refresh
    // tries again.
    if (!_messages.contains(focused))
        return;
    // Once: the focused reply opens at the top, and what came before it is
    // above, a scroll away. Later pages leave the reader where they are.
    _centred = true;
    _rows->scrollToKey(focused, 0.0, false);
}

QWidget *ThreadPane::buildRow(const QString &key)
{
    if (key == QLatin1String(olderKey))
        return buildPagingRow();
    if (key == QLatin1String(newerKey))
        return buildNewerRow();
    const auto found = _messages.constFind(key);
    // A key without a message yields an empty widget rather than null, so the list still gets a
    // row to place.
    if (found == _messages.constEnd())
        return new QWidget;
    const Message message = *found;
    MessageTile::Options options{.compact = true};
    // The root gets no reply handler: writing without a reply target already answers the thread.
    if (key != QLatin1String(rootKey)) {
        QPointer<ThreadPane> self(this);
        options.onReply = [self, message] {
            if (self)
                self->setReplyTarget(message);
        };
    }
    auto *tile = new MessageTile(_context, message, std::move(options));
    tile->setObjectName(key == QLatin1String(rootKey) ? u"thread-root-tile"_s : u"thread-reply-tile"_s);
    _tiles.insert(message.id(), tile);
    return tile;
}

QWidget *ThreadPane::buildPagingRow()
{
    auto *row = new QWidget;
    row->setObjectName(u"thread-paging"_s);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(8);
    column->addWidget(threadPaneDivider(_context));
    if (!_thread)
        return row;
    const ThreadConversation &thread = *_thread;
    if (thread.error) {
        QLabel *error = plainLabel(_context, *thread.error, _context.theme().text.bodySmall, _context.colors().error);
        error->setObjectName(u"thread-error"_s);
        column->addWidget(error);
    }
    // The loading text takes the place of the button, so no second request for older replies can
    // be started from here while one is under way.
    if (thread.loading) {
        QLabel *loading = plainLabel(_context, _context.t(u"loading"_s), _context.theme().text.bodySmall,
                                     _context.colors().onSurfaceVariant);
        loading->setObjectName(u"thread-loading"_s);
        column->addWidget(loading);
    } else if (thread.hasOlder) {
        PlimorContext *plimor = &_context;
        const QString root = _rootId;
        // After an error the same button is labelled as a retry and makes the same call, for the
        // older page. The thread is looked up again on the press, so a button whose thread has
        // been closed or replaced does nothing.
        auto *older = new PButton(
            _context, thread.error ? u"retry"_s : u"threadLoadEarlier"_s,
            [plimor, root] {
                PlimorState *state = plimor->app();
                if (std::shared_ptr<ThreadConversation> active = threadPaneThread(state, root))
                    runInBackground(state->threads().loadThread(active, false), u"older thread replies"_s);
            },
            {}, true);
        older->setObjectName(u"thread-load-earlier"_s);
        column->addWidget(older, 0, Qt::AlignLeft);
    }
    return row;
}

QWidget *ThreadPane::buildNewerRow()
{
    auto *row = new QWidget;
    row->setObjectName(u"thread-newer"_s);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(16, 8, 16, 8);
    PlimorContext *plimor = &_context;
    const QString root = _rootId;
    auto *newer = new PButton(
        _context, u"threadLoadNewer"_s,
        [plimor, root] {
            PlimorState *state = plimor->app();
            if (std::shared_ptr<ThreadConversation> thread = threadPaneThread(state, root))
                runInBackground(state->threads().loadThread(thread, true), u"newer thread replies"_s);
        },
        {}, true);
    newer->setObjectName(u"thread-load-newer"_s);
    // While a page loads, this button stays in place but is disabled. The row's revision includes
    // the loading flag, so the row is rebuilt when loading starts or ends.
    newer->setEnabled(!(_thread && _thread->loading));
    column->addWidget(newer, 0, Qt::AlignLeft);
    return row;
}

void ThreadPane::buildComposer()
{
    auto *column = new QVBoxLayout(_composerBox);
    column->setContentsMargins(12, 6, 12, 12);
    column->setSpacing(6);

    _replyLine = new QWidget;
    _replyLine->setObjectName(u"thread-reply-line"_s);
    auto *replyRow = new QHBoxLayout(_replyLine);
    replyRow->setContentsMargins(4, 0, 0, 0);
    replyRow->setSpacing(4);
    _replyLabel = plainLabel(_context, QString(), _context.theme().text.bodySmall, _context.colors().onSurfaceVariant);
    _replyLabel->setObjectName(u"thread-reply-label"_s);
    replyRow->addWidget(_replyLabel, 1);
    QPointer<ThreadPane> self(this);
    auto *cancel = new PIcon(_context, PGlyph::line(threadPaneCloseGlyph), u"cancel"_s, [self] {
        if (self)
            self->setReplyTarget(std::nullopt);
    });
    cancel->setObjectName(u"thread-reply-cancel"_s);
    replyRow->addWidget(cancel);
    column->addWidget(_replyLine);

    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(6);
    // In the side pane Enter sends; on a full page it breaks the line, and the send button is the
    // way to send.
    _field = new ThreadComposerField(_context, !_fullScreen);
    _field->onSend = [self] {
        if (self)
            self->send();
    };
    // Each edit re-evaluates the send button. `refreshComposer` also uses `_send`, created just
    // below, so the text must not be changed between this connection and that line.
    connect(_field, &QPlainTextEdit::textChanged, this, &ThreadPane::refreshComposer);
    fieldRow->addWidget(_field, 1);
    _send = new PIcon(_context, PGlyph::line(threadPaneSendGlyph), u"send"_s, [self] {
        if (self)
            self->send();
    });
    _send->setObjectName(u"thread-send"_s);
    fieldRow->addWidget(_send, 0, Qt::AlignBottom);
    column->addLayout(fieldRow);
}

void ThreadPane::refreshComposer()
{
    _replyLine->setVisible(_replyTarget.has_value());
    if (_replyTarget)
        _replyLabel->setText(_context.t(u"replyingTo"_s) + u' ' + _replyTarget->author().name());
    _field->setPlaceholderText(_context.t(u"threadRespond"_s));
    _field->setEnabled(!_sending);
    // Text made only of spaces or line breaks counts as empty, so the button stays off for it.
    // Clearing `_sending` is not enough to turn the controls back on; this method must run
    // afterwards.
    _send->setEnabled(!_sending && !_field->toPlainText().trimmed().isEmpty());
}

QCoro::Task<> threadPaneSend(QPointer<ThreadPane> pane, PlimorContext *context, QString text,
                             std::optional<QString> replyTo, QString rootId, bool hadFocus)
{
    // Shared between the action and this coroutine. It turns true only after `sendMessage` has
    // returned normally, so an exception or a missing app state leaves it false.
    auto sent = std::make_shared<bool>(false);
    ActionFactory action = [context, text, replyTo, rootId, sent]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state)
            co_return;
        MessageActions::SendOptions options;
        options.threadRootId = rootId;
        co_await state->messageActions().sendMessage(text, replyTo, options);
        *sent = true;
    };
    // The parameters are taken by value, so text, reply id and root id stay valid across the wait.
    // The pane may be destroyed meanwhile, which is why it is held weakly and tested again before
    // it is told the result.
    co_await perform(QPointer<QWidget>(pane.data()), context, std::move(action));
    if (pane)
        pane->sendFinished(*sent, hadFocus);
}

void ThreadPane::send()
{
    // Enter reaches this method without passing the send button, so the button's conditions are
    // checked again here.
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty() || _sending || !_thread)
        return;
    // Read before `refreshComposer`, which disables the field; a disabled widget loses the
    // keyboard focus, and the answer would then be false.
    const bool hadFocus = _field->hasFocus();
    _sending = true;
    refreshComposer();
    const std::optional<QString> replyTo =
        _replyTarget ? std::optional<QString>(_replyTarget->id()) : std::optional<QString>();
    runInBackground(threadPaneSend(QPointer<ThreadPane>(this), &_context, text, replyTo, _rootId, hadFocus),
                    u"thread reply"_s);
}

void ThreadPane::sendFinished(bool sent, bool hadFocus)
{
    // After a failure the text and the reply target are left as they were, so the user can send
    // again without retyping.
    if (sent) {
        _field->clear();
        _replyTarget.reset();
        // The new reply is listed once the state notifies; the list goes to
        // its end after that.
        QPointer<LazyRows> rows(_rows);
        // With a delay of 0 the scroll runs once control is back in the event loop. The pane is
        // the timer's context object, so the call is dropped if the pane goes first.
        QTimer::singleShot(0, this, [rows] {
            if (rows)
                rows->scrollToBottom();
        });
    }
    // The order matters: the flag is cleared first, `refreshComposer` then enables the field, and
    // only an enabled field can take the focus back. Focus is returned only if the field had it
    // when the send began.
    _sending = false;
    refreshComposer();
    if (hadFocus && _composerBox->isVisible())
        _field->setFocus();
}

ThreadPage::ThreadPage(PlimorContext &context, Message root, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"thread-page"_s);
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget;
    bar->setObjectName(u"thread-page-bar"_s);
    bar->setFixedHeight(threadPageBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 16, 0);
    row->setSpacing(4);
    QPointer<ThreadPage> self(this);
    auto *backButton = new PIcon(
        context, PGlyph::line(threadPaneBackGlyph), u"back"_s,
        [self] {
            if (self)
                self->back();
        },
        false, {}, 24);
    backButton->setObjectName(u"thread-page-back"_s);
    row->addWidget(backButton, 0, Qt::AlignVCenter);
    QLabel *title =
        plainLabel(context, threadPaneTitle(context, root),
                   context.theme().text.titleLarge.withSize(20).withWeight(700), context.colors().onSurface);
    title->setObjectName(u"thread-page-title"_s);
    title->setWordWrap(false);
    row->addWidget(title, 1, Qt::AlignVCenter);
    column->addWidget(bar);
    _pane = new ThreadPane(context, root.id(), true);
    column->addWidget(_pane, 1);
}

ThreadPage::~ThreadPage()
{
    // Covers a page destroyed without `back`, for example along with its window. Without this
    // signal the coroutine in `showThreadPage` would go on waiting.
    if (!_closed) {
        _closed = true;
        Q_EMIT closed();
    }
}

void ThreadPage::back()
{
    // The back button, Escape and the transition's own pop can each lead here. The flag lets the
    // first one through and also keeps the destructor from emitting `closed` a second time.
    if (_closed)
        return;
    _closed = true;
    Q_EMIT closed();
    // The sliding frame, when the page came with one, goes with it.
    QWidget *holder = this;
    if (auto *transition = qobject_cast<MobilePageTransition *>(parentWidget()))
        holder = transition;
    holder->hide();
    // Deletion is deferred because this can run inside a handler of the page or of its back
    // button, which must return before the objects go.
    holder->deleteLater();
}

void ThreadPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), _context.theme().scaffoldBackground);
}

void ThreadPage::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves the page as the back button does; other keys keep the default handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> showThreadPage(QPointer<QWidget> from, PlimorContext *context, Message root)
{
    if (!from || !context)
        co_return;
    // `from` is needed only here, before the wait, so it may go away while the page is open.
    QWidget *window = from->window();
    auto *page = new ThreadPage(*context, root);
    // The wait listens to an object of its own: the page may go with its
    // window while the wait is on.
    auto relay = std::make_unique<ThreadPageRelay>();
    // Connected before the page is placed, so a close at any later point reaches the relay.
    QObject::connect(page, &ThreadPage::closed, relay.get(), &ThreadPageRelay::closed);
    QWidget *holder = MobilePageTransitionsBuilder::buildTransitions(*context, window, page);
    if (auto *transition = qobject_cast<MobilePageTransition *>(holder)) {
        QPointer<ThreadPage> shown(page);
        QObject::connect(transition, &MobilePageTransition::poppedBack, page, [shown] {
            if (shown)
                shown->back();
        });
    }
    // Toasts of the page's actions stay above it.
    OverlayHost::restack(window);
    // Gives the page the keyboard at once, so Escape works before anything in it has been clicked.
    page->setFocus();
    co_await qCoro(relay.get(), &ThreadPageRelay::closed);
}

} // namespace plimor

#include "moc_thread_pane.cpp"
