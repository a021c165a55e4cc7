#pragma once

#include "ui/chat/markdown/markdown_document.h"
#include "ui/chat/markdown/parse_cache.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace plimor {

class PlimorContext;

// The text of a message as its author formatted it: mentions, channels,
// emoji, spoilers, code and links, written as Markdown and drawn from our
// own document. It measures its height for a width without being shown;
// the link views (tips, taps, menus) exist only while it is shown.
class PlimorMarkdown : public QWidget {
    Q_OBJECT

public:
    PlimorMarkdown(PlimorContext &context, QString text, QString messageId, QString editedAt,
                   QWidget *parent = nullptr);
    ~PlimorMarkdown() override;

    const QString &text() const { return _text; }
    // The Markdown source the text turned into.
    const QString &source() const { return _source; }
    bool spoilersRevealed() const { return _spoilersRevealed; }
    // Shows every spoiler of this text; nothing hides them again.
    void revealSpoilers();
    // What is drawn now, built on demand.
    const MarkdownDocument &document() const;
    // The link views now placed over the text, one per line of a link.
    QList<QWidget *> linkViews() const;

    // The text offset nearest to a point of this widget (0 to textLength()).
    int offsetAt(QPointF local) const;
    // The number of offsets past the first: the end of the text.
    int textLength() const;
    // The plain text between two offsets as the document shows it (names
    // of mentions and channels, emoji pictures by their names), paragraphs
    // joined by line breaks.
    QString plainText(int from, int to) const;
    // The highlighted range, clamped to the text; equal ends select nothing.
    void setSelection(int from, int to);
    void clearSelection() { setSelection(0, 0); }
    bool hasSelection() const { return _selectionEnd > _selectionStart; }
    int selectionStart() const { return _selectionStart; }
    int selectionEnd() const { return _selectionEnd; }
    QString selectedText() const { return plainText(_selectionStart, _selectionEnd); }

    // For texts the product publishes (help articles, support replies): the
    // pictures their authors wrote load where `rule` allows, from the
    // service or `trustedHost`, and show in their place as large as `box`
    // allows and never wider than the text. Message texts keep only their
    // emoji pictures, at the emoji's size.
    void showWrittenPictures(MarkdownDocument::PictureRule rule, QSize box, QString trustedHost);

    // Runs a link of this text as a tap on it would.
    void activate(const QString &target, std::optional<QRectF> anchor = std::nullopt);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The Markdown source from the tokens and the state as it is now; a new
    // source, new styles or a failed picture build the document again.
    void convert();
    // True when the document was built anew.
    bool ensureDocument() const;
    void layOut(int width) const;
    // The document's size at `width` (-1: its natural width), laid out only
    // when no view measured the same text so before.
    QSizeF measured(int width) const;
    void placeLinks();
    void clearLinks();
    void loadPictures();
    void pictureLoaded(const QString &url, const QImage &image);
    // Written pictures at their own size, narrowed to `width`.
    void fitPictures(int width) const;
    void pictureFailed(const QString &url);
    QWidget *linkView(int index, const QRectF &rect);

    PlimorContext &_context;
    QString _text;
    QString _messageId;
    QString _editedAt;
    bool _spoilersRevealed = false;
    QString _source;
    QSet<QString> _failedPictures;
    // Set for written pictures (showWrittenPictures).
    MarkdownDocument::PictureRule _pictureRule;
    QSize _pictureBox;
    QString _trustedHost;
    // A loaded written picture's own size by its resource name.
    mutable QHash<QString, QSizeF> _pictureSizes;
    // The theme's styles, read again when the appearance changes.
    MarkdownStyles _styles;

    // The built document and what it was built from; kept while the key and
    // the styles stay equal.
    mutable std::unique_ptr<MarkdownDocument> _document;
    mutable std::optional<ParseKey> _builtKey;
    mutable std::optional<MarkdownStyles> _builtStyles;
    mutable QSet<QString> _builtFailures;
    // What assistive technology reads: the text with emoji by name.
    mutable QString _readText;
    mutable qreal _laidOutWidth = -1;
    mutable std::optional<int> _naturalWidth;
    mutable bool _picturesPending = false;
    QList<QPointer<QWidget>> _links;
    bool _linksPlaced = false;
    int _selectionStart = 0;
    int _selectionEnd = 0;
};

} // namespace plimor
