/*
 * Turns message text into a rich-text document, paints it and lays widgets over its links. convert
 * runs text to tokens to markdown source, with names looked up from the app state; ensureDocument
 * builds the document from that source only when something it depends on has changed; layOut wraps
 * it to a width before anything is measured, hit or painted. Measuring is const, so the document
 * and its measures are caches filled on demand. Pictures are asked for once the text is visible: a
 * loaded one is put into the document, a failed one leads to a new build without it.
 */
#include "ui/chat/plimor_markdown.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/links.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/markdown/markdown_activate.h"
#include "ui/chat/markdown/markdown_link_area.h"
#include "ui/chat/markdown/markdown_pictures.h"
#include "ui/chat/markdown/markdown_source.h"
#include "ui/kit/images/image_caches.h"
#include "ui/kit/images/image_decode.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_measures.h"
#include "ui/people/person_region.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QThreadPool>
#include <QUrl>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t markdownOpenGlyph = 59671;
constexpr char32_t markdownCopyGlyph = 59668;
constexpr qreal markdownCodeRadius = 5;
constexpr qreal markdownQuoteBarWidth = 3;
constexpr int markdownNarrowestWidth = 80;

MenuAction markdownLinkAction(const QString &id, char32_t glyph, std::function<void()> onSelected)
{
    MenuAction action;
    action.id = id;
    action.icon = PGlyph::line(glyph);
    action.onSelected = std::move(onSelected);
    return action;
}

// The member a profile link names, with their record; none for any other
// link or when nobody listed matches.
std::optional<std::pair<User, JsonMap>> markdownLinkedMember(PlimorState *state, const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!state || !url.isValid() || url.scheme() != appScheme || url.host() != u"profile")
        return std::nullopt;
    // A path of /42/x gives the segments 42 and x, and only the first is compared with the user
    // ids. Skipping empty parts keeps the leading slash from giving an empty first segment.
    const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    for (const Json &entry : state->guilds().members()) {
        const JsonMap member = object(entry);
        const User user(object(member[u"user"]));
        if (user.id() == segments.first())
            return std::pair(user, member);
    }
    return std::nullopt;
}

} // namespace

PlimorMarkdown::PlimorMarkdown(PlimorContext &context, QString text, QString messageId, QString editedAt,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _messageId(std::move(messageId)),
      _editedAt(std::move(editedAt))
{
    setObjectName(u"plimor-markdown"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The styles come before convert, which builds the document with them.
    _styles = markdownStyles(_context);
    convert();
    // The names, channels and emoji the text shows, and the spoiler label.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // Both returns must have the same tuple type, so the empty case spells out its zeros
            // as qint64.
            if (!state)
                return std::tuple(qint64(0), QString(), qint64(0), qint64(0), qint64(0));
            const std::optional<Guild> &guild = state->navigation().guild();
            return std::tuple(state->guilds().membersRevision(), guild ? guild->id() : QString(),
                              state->guilds().guildsRevision(), state->guildEntry().contentRevision(),
                              state->texts().languageRevision());
        },
        [this] { convert(); });
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        // ensureDocument compares the current styles with the built ones, so they are renewed
        // first; otherwise convert would find nothing changed and keep the old colours and fonts.
        _styles = markdownStyles(_context);
        convert();
    });
}

PlimorMarkdown::~PlimorMarkdown() = default;

// Reveals every spoiler of the text together, because the flag goes into the conversion of the
// whole source.
void PlimorMarkdown::revealSpoilers()
{
    if (_spoilersRevealed)
        return;
    _spoilersRevealed = true;
    convert();
}

