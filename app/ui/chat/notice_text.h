#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace plimor {

// Notices read at a line height of 1.45 times the font size.
inline constexpr qreal noticeLineHeight = 1.45;

// Breaks `layout` (text and font already set) into lines of `width`, each
// line box `lineHeight` times the font's pixel size high with the glyphs'
// ascent and descent scaled into it; gives the height of all lines.
qreal layoutNoticeLines(QTextLayout &layout, qreal width, qreal lineHeight);

// Where a notice's text leaves the column beside its box: the length of
// the text when every line ends within `boxHeight`, else the start of the
// first line after the first whose bottom lies below it. The first line
// always stays beside the box, however tall it is.
int noticeTextSplit(const QString &text, const QFont &font, Qt::LayoutDirection direction, qreal lineHeight,
                    qreal boxHeight, qreal width);

// A piece of a notice's text, laid out as noticeTextSplit measures it.
// Plain text always; read by assistive technology only through the card.
class NoticeText : public QWidget {
    Q_OBJECT

public:
    NoticeText(QFont font, QColor colour, QWidget *parent = nullptr);

    void setText(QString text);
    const QString &text() const { return _text; }
    void setLook(QFont font, QColor colour);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QFont _font;
    QColor _colour;
};

} // namespace plimor
