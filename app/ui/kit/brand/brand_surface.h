#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace plimor {

class PlimorContext;
struct PlimorTheme;

namespace detail {

// Two filled wings in the top-right corner of a panel, the smaller one
// mirrored beside the larger. They are sized by the panel's shorter side up
// to 200 pixels, so a tall panel keeps them the same size in its corner.
struct OrvaneWings {
    QColor colour;

    // The wing scale for a panel of `panel`: its shorter side, at most 200.
    static qreal span(const QSizeF &panel);
    void paint(QPainter &painter, const QSizeF &panel) const;
};

} // namespace detail

// The warm-tinted, winged panel of featured and paid-plan content: `child`
// inset by `padding`, on the brand tint's faint wash with a thin primary
// outline and corners rounded to `radius`. A child reaching into a corner is
// cut to the inside of the outline.
class PBrandSurface : public QWidget {
    Q_OBJECT

public:
    PBrandSurface(PlimorContext &context, QWidget *child, int padding = 16, qreal radius = 12,
                  QWidget *parent = nullptr);

    // The brand tint: warm gold on dark themes, dark gold on light ones.
    static QColor tint(const PlimorTheme &theme);
    // The panel's background: the tint at 4 % over the card surface.
    static QList<QColor> colors(const PlimorTheme &theme);

    QWidget *child() const { return _child; }
    qreal radius() const { return _radius; }
    detail::OrvaneWings wings() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void clipChild();

    PlimorContext &_context;
    QPointer<QWidget> _child;
    qreal _radius;
};

} // namespace plimor