void PlimorMarkdown::convert()
{
    PlimorState *state = _context.app();
    // The tokens depend on the raw text alone and the names are filled in afterwards, so a renamed
    // member changes the source without a new parse.
    const QList<RichToken> tokens =
        richTokenCache().read(ParseKey{_messageId, _editedAt, _text}, [this] { return parseRichText(_text); });
    const QString spoiler = _context.t(u"spoiler"_s);
    MarkdownSourceLookups lookups;
    if (state) {
        lookups = markdownSourceLookups(*state, spoiler, _spoilersRevealed);
    } else {
        // Without app state the text still shows, with only the spoiler settings filled in.
        lookups.spoilerLabel = spoiler;
        lookups.spoilersRevealed = _spoilersRevealed;
    }
    _source = markdownSource(tokens, lookups);
    // A state change that leaves the text as it was touches nothing: the
    // message list does not lay its rows out again for it.
    if (!ensureDocument())
        return;
    // The old link views hold targets and places of the previous document, so they go as soon as a
    // new one stands.
    clearLinks();
    setAccessibleName(_readText);
    updateGeometry();
    update();
    // A hidden text leaves both steps to showEvent, so one that is never shown asks for no
    // pictures.
    if (isVisible()) {
        placeLinks();
        loadPictures();
    }
}

const MarkdownDocument &PlimorMarkdown::document() const
{
    ensureDocument();
    return *_document;
}

// Brings the document up to date and tells whether it was built anew, which convert uses to decide
// if links, geometry and painting must follow. The key holds the converted source, not the raw
// text, so a changed name counts as a change here.
bool PlimorMarkdown::ensureDocument() const
{
    const ParseKey key{_messageId, _editedAt, _source};
    const MarkdownStyles &styles = _styles;
    if (_document && _builtKey == key && _builtStyles == styles && _builtFailures == _failedPictures)
        return false;
    if (!_document)
        _document = std::make_unique<MarkdownDocument>();
    const QString source = _source;
    const MarkdownNodes nodes = markdownNodeCache().read(key, [&source] { return parseMarkdown(source); });
    PlimorState *state = _context.app();
    // The base address stays empty without app state or an API, and the picture rule below then
    // works with that.
    const QString apiBase = state && state->services().api ? state->services().api->baseUrl() : QString();
    // The sizes belong to the pictures of the previous build; the new ones start from the whole
    // box again.
    _pictureSizes.clear();
    if (_pictureRule) {
        _document->setPictureBox(_pictureBox);
        _document->build(nodes, styles, _pictureRule, _failedPictures);
    } else {
        _document->build(
            nodes, styles, [apiBase](const MarkdownNode &image) { return markdownPictureUrl(image, apiBase); },
            _failedPictures);
    }
    _readText = markdownPlainText(nodes);
    _builtKey = key;
    _builtStyles = styles;
    _builtFailures = _failedPictures;
    // No caller asks for a width of -2: measuring uses -1 for unwrapped text and heightForWidth at
    // least 1. The next layOut therefore always does its work.
    _laidOutWidth = -2;
    _naturalWidth.reset();
    // A new build has its pictures still to come, even those that the previous document already
    // showed.
    _picturesPending = !_document->pictures().isEmpty();
    return true;
}

void PlimorMarkdown::layOut(int width) const
{
    ensureDocument();
    if (_laidOutWidth == width)
        return;
    // Pictures get their sizes before the text is wrapped, since they take part in the height and
    // breaks of its lines.
    if (_pictureRule)
        fitPictures(width);
    // A width of -1 sets no limit, so lines break only where the text itself breaks them.
    _document->setTextWidth(width);
    _laidOutWidth = width;
}

void PlimorMarkdown::fitPictures(int width) const
{
    for (const MarkdownPicture &picture : _document->pictures()) {
        // Until it loads, a picture holds the whole box.
        QSizeF size = _pictureSizes.value(picture.resource.toString(), QSizeF(_pictureBox));
        // A picture wider than the text shrinks in proportion: 400 by 300 in a width of 200
        // becomes 200 by 150. The unwrapped width of -1 shrinks nothing.
        if (width > 0 && size.width() > width)
            size = QSizeF(width, size.height() * width / size.width());
        _document->resizePicture(picture.resource, size);
    }
}

// ensureDocument does not compare the rule or the box, so a change of either has to drop the
// document here to take effect.
void PlimorMarkdown::showWrittenPictures(MarkdownDocument::PictureRule rule, QSize box, QString trustedHost)
{
    _pictureRule = std::move(rule);
    _pictureBox = box;
    _trustedHost = std::move(trustedHost);
    // Built again under the new rule.
    _document.reset();
    _builtKey.reset();
    _naturalWidth.reset();
    updateGeometry();
    update();
}

