/*
 * Turns the node tree of a message into the blocks, frames, lists and tables of a QTextDocument.
 * build() empties the document and runs a short-lived MarkdownWriter over the tree: its block
 * methods open blocks through one cursor, and inlines() fills them, handing changed copies of a
 * character format down so that nested styles add up. Quote depth, rules, code frames and link
 * numbers are left as format properties for the view. Links and pictures are collected on the way,
 * and a picture starts as a blank that setPicture() and resizePicture() change later.
 */
#include "ui/chat/markdown/markdown_document.h"

#include "ui/chat/markdown/markdown_source.h"
#include "ui/kit/theme/plimor_context.h"

#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

using DocumentKind = MarkdownNode::Kind;

constexpr qreal documentBlockGap = 4;
// Also set as the document's indent width, so that later paragraphs of a list item, indented by
// margin, line up with the first one, indented by its list.
constexpr qreal documentIndentWidth = 22;
constexpr qreal documentCodePadding = 8;
constexpr qreal documentRuleHeight = 13;
constexpr int documentCodeSize = 13;

bool documentInline(const MarkdownNode &node)
{
    // This leans on the order of MarkdownNode::Kind: text and the kinds after it must be the
    // inline ones.
    return node.kind >= DocumentKind::text;
}

// Only the links the conversion writes for people, channels and spoilers
// show their text as their tip: any other link shows where it goes.
bool documentOwnTextLink(const MarkdownNode &link)
{
    // Both the mark and one of the targets below are needed: an unmarked link to the same target
    // returns false.
    if (link.title != markdownLinkMark())
        return false;
    return link.target.startsWith(u"plimor://profile/"_s) || link.target.startsWith(u"plimor://channel/"_s) ||
           link.target == u"plimor://spoiler"_s;
}

} // namespace

MarkdownStyles markdownStyles(const PlimorContext &context)
{
    const PlimorTheme &theme = context.theme();
    const ColorScheme &colours = theme.colors;
    MarkdownStyles styles;
    styles.body = context.font(theme.text.bodyMedium.withSize(context.phoneSize(15, 16)));
    styles.text = colours.onSurface;
    styles.link = colours.secondary;
    PTextStyle code = theme.text.bodyMedium.withSize(documentCodeSize);
    code.families = QStringList{u"monospace"_s};
    styles.code = context.font(code);
    styles.code.setStyleHint(QFont::Monospace);
    // A colour the theme leaves unset is invalid, so the plain surface colour takes its place.
    styles.codeBackground =
        colours.surfaceContainerHighest.isValid() ? colours.surfaceContainerHighest : colours.surface;
    styles.codeBlockFill = context.surfaces().input;
    styles.codeBlockBorder = theme.dividerColor;
    styles.quoteBar = colours.outlineVariant;
    styles.rule = theme.dividerColor;
    return styles;
}

// Writes nodes into a document through one cursor. The cursor's block is
// "fresh" while nothing was written into it: the next block takes it
// instead of adding one.
class MarkdownWriter {
public:
    // Styles, rule and failed set are kept by reference, so the writer must not outlive the
    // build() call that makes it.
    MarkdownWriter(MarkdownDocument &document, const MarkdownStyles &styles, const MarkdownDocument::PictureRule &rule,
                   const QSet<QString> &failed)
        : _document(document),
          _styles(styles),
          _rule(rule),
          _failed(failed),
          _cursor(&document)
    {
        _base.setFont(styles.body);
        _base.setForeground(styles.text);
    }

    // `_fresh` is still set at the end only after a frame or table, or when nothing was written.
    // The block count tells these apart: an empty message keeps its single block at normal height.
    void write(const MarkdownNodes &nodes)
    {
        blocks(nodes, Scope{});
        // A code block or table at the end leaves an empty block after it.
        if (_fresh && _document.blockCount() > 1)
            collapse();
    }

private:
    // Copied wherever a level changes, so leaving a quote or a list needs no undoing.
    struct Scope {
        int quoteDepth = 0;
        int listLevel = 0;
        // Inside a list item, after its first block: aligned with its text.
        bool itemBody = false;
    };
    // One list being written. Its QTextList is made only when the first item gets a block, because
    // createList() turns the cursor's block into that item.
    struct ListSlot {
        QTextListFormat format;
        QTextList *list = nullptr;
    };

