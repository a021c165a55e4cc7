#pragma once

#include <QList>
#include <QString>

namespace plimor {

// One element of a parsed Markdown text. Blocks hold blocks or inline
// elements; inline elements hold inline elements; text, breaks and code
// spans are leaves. Every text is decoded: entities and escapes are gone.
struct MarkdownNode {
    enum class Kind {
        // Blocks.
        paragraph,
        heading,
        quote,
        bulletList,
        orderedList,
        listItem,
        codeBlock,
        thematicBreak,
        table,
        tableRow,
        tableCell,
        // Inline elements.
        text,
        softBreak,
        hardBreak,
        code,
        emphasis,
        strong,
        strikethrough,
        link,
        image,
    };

    Kind kind = Kind::paragraph;
    // Text of a text run, an inline code span or a code block.
    QString text;
    // Link target or image source.
    QString target;
    QString title;
    // Heading level, first number of an ordered list; for a table cell its
    // alignment (0 default, 1 left, 2 centre, 3 right).
    int number = 0;
    // A header cell, a tight list, a checked task.
    bool flag = false;
    // A list item that is a task ("[ ]" or "[x]").
    bool task = false;
    QList<MarkdownNode> children;

    friend bool operator==(const MarkdownNode &, const MarkdownNode &) = default;
};

using MarkdownNodes = QList<MarkdownNode>;

// The blocks of `source` read as GitHub-flavoured Markdown with raw HTML
// off: tags stay text. Line feeds, carriage returns and both together end
// a line alike.
MarkdownNodes parseMarkdown(const QString &source);

// The visible text of inline elements (an image counts as its alternative
// text), as read aloud or shown in place of a picture.
QString markdownPlainText(const MarkdownNodes &nodes);

} // namespace plimor