QSizeF PlimorMarkdown::measured(int width) const
{
    // Written pictures change the size as they load: this text is measured
    // by itself, never from the shared measures.
    if (_pictureRule) {
        layOut(width);
        // Unwrapped text is measured by its ideal width, the widest line it needs; at a given
        // width the document's own size counts.
        return width < 0 ? QSizeF(_document->idealWidth(), _document->size().height()) : _document->size();
    }
    // What the document is built from, and the fonts and line height that
    // shape its lines; colours and link targets leave the size alone.
    const size_t layout = qHashMulti(qHashRangeCommutative(_failedPictures.begin(), _failedPictures.end()),
                                     _styles.code, _styles.lineHeight);
    // The function runs only when the shared measures lack an entry, so this call may leave the
    // document laid out at another width or not built at all. Code that needs the lines calls
    // layOut itself.
    return textMeasures().read({_source, _styles.body, width, layout}, [this, width] {
        layOut(width);
        return width < 0 ? QSizeF(_document->idealWidth(), _document->size().height()) : _document->size();
    });
}

int PlimorMarkdown::heightForWidth(int width) const
{
    // Widths below 1 are raised, because a negative one would measure the text unwrapped. Rounding
    // up keeps the last line from being cut.
    return int(std::ceil(measured(std::max(1, width)).height()));
}

QSize PlimorMarkdown::sizeHint() const
{
    // An ideal width of 120.3 gives 121 + 1 = 122; the spare pixel keeps the text from wrapping at
    // its own natural width.
    if (!_naturalWidth)
        _naturalWidth = int(std::ceil(measured(-1).width())) + 1;
    return {*_naturalWidth, heightForWidth(*_naturalWidth)};
}

QSize PlimorMarkdown::minimumSizeHint() const
{
    // Layouts ask each row's height for its width; a minimum measured at
    // the narrowest width would only make the window ask for room it never
    // uses.
    const QSize natural = sizeHint();
    // A natural size of 300 by 20 gives a minimum of 80 by 20, while a text 50 wide keeps its 50.
    return {std::min(markdownNarrowestWidth, natural.width()), natural.height()};
}

int PlimorMarkdown::textLength() const
{
    ensureDocument();
    // The document counts the separator that ends its last block, so an empty text has one
    // character and a length of 0.
    return std::max(0, _document->characterCount() - 1);
}

int PlimorMarkdown::offsetAt(QPointF local) const
{
    // Hit testing reads the laid-out lines, which must match the width on screen.
    layOut(std::max(1, width()));
    // Above the text is its start and below it its end, whatever the x.
    if (local.y() < 0)
        return 0;
    if (local.y() >= _document->size().height())
        return textLength();
    // A fuzzy hit takes the nearest position when the point misses the glyphs, as beside a short
    // line.
    const int offset = _document->documentLayout()->hitTest(local, Qt::FuzzyHit);
    return std::clamp(offset, 0, textLength());
}

QString PlimorMarkdown::plainText(int from, int to) const
{
    ensureDocument();
    const int length = textLength();
    from = std::clamp(from, 0, length);
    to = std::clamp(to, 0, length);
    if (from > to)
        std::swap(from, to);
    QString text;
    // With blocks "ab" at 0 and "cd" at 3, the range 1 to 4 gives "b", a line break and "c". The
    // range 1 to 3 stops before the second block and gives "b" without a break.
    for (QTextBlock block = _document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        if (block.position() > from)
            text.append(u'\n');
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment run = fragment.fragment();
            // Positions of runs count from the start of the document, as the range does, so the
            // overlap needs no conversion until the text is cut.
            const int start = std::max(from, run.position());
            const int end = std::min(to, run.position() + run.length());
            if (start >= end)
                continue;
            // A picture is one object character: its name stands for it.
            if (run.charFormat().isImageFormat()) {
                text.append(run.charFormat().stringProperty(MarkdownDocument::pictureNameProperty));
                continue;
            }
            QString piece = run.text().mid(start - run.position(), end - start);
            // Breaks inside a block are stored as line separators and become ordinary line breaks;
            // object characters that are not pictures have no text to give.
            piece.replace(QChar::LineSeparator, u'\n');
            piece.remove(QChar::ObjectReplacementCharacter);
            text.append(piece);
        }
    }
    return text;
}