    // In a quote of depth 1, a second paragraph of a top-level item gets 1 * 14 + 1 * 22 = 36. The
    // line with the marker gets only the 14, as its list format adds the indent.
    qreal leftMargin(const Scope &scope) const
    {
        return scope.quoteDepth * MarkdownDocument::quoteIndent +
               (scope.itemBody ? scope.listLevel * documentIndentWidth : 0);
    }

    // The first block of the document gets no top margin whatever `gap` says, so the text starts
    // flush with the top. The default line height of 1.45 becomes 145 percent.
    QTextBlockFormat blockFormat(const Scope &scope, bool gap = true) const
    {
        QTextBlockFormat format;
        format.setLineHeight(_styles.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        format.setLeftMargin(leftMargin(scope));
        format.setTopMargin(gap && !_first ? documentBlockGap : 0);
        if (scope.quoteDepth > 0)
            format.setProperty(MarkdownDocument::quoteDepthProperty, scope.quoteDepth);
        return format;
    }

    // Opens the block that a following inlines() call fills. When an item is pending, this block
    // becomes the list item: the first one creates the list and later ones join it. The item is
    // then cleared, so further blocks of the same item get no second marker.
    void startBlock(const QTextBlockFormat &format, const QTextCharFormat &characters)
    {
        if (_fresh) {
            _cursor.setBlockFormat(format);
            _cursor.setBlockCharFormat(characters);
            _fresh = false;
        } else {
            _cursor.insertBlock(format, characters);
        }
        _first = false;
        if (_pendingItem) {
            if (_pendingItem->list)
                _pendingItem->list->add(_cursor.block());
            else
                _pendingItem->list = _cursor.createList(_pendingItem->format);
            _pendingItem = nullptr;
        }
    }

    // An empty block that must take no room: the one before a frame at the
    // start, or after one at the end.
    void collapse()
    {
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        _cursor.setBlockFormat(format);
        QTextCharFormat characters;
        QFont tiny = _styles.body;
        tiny.setPixelSize(1);
        characters.setFont(tiny);
        _cursor.setBlockCharFormat(characters);
    }

    void blocks(const MarkdownNodes &nodes, const Scope &scope)
    {
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (!documentInline(nodes[i])) {
                block(nodes[i], scope);
                continue;
            }
            // A tight list item holds its text without a paragraph.
            MarkdownNode paragraph;
            while (i < nodes.size() && documentInline(nodes[i]))
                paragraph.children.append(nodes[i++]);
            // The inner loop stops one past the run and the for loop steps on again: without this,
            // the block after the text would be skipped.
            --i;
            block(paragraph, scope);
        }
    }

