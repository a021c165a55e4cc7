#pragma once

#include <QColor>
#include <QRectF>
#include <optional>

class QPainter;

namespace plimor {

struct PGlyph;

enum class CallGlyphKind { microphone, camera, speaker, headphones, hangUp, invite, chat, screen, party };

struct CallGlyphMatch {
    CallGlyphKind kind;
    bool active;
};

// The painted call-control glyphs. Stand-in until the call controls are
// built: forIcon recognises no icon yet, and paint draws a marked box.
struct CallGlyph {
    static std::optional<CallGlyphMatch> forIcon(const PGlyph &icon);
    static void paint(QPainter &painter, const QRectF &box, CallGlyphMatch match, const QColor &colour);
};

} // namespace plimor
