/*
 * Builds the learning page: a tour panel on top, then the list of wiki guides and videos or one
 * opened article, then a shared foot with the load's status and buttons. A load starts when the
 * language or user changes, when a guide is opened, or on retry; load() raises the page's
 * generation, waits for the wiki, and rebuilds the three sections if no newer load or back() has
 * raised it since. The article is drawn by a widget that lays long Markdown out on a worker and
 * takes the result back on its own thread. Pictures are fetched by the page, decoded on a worker
 * and kept by URL, so a rebuilt article gets them without another request. Results that arrive
 * late are checked against weak pointers and generation counters before they touch a widget.
 */
#include "ui/learning/learn_page.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/models/learning_progress.h"
#include "data/http/http_api.h"
#include "data/public/learning_wiki.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/markdown/markdown_document.h"
#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/keep_place.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_controls.h"
#include "ui/learning/learning_observed.h"
#include "ui/learning/missions_page.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QThreadPool>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace plimor::layout;

namespace plimor {

namespace {

// The first two mark a tour step as done or open and the third heads a video row; the last serves
// both the guide rows and the button that opens the wiki.
constexpr char32_t doneMark = 59659;
constexpr char32_t openMark = 59665;
constexpr char32_t videoMark = 59713;
constexpr char32_t browserGlyph = 59679;

// A row that runs its action on a click, Enter or Space.
class TapRow : public QWidget {
public:
    // The name is what assistive technology reads for the whole row. An empty action is allowed:
    // clicks then do nothing and keys go on to the parent.
    TapRow(PlimorContext &context, QString name, std::function<void()> action, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _action(std::move(action))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().card);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        if (hasFocus()) {
            // The ring is 2 pixels wide and centred on its path, so the path is inset by 1: the
            // stroke then covers pixels 0 to 2 and the widget's edge does not cut it.
            painter.setPen(QPen(_context.colors().primary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the row cancels the click. The action may rebuild the section that
        // holds this row, so it stays the last thing the handler does.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _action)
            _action();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Other keys go to the base class, which ignores them, so that they reach the parent, for
        // example to scroll the page.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
            _action)
            _action();
        else
            QWidget::keyPressEvent(event);
    }

private:
    PlimorContext &_context;
    std::function<void()> _action;
};

// A row made with `enabled` false gets neither mouse nor key events from Qt, so its action cannot
// run; the page uses this while a save or a load is under way. The row's accessible name is the
// title alone.
QWidget *tapRow(PlimorContext &context, PGlyph glyph, const QString &title, const QString &subtitle,
                std::function<void()> action, bool enabled = true)
{
    auto *row = new TapRow(context, title, std::move(action));
    row->setEnabled(enabled);
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(
        new TextView(context, title, context.theme().text.bodyLarge.withColor(context.colors().onSurface)));
    // Without a subtitle no view is added, so the title is not followed by the column's 2 pixels
    // of spacing and an empty line.
    if (!subtitle.isEmpty())
        column->addWidget(new TextView(context, subtitle,
                                       context.theme().text.bodySmall.withColor(context.colors().onSurfaceVariant)));
    Row{new GlyphView(glyph, 20, context.colors().primary), Expanded{texts}}
        .spacing(12)
        .padding(QMargins(14, 10, 14, 10))
        .attachTo(row);
    return row;
}

// An article drawn from our Markdown, never HTML: its links tapped, its text
// selectable with the mouse and the keyboard, and its pictures loaded from
// the wiki off the event loop.
//
// A short article is built and laid out where it is shown. A long guide
// costs a tenth of a second or more to build and lay out, so it is built
// and laid out at the view's width on a worker, and laid out there again
// when the width changes; until the new layout arrives the view keeps
// drawing the one it has, and it only ever paints what is in view.
class ArticleView : public QWidget {
public:
    // The widest a picture is drawn; narrower views scale it down.
    static constexpr int pictureWidth = 640;
    // Beyond this much Markdown the build and layout leave the event loop.
    static constexpr qsizetype inPlaceLimit = 12000;

    // The size of the Markdown decides once, for the view's whole life, how it is laid out: 12000
    // UTF-16 units are still built here, 12001 go to a worker. The styles are also read once, so a
    // new theme needs a new view; LearnPage::buildArticle() compares them to find that out.
    ArticleView(PlimorContext &context, const QString &markdown, MarkdownDocument::PictureRule rule,
                std::function<void(const QString &)> onLink, std::function<void()> onReady, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _markdown(markdown),
          _styles(markdownStyles(context)),
          _rule(std::move(rule)),
          _onLink(std::move(onLink)),
          _onReady(std::move(onReady)),
          _document(std::make_shared<MarkdownDocument>()),
          _inPlace(markdown.size() <= inPlaceLimit)
    {
        setObjectName(u"learn-article-body"_s);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::IBeamCursor);
        // A short article is complete when the constructor returns: ready() is true and `onReady`
        // is not called, so whoever makes the view must check ready() itself.
        if (_inPlace) {
            _document->build(parseMarkdown(_markdown), _styles, _rule, {});
            adopted();
        } else {
            // Until the first layout is adopted the document is empty and the view reports a
            // height of 0, so its name tells what is going on. adopted() replaces it with the
            // article's beginning.
            setAccessibleName(context.t(u"learnLoadingWiki"_s));
            // A first layout at a likely width; the real one follows the
            // first resize.
            layOutAway(600);
        }
    }

    // The page compares the text and the styles with what it is about to show and reuses the view
    // when both are equal.
    const QString &markdown() const { return _markdown; }
    const MarkdownStyles &styles() const { return _styles; }
    // The document is built (for a long guide, once its first layout came
    // back); the page hears of a long guide's through `onReady`.
    bool ready() const { return _ready; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // A long guide answers the height of the layout it has: asking for
        // another width must not lay it out again here.
        if (_inPlace)
            _document->setTextWidth(qMax(1, width));
        // Rounded up so that the last line is not cut: a document 812.3 high asks for 813. For a
        // short article this call has also left the document at the width that was asked for,
        // which is why painting and hit tests call fitWidth() first.
        return _ready ? int(std::ceil(_document->size().height())) : 0;
    }
    QSize sizeHint() const override { return QSize(600, heightForWidth(600)); }
    QSize minimumSizeHint() const override { return QSize(100, heightForWidth(qMax(100, width()))); }

