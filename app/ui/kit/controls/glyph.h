#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QPainter;
class QRectF;

namespace plimor {

// A glyph of an icon font, named by its code point. The design system's two
// fonts number their glyphs separately from 59648 (U+E900).
struct PGlyph {
    enum class Font { line, fill, other };

    char32_t codePoint = 0;
    Font font = Font::line;
    QString otherFamily; // only for Font::other
    // False keeps a line glyph where the adaptive icons would draw its
    // filled twin.
    bool adaptive = true;

    static PGlyph line(char32_t codePoint) { return PGlyph{codePoint, Font::line, {}}; }
    static PGlyph fill(char32_t codePoint) { return PGlyph{codePoint, Font::fill, {}}; }
    // A line glyph that never turns into its twin: the twin of a bare mark,
    // such as the close cross, is the mark cut out of a filled square, which
    // reads as a glyph missing from the font.
    static PGlyph lineOnly(char32_t codePoint) { return PGlyph{codePoint, Font::line, {}, false}; }

    bool isValid() const { return codePoint != 0; }
    QString family() const;
    QString text() const;

    friend bool operator==(const PGlyph &, const PGlyph &) = default;
};

inline constexpr char32_t firstIconCodePoint = 59648;

// The filled twin of a line glyph, when the fill font has one.
std::optional<char32_t> fillTwinOf(char32_t lineCodePoint);

// Draws `glyph` centred in `box` at `size` logical pixels (the em square of
// the icon fonts is the icon's box).
void paintGlyph(QPainter &painter, const QRectF &box, const PGlyph &glyph, qreal size, const QColor &colour);

} // namespace plimor
