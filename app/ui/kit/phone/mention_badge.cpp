/*
 * Shows a capped count either through the phone kit's badge or as a pill painted here. The
 * constructor chooses the form once, from the context's layout, and fixes the widget's size to
 * suit it; paintEvent then leaves the drawing to the child badge if there is one. The count does
 * not change after construction, so the size and the accessible name stay in step with the text.
 */
#include "ui/kit/phone/mention_badge.h"

#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int badgeSidePadding = 6;
constexpr int badgeVerticalPadding = 1;
constexpr qreal badgeRadius = 12;

} // namespace

MentionBadge::MentionBadge(PlimorContext &context, int count, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _count(count)
{
    setObjectName(u"mention-badge"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text());
    if (_context.mobile()) {
        // The phone kit's own badge, so that counts look alike across the
        // phone layout.
        _phoneBadge = new MobileBadge(_context, count, std::nullopt, this);
        // The child needs the attribute as well as this widget, or it would take the taps itself.
        _phoneBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(_phoneBadge->sizeHint());
        _phoneBadge->setGeometry(rect());
        return;
    }
    QFont font = _context.font(_context.theme().text.labelSmall);
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    setFont(font);
    const QFontMetrics metrics(font);
    const int height = metrics.height() + 2 * badgeVerticalPadding;
    // Never narrower than tall: a one-digit count stays a round pill.
    const int width = std::max(height, metrics.horizontalAdvance(text()) + 2 * badgeSidePadding);
    setFixedSize(width, height);
}

QString MentionBadge::countText(int count)
{
    return count > 99 ? u"99+"_s : QString::number(count);
}

QColor MentionBadge::fill() const
{
    const ColorScheme &colours = _context.colors();
    // A theme without a valid container colour falls back to its plain error colour; ink() falls
    // back separately in the same way.
    return colours.errorContainer.isValid() ? colours.errorContainer : colours.error;
}

QColor MentionBadge::ink() const
{
    const ColorScheme &colours = _context.colors();
    return colours.onErrorContainer.isValid() ? colours.onErrorContainer : colours.onError;
}

void MentionBadge::paintEvent(QPaintEvent *)
{
    if (_phoneBadge)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    // Half the height gives fully round ends: a pill 16 high uses 8, and the limit of 12 applies
    // from a height of 24.
    const qreal radius = std::min(badgeRadius, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(ink());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace plimor

#include "moc_mention_badge.cpp"