    // The link under a point of this view, if any.
    std::optional<QString> linkAt(QPointF point) const
    {
        fitWidth();
        // ExactHit gives -1 where no character lies under the point, so the blank space beside a
        // line does not count as the link at its end.
        const int offset = _document->documentLayout()->hitTest(point, Qt::ExactHit);
        if (offset < 0)
            return std::nullopt;
        // A cursor reports the format of the character before its position. The hit character is
        // therefore stepped over first: for a hit at offset 5 the cursor goes to 6, and the format
        // read is that of character 5.
        QTextCursor cursor(_document.get());
        cursor.setPosition(offset);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        const QVariant index = cursor.charFormat().property(MarkdownDocument::linkProperty);
        if (!index.isValid())
            return std::nullopt;
        // The property holds an index into the document's list of links, not the target itself; an
        // index outside the list counts as no link.
        const int at = index.toInt();
        if (at < 0 || at >= _document->links().size())
            return std::nullopt;
        return _document->links().at(at).target;
    }
    const MarkdownDocument &document() const { return *_document; }
    QString selectedText() const
    {
        // QTextCursor separates paragraphs with U+2029, which other programs may not show as a
        // line break, so each one becomes a newline in the copy.
        QTextCursor cursor = selection();
        // Pictures leave no object character behind in a copy.
        return cursor.selectedText()
            .remove(QChar::ObjectReplacementCharacter)
            .replace(QChar::ParagraphSeparator, u'\n');
    }
    void setSelection(int anchor, int position)
    {
        // The count includes the separator that ends the last block, so the last valid position is
        // one less: "abc" counts 4 and allows 0 to 3, and an empty document counts 1 and allows 0.
        // Callers may pass any offsets; they are clamped here, and adopted() relies on that when
        // the text has changed under an existing selection.
        const int last = qMax(0, _document->characterCount() - 1);
        _anchor = std::clamp(anchor, 0, last);
        _position = std::clamp(position, 0, last);
        update();
    }
    bool hasSelection() const { return _anchor != _position; }