    void block(const MarkdownNode &node, const Scope &scope)
    {
        switch (node.kind) {
        case DocumentKind::paragraph:
            startBlock(blockFormat(scope), _base);
            inlines(node.children, _base);
            break;
        case DocumentKind::heading: {
            QTextCharFormat characters = _base;
            const qreal factors[] = {1.5, 1.3, 1.15};
            // Levels above 3 keep the body size and are only bold. With a 15 pixel body, level 1
            // gives 22.5, rounded to 23, and level 3 gives 17.25, rounded to 17.
            const qreal factor = node.number >= 1 && node.number <= 3 ? factors[node.number - 1] : 1.0;
            QFont font = _styles.body;
            // pixelSize() is -1 for a font sized in points, while setPixelSize() needs a value
            // above zero.
            font.setPixelSize(std::max(1, qRound(_styles.body.pixelSize() * factor)));
            font.setWeight(QFont::Bold);
            characters.setFont(font);
            startBlock(blockFormat(scope), characters);
            inlines(node.children, characters);
            break;
        }
        // A quote has no block of its own: its depth travels in the scope and reaches the text
        // blocks inside as margin and property.
        case DocumentKind::quote: {
            Scope inner = scope;
            ++inner.quoteDepth;
            blocks(node.children, inner);
            break;
        }
        case DocumentKind::bulletList:
        case DocumentKind::orderedList:
            list(node, scope);
            break;
        case DocumentKind::codeBlock:
            codeBlock(node, scope);
            break;
        case DocumentKind::thematicBreak: {
            QTextBlockFormat format = blockFormat(scope);
            // The empty block only keeps the room; the view paints the line where it finds the
            // property.
            format.setLineHeight(documentRuleHeight, QTextBlockFormat::FixedHeight);
            format.setProperty(MarkdownDocument::ruleProperty, true);
            startBlock(format, _base);
            break;
        }
        case DocumentKind::table:
            table(node, scope);
            break;
        default:
            // List items and table parts come through their containers.
            blocks(node.children, scope);
        }
    }

