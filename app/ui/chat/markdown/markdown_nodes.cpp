/*
 * Turns Markdown source into a tree of MarkdownNode values, flattens such trees to plain text and
 * decodes character references. parseMarkdown runs md4c over the UTF-8 bytes with a NodeBuilder on
 * its own stack, and the callbacks reach that builder through the user data pointer. An enter
 * callback pushes a node, text goes to the innermost open node, and a leave callback moves the
 * finished node into its parent. The first open node is a root that stands for the document, and
 * its children are the result. No state survives from one parse to the next.
 */
#include "ui/chat/markdown/markdown_nodes.h"

#include "ui/chat/markdown/html_entities.h"

#include <md4c.h>

#include <algorithm>
#include <vector>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

using NodeKind = MarkdownNode::Kind;

constexpr char16_t nodeReplacementCharacter = 0xFFFD;

// md4c splits an attribute at its references, and the offsets hold one entry more than the types,
// the last equal to the size. That ends the loop and keeps `part + 1` in range. For "a&amp;b" the
// offsets are 0, 1, 6, 7 and the pieces "a", "&amp;", "b" join to "a&b".
QString nodeAttribute(const MD_ATTRIBUTE &attribute)
{
    QString text;
    if (!attribute.text || attribute.size == 0)
        return text;
    for (int part = 0; attribute.substr_offsets[part] < attribute.size; ++part) {
        const MD_OFFSET begin = attribute.substr_offsets[part];
        const MD_OFFSET end = attribute.substr_offsets[part + 1];
        const QString piece = QString::fromUtf8(attribute.text + begin, qsizetype(end - begin));
        switch (attribute.substr_types[part]) {
        case MD_TEXT_ENTITY:
            text += decodeHtmlEntity(piece);
            break;
        case MD_TEXT_NULLCHAR:
            text += QChar(nodeReplacementCharacter);
            break;
        default:
            text += piece;
        }
    }
    return text;
}

// The nodes under construction: the innermost open element last. Table
// heads and bodies open nothing: their rows belong to the table.
struct NodeBuilder {
    // What the parser entered, innermost last: a block or a span, its type,
    // and whether it made a node in `open`.
    struct Entered {
        // Needed next to `type`: md4c numbers blocks and spans in separate enums whose values
        // overlap.
        bool block;
        int type;
        bool made;
    };
    // Holds the root plus one node for each entry of `entered` with `made` set. The root must be
    // there before the first callback, because addText reads the back unchecked and closeInnermost
    // needs a parent left after its pop.
    std::vector<MarkdownNode> open;
    std::vector<Entered> entered;

    void enter(bool block, int type, MarkdownNode node)
    {
        open.push_back(std::move(node));
        entered.push_back({block, type, true});
    }
    // Recorded although it makes no node, so that its leave finds this entry. Text inside goes to
    // the node that is already open around it.
    void skip(bool block, int type) { entered.push_back({block, type, false}); }
    // The parser can leave an element it never entered, or one with others
    // still open inside it: a leave closes its own element and what is open
    // inside, and one without its enter changes nothing, so every node ends
    // inside its parent.
    void leave(bool block, int type)
    {
        const auto match = std::find_if(entered.rbegin(), entered.rend(), [block, type](const Entered &element) {
            return element.block == block && element.type == type;
        });
        if (match == entered.rend())
            return;
        // The count of elements around the matched one, which stay. With paragraph, strong,
        // emphasis entered, leaving strong gives 2 - 1 = 1: emphasis and strong are closed, the
        // paragraph stays open.
        const std::size_t outside = std::size_t(entered.rend() - match) - 1;
        while (entered.size() > outside) {
            const bool made = entered.back().made;
            entered.pop_back();
            if (made)
                closeInnermost();
        }
    }
    void closeInnermost()
    {
        // Moved out before the pop, which destroys the element; after the pop the back is the
        // parent.
        MarkdownNode done = std::move(open.back());
        open.pop_back();
        open.back().children.append(std::move(done));
    }
    void addText(NodeKind kind, const QString &text)
    {
        MarkdownNode &parent = open.back();
        // Code nodes are leaves, so their pieces gather in `text` and a break inside becomes one
        // space instead of a child.
        if (parent.kind == NodeKind::code || parent.kind == NodeKind::codeBlock) {
            parent.text += kind == NodeKind::text ? text : u" "_s;
            return;
        }
        if (kind == NodeKind::text) {
            // md4c reports a run in pieces, split at each reference. Joining neighbours makes "a
            // &amp; b" one text node "a & b" instead of three.
            if (!parent.children.isEmpty() && parent.children.last().kind == NodeKind::text) {
                parent.children.last().text += text;
                return;
            }
            MarkdownNode run;
            run.kind = NodeKind::text;
            run.text = text;
            parent.children.append(std::move(run));
            return;
        }
        MarkdownNode lineBreak;
        lineBreak.kind = kind;
        parent.children.append(std::move(lineBreak));
    }
};