void PlimorMarkdown::setSelection(int from, int to)
{
    const int length = textLength();
    from = std::clamp(from, 0, length);
    to = std::clamp(to, 0, length);
    if (from > to)
        std::swap(from, to);
    // Every empty range becomes 0 to 0, so moving an empty selection about counts as no change and
    // paints nothing.
    if (from == to)
        from = to = 0;
    if (from == _selectionStart && to == _selectionEnd)
        return;
    _selectionStart = from;
    _selectionEnd = to;
    update();
}

void PlimorMarkdown::activate(const QString &target, std::optional<QRectF> anchor)
{
    // The callback holds a guarded pointer, so it does nothing if it comes after this widget has
    // gone.
    QPointer<PlimorMarkdown> self(this);
    activateMarkdownLink(this, _context, target, anchor, [self] {
        if (self)
            self->revealSpoilers();
    });
}

QList<QWidget *> PlimorMarkdown::linkViews() const
{
    QList<QWidget *> views;
    for (const QPointer<QWidget> &view : _links)
        if (view && view->isVisible())
            views.append(view);
    return views;
}

void PlimorMarkdown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        placeLinks();
}

void PlimorMarkdown::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeLinks();
    loadPictures();
}

void PlimorMarkdown::clearLinks()
{
    // A link's own tap may have led here: its view goes once the tap is over.
    for (const QPointer<QWidget> &view : std::as_const(_links)) {
        if (view) {
            // Hidden at once, so the old view takes no more clicks while it waits for deletion.
            view->hide();
            view->deleteLater();
        }
    }
    _links.clear();
    _linksPlaced = false;
}

void PlimorMarkdown::placeLinks()
{
    clearLinks();
    // The rectangles are read from the lines, so these must be laid out at the current width
    // first.
    layOut(width());
    if (_document->links().isEmpty())
        return;
    QAbstractTextDocumentLayout *layout = _document->documentLayout();
    // One rectangle per link and line: the runs of one link on one line
    // (a bold word inside it) are united.
    QList<std::pair<int, QRectF>> pieces;
    for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!lines || lines->lineCount() == 0)
            continue;
        // Line coordinates count from the block's own text layout; this offset moves them into the
        // widget.
        const QPointF origin = layout->blockBoundingRect(block).topLeft() - lines->boundingRect().topLeft();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment run = fragment.fragment();
            const QTextCharFormat format = run.charFormat();
            if (!format.hasProperty(MarkdownDocument::linkProperty))
                continue;
            const int index = format.intProperty(MarkdownDocument::linkProperty);
            // Run positions count from the start of the document and line positions from the start
            // of the block, so the run is shifted before they are compared.
            const int start = run.position() - block.position();
            const int end = start + run.length();
            for (int number = 0; number < lines->lineCount(); ++number) {
                const QTextLine line = lines->lineAt(number);
                // A link over 5 to 20 on lines of 0 to 12 and 12 to 30 gives the pieces 5 to 12
                // and 12 to 20, each with a view of its own.
                const int from = std::max(start, line.textStart());
                const int to = std::min(end, line.textStart() + line.textLength());
                if (from >= to)
                    continue;
                const qreal left = line.cursorToX(from);
                const qreal right = line.cursorToX(to);
                // In right-to-left text the start of a piece lies to the right of its end, hence
                // the smaller x and the absolute width.
                const QRectF rect(origin + QPointF(std::min(left, right), line.y()),
                                  QSizeF(std::abs(right - left), line.height()));
                if (!pieces.isEmpty() && pieces.last().first == index &&
                    qFuzzyCompare(pieces.last().second.top(), rect.top()))
                    pieces.last().second = pieces.last().second.united(rect);
                else
                    pieces.append({index, rect});
            }
        }
    }
    for (const auto &[index, rect] : pieces)
        if (QWidget *view = linkView(index, rect))
            _links.append(view);
    _linksPlaced = true;
}

