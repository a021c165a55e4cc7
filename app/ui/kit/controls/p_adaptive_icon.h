#pragma once

#include "ui/kit/controls/glyph.h"

#include <QWidget>
#include <optional>

namespace plimor {

class PlimorContext;

// A glyph view that picks the drawing for the layout: call-control icons are
// painted; in the phone layout and on wide windows an adaptive line glyph with
// a filled twin draws the twin; otherwise the glyph as given.
class PAdaptiveIcon : public QWidget {
    Q_OBJECT

public:
    PAdaptiveIcon(PlimorContext &context, std::optional<PGlyph> icon, std::optional<qreal> size = {},
                  std::optional<QColor> colour = {}, QString semanticLabel = {}, QWidget *parent = nullptr);

    void setIcon(std::optional<PGlyph> icon);
    void setColour(std::optional<QColor> colour);

    qreal iconSize() const;
    QSize sizeHint() const override;

    // The glyph drawn for `icon`: its fill twin when `mobile` or `wide`.
    static PGlyph resolve(const PGlyph &icon, bool mobile, bool wide);
    // Paints `icon` as the view would, inside `box`.
    static void paint(QPainter &painter, const QRectF &box, const PGlyph &icon, qreal size, const QColor &colour,
                      const PlimorContext &context, const QWidget *within);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    std::optional<PGlyph> _icon;
    std::optional<qreal> _size;
    std::optional<QColor> _colour;
};

} // namespace plimor
