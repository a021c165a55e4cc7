/*
 * Shows one support ticket in a dialog: its messages on top, a chip for a chosen file under them,
 * and a reply row at the bottom. A file or library picture first becomes the single pending file,
 * and send() posts it together with the text, then loads the messages anew. The account and
 * session present at construction are kept as the owner, and later steps compare against them
 * before they change or send anything. Work that waits holds a guarded pointer to the widget and
 * tests it on return, since the dialog may close meanwhile.
 */
#include "ui/support/ticket_conversation.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/picture_type.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/media_compression.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/attachments/attachment_view.h"
#include "ui/chat/composer_library.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/support/help_page.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t ticketAttachGlyph = 59672;
constexpr char32_t ticketLibraryGlyph = 59726;
constexpr char32_t ticketSendGlyph = 59720;
constexpr char32_t ticketCloseGlyph = 59737;

// Throws instead of returning null, so callers can use the result untested. The shared pointer
// keeps the api alive for a caller that waits on a request while the session ends.
std::shared_ptr<HttpApi> ticketApi(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state || !state->services().api)
        throw std::runtime_error("signed out");
    return state->services().api;
}

// What a chosen file becomes before it may leave: at most one byte past the
// limit is read, so an oversized file is known without reading it whole; a
// picture (by its content, whatever its name) loses everything but its
// pixels and orientation, or is refused when it cannot be cleaned.
struct ReadFile {
    // Starts as the name on disk and is replaced by the cleaned picture's file name when cleaning
    // succeeds.
    QString name;
    QByteArray bytes;
    // Set only when the file could not be opened; name is filled in even then.
    bool unreadable = false;
    // Set when cleaning gave nothing back; bytes is emptied with it, so the uncleaned picture goes
    // no further.
    bool refusedPicture = false;
};

// Runs on a worker thread, so it takes and returns plain values and touches no widget. Failures
// come back as flags for attachFile() to turn into messages.
ReadFile readAndClean(const QString &path)
{
    ReadFile read;
    read.name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.unreadable = true;
        return read;
    }
    read.bytes = file.read(TicketConversation::attachmentLimit + 1);
    // An oversized file returns here uncleaned with 5,242,881 bytes, one more than the limit. That
    // extra byte is what lets send() recognise and refuse it, while a file of exactly 5,242,880
    // bytes goes on.
    if (read.bytes.size() > TicketConversation::attachmentLimit)
        return read;
    if (pictureTypeOf(read.bytes) != PictureType::none) {
        const std::optional<CompressedMedia> cleaned = cleanForUpload(read.bytes, read.name, QString());
        if (!cleaned) {
            read.refusedPicture = true;
            read.bytes.clear();
            return read;
        }
        read.bytes = cleaned->bytes;
        read.name = cleaned->filename;
    }
    return read;
}

} // namespace

