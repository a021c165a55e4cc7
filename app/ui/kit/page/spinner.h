#pragma once

#include <QWidget>

class QVariantAnimation;

namespace plimor {

class PlimorContext;

// The progress ring: a 2-pixel arc that turns while animations are on.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(PlimorContext &context, int diameter = 28, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_diameter, _diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    PlimorContext &_context;
    int _diameter;
    qreal _angle = 0;
    QVariantAnimation *_turn;
};

} // namespace plimor