    // Shows a loaded picture in place of its blank, scaled to the view.
    void pictureLoaded(const QUrl &resource, const QImage &image)
    {
        if (image.isNull()) {
            pictureFailed(resource);
            return;
        }
        // Kept even when the current document has no place for the picture yet, since adopted()
        // puts the kept pictures into every document that arrives later.
        _loaded.insert(resource.toString(), image);
        _document->setPicture(resource, image);
        // The width is in logical pixels and the height keeps the image's proportions: 1600 by 900
        // at a ratio of 1 is drawn 640 by 360, while one 300 wide stays 300. The lower bounds of 1
        // keep both divisions away from zero.
        const qreal width = qMin<qreal>(pictureWidth, image.width() / qMax<qreal>(1, image.devicePixelRatio()));
        const qreal height = width * image.height() / qMax(1, image.width());
        forPicture(resource, [width, height](QTextCursor &cursor, QTextImageFormat format) {
            format.setWidth(width);
            format.setHeight(height);
            // The cursor selects the picture's one character, so the format with the new size
            // replaces that of the picture and leaves the text around it alone.
            cursor.setCharFormat(format);
            // The text's line height would leave half a picture of space
            // below it.
            QTextBlockFormat block = cursor.blockFormat();
            block.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(block);
        });
    }
    // The picture's place says it could not be loaded.
    void pictureFailed(const QUrl &resource)
    {
        // Remembered like the loaded ones, because a document laid out anew holds the blank again
        // and needs the words put in once more.
        _failed.insert(resource.toString());
        const QString unavailable = _context.t(u"learnImageUnavailable"_s);
        forPicture(resource, [unavailable](QTextCursor &cursor, const QTextImageFormat &format) {
            // The words get a fresh format, since with the image's own they would still be marked
            // as a picture. Only the link is carried over, so that a picture that was a link can
            // still be followed.
            QTextCharFormat plain;
            if (format.hasProperty(MarkdownDocument::linkProperty))
                plain.setProperty(MarkdownDocument::linkProperty, format.property(MarkdownDocument::linkProperty));
            // Inserting over a selection replaces it, so the picture's character is gone
            // afterwards. A later call for the same resource no longer finds that place.
            cursor.insertText(unavailable, plain);
        });
        // The replacement changed the document's text, from which the accessible name is taken.
        setAccessibleName(_document->toPlainText().left(200));
    }
    bool pictureFailedAt(const QString &url) const
    {
        for (const MarkdownPicture &picture : _document->pictures())
            if (picture.url == url)
                return _failed.contains(picture.resource.toString());
        return false;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        fitWidth();
        QAbstractTextDocumentLayout::PaintContext paint;
        // Only what needs painting: in a scroll area that is the part in
        // view, not the whole guide.
        paint.clip = QRectF(event->rect());
        paint.palette.setColor(QPalette::Text, _context.colors().onSurface);
        if (hasSelection()) {
            QAbstractTextDocumentLayout::Selection chosen;
            chosen.cursor = selection();
            // The fill is mostly transparent, so the selected text keeps its colour and stays
            // readable on it.
            QColor fill = _context.colors().primary;
            fill.setAlphaF(0.28);
            chosen.format.setBackground(fill);
            paint.selections.append(chosen);
        }
        painter.setClipRect(event->rect());
        // Drawn before the text: the filled boxes of code blocks would otherwise cover the code.
        paintDecorations(painter, event->rect());
        _document->documentLayout()->draw(&painter, paint);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Only a new width needs a new layout; a change of height does not. The width last asked
        // for counts, not the one last received, so a view first resized to 600 waits for the
        // constructor's layout and does not start a second one.
        if (!_inPlace && width() > 0 && width() != _awayWidth)
            layOutAway(width());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        // Shift keeps the old anchor and moves the other end to the pointer; a plain press puts
        // both ends there, which clears the selection. The place of the press is kept for the
        // release, which uses it to tell a tap from a drag.
        const int at = offsetAt(event->position());
        _pressedAt = event->position();
        _dragging = true;
        if (event->modifiers() & Qt::ShiftModifier)
            setSelection(_anchor, at);
        else
            setSelection(at, at);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        QTextCursor cursor(_document.get());
        cursor.setPosition(offsetAt(event->position()));
        cursor.select(QTextCursor::WordUnderCursor);
        setSelection(cursor.anchor(), cursor.position());
        // Ends the drag that the press began, so that moving before the button is let go does not
        // replace the chosen word and the release does not count as a tap on a link.
        _dragging = false;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (_dragging && (event->buttons() & Qt::LeftButton)) {
            setSelection(_anchor, offsetAt(event->position()));
            return;
        }
        // Mouse tracking is on, so moves without a button arrive here too and the pointer's shape
        // follows the links.
        setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Read before it is reset, since the test below needs to know that this view took the
        // press. A link is followed only if the press also left no selection, so a Shift click
        // that extends one does not open the link under it.
        const bool wasDragging = _dragging;
        _dragging = false;
        // A press that did not travel is a tap: on a link it follows it.
        const bool tap = (event->position() - _pressedAt).manhattanLength() < QApplication::startDragDistance();
        if (wasDragging && tap && !hasSelection())
            if (const std::optional<QString> target = linkAt(event->position()))
                _onLink(*target);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::SelectAll)) {
            setSelection(0, _document->characterCount() - 1);
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            // Copy is consumed even with nothing selected, which leaves the clipboard as it was.
            if (hasSelection())
                if (QClipboard *clipboard = QGuiApplication::clipboard())
                    clipboard->setText(selectedText());
            return;
        }
        const std::optional<QTextCursor::MoveOperation> move = keyMove(event);
        // Keys without a move, such as Page Down, go on to the parent, where a scroll area can use
        // them.
        if (!move) {
            QWidget::keyPressEvent(event);
            return;
        }
        // The move starts at the selection's moving end, not at its anchor, so repeated Shift and
        // arrow keys grow or shrink it from the same side. Without Shift both ends land on the new
        // place.
        QTextCursor cursor(_document.get());
        cursor.setPosition(_position);
        cursor.movePosition(*move);
        if (event->modifiers() & Qt::ShiftModifier)
            setSelection(_anchor, cursor.position());
        else
            setSelection(cursor.position(), cursor.position());
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    // What the document leaves to its view, as the chat's messages draw
    // it: code blocks' boxes, quotes' bars and rules, for the blocks in
    // `exposed` only.
    void paintDecorations(QPainter &painter, const QRect &exposed) const
    {
        constexpr qreal codeRadius = 5;
        constexpr qreal quoteBarWidth = 3;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QAbstractTextDocumentLayout *layout = _document->documentLayout();
        // The boxes belong to frames that carry the code block mark. Only the root's direct
        // children are looked at, and those outside the exposed part are passed over.
        for (QTextFrame *frame : _document->rootFrame()->childFrames()) {
            if (!frame->frameFormat().property(MarkdownDocument::codeBlockProperty).toBool())
                continue;
            // Half a pixel in on each side puts the 1 pixel border on pixel centres: a box from 0
            // to 100 is stroked at 0.5 and 99.5 and fills whole pixels instead of blurring over
            // two.
            const QRectF box = layout->frameBoundingRect(frame).adjusted(0.5, 0.5, -0.5, -0.5);
            if (!box.intersects(exposed))
                continue;
            QPainterPath path;
            path.addRoundedRect(box, codeRadius, codeRadius);
            painter.fillPath(path, _styles.codeBlockFill);
            painter.setPen(QPen(_styles.codeBlockBorder, 1));
            painter.drawPath(path);
        }
        for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
            const QRectF bounds = layout->blockBoundingRect(block);
            // Blocks come in document order, from top to bottom, so the first one below the
            // exposed part ends the walk, while those above it are merely skipped.
            if (bounds.top() > exposed.bottom())
                break;
            if (bounds.bottom() < exposed.top())
                continue;
            const QTextBlockFormat format = block.blockFormat();
            // A block without the property has depth 0 and gets no bar. At depth 2 two bars are
            // drawn, one at the left edge and one a quote indent further in.
            const int depth = format.intProperty(MarkdownDocument::quoteDepthProperty);
            for (int level = 0; level < depth; ++level)
                painter.fillRect(
                    QRectF(level * MarkdownDocument::quoteIndent, bounds.top(), quoteBarWidth, bounds.height()),
                    _styles.quoteBar);
            if (format.boolProperty(MarkdownDocument::ruleProperty)) {
                // Moved to a pixel's centre so that the thin line stays sharp: a centre at 30.8 is
                // drawn at 30.5.
                const qreal middle = std::floor(bounds.center().y()) + 0.5;
                painter.setPen(QPen(_styles.rule, 1));
                painter.drawLine(QPointF(format.leftMargin(), middle), QPointF(width(), middle));
            }
        }
        painter.restore();
    }
    // A short article follows the view's width at once; a long one keeps
    // the width its layout was made for until the next one arrives.
    void fitWidth() const
    {
        // Needed before each hit test and each paint of a short article, because heightForWidth()
        // may have left the document at a width the layout only asked about.
        if (_inPlace)
            _document->setTextWidth(qMax(1, width()));
    }
    // Builds and lays out the guide at `width` on a worker; only the newest
    // request is adopted.
    void layOutAway(int width)
    {
        // Set before the work starts, so that another resize to the same width does not ask again
        // while the worker is busy.
        _awayWidth = width;
        // Workers may finish out of order. If 600 was asked for as number 1 and 720 as number 2,
        // the result of number 1 no longer matches the counter and is dropped, whenever it
        // arrives.
        const int generation = ++_generation;
        // The worker only carries this pointer along; it is read again in the queued call, on the
        // thread the view lives on. Everything the worker needs is copied into the lambda, the
        // picture rule included, so that rule must not touch widgets.
        QPointer<ArticleView> self(this);
        QThread *home = thread();
        QThreadPool::globalInstance()->start(
            [self, home, generation, width, markdown = _markdown, styles = _styles, rule = _rule] {
                auto document = std::make_shared<MarkdownDocument>();
                document->build(parseMarkdown(markdown), styles, rule, {});
                // Qt lays out lazily, so asking for the document's size makes the layout happen
                // here on the worker and not at the first paint.
                document->setTextWidth(width);
                (void)document->documentLayout()->documentSize();
                // A QObject can only be pushed to another thread from the one it lives on, so the
                // worker hands the document over itself, after its last use of it.
                document->moveToThread(home);
                // Posted to the application object, which outlives the view, so the call arrives
                // even if the view is gone and finds the weak pointer null.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, generation, document] {
                        if (self && self->_generation == generation)
                            self->adopt(document);
                    },
                    Qt::QueuedConnection);
            });
    }
    void adopt(std::shared_ptr<MarkdownDocument> made)
    {
        // From here on cursors must be made from the new document. The selection survives because
        // the view keeps it as two offsets and not as a cursor.
        _document = std::move(made);
        adopted();
    }
    // The document in place: what it is called, its pictures as they
    // stand, and the page told once.
    void adopted()
    {
        QStringList pictureNames;
        for (const MarkdownPicture &picture : _document->pictures())
            if (!picture.alt.isEmpty())
                pictureNames.append(picture.alt);
        setAccessibleName(_document->toPlainText().left(200));
        // The pictures' alternative texts name them to assistive technology.
        setAccessibleDescription(pictureNames.join(u'\n'));
        // A copy is walked because pictureLoaded() inserts into the member itself, and a change
        // during the loop could invalidate the iterator.
        const QHash<QString, QImage> loaded = _loaded;
        for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it)
            pictureLoaded(QUrl(it.key()), it.value());
        // Copied for the same reason: pictureFailed() inserts into the set.
        const QSet<QString> failed = _failed;
        for (const QString &resource : failed)
            pictureFailed(QUrl(resource));
        // Later layouts after a resize are adopted too, but the page is told just of the first, so
        // it asks for the pictures once for each view.
        const bool first = !_ready;
        _ready = true;
        // After the pictures, since the words put in place of a failed one change the number of
        // characters; the offsets are clamped to the final text.
        setSelection(_anchor, _position);
        updateGeometry();
        update();
        // A short article is ready before its page holds it.
        if (first && !_inPlace && _onReady)
            _onReady();
    }
    QTextCursor selection() const
    {
        QTextCursor cursor(_document.get());
        // The first call moves both ends to the anchor, the second moves only the position, so the
        // cursor keeps its direction when the selection runs backwards.
        cursor.setPosition(_anchor);
        cursor.setPosition(_position, QTextCursor::KeepAnchor);
        return cursor;
    }
    int offsetAt(QPointF point) const
    {
        fitWidth();
        // FuzzyHit takes the nearest character, so a drag past a line's end still selects; where
        // nothing is hit the -1 becomes the start.
        return qMax(0, _document->documentLayout()->hitTest(point, Qt::FuzzyHit));
    }
    static std::optional<QTextCursor::MoveOperation> keyMove(QKeyEvent *event)
    {
        // Control turns character steps into word steps, and Home and End from the line's ends
        // into the document's. Up and Down ignore it.
        const bool word = event->modifiers() & Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Left:
            return word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter;
        case Qt::Key_Right:
            return word ? QTextCursor::NextWord : QTextCursor::NextCharacter;
        case Qt::Key_Up:
            return QTextCursor::Up;
        case Qt::Key_Down:
            return QTextCursor::Down;
        case Qt::Key_Home:
            return word ? QTextCursor::Start : QTextCursor::StartOfLine;
        case Qt::Key_End:
            return word ? QTextCursor::End : QTextCursor::EndOfLine;
        default:
            return std::nullopt;
        }
    }
    // Runs `change` with a cursor over the picture's character.
    void forPicture(const QUrl &resource, const std::function<void(QTextCursor &, const QTextImageFormat &)> &change)
    {
        // A picture is found by its image name, which is the resource as text. If no fragment has
        // that name, as in a long guide not yet laid out, nothing happens here; the callers have
        // recorded the picture for the next document.
        const QString name = resource.toString();
        for (QTextBlock block = _document->begin(); block.isValid(); block = block.next())
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextImageFormat format = fragment.charFormat().toImageFormat();
                if (!fragment.isValid() || !format.isValid() || format.name() != name)
                    continue;
                QTextCursor cursor(_document.get());
                // A picture is a single character in the text, so the cursor spans exactly one
                // position.
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + 1, QTextCursor::KeepAnchor);
                change(cursor, format);
                block.layout()->setCacheEnabled(true);
                updateGeometry();
                update();
                // The walk must end here: `change` may have edited the document, which makes the
                // block and fragment iterators stale.
                return;
            }
    }

    // Kept by reference, so the context must outlive the view.
    PlimorContext &_context;
    QString _markdown;
    MarkdownStyles _styles;
    MarkdownDocument::PictureRule _rule;
    std::function<void(const QString &)> _onLink;
    std::function<void()> _onReady;
    // Replaced as a whole by each adopted layout, so references to it or its pictures must not be
    // kept across a return to the event loop.
    std::shared_ptr<MarkdownDocument> _document;
    bool _inPlace = true;
    bool _ready = false;
    // The width last asked of a worker, which can be newer than that of the document on show; it
    // stays 0 for a short article.
    int _awayWidth = 0;
    int _generation = 0;
    // Pictures by resource name, applied again to a document laid out anew.
    QHash<QString, QImage> _loaded;
    QSet<QString> _failed;
    // Character offsets into the document. Equal offsets mean that nothing is selected, and the
    // position may lie before the anchor.
    int _anchor = 0;
    int _position = 0;
    bool _dragging = false;
    QPointF _pressedAt;
};