// Takes the owner first, because reloadMessages() and rebuild() at the end read it. The hosts for
// messages and chip must also exist before those calls and showPending() fill them.
TicketConversation::TicketConversation(PlimorContext &context, JsonMap ticket, std::function<void()> close,
                                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _ticket(std::move(ticket)),
      _close(std::move(close))
{
    setObjectName(u"ticket-conversation"_s);
    setFixedSize(650, 560);
    _owner = signedInPair();
    // Everything visible sits in this one child, so rebuild() can hide header, messages and
    // composer at once while the dialog itself stays open.
    _content = new QWidget;
    layout::Column{layout::Expanded{_content}}.attachTo(this);
    QPointer<TicketConversation> self(this);
    PlimorContext *plimor = &_context;

    auto *closeButton = new PIcon(_context, PGlyph::line(ticketCloseGlyph), u"close"_s, [self] {
        if (self && self->_close)
            self->_close();
    });
    closeButton->setObjectName(u"ticket-close"_s);
    auto *header = new PlimorTile(_context, string(_ticket[u"subject"]), PlimorTile::Options{.trailing = closeButton});
    header->setObjectName(u"ticket-header"_s);

    _messagesHost = new QWidget;
    new QVBoxLayout(_messagesHost);
    _messagesHost->layout()->setContentsMargins(18, 18, 18, 18);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_messagesHost);

    _chipHost = new QWidget;
    new QVBoxLayout(_chipHost);
    _chipHost->layout()->setContentsMargins(18, 0, 18, 0);

    // Wraps a coroutine step as a button action. The view is tested when the button is pressed and
    // again inside the step, so the step starts only on a living view however late perform() calls
    // it.
    const auto run = [self, plimor](auto step) {
        return [self, plimor, step] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [self, step]() -> QCoro::Task<> {
                                        if (self)
                                            co_await step(self.data());
                                    }),
                            u"ticket"_s);
        };
    };
    auto *attachButton = new PIcon(_context, PGlyph::line(ticketAttachGlyph), u"attach"_s,
                                   run([](TicketConversation *view) { return view->attach(); }));
    attachButton->setObjectName(u"ticket-attach"_s);
    _reply = new QPlainTextEdit;
    _reply->setObjectName(u"ticket-reply"_s);
    _reply->setPlaceholderText(_context.t(u"replyTicket"_s));
    _reply->setAccessibleName(_context.t(u"replyTicket"_s));
    applyFieldStyle(_reply, _context);
    _reply->setMaximumHeight(90);
    // Made without an action, which is set below: the action needs the finished button as the
    // anchor of the library it opens.
    auto *library = new PIcon(_context, PGlyph::line(ticketLibraryGlyph), u"libraryTitle"_s, {});
    library->setObjectName(u"ticket-library"_s);
    QPointer<QWidget> libraryAnchor(library);
    library->setOnPressed(run([libraryAnchor](TicketConversation *view) { return view->pickMedia(libraryAnchor); }));
    auto *sendButton = new PIcon(_context, PGlyph::line(ticketSendGlyph), u"send"_s,
                                 run([](TicketConversation *view) { return view->send(); }));
    sendButton->setObjectName(u"ticket-send-reply"_s);
    // The controls that setSending() turns off together; a new control of the reply row has to be
    // added here to be locked as well.
    _composer = {attachButton, _reply, library, sendButton};
    QWidget *composer = layout::Row{attachButton, layout::Expanded{_reply}, library, sendButton}
                            .spacing(8)
                            .padding(QMargins(18, 18, 18, 18))
                            .emerge();
    layout::Column{header, layout::Expanded{scroll}, _chipHost, composer}.attachTo(_content);
    reloadMessages();
    showPending();
    rebuild();
    // Compares the signed-in pair and calls rebuild() when it changes, so the content hides on a
    // switch and shows again if the owner's pair returns.
    _context.watch(
        this, [this] { return signedInPair(); }, [this] { rebuild(); });
}

// User id and session family of the moment; without app state both parts are empty. The same user
// under a different session family gives a different pair.
TicketConversation::Owner TicketConversation::signedInPair() const
{
    PlimorState *state = _context.app();
    if (!state)
        return {};
    return {state->session().userId(), state->session().sessionFamily()};
}

bool TicketConversation::ownerSignedIn() const
{
    // The test for an empty id matters when the dialog was made while signed out: two empty pairs
    // are equal and would otherwise count as an owner.
    return !_owner.first.isEmpty() && signedInPair() == _owner;
}

void TicketConversation::rebuild()
{
    // Another account or session: the dialog shows nothing of this one.
    _content->setVisible(ownerSignedIn());
}