// `detail` points to the struct that belongs to `type`, so each cast is valid only under its own
// case.
MarkdownNode nodeForBlock(MD_BLOCKTYPE type, void *detail)
{
    MarkdownNode node;
    switch (type) {
    case MD_BLOCK_QUOTE:
        node.kind = NodeKind::quote;
        break;
    case MD_BLOCK_UL:
        node.kind = NodeKind::bulletList;
        node.flag = static_cast<MD_BLOCK_UL_DETAIL *>(detail)->is_tight != 0;
        break;
    case MD_BLOCK_OL: {
        const auto *list = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
        node.kind = NodeKind::orderedList;
        // The cap keeps the unsigned start value within the range of int.
        node.number = int(std::min<unsigned>(list->start, 999'999'999));
        node.flag = list->is_tight != 0;
        break;
    }
    case MD_BLOCK_LI: {
        const auto *item = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
        node.kind = NodeKind::listItem;
        node.task = item->is_task != 0;
        // The mark has a meaning only for task items, hence the test of `task` first. "[X]" sets
        // both `task` and `flag`, "[ ]" only `task`.
        node.flag = node.task && (item->task_mark == 'x' || item->task_mark == 'X');
        break;
    }
    case MD_BLOCK_HR:
        node.kind = NodeKind::thematicBreak;
        break;
    case MD_BLOCK_H:
        node.kind = NodeKind::heading;
        node.number = int(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
        break;
    case MD_BLOCK_CODE:
        node.kind = NodeKind::codeBlock;
        node.title = nodeAttribute(static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->lang);
        break;
    case MD_BLOCK_TABLE:
        node.kind = NodeKind::table;
        break;
    case MD_BLOCK_TR:
        node.kind = NodeKind::tableRow;
        break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
        node.kind = NodeKind::tableCell;
        // Header and body cells share one detail struct, and md4c numbers alignments in the order
        // that `number` documents.
        node.flag = type == MD_BLOCK_TH;
        node.number = int(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
        break;
    default:
        // Paragraphs, and raw HTML blocks should the parser ever give one:
        // their text is shown as written.
        node.kind = NodeKind::paragraph;
    }
    return node;
}

// Links without a scheme that the permissive rules found: "www." ones are
// web addresses, the others e-mail addresses.
QString nodeAutolinkTarget(const QString &target)
{
    if (target.startsWith(u"www."_s, Qt::CaseInsensitive))
        return u"http://"_s + target;
    // The colon test leaves a target that already has a scheme as it is, so "mailto:" is never
    // added twice.
    if (!target.contains(u':') && target.contains(u'@'))
        return u"mailto:"_s + target;
    return target;
}

int nodeEnterBlock(MD_BLOCKTYPE type, void *detail, void *userdata)
{
    auto *builder = static_cast<NodeBuilder *>(userdata);
    // The root already stands for the document, so neither its enter nor its leave touches the
    // stacks. Every callback returns 0, since any other value makes md4c stop parsing.
    if (type == MD_BLOCK_DOC)
        return 0;
    if (type == MD_BLOCK_THEAD || type == MD_BLOCK_TBODY) {
        builder->skip(true, type);
        return 0;
    }
    builder->enter(true, type, nodeForBlock(type, detail));
    return 0;
}

int nodeLeaveBlock(MD_BLOCKTYPE type, void *, void *userdata)
{
    if (type != MD_BLOCK_DOC)
        static_cast<NodeBuilder *>(userdata)->leave(true, type);
    return 0;
}

int nodeEnterSpan(MD_SPANTYPE type, void *detail, void *userdata)
{
    auto *builder = static_cast<NodeBuilder *>(userdata);
    MarkdownNode node;
    switch (type) {
    case MD_SPAN_EM:
        node.kind = NodeKind::emphasis;
        break;
    case MD_SPAN_STRONG:
        node.kind = NodeKind::strong;
        break;
    case MD_SPAN_DEL:
        node.kind = NodeKind::strikethrough;
        break;
    case MD_SPAN_CODE:
        node.kind = NodeKind::code;
        break;
    case MD_SPAN_A: {
        const auto *link = static_cast<MD_SPAN_A_DETAIL *>(detail);
        node.kind = NodeKind::link;
        node.target = nodeAutolinkTarget(nodeAttribute(link->href));
        node.title = nodeAttribute(link->title);
        break;
    }
    // The alternative text arrives through nodeText while the image is open and becomes its
    // children, where nodePlainText finds it.
    case MD_SPAN_IMG: {
        const auto *image = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
        node.kind = NodeKind::image;
        node.target = nodeAttribute(image->src);
        node.title = nodeAttribute(image->title);
        break;
    }
    default:
        // Extensions that are not switched on; their text still shows.
        builder->skip(false, type);
        return 0;
    }
    builder->enter(false, type, std::move(node));
    return 0;
}

int nodeLeaveSpan(MD_SPANTYPE type, void *, void *userdata)
{
    static_cast<NodeBuilder *>(userdata)->leave(false, type);
    return 0;
}

int nodeText(MD_TEXTTYPE type, const MD_CHAR *characters, MD_SIZE size, void *userdata)
{
    auto *builder = static_cast<NodeBuilder *>(userdata);
    const QString piece = QString::fromUtf8(characters, qsizetype(size));
    switch (type) {
    case MD_TEXT_BR:
        builder->addText(NodeKind::hardBreak, {});
        break;
    case MD_TEXT_SOFTBR:
        builder->addText(NodeKind::softBreak, {});
        break;
    case MD_TEXT_NULLCHAR:
        builder->addText(NodeKind::text, QString(QChar(nodeReplacementCharacter)));
        break;
    case MD_TEXT_ENTITY:
        builder->addText(NodeKind::text, decodeHtmlEntity(piece));
        break;
    default:
        // Normal text, code, and raw HTML (never with HTML off, and shown
        // as text all the same).
        builder->addText(NodeKind::text, piece);
    }
    return 0;
}

// Nothing is put between siblings, so two paragraphs "a" and "b" give "ab". Kinds without text of
// their own add what their children hold.
void nodePlainText(const MarkdownNodes &nodes, QString &out)
{
    for (const MarkdownNode &node : nodes) {
        switch (node.kind) {
        case NodeKind::text:
        case NodeKind::code:
        case NodeKind::codeBlock:
            out += node.text;
            break;
        case NodeKind::softBreak:
            out += u' ';
            break;
        case NodeKind::hardBreak:
            out += u'\n';
            break;
        default:
            nodePlainText(node.children, out);
        }
    }
}

} // namespace

MarkdownNodes parseMarkdown(const QString &source)
{
    // Must outlive md_parse, which hands out pointers into it. The nodes keep decoded copies, so
    // the result does not depend on it.
    const QByteArray bytes = source.toUtf8();
    NodeBuilder builder;
    // The root node, which no leave can close because it has no entry in `entered`.
    builder.open.emplace_back();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    parser.enter_block = nodeEnterBlock;
    parser.leave_block = nodeLeaveBlock;
    parser.enter_span = nodeEnterSpan;
    parser.leave_span = nodeLeaveSpan;
    parser.text = nodeText;
    md_parse(bytes.constData(), MD_SIZE(bytes.size()), &parser, &builder);
    // A parse that stopped early leaves elements open: they close here.
    while (builder.open.size() > 1)
        builder.closeInnermost();
    // Only the root is left open here, so its children are the complete list of top-level blocks.
    return builder.open.front().children;
}

QString markdownPlainText(const MarkdownNodes &nodes)
{
    QString out;
    nodePlainText(nodes, out);
    return out;
}

QString decodeHtmlEntity(QStringView entity)
{
    // The length test also guarantees a body of at least one character, which `body.front()` below
    // relies on.
    if (entity.size() < 3 || entity.front() != u'&' || entity.back() != u';')
        return entity.toString();
    const QStringView body = entity.sliced(1, entity.size() - 2);
    if (body.front() != u'#')
        return namedHtmlEntity(body).value_or(entity.toString());
    const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
    const QStringView digits = body.sliced(hex ? 2 : 1);
    // Checked by hand because toUInt also accepts signs and surrounding spaces. "&#;" and "&#x;"
    // have no digits and fail here.
    bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [hex](QChar c) {
        return (c >= u'0' && c <= u'9') || (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
    });
    // More digits than any code point needs count as out of range.
    const uint code = ok && digits.size() <= 8 ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
    // Eight hex digits are at most 0xFFFFFFFF and still fit a uint; longer input was set to 0
    // above. "&#x110000;" is just past the last code point and gives U+FFFD.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return QString(QChar(nodeReplacementCharacter));
    const char32_t character = code;
    // The 1 counts code points: "&#x1F600;" becomes a surrogate pair, a string of two QChars.
    return QString::fromUcs4(&character, 1);
}

} // namespace plimor
