#pragma once

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

namespace plimor {

class PlimorContext;
struct PlimorSurfaces;

// A card that lifts 2 pixels and lights up under the pointer or the focus,
// darkens while pressed and calls `onTap` on a click, Enter or Space. Its
// content is built again, for the new state, soon after it turns active or
// stops being active.
class DesktopHoverCard : public QWidget {
    Q_OBJECT

public:
    using Builder = std::function<QWidget *(PlimorContext &context, bool active)>;

    static constexpr std::chrono::milliseconds duration{120};
    static constexpr qreal lift = 2;
    static constexpr qreal pressedShade = 0.16;

    DesktopHoverCard(PlimorContext &context, Builder builder, std::function<void()> onTap = {}, qreal radius = 12,
                     QWidget *parent = nullptr);

    // Pure rules of the card's look. With animations off (a zero duration)
    // the card never moves, and a pressed card stays down.
    static bool lifts(bool active, bool pressed, std::chrono::milliseconds duration);
    static QColor colourFor(const PlimorSurfaces &surfaces, bool active, bool pressed);

    bool hovered() const { return _hovered; }
    bool pressed() const { return _pressed; }
    bool focused() const { return _focused; }
    bool active() const { return _hovered || _focused; }
    // How far the card is raised now, mid-animation included.
    qreal raised() const { return _raised; }
    QColor colour() const { return _colour; }
    QWidget *content() const { return _content; }
    qreal radius() const { return _radius; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void changed();
    void rebuild();
    void place();
    void clipContent();
    QRect bodyRect() const;

    PlimorContext &_context;
    Builder _builder;
    std::function<void()> _onTap;
    qreal _radius;
    bool _hovered = false;
    bool _pressed = false;
    bool _focused = false;
    bool _builtActive = false;
    bool _rebuildPending = false;
    qreal _raised = 0;
    QColor _colour;
    qreal _fromRaised = 0;
    QColor _fromColour;
    QVariantAnimation _animation;
    QPointer<QWidget> _content;
};

} // namespace plimor