    // Each item works with three scopes: `first` for the block with the marker, `body` for the
    // item's later blocks and `nested` for lists inside it. The node's flag marks a tight list,
    // whose text lines get no gap between them.
    void list(const MarkdownNode &node, const Scope &scope)
    {
        ListSlot slot;
        static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                         QTextListFormat::ListSquare};
        // Bullets cycle with depth: levels 0, 1 and 2 get disc, circle and square, and level 3 is
        // a disc again.
        slot.format.setStyle(node.kind == DocumentKind::orderedList ? QTextListFormat::ListDecimal
                                                                    : bullets[scope.listLevel % 3]);
        slot.format.setIndent(scope.listLevel + 1);
        // This Qt's lists always count from 1: a list that starts elsewhere
        // writes its numbers as text, indented as a list would be.
        const bool written = node.kind == DocumentKind::orderedList && node.number != 1;
        int number = node.number;
        for (const MarkdownNode &item : node.children) {
            Scope first = scope;
            first.itemBody = false;
            Scope body = scope;
            body.listLevel = scope.listLevel + 1;
            body.itemBody = true;
            // A nested list takes its indent from its own list format: with the body margin added,
            // the indent would count twice.
            Scope nested = body;
            nested.itemBody = false;
            // A copy, because the number and the box are put among the children while the caller's
            // tree stays as it is.
            MarkdownNodes children = item.children;
            if (written) {
                MarkdownNode mark;
                mark.kind = DocumentKind::text;
                // A list that starts at 5 writes "5. ", then "6. " and so on.
                mark.text = QString::number(number++) + u". "_s;
                if (!children.isEmpty() && children.first().kind == DocumentKind::paragraph)
                    children.first().children.prepend(mark);
                else
                    children.prepend(mark);
                // Without a QTextList nothing indents this line, so the margin does: 22 pixels at
                // the top level.
                first.itemBody = true;
                first.listLevel = scope.listLevel + 1;
            }
            if (item.task) {
                // The box stands before the item's text.
                MarkdownNode box;
                box.kind = DocumentKind::text;
                box.text = item.flag ? u"\u2611 "_s : u"\u2610 "_s;
                if (!children.isEmpty() && children.first().kind == DocumentKind::paragraph)
                    children.first().children.prepend(box);
                else
                    children.prepend(box);
            }
            // The slot waits for the next startBlock(), which may be called below or from deeper
            // inside block(). Written numbers need no marker.
            _pendingItem = written ? nullptr : &slot;
            bool firstBlock = true;
            for (qsizetype i = 0; i < children.size(); ++i) {
                const MarkdownNode &child = children[i];
                const bool nestedList =
                    child.kind == DocumentKind::bulletList || child.kind == DocumentKind::orderedList;
                if (firstBlock && nestedList) {
                    // An item that starts with a list still gets its marker.
                    startBlock(blockFormat(first, false), _base);
                }
                if (documentInline(child)) {
                    MarkdownNode paragraph;
                    while (i < children.size() && documentInline(children[i]))
                        paragraph.children.append(children[i++]);
                    --i;
                    // The item's first line gets no gap here, and its later text gets one only in
                    // a loose list.
                    startBlock(blockFormat(firstBlock ? first : body, !firstBlock && !node.flag), _base);
                    inlines(paragraph.children, _base);
                } else if (firstBlock && child.kind == DocumentKind::paragraph) {
                    startBlock(blockFormat(first, !node.flag), _base);
                    inlines(child.children, _base);
                } else {
                    block(child, nestedList ? nested : body);
                }
                firstBlock = false;
            }
            if (firstBlock) {
                // An empty item still shows its marker.
                startBlock(blockFormat(first, false), _base);
            }
        }
    }

    // Inserting a frame leaves the cursor's block in front of it and another block behind it. A
    // fresh block in front would show as an empty line, so it is collapsed; the one behind is
    // marked fresh for whatever comes next. Between two code blocks, the same block is first fresh
    // and then collapsed.
    void codeBlock(const MarkdownNode &node, const Scope &scope)
    {
        if (_fresh)
            collapse();
        _fresh = false;
        _first = false;
        // Left in place, the marker would go to the block after the frame.
        _pendingItem = nullptr;
        QTextFrameFormat frame;
        frame.setPadding(documentCodePadding);
        frame.setBorder(0);
        frame.setMargin(0);
        frame.setTopMargin(documentBlockGap);
        frame.setLeftMargin(leftMargin(scope));
        frame.setProperty(MarkdownDocument::codeBlockProperty, true);
        QTextFrame *inserted = _cursor.insertFrame(frame);
        QTextBlockFormat lines;
        lines.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
        QTextCharFormat characters;
        characters.setFont(_styles.code);
        characters.setForeground(_styles.text);
        _cursor.setBlockFormat(lines);
        _cursor.setBlockCharFormat(characters);
        // Only the very last line break goes: the fence's own.
        QString code = node.text;
        if (code.endsWith(u'\n'))
            code.chop(1);
        // insertText() turns each line feed into a new block with the same formats, so two lines
        // of code become two blocks in the frame.
        _cursor.insertText(code, characters);
        _cursor = inserted->lastCursorPosition();
        _cursor.movePosition(QTextCursor::NextBlock);
        _fresh = true;
    }

    void table(const MarkdownNode &node, const Scope &scope)
    {
        const qsizetype rows = node.children.size();
        qsizetype columns = 0;
        // Rows may differ in length: the longest sets the column count, and cells that a shorter
        // row lacks stay empty.
        for (const MarkdownNode &row : node.children)
            columns = std::max(columns, row.children.size());
        // This must come before the cursor and the flags are touched: insertTable() makes no table
        // without rows or columns.
        if (rows == 0 || columns == 0)
            return;
        if (_fresh)
            collapse();
        _fresh = false;
        _first = false;
        _pendingItem = nullptr;
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderBrush(_styles.codeBlockBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(4);
        format.setCellSpacing(0);
        format.setTopMargin(documentBlockGap);
        format.setLeftMargin(leftMargin(scope));
        QTextTable *inserted = _cursor.insertTable(int(rows), int(columns), format);
        for (qsizetype r = 0; r < rows; ++r) {
            const MarkdownNode &row = node.children[r];
            for (qsizetype c = 0; c < row.children.size(); ++c) {
                const MarkdownNode &cell = row.children[c];
                _cursor = inserted->cellAt(int(r), int(c)).firstCursorPosition();
                // The indent of the surrounding scope is on the table itself, so cells start from
                // an empty scope. A new cell already has a block, which is formatted in place
                // instead of through startBlock().
                QTextBlockFormat block = blockFormat(Scope{}, false);
                block.setLeftMargin(0);
                // The numbers are md4c's alignments: 2 is centre and 3 is right, while 1 (left)
                // and 0 (none given) both go left.
                block.setAlignment(cell.number == 2   ? Qt::AlignHCenter
                                   : cell.number == 3 ? Qt::AlignRight
                                                      : Qt::AlignLeft);
                QTextCharFormat characters = _base;
                if (cell.flag)
                    characters.setFontWeight(QFont::Bold);
                _cursor.setBlockFormat(block);
                _cursor.setBlockCharFormat(characters);
                inlines(cell.children, characters);
            }
        }
        // Moves the cursor out of the cells to the block behind the table. Staying inside would
        // put the rest of the message into the last cell.
        _cursor = inserted->lastCursorPosition();
        _cursor.movePosition(QTextCursor::NextBlock);
        _fresh = true;
    }

    // Writes into the cursor's current block. Each style changes a copy of `format`, so it ends
    // with its node: strong text inside emphasis is bold and italic, and the text after it is
    // italic only.
    void inlines(const MarkdownNodes &nodes, const QTextCharFormat &format)
    {
        for (const MarkdownNode &node : nodes) {
            switch (node.kind) {
            case DocumentKind::text:
                _cursor.insertText(node.text, format);
                break;
            // Both breaks become a line separator, which stays within the block; a line feed would
            // start a new block with its own margins.
            case DocumentKind::softBreak:
            case DocumentKind::hardBreak:
                // A chat message keeps the lines its author wrote.
                _cursor.insertText(QString(QChar::LineSeparator), format);
                break;
            case DocumentKind::code: {
                QTextCharFormat code = format;
                // Font and background change, but a link's colour and number stay, so code inside
                // a link still belongs to it.
                code.setFont(_styles.code);
                code.setBackground(_styles.codeBackground);
                _cursor.insertText(node.text, code);
                break;
            }
            case DocumentKind::emphasis: {
                QTextCharFormat emphasis = format;
                emphasis.setFontItalic(true);
                inlines(node.children, emphasis);
                break;
            }
            case DocumentKind::strong: {
                QTextCharFormat strong = format;
                strong.setFontWeight(QFont::Bold);
                inlines(node.children, strong);
                break;
            }
            case DocumentKind::strikethrough: {
                QTextCharFormat struck = format;
                struck.setFontStrikeOut(true);
                inlines(node.children, struck);
                break;
            }
            case DocumentKind::link: {
                QTextCharFormat link = format;
                link.setForeground(_styles.link);
                // The weight only goes up: normal text becomes demibold, and a link in a bold
                // heading stays bold.
                link.setFontWeight(std::max(format.fontWeight(), int(QFont::DemiBold)));
                // The index is read before the append below, so the first link gets 0, its own
                // place in links().
                link.setProperty(MarkdownDocument::linkProperty, int(_document._links.size()));
                _document._links.append({node.target, markdownPlainText(node.children), documentOwnTextLink(node)});
                inlines(node.children, link);
                break;
            }
            case DocumentKind::image:
                picture(node, format);
                break;
            default:
                inlines(node.children, format);
            }
        }
    }

    // Writes the alternative text when there is no rule, the rule gives no URL or the URL has
    // failed. Otherwise it writes a blank of the box's size and lists the picture in pictures(),
    // so that it can be loaded and filled in later.
    void picture(const MarkdownNode &node, const QTextCharFormat &format)
    {
        const QString alt = markdownPlainText(node.children);
        const std::optional<QString> url = _rule ? _rule(node) : std::nullopt;
        if (!url || _failed.contains(*url)) {
            _cursor.insertText(alt, format);
            return;
        }
        // Named by its number and not by its URL: the same URL used twice gives markdown-picture:0
        // and markdown-picture:1, and each is filled and resized by itself.
        const QUrl resource(u"markdown-picture:"_s + QString::number(_document._pictures.size()));
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        _document.addResource(QTextDocument::ImageResource, resource, blank);
        QTextImageFormat image;
        image.setName(resource.toString());
        // With the size fixed in the format, the lines stay where they are when the loaded image
        // replaces the one-pixel blank.
        image.setWidth(_document._pictureBox.width());
        image.setHeight(_document._pictureBox.height());
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        image.setProperty(MarkdownDocument::pictureNameProperty, alt);
        // The image format starts empty, so the number of a link around the picture has to be
        // copied for the picture to belong to that link.
        if (format.hasProperty(MarkdownDocument::linkProperty))
            image.setProperty(MarkdownDocument::linkProperty, format.property(MarkdownDocument::linkProperty));
        _cursor.insertImage(image);
        _document._pictures.append({*url, alt, resource});
        // The text's line height is a multiple of the line's tallest item:
        // a picture larger than an emoji would open a gap under itself.
        if (_document._pictureBox.height() > MarkdownDocument::pictureSize) {
            // At 145 percent, a picture 200 pixels tall would make a line of 290. Starting from
            // the block's present format keeps its margins and its place in a list.
            QTextBlockFormat block = _cursor.blockFormat();
            block.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            block.setBottomMargin(std::max(block.bottomMargin(), 12.0));
            _cursor.setBlockFormat(block);
        }
    }

    MarkdownDocument &_document;
    const MarkdownStyles &_styles;
    const MarkdownDocument::PictureRule &_rule;
    const QSet<QString> &_failed;
    QTextCursor _cursor;
    QTextCharFormat _base;
    // Set from the start, because an empty QTextDocument already has one block.
    bool _fresh = true;
    // True until the first block, code frame or table is written.
    bool _first = true;
    ListSlot *_pendingItem = nullptr;
};

