#pragma once

#include <QWidget>
#include <optional>

namespace plimor {

class PlimorContext;

// The card: `child` inset by `padding` on every side. Desktop: the theme's
// card (radius 12, a 1-pixel outline); phone: radius 16 without outline.
class Panel : public QWidget {
    Q_OBJECT

public:
    Panel(PlimorContext &context, QWidget *child, int padding = 18, std::optional<qreal> radius = {},
          QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    qreal radius() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_child;
    std::optional<qreal> _radius;
};

} // namespace plimor