// Replaces the loader with a new one, which fetches the messages again. The closures capture the
// id, the owner id and the context by value and not this widget, so they do not depend on its
// lifetime.
void TicketConversation::reloadMessages()
{
    // Null on the first call from the constructor, when there is no earlier loader to retire.
    if (_messages)
        retireWidget(_messages);
    PlimorContext *plimor = &_context;
    const QString id = string(_ticket[u"id"]);
    const QString ownerId = _owner.first;
    auto load = [plimor, id]() -> QCoro::Task<JsonList> {
        const std::shared_ptr<HttpApi> api = ticketApi(plimor);
        const Json reply =
            co_await api->request(HttpMethod::Get, apiPathOf(u"help"_s, u"tickets"_s, id, u"messages"_s));
        // A reply that is not a list counts as a ticket without messages.
        co_return reply.isList() ? *reply.asList() : JsonList();
    };
    auto build = [plimor, ownerId, id](const JsonList &messages) -> QWidget * {
        PlimorContext &context = *plimor;
        auto *column = new QWidget;
        column->setObjectName(u"ticket-messages"_s);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        int index = 0;
        for (const Json &value : messages) {
            const JsonMap message = object(value);
            auto *inner = new QWidget;
            auto *innerLayout = new QVBoxLayout(inner);
            innerLayout->setContentsMargins(0, 0, 0, 0);
            const QString body = string(message[u"body"]);
            if (!body.isEmpty()) {
                // The key joins ticket id and position: for a ticket "t7" the second message gets
                // "ticket:t7:1". The index moves on only when the panel is named below, so text
                // and panel of one message share a number.
                auto *text =
                    new PlimorMarkdown(context, body, u"ticket:"_s + id + u':' + QString::number(index), QString());
                showHelpPictures(context, text);
                innerLayout->addWidget(text);
            }
            const QString author = string(message[u"author"]);
            // Attachments are added even when the body is empty, so a message with only a file
            // still shows. The last argument tells whether the message was written by the dialog's
            // owner.
            for (const Json &attachment : objects(message[u"attachments"]))
                innerLayout->addWidget(new AttachmentView(context, object(attachment), author, author == ownerId));
            auto *panel = new Panel(context, inner, 18);
            panel->setObjectName(u"ticket-message-"_s + QString::number(index++));
            layout->addWidget(panel);
        }
        return column;
    };
    _messages = AsyncContent::create(_context, load, build, true);
    _messages->setObjectName(u"ticket-messages-loader"_s);
    static_cast<QVBoxLayout *>(_messagesHost->layout())->addWidget(_messages);
    static_cast<QVBoxLayout *>(_messagesHost->layout())->addStretch();
}

// Builds the chip anew from _pending and _sending, so it must be called after either changes.
// Without a pending file the host is hidden and takes no room.
void TicketConversation::showPending()
{
    retireChildren(_chipHost);
    _chipHost->setVisible(_pending.has_value());
    if (!_pending)
        return;
    QPointer<TicketConversation> self(this);
    auto *remove = new PIcon(_context, PGlyph::line(ticketCloseGlyph), u"delete"_s, [self] {
        // While a send runs the file stays, so the chip keeps matching what is being uploaded.
        if (!self || self->_sending)
            return;
        self->_pending.reset();
        self->showPending();
    });
    remove->setObjectName(u"ticket-pending-remove"_s);
    remove->setEnabled(!_sending);
    QLabel *name = plainLabel(_context, _pending->name, _context.theme().text.bodyMedium, _context.colors().onSurface);
    name->setObjectName(u"ticket-pending-name"_s);
    _chipHost->layout()->addWidget(layout::Row{name, remove, layout::Stretch{}}.spacing(6).emerge());
}

// Locks or frees the whole composer. The chip is rebuilt too, because its remove button takes its
// enabled state from _sending.
void TicketConversation::setSending(bool sending)
{
    _sending = sending;
    for (QWidget *control : _composer)
        control->setEnabled(!sending);
    showPending();
}

QCoro::Task<> TicketConversation::attach()
{
    QPointer<TicketConversation> self(this);
    FileChoice choice;
    choice.title = _context.t(u"attach"_s);
    choice.objectName = u"ticket-file-dialog"_s;
    const QStringList chosen = co_await chooseFilesToOpen(self.data(), choice);
    // An empty list means that nothing was chosen; an earlier pending file then stays.
    if (!self || chosen.isEmpty())
        co_return;
    co_await self->attachFile(chosen.first());
}

QCoro::Task<> TicketConversation::attachFile(QString path)
{
    QPointer<TicketConversation> self(this);
    // Taken before the wait, since reading _context afterwards would go through this widget, which
    // may be gone.
    PlimorContext *context = &_context;
    QFuture<ReadFile> work = QtConcurrent::run([path] { return readAndClean(path); });
    const ReadFile read = co_await work;
    // A send may have begun or the account may have changed during the read; the result is then
    // dropped without a message.
    if (!self || self->_sending || !self->ownerSignedIn())
        co_return;
    if (read.unreadable)
        throw ApiErrorDisplay(context->t(u"error"_s));
    if (read.refusedPicture)
        throw ApiErrorDisplay(context->t(u"pictureNotCleaned"_s));
    // There is one pending file at a time, so a new choice replaces the earlier one. An oversized
    // file is also kept here and shown, and is refused only in send().
    self->_pending = PendingFile{read.name, read.bytes};
    self->showPending();
}