MarkdownDocument::MarkdownDocument(QObject *parent) : QTextDocument(parent)
{
    setDocumentMargin(0);
    setIndentWidth(documentIndentWidth);
    // Otherwise each insertion, and each later change of a picture's size, would be recorded as an
    // undo step.
    setUndoRedoEnabled(false);
    // Nothing outside the document: no provider of the application either.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

// QTextDocument asks here last, after the added resources and the provider, so an empty answer
// ends the search.
QVariant MarkdownDocument::loadResource(int, const QUrl &)
{
    return {};
}

// Adding under the same name replaces the blank. The room on the line comes from the image format,
// so another size also needs resizePicture().
void MarkdownDocument::setPicture(const QUrl &resource, const QImage &image)
{
    addResource(QTextDocument::ImageResource, resource, image);
}

void MarkdownDocument::resizePicture(const QUrl &resource, QSizeF size)
{
    const QString name = resource.toString();
    // Found first, changed after: a new format splits the fragments.
    QList<std::pair<int, QTextImageFormat>> found;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment run = fragment.fragment();
            if (!run.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = run.charFormat().toImageFormat();
            // Pictures that already have this size are left out, so a repeated call changes no
            // format and causes no new layout.
            if (image.name() != name || (image.width() == size.width() && image.height() == size.height()))
                continue;
            image.setWidth(size.width());
            image.setHeight(size.height());
            // Neighbouring characters with equal formats share one fragment, so each is listed by
            // its own position.
            for (int offset = 0; offset < run.length(); ++offset)
                found.append({run.position() + offset, image});
        }
    }
    // Only formats change here and no characters, so the collected positions stay right. The
    // copied format keeps the picture's name, link and alternative text.
    for (const auto &[position, image] : std::as_const(found)) {
        QTextCursor cursor(this);
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(image);
    }
}

void MarkdownDocument::build(const MarkdownNodes &nodes, const MarkdownStyles &styles, const PictureRule &rule,
                             const QSet<QString> &failed)
{
    // Links and pictures are numbered from zero again, so link indexes and resource names taken
    // before this call no longer belong to the same items.
    clear();
    _links.clear();
    _pictures.clear();
    setDefaultFont(styles.body);
    MarkdownWriter writer(*this, styles, rule, failed);
    writer.write(nodes);
    // Laid-out lines keep their shaped glyphs: otherwise each paint of a
    // shown row shapes its text again.
    for (QTextBlock block = begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

} // namespace plimor

#include "moc_markdown_document.cpp"