QWidget *PlimorMarkdown::linkView(int index, const QRectF &rect)
{
    if (index < 0 || index >= _document->links().size())
        return nullptr;
    const MarkdownLink &link = _document->links().at(index);
    const QString target = link.target;
    QPointer<PlimorMarkdown> self(this);
    auto *area = new MarkdownLinkArea(_context, link.ownText ? link.text : link.target, [self, target](QRectF anchor) {
        if (self)
            self->activate(target, anchor);
    });
    QWidget *view = nullptr;
    // A profile link to a listed member gets that person's region; any other link gets a menu to
    // open or copy it.
    if (const auto member = markdownLinkedMember(_context.app(), target)) {
        view = new PersonRegion(_context, member->first, area, member->second, this);
    } else {
        const auto actions = [self, target] {
            return QList<MenuAction>{markdownLinkAction(u"open"_s, markdownOpenGlyph,
                                                        [self, target] {
                                                            if (self)
                                                                self->activate(target);
                                                        }),
                                     markdownLinkAction(u"copy"_s, markdownCopyGlyph, [target] {
                                         // Copying needs only the target, so unlike opening it
                                         // works without this widget.
                                         if (QClipboard *clipboard = QGuiApplication::clipboard())
                                             clipboard->setText(target);
                                     })};
        };
        view = new ContextRegion(_context, true, actions, area, this);
    }
    // Rounded outwards to whole pixels, so the edges of the link stay inside its view.
    view->setGeometry(rect.toAlignedRect());
    // A child created after its parent was shown stays hidden until it is shown itself.
    view->show();
    view->raise();
    return view;
}

void PlimorMarkdown::loadPictures()
{
    ensureDocument();
    if (!_picturesPending)
        return;
    // Cleared before any request goes out, so a later paint does not ask again; only a new build
    // sets it.
    _picturesPending = false;
    const qreal ratio = devicePixelRatioF();
    const QSizeF box =
        _pictureRule ? QSizeF(_pictureBox) : QSizeF(MarkdownDocument::pictureSize, MarkdownDocument::pictureSize);
    // Pictures are decoded in device pixels: a box 20 wide at a ratio of 1.5 asks for 30.
    const int side = int(std::ceil(box.width() * ratio));
    const int tall = int(std::ceil(box.height() * ratio));
    QSet<QString> asked;
    // Failures build the document again: they are taken once all are asked.
    QStringList failed;
    // A copy, so a new build of the document during the loop leaves the iteration alone.
    const QList<MarkdownPicture> pictures = _document->pictures();
    for (const MarkdownPicture &picture : pictures) {
        const QString url = picture.url;
        if (asked.contains(url))
            continue;
        // An address used several times is asked for once; pictureLoaded gives the image to every
        // picture that has it.
        asked.insert(url);
        if (url.startsWith(u"asset:"_s)) {
            QImageReader reader(PlimorImage::assetPath(url));
            reader.setScaledSize(QSize(side, tall));
            const QImage image = reader.read();
            if (image.isNull())
                failed.append(url);
            else
                pictureLoaded(url, image);
            continue;
        }
        PlimorState *state = _context.app();
        const std::shared_ptr<ImageCaches> caches = state ? ImageCaches::forState(*state) : nullptr;
        // Without app state, caches or an API nothing can be fetched, so the picture counts as
        // failed.
        if (!caches || !state->services().api) {
            failed.append(url);
            continue;
        }
        const ImageRequest request = caches->bytes->load(url, *state->services().api, _trustedHost);
        request->whenDone(this, [this, request, url, side, tall] {
            if (request->status() == ImageByteRequest::Status::failed) {
                pictureFailed(url);
                return;
            }
            // Decoded off the event loop; only the picture comes back.
            QPointer<PlimorMarkdown> self(this);
            const std::shared_ptr<const SizedImageSource> source = decodeSizedImage(url, BoxFit::contain, side, tall);
            // The pool thread only carries the guarded pointer along; it is tested and used back
            // on the main thread, where the widget lives. The source and bytes are captured by
            // value and so outlast the widget.
            QThreadPool::globalInstance()->start([self, url, source, bytes = request->bytes()] {
                const DecodedPicture decoded = source->decode(bytes);
                // The application is the receiver because the widget may be destroyed while the
                // picture is being decoded.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, url, decoded] {
                        if (!self)
                            return;
                        if (decoded.ok())
                            self->pictureLoaded(url, decoded.image);
                        else
                            self->pictureFailed(url);
                    },
                    Qt::QueuedConnection);
            });
        });
    }
    if (failed.isEmpty())
        return;
    for (const QString &url : std::as_const(failed))
        _failedPictures.insert(url);
    // The larger set of failures makes ensureDocument build again. That marks the remaining
    // pictures as pending, and convert asks for them anew while the text is visible.
    convert();
}

