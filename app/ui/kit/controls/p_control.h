#pragma once

#include <QAbstractButton>
#include <functional>

namespace plimor {

class MicroMotion;
class PlimorContext;

// The common ground of the painted, pressable controls: an action that, when
// absent, disables the control; activation by click, Space and Enter; a
// keyboard-only focus ring; the accessible name kept translated.
class PControl : public QAbstractButton {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    PlimorContext &context() const { return _context; }

    void setOnPressed(Action action);
    const Action &onPressed() const { return _onPressed; }

protected:
    PControl(PlimorContext &context, Action action, QWidget *parent);

    // Called when the language or theme changed: refresh texts and sizes.
    virtual void appearanceChanged();

    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    PlimorContext &_context;
    Action _onPressed;
};

} // namespace plimor
