/*
 * Shows an attached file in a dialog page whose single content slot holds a spinner until the
 * preview or a notice replaces it. A background task awaits the file's bytes and then goes by the
 * kind: a PDF is opened by a document that the page owns, while models and archives are parsed on
 * a pool thread and shown back on the event loop. The page may be destroyed during a wait, so the
 * task holds a weak pointer and tests it afterwards. Swaps go through showContent(), which keeps
 * content, phase and size hint in step.
 */
#include "ui/chat/attachments/file_preview.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/chat_archive.h"
#include "services/chat_model.h"
#include "ui/chat/attachments/archive_preview.h"
#include "ui/chat/attachments/model_preview.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t previewDownloadGlyph = 59748;
constexpr char32_t previewCloseGlyph = 59737;

// Centred in the content area. A text takes the whole width and centres
// its lines itself, so that it wraps instead of being cut.
QWidget *previewCentred(QWidget *child)
{
    // Made without a parent: the layout the holder is added to later gives it one. The equal
    // stretches above and below the child centre it vertically.
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    if (qobject_cast<QLabel *>(child))
        column->addWidget(child);
    else
        column->addWidget(child, 0, Qt::AlignCenter);
    column->addStretch();
    return holder;
}

} // namespace

QString chatPreviewKind(const JsonMap &attachment)
{
    const QString type = string(attachment[u"content_type"]);
    if (type == u"application/pdf")
        return u"pdf"_s;
    if (type == u"application/zip")
        return u"zip"_s;
    if (type == u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
        return u"xlsx"_s;
    if (type == u"model/gltf-binary")
        return u"glb"_s;
    return QString();
}

FilePreviewPage::FilePreviewPage(PlimorContext &context, QString kind, QString name, std::function<void()> save,
                                 std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _kind(std::move(kind)),
      _name(std::move(name))
{
    setObjectName(u"file-preview"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // An empty function tests false, so a page opened without a save action has only the close
    // button.
    if (save) {
        auto *download = new PIcon(context, PGlyph::line(previewDownloadGlyph), u"download"_s, std::move(save));
        download->setObjectName(u"file-preview-download"_s);
        row->addWidget(download);
    }
    auto *closeButton = new PIcon(context, PGlyph::line(previewCloseGlyph), u"close"_s, std::move(close));
    closeButton->setObjectName(u"file-preview-close"_s);
    row->addWidget(closeButton);
    PlimorTile::Options header;
    header.trailing = buttons;
    header.dense = true;
    auto *tile = new PlimorTile(context, _name, header);
    tile->setObjectName(u"file-preview-header"_s);
    column->addWidget(tile);
    // The wait keeps the viewer's size, so the dialog does not jump when the
    // preview comes, and draws the ground the preview will fill.
    QWidget *waiting = previewCentred(new Spinner(context));
    // A plain widget leaves its background unpainted; with auto-fill it is filled with the
    // palette's Window colour, which is set just below.
    waiting->setAutoFillBackground(true);
    QPalette ground = waiting->palette();
    ground.setColor(QPalette::Window, context.colors().surfaceContainerLow);
    waiting->setPalette(ground);
    // This sets the first content and phase by the same path as later swaps. Its phaseChanged goes
    // unheard, as nobody can connect before the constructor returns.
    showContent(waiting, Phase::pending);
}

QSize FilePreviewPage::sizeHint() const
{
    if (_phase != Phase::unavailable)
        return {pageWidth, pageHeight};
    const QLayout *column = layout();
    // The wrapped notice grows taller as the page gets narrower, so the layout is asked for its
    // height at exactly noticeWidth.
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(noticeWidth) : column->totalSizeHint().height();
    return {noticeWidth, height};
}

int FilePreviewPage::pdfPages() const
{
    // The document exists from the start of showPdf(), before it has loaded and also when loading
    // fails, so the phase has to be tested too.
    if (!_document || _phase != Phase::shown)
        return -1;
    return _document->pageCount();
}

void FilePreviewPage::showContent(QWidget *content, Phase phase)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    if (_content) {
        // The old content leaves the layout at once, so that it takes no room beside the new one,
        // but is deleted only from the event loop, since a swap can run inside a signal handler.
        column->removeWidget(_content);
        _content->deleteLater();
    }
    _content = content;
    _content->setObjectName(u"file-preview-content"_s);
    column->addWidget(_content, 1);
    // Set before updateGeometry(), because sizeHint() chooses between the fixed box and the
    // notice's size by the phase.
    _phase = phase;
    // The dialog takes the page's new size.
    updateGeometry();
    Q_EMIT phaseChanged();
}

FilePreviewPage::~FilePreviewPage()
{
    // The document announces its own closing as it goes, after this page has
    // stopped being one: it must not be heard.
    if (_document)
        _document->disconnect(this);
}

void FilePreviewPage::showUnavailable()
{
    QLabel *text = plainLabel(_context, _context.t(u"chatPreviewUnavailable"_s), _context.theme().text.bodyMedium,
                              _context.colors().onSurfaceVariant);
    text->setObjectName(u"file-preview-unavailable"_s);
    text->setAlignment(Qt::AlignCenter);
    showContent(previewCentred(text), Phase::unavailable);
}

void FilePreviewPage::showPdf(const QByteArray &bytes)
{
    // The document reads from the buffer after load() has returned, so the buffer must stay open
    // as long as the document lives. Making it the document's child, and the document the page's,
    // ties the three lifetimes together.
    _document = new QPdfDocument(this);
    auto *buffer = new QBuffer(_document);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    const auto settle = [this] {
        // Only the first final status counts: once a view or the notice is up, later status
        // changes are ignored.
        if (_phase != Phase::pending)
            return;
        if (_document->status() == QPdfDocument::Status::Error) {
            showUnavailable();
        } else if (_document->status() == QPdfDocument::Status::Ready) {
            auto *view = new QPdfView;
            view->setAccessibleName(_name);
            view->setDocument(_document);
            themeScrollBars(view, _context);
            showContent(view, Phase::shown);
        }
    };
    connect(_document, &QPdfDocument::statusChanged, this, settle);
    _document->load(buffer);
    // Loading may be over before load() returns. This call covers a status that is already final,
    // the signal covers one that comes later, and the phase test keeps the two from both acting.
    settle();
}

void FilePreviewPage::load(ChatPreviewLoader loader)
{
    runInBackground(read(QPointer<FilePreviewPage>(this), _kind, std::move(loader)), u"file preview"_s);
}

// Static, with its inputs taken by value: the coroutine's frame owns them, so they outlive the
// page. The loader must stay here while its task runs, because a coroutine lambda keeps its
// captures in the function object and not in its own frame.
QCoro::Task<> FilePreviewPage::read(QPointer<FilePreviewPage> page, QString kind, ChatPreviewLoader loader)
{
    QByteArray bytes;
    try {
        bytes = co_await loader();
    } catch (const std::exception &) {
        if (page)
            page->showUnavailable();
        co_return;
    }
    if (!page)
        co_return;
    if (kind == u"pdf") {
        page->showPdf(bytes);
        co_return;
    }
    // The readers work on their own copy away from the event loop; their
    // failure comes back as nothing, never as an exception across threads.
    if (kind == u"glb") {
        // Capturing the bytes is cheap, as copies of a QByteArray share their data until one is
        // written to.
        QFuture<std::optional<ChatModel>> reading = QtConcurrent::run([bytes]() -> std::optional<ChatModel> {
            try {
                return readChatModel(bytes);
            } catch (...) {
                return std::nullopt;
            }
        });
        // The wait resumes on the thread that began it, so widgets may be created afterwards.
        const std::optional<ChatModel> model = co_await reading;
        if (!page)
            co_return;
        if (!model) {
            page->showUnavailable();
            co_return;
        }
        auto *view = new ChatModelPreview(page->_context, std::make_shared<const ChatModel>(*model));
        page->showContent(view, Phase::shown);
        co_return;
    }
    // Every kind not handled above is read as an archive: "xlsx" gives cells, anything else entry
    // names.
    const bool spreadsheet = kind == u"xlsx";
    QFuture<std::optional<ChatArchiveRows>> reading =
        QtConcurrent::run([bytes, spreadsheet]() -> std::optional<ChatArchiveRows> {
            try {
                return readChatArchive(ChatArchiveRequest{bytes, spreadsheet});
            } catch (...) {
                return std::nullopt;
            }
        });
    const std::optional<ChatArchiveRows> rows = co_await reading;
    if (!page)
        co_return;
    // Only a failed read ends in the notice. An archive that was read but has no rows goes on to
    // ArchivePreview, which has its own text for that.
    if (!rows) {
        page->showUnavailable();
        co_return;
    }
    page->showContent(new ArchivePreview(page->_context, *rows, spreadsheet), Phase::shown);
}

void FilePreviewPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintDialogCard(painter, this, _context);
}

QCoro::Task<> openChatFilePreview(PlimorContext &context, QWidget *parent, QString kind, ChatPreviewLoader loader,
                                  QString name, std::function<void()> save)
{
    PlimorContext *plimor = &context;
    const DialogBuilder builder = [plimor, kind, loader, name, save](DialogRoute &route) -> QWidget * {
        // The close button's action may run after the route has gone, so it holds the route
        // weakly.
        QPointer<DialogRoute> guard(&route);
        auto *page = new FilePreviewPage(*plimor, kind, name, save, [guard] {
            if (guard)
                guard->close();
        });
        page->load(loader);
        return page;
    };
    co_await plimorDialog(QPointer<QWidget>(parent), plimor, builder);
}

} // namespace plimor

#include "moc_file_preview.cpp"