// The value itself becomes the accessible name; an object name is set only when one is given.
TextView *text(PlimorContext &context, const QString &value, const PTextStyle &style, const QString &name = {})
{
    auto *view = new TextView(context, value, style);
    if (!name.isEmpty())
        view->setObjectName(name);
    view->setAccessibleName(value);
    return view;
}

QUrl wikiOrigin(PlimorState *state)
{
    // The demo service publishes the wiki on its own origin; the release
    // service's client fetches from the wiki host.
    if (state && state->services().api) {
        const QUrl base(state->services().api->baseUrl());
        const QUrl release(build::serviceOrigin);
        // A difference in scheme, host or port is enough to count as another service, so the
        // release host on another port keeps its own origin. Only those three parts are taken over
        // and any path is dropped. An invalid base falls through to the wiki host.
        if (base.isValid() &&
            (base.host() != release.host() || base.scheme() != release.scheme() || base.port() != release.port())) {
            QUrl origin;
            origin.setScheme(base.scheme());
            origin.setHost(base.host());
            origin.setPort(base.port());
            return origin;
        }
    }
    return QUrl(u"https://"_s + build::wikiHost);
}

} // namespace

LearnPage::LearnPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"LearnPage"_s);
    PlimorState *state = context.app();
    std::shared_ptr<WikiCache> cache;
    // Without stored preferences the cache stays null and the wiki is made without one.
    if (state && state->services().preferences)
        cache = std::make_shared<PreferenceWikiCache>(state->services().preferences);
    Clock &clock = state ? *state->services().clock : Clock::instance();
    // Made before the first rebuild(), which asks it whether it is offline; the observer below
    // must exist by then too, since rebuildTour() reports to it.
    _wiki = std::make_unique<LearningWiki>(std::move(cache), clock, wikiOrigin(state));
    _holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(_holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    _observed = new LearningObserved(context, u"learn"_s, QString(), _holder);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_observed);
    rebuild();
    // Nothing has been loaded yet, so this call always goes on to start the first load.
    followDependencies();
    context.watch(
        this,
        [this] {
            // The whole progress and both save flags are joined into one string, so a change in
            // any of them gives a different value and remakes the tour, while other state changes
            // leave it alone.
            PlimorState *app = _context.app();
            if (!app)
                return QString();
            const SettingsState &settings = app->settings();
            return QString::fromUtf8(encodeJson(Json(settings.learning().toJson()))) +
                   QString::number(settings.learningSaving()) + QString::number(settings.learningSaveFailed());
        },
        // The tour heads the page: while its new panel is laid out the page
        // is shorter, and the scroll bar would drop a reader further down
        // to the top.
        [this] { remakeKeepingPlace(this, [this] { rebuildTour(); }); });
    context.watch(
        this,
        [this] {
            PlimorState *app = _context.app();
            return app ? std::make_pair(app->texts().language(), app->session().userId())
                       : std::pair<QString, QString>();
        },
        [this] { followDependencies(); });
    // The frame itself is drawn in the theme's colours: a new look makes it
    // again, where the reader was.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        // Read before the frame goes, since the new one starts at the top.
        const int scrolled = _frame ? _frame->verticalScrollBar()->value() : 0;
        retireWidget(_frame);
        // Must be cleared, because ensureFrame() makes a new frame only when there is none.
        _frame = nullptr;
        rebuild();
        // The new frame has its height once it is laid out.
        QScrollBar *bar = _frame->verticalScrollBar();
        // The scroll bar clamps its value to its range, so the old place can be set only after the
        // range has grown. The connection is shared with its own handler, which disconnects it
        // first: later changes of the range then leave the reader's place alone.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(bar, &QScrollBar::rangeChanged, bar, [bar, scrolled, once](int, int) {
            QObject::disconnect(*once);
            bar->setValue(scrolled);
        });
    });
}

