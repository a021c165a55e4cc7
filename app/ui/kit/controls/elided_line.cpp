/*
 * Two widgets that draw plain text and cut it with an ellipsis: ElidedLine on a single line,
 * ClampedText over a few wrapped ones. ElidedLine caches in two stages: shownText cuts the text
 * again when the width or font has changed and clears _laidOut if the layout is stale, and
 * paintEvent then rebuilds the static text. ClampedText keeps no cache; its painting, its height
 * and shownLines all go through layOut, so they agree on where the lines break.
 */
#include "ui/kit/controls/elided_line.h"

#include "ui/kit/theme/text_measures.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

ElidedLine::ElidedLine(QString text, QFont font, QColor colour, QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _colour(colour)
{
    // The font lives in the widget itself, so shownText notices a later change by comparing font()
    // with the one it last used.
    setFont(font);
    setAccessibleName(_text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLine::shownText() const
{
    // Cut again only when the width or the font changed: a list draws the
    // same names at every scroll step. A line that fits is drawn whole
    // without laying it out to cut it.
    if (_shownWidth != width() || _shownFont != font()) {
        const bool fontChanged = _shownFont != font();
        _shownWidth = width();
        _shownFont = font();
        QString shown =
            naturalWidth() <= width() ? _text : QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
        // A new font needs new shaping even if the string stays the same, while a new width
        // matters only if it changes the string: an 80-pixel name in a line that grows from 100 to
        // 120 pixels keeps its layout.
        if (fontChanged || shown != _shown) {
            _shown = std::move(shown);
            _laidOut = false;
        }
    }
    return _shown;
}

qreal ElidedLine::naturalWidth() const
{
    const QFont shape = font();
    // The key is the same as in sizeHint, so both callbacks must measure alike; otherwise the
    // result would depend on which of them ran first.
    return textMeasures()
        .read({_text, shape, -1, wholePixelLine},
              [this, &shape] {
                  const QFontMetrics metrics(shape);
                  return QSizeF(metrics.horizontalAdvance(_text), metrics.height());
              })
        .width();
}

QSize ElidedLine::sizeHint() const
{
    const QFont shape = font();
    const QSizeF natural = textMeasures().read({_text, shape, -1, wholePixelLine}, [this, &shape] {
        const QFontMetrics metrics(shape);
        return QSizeF(metrics.horizontalAdvance(_text), metrics.height());
    });
    return QSize(int(natural.width()) + 1, int(natural.height()));
}

QSize ElidedLine::minimumSizeHint() const
{
    // A minimum width of zero lets a layout squeeze the line as far as it needs to, and the
    // ellipsis takes over.
    return QSize(0, QFontMetrics(font()).height());
}

void ElidedLine::paintEvent(QPaintEvent *)
{
    // This has to come before the _laidOut test, since it may clear that flag.
    const QString &shown = shownText();
    if (!_laidOut) {
        // One line as drawText's single-line mode draws it: breaks read as
        // spaces, and the text is never markup.
        QString line = shown;
        for (QChar &c : line)
            if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        _layout.setText(line);
        _layout.setTextFormat(Qt::PlainText);
        // Prepared with the same font the painter is given below; with another font,
        // drawStaticText would lay the text out again.
        _layout.prepare(QTransform(), font());
        _laidOut = true;
    }
    QPainter painter(this);
    painter.setPen(_colour);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal top = (height() - metrics.height()) / 2;
    painter.drawStaticText(QPointF(0, top), _layout);
}

ClampedText::ClampedText(QString text, QFont font, QColor colour, int lines, QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _font(std::move(font)),
      _colour(std::move(colour)),
      _lines(lines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(_text);
}

QStringList ClampedText::shownLines(int width) const
{
    return layOut(width).first;
}

int ClampedText::heightForWidth(int width) const
{
    return int(std::ceil(layOut(width).second));
}

QSize ClampedText::sizeHint() const
{
    const QFontMetrics metrics(_font);
    // Asks for the whole text on one line; wrapping starts only when the layout gives less width.
    return {metrics.horizontalAdvance(_text) + 1, metrics.height()};
}

QSize ClampedText::minimumSizeHint() const
{
    return {0, QFontMetrics(_font).height()};
}

void ClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_colour);
    painter.setFont(_font);
    const QStringList lines = layOut(width()).first;
    const QFontMetrics metrics(_font);
    // drawText at a point takes the baseline, so the first line starts one ascent down.
    int y = metrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(QPoint(0, y), line);
        y += metrics.lineSpacing();
    }
}

std::pair<QStringList, qreal> ClampedText::layOut(int width) const
{
    QStringList shown;
    const QFontMetrics metrics(_font);
    QTextLayout layout(_text, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (shown.size() < _lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what breaks the line, so it must precede reading the line's length.
        // A width of zero or less counts as 1.
        line.setLineWidth(std::max(1, width));
        const bool last = shown.size() == _lines - 1;
        const int end = line.textStart() + line.textLength();
        // The last line is cut from everything that remains, not just from its own wrapped part.
        // With two lines and 50 characters, a second line covering 20 to 38 ends short of 50, so
        // the text from 20 onwards is elided to the width.
        if (last && end < _text.size())
            shown.append(
                metrics.elidedText(_text.mid(line.textStart()).simplified(), Qt::ElideRight, std::max(1, width)));
        else
            shown.append(_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    const int count = int(std::max<qsizetype>(1, shown.size()));
    // The leading after the last line is dropped: three lines at a spacing of 18 with a leading of
    // 2 take 52. At least one line is counted, so the height never falls to zero when no line was
    // laid out.
    return {shown, count * metrics.lineSpacing() - metrics.leading()};
}

} // namespace plimor

#include "moc_elided_line.cpp"
