/*
 * Paints a wrapped message on a strip and turns mouse, keyboard and accessibility presses into one
 * callback. Each of those paths ends in tap(), which runs the callback if there is one. The
 * message and messageFont() drive both the measured height and the painting, so a change to either
 * must ask for a new layout as well as a repaint. The hover and press flags are set by the mouse
 * handlers and read when painting.
 */
#include "ui/people/pending_decision_banner.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace plimor {

namespace {

// The strip's colours stay the same in both themes: the amber is the warning
// itself, and the dark ink is what reads on it.
const QColor bannerAmber(0xFFF3C969);
const QColor bannerInk(0xFF1C2845);

class BannerAccessible : public QAccessibleWidget {
public:
    explicit BannerAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}

    // Adds the press action to those of the base class; doAction() handles that one itself and
    // hands the rest back.
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<PendingDecisionBanner *>(widget())->tap();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *bannerAccessible(const QString &className, QObject *object)
{
    // The exact class name is what makes the cast to PendingDecisionBanner in doAction() valid.
    // For other objects the null result lets Qt go on to its other factories.
    if (className == QLatin1String(PendingDecisionBanner::staticMetaObject.className()) && object->isWidgetType())
        return new BannerAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

PendingDecisionBanner::PendingDecisionBanner(PlimorContext &context, QString message, std::function<void()> onTap,
                                             QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message)),
      _onTap(std::move(onTap))
{
    // The static runs the lambda once per process, when the first banner is built. It comes before
    // the accessible name is set, so a lookup from then on finds the factory.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(bannerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(_message);
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void PendingDecisionBanner::setMessage(const QString &message)
{
    // An equal message stops here, so setting the same text again is not announced twice.
    if (message == _message)
        return;
    _message = message;
    setAccessibleName(message);
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent announce(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&announce);
    }
}

void PendingDecisionBanner::tap()
{
    if (_onTap)
        _onTap();
}

QFont PendingDecisionBanner::messageFont() const
{
    QFont font = _context.font(_context.theme().text.bodyMedium);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Text of 18 px on one line needs 18 + 16 = 34 and is raised to the minimum of 44; two such lines
// need 36 + 16 = 52. The 100000 only leaves the wrapped text room to grow downwards.
int PendingDecisionBanner::heightForWidth(int width) const
{
    const QFontMetrics metrics(messageFont());
    const int textWidth = std::max(1, width - 2 * horizontalPadding);
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, _message);
    return std::max(minimumHeight, text.height() + 2 * verticalPadding);
}

QSize PendingDecisionBanner::sizeHint() const
{
    const int width = QFontMetrics(messageFont()).horizontalAdvance(_message) + 2 * horizontalPadding;
    return {width, heightForWidth(width)};
}

QSize PendingDecisionBanner::minimumSizeHint() const
{
    return {2 * horizontalPadding, minimumHeight};
}

void PendingDecisionBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), bannerAmber);
    // Focus shares the hover tint, so keyboard users can see where they are.
    if (_hovered || _pressed || hasFocus())
        painter.fillRect(rect(), stateLayer(bannerInk, _hovered || hasFocus(), _pressed));
    painter.setFont(messageFont());
    painter.setPen(bannerInk);
    const QRect text = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, _message);
}

void PendingDecisionBanner::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void PendingDecisionBanner::leaveEvent(QEvent *)
{
    _hovered = _pressed = false;
    update();
}

void PendingDecisionBanner::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    _pressed = true;
    update();
}

void PendingDecisionBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is cleared whatever happens next. A tap needs the press to have begun here and the
    // release to fall inside the strip.
    const bool wasPressed = std::exchange(_pressed, false);
    update();
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint()))
        tap();
}

void PendingDecisionBanner::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace plimor

#include "moc_pending_decision_banner.cpp"