LearnPage::~LearnPage()
{
    // Raised before the wiki is closed, so that a load that resumes from here on finds itself
    // outdated and leaves the page alone.
    ++_generation;
    _wiki->close();
}

QString LearnPage::language() const
{
    PlimorState *state = _context.app();
    return state ? state->texts().language() : u"en"_s;
}

bool LearnPage::offline() const
{
    return _wiki->offline();
}

bool LearnPage::allowed(const WikiGuide &guide)
{
    return guide.allowed(build::distributionChannel);
}

QList<WikiGuide> LearnPage::visibleGuides() const
{
    QList<WikiGuide> visible;
    if (!_index)
        return visible;
    // Guides are read from JSON and may throw. Those already gathered are kept, so damaged data
    // shortens the list instead of taking the page down; without an index the list is empty.
    try {
        for (const WikiGuide &guide : _index->guides())
            if (allowed(guide))
                visible.append(guide);
    } catch (const std::exception &) {}
    return visible;
}

QString LearnPage::videoGuide(const JsonMap &video) const
{
    QList<QString> slugs;
    if (_index) {
        // All guides are offered for the match here, including those this build's channel hides;
        // buildGuides() then drops a video whose guide is not visible.
        try {
            for (const WikiGuide &guide : _index->guides())
                slugs.append(guide.slug());
        } catch (const std::exception &) {}
    }
    return wikiVideoGuide(video, slugs);
}

// True while the article on show is the one written for the reader's profile, its slug being
// "trilha-" and the profile's name. An error, such as a failed reload, or an empty profile makes
// it false. rebuildTour() hands the result to the observer.
bool LearnPage::guideFlag() const
{
    PlimorState *state = _context.app();
    if (!state || !_article || !_error.isEmpty())
        return false;
    const QString profile = state->settings().learning().profile();
    return !profile.isEmpty() && _articleSlug == u"trilha-"_s + profile;
}

void LearnPage::followDependencies()
{
    PlimorState *state = _context.app();
    const std::pair<QString, QString> now =
        state ? std::make_pair(state->texts().language(), state->session().userId()) : std::pair<QString, QString>();
    // Compared here as well as in the watch, so a repeated call for the same language and user
    // does not throw away the open article.
    if (_loadedFor && *_loadedFor == now)
        return;
    _loadedFor = now;
    // Another language or user: a page of its own, title included.
    retireWidget(_frame);
    _frame = nullptr;
    // The index goes too, or the old language's guides would stay listed while the new ones load.
    // The load started below also outdates any that is still running.
    _index.reset();
    _article.reset();
    _articleSlug.clear();
    runInBackground(load(), u"learn index"_s);
}

QCoro::Task<> LearnPage::load(std::optional<QString> target)
{
    // The page can be destroyed while the coroutine waits, so after each wait current() is asked
    // before any member is used; it tests the pointer first and then the generation.
    QPointer<LearnPage> self(this);
    const int generation = ++_generation;
    _loading = true;
    _error.clear();
    // Shows the loading line and disables the guide rows and the retry button before the first
    // wait.
    rebuild();
    const QString lang = language();
    const auto current = [self, generation] { return self && self->_generation == generation; };
    try {
        if (target) {
            const QList<WikiGuide> visible = visibleGuides();
            const bool known = std::any_of(visible.cbegin(), visible.cend(),
                                           [&target](const WikiGuide &guide) { return guide.slug() == *target; });
            // Thrown into this function's own catch, so an unlisted guide ends in the same message
            // as a failed request.
            if (!known)
                throw FormatError("Guide unavailable");
            WikiArticle loaded = co_await _wiki->article(*target, lang);
            if (!current())
                co_return;
            // The listing allowed the guide, but the article carries guide data of its own, which
            // may differ; it has to pass the channel's rule as well.
            if (!allowed(loaded.guide()))
                throw FormatError("Guide unavailable");
            _article = loaded;
            _articleSlug = *target;
        } else {
            WikiIndex loaded = co_await _wiki->index(lang);
            if (!current())
                co_return;
            _index = loaded;
            _article.reset();
            _articleSlug.clear();
        }
    } catch (const std::exception &) {
        // The article or index from before is left as it was, so the page keeps showing it
        // together with the error.
        if (current())
            self->_error = u"learnWikiUnavailable"_s;
    }
    // An outdated load must not go on: the loading flag now belongs to the newer one, and clearing
    // it would enable the buttons too early.
    if (!current())
        co_return;
    _loading = false;
    rebuild();
}

void LearnPage::back()
{
    // Drops an article still on its way, which would otherwise open after the reader has left. A
    // dropped load does not reset the loading flag, so it is reset below. The index is kept, and
    // the list is back without a request.
    ++_generation;
    _article.reset();
    _articleSlug.clear();
    _error.clear();
    _loading = false;
    rebuild();
}

