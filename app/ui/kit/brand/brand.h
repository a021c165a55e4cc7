#pragma once

#include <QWidget>

class QSvgRenderer;

namespace plimor {

class PlimorContext;

// The product mark: the symbol alone at small widths, the lockup (symbol and
// word mark, in the colour for the theme's brightness) at large ones.
class Brand : public QWidget {
    Q_OBJECT

public:
    Brand(PlimorContext &context, qreal width, bool symbolOnly = false, QWidget *parent = nullptr);

    // The picture for the flags: "assets/brand/" + name + ".svg".
    static QString assetPath(bool symbolOnly, bool darkTheme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer *renderer() const;

    PlimorContext &_context;
    qreal _width;
    bool _symbolOnly;
};

} // namespace plimor