// The library gives either text, which goes into the reply field, or a picture, which becomes the
// pending file. Both waits are followed by the same tests, as the view, the session or a running
// send may have changed during each.
QCoro::Task<> TicketConversation::pickMedia(QPointer<QWidget> anchor)
{
    QPointer<TicketConversation> self(this);
    PlimorContext *context = &_context;
    const Owner remembered = signedInPair();
    const std::optional<ComposerLibrarySelection> selection =
        co_await showComposerLibrary(anchor, context, u"emojis"_s, true);
    if (!selection || !self || self->_sending || !self->ownerSignedIn() || self->signedInPair() != remembered)
        co_return;
    if (selection->text) {
        // Text is added at the end of the draft, wherever the cursor stood, and the cursor then
        // follows it.
        self->_reply->setPlainText(self->_reply->toPlainText() + *selection->text);
        self->_reply->moveCursor(QTextCursor::End);
        co_return;
    }
    const std::shared_ptr<HttpApi> api = ticketApi(context);
    const ComposerImage image = co_await readComposerLibraryImage(*api, selection->item, attachmentLimit);
    if (!self || self->_sending || !self->ownerSignedIn() || self->signedInPair() != remembered)
        co_return;
    self->_pending = PendingFile{image.fileName, image.bytes};
    self->showPending();
}

// Sends the text, the pending file or both; with neither it returns quietly. Draft and file are
// cleared only after success, so a failed reply can be sent again as it is.
QCoro::Task<> TicketConversation::send()
{
    // A copy, so the upload has its own name and bytes across the wait, whatever happens to the
    // widget.
    const std::optional<PendingFile> pending = _pending;
    const QString text = _reply->toPlainText().trimmed();
    if (_sending || (!pending && text.isEmpty()))
        co_return;
    if (!ownerSignedIn())
        co_return;
    PlimorContext *context = &_context;
    // Tested before the composer is locked, so the user can still remove the file and choose
    // another. Library pictures and cleaned pictures pass through the same test.
    if (pending && pending->bytes.size() > attachmentLimit)
        throw ApiErrorDisplay(context->t(u"attach"_s) + u" \u00b7 5 MB"_s);
    QPointer<TicketConversation> self(this);
    const QString path = apiPathOf(u"help"_s, u"tickets"_s, string(_ticket[u"id"]), u"messages"_s);
    const QString ownerId = _owner.first;
    setSending(true);
    try {
        // Inside the try, because ticketApi() throws when signed out and the composer must be
        // freed then as well.
        const std::shared_ptr<HttpApi> api = ticketApi(context);
        if (!pending) {
            JsonMap body{{u"body"_s, text}};
            co_await api->request(HttpMethod::Post, path, Json(body));
        } else {
            // The body may be empty here, since a file alone is enough to send. The owner's id
            // goes along as the user expected to be sending.
            JsonMap fields{{u"body"_s, text}, {u"expected_user_id"_s, ownerId}};
            co_await api->upload(path, pending->name, pending->bytes, fields);
        }
    } catch (...) {
        // Frees the composer if it still exists, then passes the error on to the caller.
        if (self)
            self->setSending(false);
        throw;
    }
    if (!self)
        co_return;
    // If the account changed during the request, nothing is cleared or loaded under the new
    // session; only the lock below is lifted.
    if (self->ownerSignedIn()) {
        self->_reply->clear();
        self->_pending.reset();
        ++self->_reload;
        self->reloadMessages();
    }
    self->setSending(false);
}

// The builder holds its own copy of the ticket. The close action goes through a guarded pointer,
// so it does nothing once the route is gone.
QCoro::Task<> ticketConversation(QPointer<QWidget> context, PlimorContext *plimor, JsonMap ticket)
{
    if (!context || !plimor)
        co_return;
    const DialogBuilder builder = [plimor, ticket](DialogRoute &route) -> QWidget * {
        QPointer<DialogRoute> dialog(&route);
        // The conversation lays out its own header and reply row; the card
        // under it is the dialog's ground.
        auto *card = new DialogCard(*plimor);
        card->setObjectName(u"ticket-conversation-card"_s);
        layout::Column{new TicketConversation(*plimor, ticket, [dialog] {
            if (dialog)
                dialog->close();
        })}.attachTo(card);
        return card;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor

#include "moc_ticket_conversation.cpp"