void LearnPage::openLink(const QString &target)
{
    // A relative link is read against the wiki's index page in the current language; an absolute
    // one stays as it is and must still pass the public address check.
    const QUrl resolved = wikiUrl(u"aprender"_s, language()).resolved(QUrl(target));
    if (!wikiPublicUrl(resolved))
        return;
    // A guide's path has exactly two parts, and the second is the slug: "/pt/abc" gives "abc".
    // Anything shorter or longer is ignored.
    QStringList segments = resolved.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != 2)
        return;
    const QString slug = segments.at(1);
    const QList<WikiGuide> visible = visibleGuides();
    if (!std::any_of(visible.cbegin(), visible.cend(),
                     [&slug](const WikiGuide &guide) { return guide.slug() == slug; }))
        return;
    // A link to the article already on show would only reload it, so it opens the browser instead.
    if (_article && slug == _articleSlug)
        openInBrowser(wikiUrl(slug, language()).toString());
    else
        runInBackground(load(slug), u"learn article"_s);
}

void LearnPage::openInBrowser(const QString &url)
{
    // The state is held weakly, since the action may still be running when the state goes; without
    // one nothing is opened.
    QPointer<PlimorState> state(_context.app());
    runInBackground(perform(QPointer<QWidget>(this), &_context,
                            [state, url]() -> QCoro::Task<> {
                                if (state)
                                    co_await state->settings().openExternal(url);
                            }),
                    u"open wiki page"_s);
}

namespace {

// A part of the page that is rebuilt on its own, so that the rest (and the
// reader's place in the page) stays as it is.
QWidget *section(const QString &name)
{
    auto *made = new QWidget;
    made->setObjectName(name);
    auto *column = new QVBoxLayout(made);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return made;
}

void refill(QWidget *section, QWidget *content)
{
    // Removes the old content but keeps the section and its layout, so the sections around it hold
    // their place.
    retireChildren(section);
    section->layout()->addWidget(content);
}

} // namespace

void LearnPage::ensureFrame()
{
    if (_frame)
        return;
    // The three sections live inside the frame and are made together with it, so their pointers
    // are valid exactly as long as `_frame` is set; code that clears it must call this before
    // using them.
    _top = section(u"learn-section-tour"_s);
    _main = section(u"learn-section-main"_s);
    _common = section(u"learn-section-common"_s);
    _frame = new PageFrame(_context, _context.t(u"learn"_s), PageFrame::Options{{}, {_top, _main, _common}});
    _holder->layout()->addWidget(_frame);
}

void LearnPage::rebuild()
{
    ensureFrame();
    rebuildTour();
    // The builders for an article may read `_article` without a check, because they are chosen
    // only while it is set.
    refill(_main, _article ? buildArticle() : buildGuides());
    refill(_common, commonPart());
}

void LearnPage::rebuildTour()
{
    ensureFrame();
    refill(_top, _article ? buildArticleTop() : buildTour());
    // The flag depends on the chosen profile as well as on the article, so it is renewed here,
    // where changes to the learning settings also arrive.
    _observed->setGuide(guideFlag());
}

QWidget *LearnPage::buildTour()
{
    PlimorState *state = _context.app();
    const LearningProgress progress = state ? state->settings().learning() : LearningProgress();
    // While a save is running the buttons and step rows are disabled, so a second change cannot be
    // started on top of it.
    const bool busy = state && state->settings().learningSaving();
    const QColor ink = _context.colors().onSurface;
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    list->addWidget(new Panel(_context, new LearningPreferences(_context)));
    // Until a profile is chosen there are no steps to show, and the preferences panel stands
    // alone.
    if (!progress.profile().isEmpty()) {
        auto *panelContent = new QWidget;
        auto *panel = new QVBoxLayout(panelContent);
        panel->setContentsMargins(0, 0, 0, 0);
        panel->setSpacing(10);
        const QList<LearningStep> steps = progress.steps();
        panel->addWidget(
            text(_context, _context.t(u"learnFiveMinutes"_s), _context.theme().text.titleMedium.withColor(ink)));
        panel->addWidget(text(_context,
                              QString::number(progress.completed()) + u'/' + QString::number(steps.size()) + u" · "_s +
                                  _context.t(u"learnProgress"_s),
                              _context.theme().text.bodyMedium.withColor(ink), u"learn-progress-line"_s));
        // With 3 of 8 steps done the bar gets 0.375; a tour without steps gets 0 instead of a
        // division by zero.
        panel->addWidget(
            new MissionProgress(_context, steps.isEmpty() ? 0.0 : qreal(progress.completed()) / qreal(steps.size())));
        if (progress.certified()) {
            auto *chip = new Tag(_context, u"✓ "_s + _context.t(u"learnCertificate"_s), _context.colors().primary);
            chip->setObjectName(u"learn-certificate"_s);
            chip->setAccessibleName(_context.t(u"learnCertificate"_s));
            panel->addWidget(chip, 0, Qt::AlignLeft);
        }
        if (!progress.invited())
            panel->addWidget(
                text(_context, _context.t(u"learnInvitation"_s), _context.theme().text.bodyMedium.withColor(ink)));
        QPointer<LearnPage> self(this);
        auto *toggle = new PButton(_context, progress.active() ? u"learnPause"_s : u"learnStart"_s, [self] {
            if (!self || !self->_context.app())
                return;
            // Read again at the click, not captured when the button was made, so that progress
            // made since then is not overwritten.
            const LearningProgress now = self->_context.app()->settings().learning();
            saveLearningFrom(self, self->_context, now.active() ? now.pause() : now.start());
        });
        toggle->setObjectName(u"learn-toggle"_s);
        toggle->setEnabled(!busy);
        auto *buttons = new QWidget;
        auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
        wrap->addWidget(toggle);
        if (!progress.invited()) {
            auto *later = new PButton(
                _context, u"learnLater"_s,
                [self] {
                    if (!self || !self->_context.app())
                        return;
                    // Declining counts as having been invited: once that is saved, the invitation
                    // and this button are left out of the next rebuild.
                    LearningProgress::Changes changes;
                    changes.invited = true;
                    saveLearningFrom(self, self->_context, self->_context.app()->settings().learning().copy(changes));
                },
                std::nullopt, true);
            later->setEnabled(!busy);
            wrap->addWidget(later);
        }
        panel->addWidget(buttons);
        if (progress.active())
            panel->addWidget(new LearningMissionCard(_context));
        for (int index = 0; index < steps.size(); ++index) {
            const LearningStep &step = steps.at(index);
            const bool done = progress.isDone(step);
            // Skipping is looked up by the step's key, apart from being done, so the mark and the
            // subtitle are chosen independently.
            const bool skipped = progress.skipped().contains(progress.keyFor(step));
            QWidget *row = tapRow(
                _context, PGlyph::line(done ? doneMark : openMark), _context.t(u"learnStep_"_s + step.id),
                skipped ? _context.t(u"learnSkipped"_s) : QString(),
                [self, index] {
                    if (!self || !self->_context.app())
                        return;
                    // Choosing a step also starts the tour and settles the invitation, so a reader
                    // can jump to any step without pressing start first.
                    LearningProgress::Changes changes;
                    changes.active = true;
                    changes.invited = true;
                    changes.cursor = index;
                    saveLearningFrom(self, self->_context, self->_context.app()->settings().learning().copy(changes));
                },
                !busy);
            row->setObjectName(u"learn-step-"_s + step.id);
            panel->addWidget(row);
        }
        list->addWidget(new Panel(_context, panelContent));
    }
    return column;
}

