/*
 * Sizes and paints a small count pill. The constructor measures the count's text once and fixes
 * the widget's size from it, and each paint draws the same text centred on the pill in the theme's
 * current error colours.
 */
#include "ui/shell/mention_badge.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

using namespace Qt::StringLiterals;

MentionBadge::MentionBadge(PlimorContext &context, int count, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _count(count)
{
    setObjectName(u"mention-badge"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text());
    QFont font = _context.font(_context.theme().text.labelSmall);
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    setFont(font);
    // Four pixels of room on either side of the text, but never narrower than the height of 16, so
    // a single digit gives a circle.
    const int width = std::max(16, QFontMetrics(font).horizontalAdvance(text()) + 8);
    setFixedSize(width, 16);
}

QString MentionBadge::countText(int count)
{
    return count > 99 ? u"99+"_s : QString::number(count);
}

void MentionBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.colors().error);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(_context.colors().onError);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace plimor

#include "moc_mention_badge.cpp"
