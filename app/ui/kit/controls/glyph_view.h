#pragma once

#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QWidget>

namespace plimor {

// One icon-font glyph as a small fixed square of its own that lets presses
// through to what lies under it.
class GlyphView : public QWidget {
    Q_OBJECT

public:
    GlyphView(PGlyph glyph, qreal size, QColor colour, QWidget *parent = nullptr);

    const PGlyph &glyph() const { return _glyph; }
    const QColor &colour() const { return _colour; }
    void setColour(QColor colour);
    // Its fixed side, for holders that place their parts by their hints.
    QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PGlyph _glyph;
    qreal _size;
    QColor _colour;
};

} // namespace plimor