QWidget *LearnPage::buildGuides()
{
    const QColor ink = _context.colors().onSurface;
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    const QList<WikiGuide> guides = visibleGuides();
    // Without visible guides the videos are left out as well, because each one needs a guide to
    // lead to. A list with guides also proves that `_index` is set, so it is read below without a
    // check.
    if (!guides.isEmpty()) {
        list->addWidget(
            text(_context, _context.t(u"learnArticles"_s), _context.theme().text.titleMedium.withColor(ink)));
        QPointer<LearnPage> self(this);
        for (const WikiGuide &guide : guides) {
            const JsonMap json = guide.json();
            // The Portuguese field comes first and the English one is used when it holds no text;
            // the summary follows the same order.
            const QString title = string(json[u"titulo"], string(json[u"title"]));
            const QString summary = string(json[u"resumo"], string(json[u"summary"]));
            const QString slug = guide.slug();
            QWidget *row = tapRow(
                _context, PGlyph::line(browserGlyph), title, summary,
                [self, slug] {
                    if (self)
                        runInBackground(self->load(slug), u"learn article"_s);
                },
                !_loading);
            row->setObjectName(u"learn-guide-"_s + slug);
            list->addWidget(row);
        }
        QList<JsonMap> videos;
        try {
            videos = _index->videos();
        } catch (const std::exception &) {}
        if (!videos.isEmpty()) {
            list->addWidget(
                text(_context, _context.t(u"learnVideos"_s), _context.theme().text.titleMedium.withColor(ink)));
            for (const JsonMap &video : std::as_const(videos)) {
                const QString slug = videoGuide(video);
                // A video opens its guide's page, so one whose guide is hidden or unknown is
                // skipped.
                if (!std::any_of(guides.cbegin(), guides.cend(),
                                 [&slug](const WikiGuide &guide) { return guide.slug() == slug; }))
                    continue;
                // The video is dressed up as a guide, with its guide's slug and a title that is
                // not blank, so that the channel rule for guides can judge it too. An entry that
                // cannot be read as a guide is skipped, not shown.
                JsonMap copy = video.copy();
                copy.insert(u"slug"_s, slug);
                const Json &ownTitle = video[u"titulo"];
                copy.insert(u"titulo"_s, ownTitle.isText() && !ownTitle.toText().trimmed().isEmpty()
                                             ? ownTitle.toText()
                                             : _context.t(u"learnVideos"_s));
                try {
                    if (!allowed(WikiGuide(copy)))
                        continue;
                } catch (const std::exception &) {
                    continue;
                }
                // Taken from the video's own data and not from the copy, so the heading that
                // filled a blank title does not end up in the row.
                const QString title = string(video[u"titulo"], string(video[u"slug"]));
                const QString url = wikiUrl(slug, language()).toString();
                QWidget *row = tapRow(_context, PGlyph::line(videoMark), title, QString(), [self, url] {
                    if (self)
                        self->openInBrowser(url);
                });
                row->setObjectName(u"learn-video"_s);
                list->addWidget(row);
            }
        }
    }
    return column;
}

QWidget *LearnPage::buildArticleTop()
{
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    QPointer<LearnPage> self(this);
    auto *backButton = new PButton(
        _context, u"back"_s,
        [self] {
            if (self)
                self->back();
        },
        std::nullopt, true);
    backButton->setObjectName(u"learn-back"_s);
    list->addWidget(backButton, 0, Qt::AlignLeft);
    // The guide step this article completes may be refused: the reader
    // says so here, with the step card's "retry", not only on the index.
    if (PlimorState *state = _context.app();
        state && state->settings().learningSaveFailed() && state->settings().learning().active()) {
        auto *card = new Panel(_context, new LearningMissionCard(_context));
        card->setObjectName(u"learn-article-step"_s);
        list->addWidget(card);
    }
    return column;
}

QWidget *LearnPage::buildArticle()
{
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    QPointer<LearnPage> self(this);
    QString title;
    try {
        title = _article->guide().title();
    } catch (const std::exception &) {}
    list->addWidget(text(_context, title, _context.theme().text.headlineSmall.withColor(_context.colors().onSurface),
                         u"learn-article-title"_s));
    const QString lang = language();
    // Links are filtered against all guides in the index before the view sees the text. The result
    // is also what decides below whether the kept view still fits.
    const QString markdown = filterWikiArticleLinks(
        _article->markdown(), _index ? _index->guides() : QList<WikiGuide>(), build::distributionChannel, lang);
    // Copied by value, like the language, because the picture rule travels to a worker with the
    // view's layout and must not reach back into the page.
    const WikiArticle article = *_article;
    // Pictures only from the wiki's own pages and media; any other shows
    // its alternative text.
    MarkdownDocument::PictureRule rule = [article, lang](const MarkdownNode &image) -> std::optional<QString> {
        const std::optional<QUrl> url = article.imageUrl(image.target, lang);
        if (url && (wikiPublicUrl(*url) || wikiPublicMediaUrl(*url)))
            return url->toString();
        return std::nullopt;
    };
    // A new look or a reload rebuilds this part; the article it shows keeps
    // its built document (and its layout) unless it changed.
    const QString shownFor = _articleSlug + u'\n' + lang;
    auto *kept = static_cast<ArticleView *>(_articleView.data());
    if (kept && _articleViewFor == shownFor && kept->markdown() == markdown &&
        kept->styles() == markdownStyles(_context)) {
        // Adding it to this layout moves the widget out of its previous column, with its document,
        // selection and pictures intact.
        list->addWidget(kept);
        return column;
    }
    auto *view = new ArticleView(
        _context, markdown, rule,
        [self](const QString &target) {
            if (self)
                self->openLink(target);
        },
        // Pictures are asked for once the document names them.
        [self] {
            if (self && self->_articleView)
                self->loadPictures(self->_articleView);
        });
    _articleView = view;
    _articleViewFor = shownFor;
    list->addWidget(view);
    // Only a short article is ready at this point. A long one calls back later through the event
    // loop, after `_articleView` has been set, so the two ways do not ask twice.
    if (view->ready())
        loadPictures(view);
    return column;
}