void PlimorMarkdown::pictureLoaded(const QString &url, const QImage &image)
{
    // showWrittenPictures may have dropped the document while the picture was loading.
    if (!_document)
        return;
    bool resized = false;
    for (const MarkdownPicture &picture : _document->pictures()) {
        if (picture.url != url)
            continue;
        _document->setPicture(picture.resource, image);
        if (_pictureRule) {
            // Device pixels become layout units: 300 pixels at a ratio of 1.5 take 200. Without a
            // rule a picture keeps its fixed size, so a repaint is enough.
            _pictureSizes.insert(picture.resource.toString(), QSizeF(image.size()) / devicePixelRatioF());
            resized = true;
        }
    }
    if (resized) {
        // The text flows around the picture's own size now.
        _laidOutWidth = -2;
        _naturalWidth.reset();
        updateGeometry();
        // The links move with the text; the width was reset above, so placeLinks lays the lines
        // out again before it reads them.
        if (isVisible())
            placeLinks();
    }
    update();
}

void PlimorMarkdown::pictureFailed(const QString &url)
{
    // A second failure of the same address changes nothing, so no new build follows.
    if (_failedPictures.contains(url))
        return;
    // The picture's name stands in its place.
    _failedPictures.insert(url);
    convert();
}

void PlimorMarkdown::paintEvent(QPaintEvent *event)
{
    // Catches a document built while visible but outside convert, as after showWrittenPictures.
    if (_picturesPending)
        loadPictures();
    layOut(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painting uses the styles the document was built with, so boxes and bars match its text.
    // layOut has made sure that both exist.
    const std::optional<MarkdownStyles> &styles = _builtStyles;
    QAbstractTextDocumentLayout *layout = _document->documentLayout();
    // Code boxes, quote bars and rules are painted before the text, which would otherwise lie
    // under their fill.
    for (QTextFrame *frame : _document->rootFrame()->childFrames()) {
        if (!frame->frameFormat().property(MarkdownDocument::codeBlockProperty).toBool())
            continue;
        // The inset of half a pixel puts the border, one unit wide, wholly inside the frame.
        const QRectF box = layout->frameBoundingRect(frame).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, markdownCodeRadius, markdownCodeRadius);
        painter.fillPath(path, styles->codeBlockFill);
        painter.setPen(QPen(styles->codeBlockBorder, 1));
        painter.drawPath(path);
    }
    for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QRectF bounds = layout->blockBoundingRect(block);
        const int depth = format.intProperty(MarkdownDocument::quoteDepthProperty);
        // Each level of quoting draws its own bar, so depth 2 gives one at 0 and one at a single
        // indent.
        for (int level = 0; level < depth; ++level) {
            const QRectF bar(level * MarkdownDocument::quoteIndent, bounds.top(), markdownQuoteBarWidth,
                             bounds.height());
            painter.fillRect(bar, styles->quoteBar);
        }
        if (format.boolProperty(MarkdownDocument::ruleProperty)) {
            // A middle of 20.3 becomes 20.5, so the line fills one row of pixels instead of
            // blurring over two.
            const qreal middle = std::floor(bounds.center().y()) + 0.5;
            painter.setPen(QPen(styles->rule, 1));
            painter.drawLine(QPointF(format.leftMargin(), middle), QPointF(width(), middle));
        }
    }
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, styles->text);
    // Limits the drawing of text to the area that needs painting.
    context.clip = QRectF(event->rect());
    if (hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(_document.get());
        // The selection may date from a longer text that has since been built again, so both ends
        // are held within the present one.
        selection.cursor.setPosition(std::min(_selectionStart, textLength()));
        selection.cursor.setPosition(std::min(_selectionEnd, textLength()), QTextCursor::KeepAnchor);
        selection.format.setBackground(_context.theme().selectionColor);
        context.selections.append(selection);
    }
    layout->draw(&painter, context);
}

} // namespace plimor

#include "moc_plimor_markdown.cpp"
