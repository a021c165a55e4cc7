/*
 * Lays out, measures and paints text with a fixed line height, and finds where text must split to
 * fit a box. Measuring, painting and splitting all use layoutNoticeLines with the same wrap mode,
 * so for equal font, width and line height they agree on the lines.
 */
#include "ui/chat/notice_text.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace plimor {

namespace {

qreal noticeFontSize(const QFont &font)
{
    // A font set in points reports a pixel size of -1; its metrics' height stands in.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontMetricsF(font).height();
}

} // namespace

qreal layoutNoticeLines(QTextLayout &layout, qreal width, qreal lineHeight)
{
    const QFontMetricsF metrics(layout.font());
    const qreal box = lineHeight * noticeFontSize(layout.font());
    // The glyphs' own extent scaled into the line box, as the design's line
    // height does, so that the baseline keeps its place in the line.
    const qreal natural = metrics.ascent() + metrics.descent();
    // With ascent 15, descent 5 and a box of 30, the baseline sits 22.5 below the top of the line
    // and 7.5 above its bottom.
    const qreal ascent = natural > 0 ? metrics.ascent() * box / natural : box;
    qreal top = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        // A line is placed by its top, so its own ascent is taken off. A line made taller by a
        // fallback font still keeps its baseline on the grid.
        line.setPosition(QPointF(0, top + ascent - line.ascent()));
        top += box;
    }
    layout.endLayout();
    return top;
}

int noticeTextSplit(const QString &text, const QFont &font, Qt::LayoutDirection direction, qreal lineHeight,
                    qreal boxHeight, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layoutNoticeLines(layout, width, lineHeight);
    const QFontMetricsF metrics(font);
    const qreal box = lineHeight * noticeFontSize(font);
    const qreal natural = metrics.ascent() + metrics.descent();
    // The same scaling as in layoutNoticeLines, so baseline plus descent is the bottom of the line
    // box.
    const qreal descent = natural > 0 ? metrics.descent() * box / natural : 0;
    // Starts at the second line: the first is never tested, even when it is taller than the box.
    for (int index = 1; index < layout.lineCount(); ++index) {
        const QTextLine line = layout.lineAt(index);
        const qreal baseline = line.y() + line.ascent();
        // With line boxes of 30 and a box height of 100, the third line ends at 90 and fits; the
        // fourth ends at 120 and sets the split.
        if (baseline + descent <= boxHeight)
            continue;
        // The line under the middle of that line, as a reader would point
        // at it; it starts where the text under the box begins.
        const QPointF middle(line.x() + line.naturalTextWidth() / 2, baseline - line.ascent() / 2);
        // Searched from the top, so where a small line height makes lines overlap, the earliest
        // one covering the point wins.
        for (int candidate = 0; candidate < layout.lineCount(); ++candidate) {
            const QTextLine hit = layout.lineAt(candidate);
            if (middle.y() >= hit.y() && middle.y() < hit.y() + hit.height())
                return hit.textStart();
        }
        return line.textStart();
    }
    // Everything fits, so nothing is left for below the box.
    return int(text.size());
}

NoticeText::NoticeText(QFont font, QColor colour, QWidget *parent)
    : QWidget(parent),
      _font(std::move(font)),
      _colour(std::move(colour))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NoticeText::setText(QString text)
{
    if (text == _text)
        return;
    _text = std::move(text);
    // New text can wrap to another number of lines, so the layout must ask for the height again.
    updateGeometry();
    update();
}

void NoticeText::setLook(QFont font, QColor colour)
{
    _font = std::move(font);
    _colour = std::move(colour);
    updateGeometry();
    update();
}

int NoticeText::heightForWidth(int width) const
{
    if (_text.isEmpty())
        return 0;
    QTextLayout layout(_text, _font);
    QTextOption option;
    // Must match the mode in paintEvent, or the reserved height would not fit the painted lines.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Rounded up so that a fraction of a pixel does not cut the last line: 67.2 becomes 68.
    return int(std::ceil(layoutNoticeLines(layout, width, noticeLineHeight)));
}

QSize NoticeText::sizeHint() const
{
    const int width = 300;
    return {width, heightForWidth(width)};
}

void NoticeText::paintEvent(QPaintEvent *)
{
    if (_text.isEmpty())
        return;
    QPainter painter(this);
    QTextLayout layout(_text, _font);
    QTextOption option;
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layoutNoticeLines(layout, width(), noticeLineHeight);
    painter.setPen(_colour);
    // The lines already carry their positions, so the layout is drawn from the origin.
    layout.draw(&painter, QPointF(0, 0));
}

} // namespace plimor

#include "moc_notice_text.cpp"
