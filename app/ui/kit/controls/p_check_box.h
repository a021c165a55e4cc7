#pragma once

#include <QCheckBox>

namespace plimor {

class PlimorContext;

// A check box painted from the theme's tokens: the platform style draws
// its square in the platform palette, a dark square on the dark theme
// that the unchecked and checked states barely tell apart. The whole row
// takes the click, not only the square and its text.
class PCheckBox : public QCheckBox {
    Q_OBJECT

public:
    PCheckBox(PlimorContext &context, const QString &text, QWidget *parent = nullptr);

    static constexpr int boxSide = 18;

    // Where the square is drawn, in the box's own coordinates.
    QRectF boxRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *event) override;

private:
    void applyAppearance();

    PlimorContext &_context;
};

} // namespace plimor
