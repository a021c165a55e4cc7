/*
 * Resolves an icon glyph to a font family and text, looks up its filled twin and paints it.
 * paintGlyph builds the font anew on each call from the glyph's family and the requested size.
 */
#include "ui/kit/controls/glyph.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

namespace plimor {

namespace {

struct Twin {
    char32_t line;
    char32_t fill;
};

constexpr Twin twins[] = {
#include "ui/kit/controls/icon_twins.inc"
};

} // namespace

QString PGlyph::family() const
{
    switch (font) {
    case Font::line:
        return QStringLiteral("PlimorLine");
    case Font::fill:
        return QStringLiteral("PlimorFill");
    case Font::other:
        break;
    }
    return otherFamily;
}

QString PGlyph::text() const
{
    const char32_t point[] = {codePoint};
    // Converting from UCS-4 also handles code points above U+FFFF, which take two QChars.
    return QString::fromUcs4(point, 1);
}

std::optional<char32_t> fillTwinOf(char32_t lineCodePoint)
{
    // Built once, on the first call; if a line code point is listed twice, the later entry wins.
    static const QHash<char32_t, char32_t> table = [] {
        QHash<char32_t, char32_t> map;
        for (const Twin &twin : twins)
            map.insert(twin.line, twin.fill);
        return map;
    }();
    auto found = table.constFind(lineCodePoint);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

void paintGlyph(QPainter &painter, const QRectF &box, const PGlyph &glyph, qreal size, const QColor &colour)
{
    if (!glyph.isValid() || size <= 0)
        return;
    QFont font(glyph.family());
    // A size of 0.3 rounds to 0, which setPixelSize does not accept, so 1 is the minimum.
    font.setPixelSize(std::max(1, qRound(size)));
    // Without font merging, a code point the icon font lacks is not borrowed from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF metrics(font);
    const qreal height = metrics.ascent() + metrics.descent();
    const qreal x = box.center().x() - metrics.horizontalAdvance(glyph.text()) / 2;
    // drawText takes a baseline: with the centre at 12, ascent 20 and descent 4, it is 12 - 12 +
    // 20 = 20.
    const qreal baseline = box.center().y() - height / 2 + metrics.ascent();
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(x, baseline), glyph.text());
    painter.restore();
}

} // namespace plimor
