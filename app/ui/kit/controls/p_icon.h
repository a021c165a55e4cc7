#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <optional>

namespace plimor {

class PTip;

// The icon-only button. Its tooltip key is both the hover tip (the painted
// tip on wide windows, the platform tooltip otherwise) and its accessible name.
class PIcon : public PControl {
    Q_OBJECT

public:
    static constexpr qreal defaultSize = 19;

    PIcon(PlimorContext &context, PGlyph icon, QString tooltip, Action onPressed = {}, bool accent = false,
          std::optional<QColor> colour = {}, qreal size = defaultSize, QWidget *parent = nullptr);

    const PGlyph &icon() const { return _icon; }
    void setIcon(PGlyph icon);
    // The glyph size drawn: 19 becomes 24 in the phone layout.
    qreal glyphSize() const;
    QColor glyphColour() const;
    MicroMotion *motion() const { return _motion; }
    PTip *tip() const { return _tip; }

    QSize sizeHint() const override;
    // The side of a button drawing a glyph of `glyphSize`.
    static int side(const PlimorContext &context, qreal glyphSize);

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    PGlyph _icon;
    QString _tooltip;
    bool _accent;
    std::optional<QColor> _colour;
    qreal _size;
    MicroMotion *_motion;
    PTip *_tip;
};

} // namespace plimor
