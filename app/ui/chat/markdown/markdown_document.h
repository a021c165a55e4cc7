#pragma once

#include "ui/chat/markdown/markdown_nodes.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorContext;

// How a message text looks; equal styles keep a built document.
struct MarkdownStyles {
    QFont body;
    qreal lineHeight = 1.45;
    QColor text;
    QColor link;
    QFont code;
    QColor codeBackground;
    QColor codeBlockFill;
    QColor codeBlockBorder;
    QColor quoteBar;
    QColor rule;

    friend bool operator==(const MarkdownStyles &, const MarkdownStyles &) = default;
};

// The styles of the context's theme, text size and layout.
MarkdownStyles markdownStyles(const PlimorContext &context);

// One link of a built document, in order of appearance.
struct MarkdownLink {
    QString target;
    QString text;
    // A profile, channel or spoiler link that the conversion made: its
    // visible text is its own (the name, not the address).
    bool ownText = false;
};

// One picture of a built document that may be loaded.
struct MarkdownPicture {
    QString url;
    QString alt;
    // The name the document draws it under.
    QUrl resource;
};

// The rich text of one message, drawn from our own nodes. It answers no
// resource that was not added to it: the default would read local files
// named by the text.
class MarkdownDocument : public QTextDocument {
    Q_OBJECT

public:
    static constexpr int pictureSize = 26;
    // Char format property: index into links().
    static constexpr int linkProperty = QTextFormat::UserProperty + 1;
    // Block format properties painted by the view.
    static constexpr int quoteDepthProperty = QTextFormat::UserProperty + 2;
    static constexpr int ruleProperty = QTextFormat::UserProperty + 3;
    static constexpr int codeBlockProperty = QTextFormat::UserProperty + 4;
    // Image format property: the picture's name, copied in its place.
    static constexpr int pictureNameProperty = QTextFormat::UserProperty + 5;
    static constexpr int quoteIndent = 14;

    explicit MarkdownDocument(QObject *parent = nullptr);

    const QList<MarkdownLink> &links() const { return _links; }
    const QList<MarkdownPicture> &pictures() const { return _pictures; }
    // Shows the loaded picture in place of its blank.
    void setPicture(const QUrl &resource, const QImage &image);
    // Draws the picture at `size` from now on, wherever it stands.
    void resizePicture(const QUrl &resource, QSizeF size);
    // The box a picture takes before it is loaded: the emoji's square unless
    // the view shows pictures larger.
    void setPictureBox(QSizeF box) { _pictureBox = box; }
    QSizeF pictureBox() const { return _pictureBox; }

    // Which URL a picture of the text may be loaded from; none shows its
    // alternative text.
    using PictureRule = std::function<std::optional<QString>(const MarkdownNode &image)>;
    // Builds the document; pictures whose URL is in `failed` show their
    // alternative text.
    void build(const MarkdownNodes &nodes, const MarkdownStyles &styles, const PictureRule &rule,
               const QSet<QString> &failed);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    friend class MarkdownWriter;
    QList<MarkdownLink> _links;
    QList<MarkdownPicture> _pictures;
    QSizeF _pictureBox{pictureSize, pictureSize};
};

} // namespace plimor
