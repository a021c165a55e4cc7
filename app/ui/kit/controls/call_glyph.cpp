#include "ui/kit/controls/call_glyph.h"

#include "ui/kit/controls/glyph.h"

#include <QPainter>

namespace plimor {

std::optional<CallGlyphMatch> CallGlyph::forIcon(const PGlyph &)
{
    return std::nullopt;
}

void CallGlyph::paint(QPainter &painter, const QRectF &box, CallGlyphMatch match, const QColor &colour)
{
    // A visibly unfinished mark: a dashed box with the kind's number.
    painter.save();
    painter.setPen(QPen(colour, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    painter.drawText(box, Qt::AlignCenter, QString::number(int(match.kind)));
    painter.restore();
}

} // namespace plimor