void LearnPage::loadPictures(QWidget *widget)
{
    // The caller must pass the article view; the cast is not checked.
    auto *view = static_cast<ArticleView *>(widget);
    QPointer<LearnPage> self(this);
    // The widest picture in device pixels: 640 at a ratio of 1 becomes 1280 at 2. Nothing larger
    // is worth decoding.
    const int side = int(std::ceil(ArticleView::pictureWidth * devicePixelRatioF()));
    for (const MarkdownPicture &picture : view->document().pictures()) {
        const QString url = picture.url;
        const QUrl resource = picture.resource;
        if (const auto found = _pictures.constFind(url); found != _pictures.constEnd()) {
            view->pictureLoaded(resource, *found);
            continue;
        }
        // A URL that failed once is not fetched again by a later rebuild; its place gets the words
        // at once.
        if (_failedPictures.contains(url)) {
            view->pictureFailed(resource);
            continue;
        }
        // Already on its way, for an earlier view or for the same URL further up. The arrival
        // serves every place that shows it, so one request is enough.
        if (_picturesAsked.contains(url))
            continue;
        _picturesAsked.insert(url);
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its own frame, whereas captures would be lost with the lambda at the end
        // of this turn of the loop.
        auto fetch = [](QPointer<LearnPage> page, QString address, int decodeSide) -> QCoro::Task<> {
            QByteArray bytes;
            bool fetched = true;
            try {
                bytes = co_await page->_wiki->picture(QUrl(address));
            } catch (const std::exception &) {
                // Only noted here, so that the check for the page comes first in both outcomes.
                fetched = false;
            }
            // Kept for the page's rebuilds, and shown while an article that
            // has the picture is on show.
            const auto arrived = [address](QPointer<LearnPage> owner, std::optional<QImage> image) {
                if (!owner)
                    return;
                // Removed whatever the outcome, and the result is filed as loaded or failed even
                // when no article is on show to draw it.
                owner->_picturesAsked.remove(address);
                if (image && !image->isNull())
                    owner->_pictures.insert(address, *image);
                else
                    owner->_failedPictures.insert(address);
                // Looked up by name at this moment, because the view that asked may have been
                // replaced or closed in the meantime. The cast relies on that object name being
                // given to article views alone.
                auto *article = owner->_frame ? owner->_frame->findChild<QWidget *>(u"learn-article-body"_s) : nullptr;
                if (!article)
                    return;
                for (const MarkdownPicture &shown : static_cast<ArticleView *>(article)->document().pictures())
                    if (shown.url == address) {
                        if (image && !image->isNull())
                            static_cast<ArticleView *>(article)->pictureLoaded(shown.resource, *image);
                        else
                            static_cast<ArticleView *>(article)->pictureFailed(shown.resource);
                    }
            };
            if (!page)
                co_return;
            if (!fetched) {
                arrived(page, std::nullopt);
                co_return;
            }
            // Decoded off the event loop; only the picture comes back.
            QThreadPool::globalInstance()->start([page, bytes, side = decodeSide, arrived] {
                QBuffer buffer;
                buffer.setData(bytes);
                QImageReader reader(&buffer);
                // Known from the image's header before decoding, so the reader can be told to
                // scale while it reads: 4000 by 3000 with a side of 1280 becomes 1280 by 960. The
                // 64-bit product cannot overflow on tall images, and the lower bound keeps a very
                // flat one at least 1 pixel high. An unknown size is decoded as it is.
                const QSize size = reader.size();
                if (size.isValid() && size.width() > side)
                    reader.setScaledSize(QSize(side, qMax(1, int(qint64(size.height()) * side / size.width()))));
                QImage image = reader.read();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [page, image, arrived] { arrived(page, image.isNull() ? std::nullopt : std::optional(image)); },
                    Qt::QueuedConnection);
            });
        };
        runInBackground(fetch(self, url, side), u"learn picture"_s);
    }
}

QWidget *LearnPage::commonPart()
{
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    const QColor muted = _context.colors().onSurfaceVariant;
    if (_loading) {
        auto *loadingText = text(_context, _context.t(u"learnLoadingWiki"_s),
                                 _context.theme().text.bodyMedium.withColor(muted), u"learn-loading"_s);
        list->addWidget(loadingText);
    }
    if (!_error.isEmpty())
        list->addWidget(text(_context, _context.t(_error),
                             _context.theme().text.bodyMedium.withColor(_context.colors().error), u"learn-error"_s));
    if (_wiki->offline())
        list->addWidget(text(_context, _context.t(u"learnOffline"_s), _context.theme().text.bodyMedium.withColor(muted),
                             u"learn-offline"_s));
    QPointer<LearnPage> self(this);
    // Without an article the button leads to the wiki's index page.
    const QString slug = _article ? _articleSlug : u"aprender"_s;
    auto *openWiki = new PButton(
        _context, u"learnOpenWiki"_s,
        [self, slug] {
            if (self)
                self->openInBrowser(wikiUrl(slug, self->language()).toString());
        },
        PGlyph::line(browserGlyph));
    openWiki->setObjectName(u"learn-open-wiki"_s);
    // Retry loads what is on show: the open article, or else the index. The target is fixed when
    // the button is made, which is enough because each load and back() rebuild this part.
    const std::optional<QString> target = _article ? std::optional<QString>(_articleSlug) : std::nullopt;
    auto *retry = new PButton(
        _context, u"retry"_s,
        [self, target] {
            if (self)
                runInBackground(self->load(target), u"learn reload"_s);
        },
        std::nullopt, true);
    retry->setObjectName(u"learn-retry"_s);
    // Disabled during a load, so that pressing it repeatedly does not restart the request.
    retry->setEnabled(!_loading);
    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    wrap->addWidget(openWiki);
    wrap->addWidget(retry);
    list->addWidget(buttons);
    return column;
}

} // namespace plimor

#include "moc_learn_page.cpp"
