#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace plimor {

class PlimorContext;
struct PGlyph;

enum class CallGlyphKind { microphone, camera, flip, speaker, headphones, hangUp, invite, chat, screen, party };

struct CallGlyphMatch {
    CallGlyphKind kind;
    // The off or muted variant: a slash cut through the glyph.
    bool slashed = false;

    friend bool operator==(const CallGlyphMatch &, const CallGlyphMatch &) = default;
};

// A call control's glyph, painted as lines instead of taken from the icon
// fonts: the adaptive icon draws the fonts' call-control icons this way.
class CallGlyph : public QWidget {
    Q_OBJECT

public:
    CallGlyph(PlimorContext &context, CallGlyphMatch match, qreal size, std::optional<QColor> colour = {},
              QString label = {}, QWidget *parent = nullptr);

    void setMatch(CallGlyphMatch match);
    void setColour(std::optional<QColor> colour);
    QSize sizeHint() const override;

    // The painted glyph that stands for `icon`, if it is a call-control icon.
    static std::optional<CallGlyphMatch> forIcon(const std::optional<PGlyph> &icon);
    // Paints the glyph filling `box` (24 units to its edge); an invalid
    // colour paints grey.
    static void paint(QPainter &painter, const QRectF &box, CallGlyphMatch match, const QColor &colour);
    // The given colour, else the icon theme's, else grey.
    static QColor colourOf(const std::optional<QColor> &colour, const QColor &themeIconColour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    CallGlyphMatch _match;
    qreal _size;
    std::optional<QColor> _colour;
};

} // namespace plimor
