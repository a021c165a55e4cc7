/*
 * Shows a painted bubble beside a control, driven by the events the control receives. An event
 * filter starts a single-shot timer when the pointer enters; when it fires, showNow builds a text
 * or view bubble, places it in overlay coordinates and hands it to the overlay host. Leaving,
 * pressing or hiding the control stops the timer and deletes the bubble. A bubble must know its
 * side and have its final size before it is placed, since both the outline and the position depend
 * on them.
 */
#include "ui/kit/tips/p_tip.h"

#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

namespace plimor {

namespace {

constexpr qreal arrowDepth = 5;
constexpr qreal paddingX = 12;
constexpr qreal paddingY = 8;

// Builds the bubble's shape inside the widget's full size: the body gives up arrowDepth on the
// edge facing the control, and the arrow's tip touches that edge. For a 100 by 40 bubble on the up
// side the body ends at y = 35 and the tip sits at (50, 40).
QPainterPath tipOutline(QSizeF size, PTipSide side)
{
    const qreal w = size.width();
    const qreal h = size.height();
    QPainterPath body;
    body.addRoundedRect(
        QRectF(QPointF(side == PTipSide::right ? arrowDepth : 0, side == PTipSide::down ? arrowDepth : 0),
               QPointF(w, side == PTipSide::up ? h - arrowDepth : h)),
        8, 8);
    QPolygonF arrow;
    switch (side) {
    // The arrow's base lies at 5.5, half a pixel inside the body that starts at 5, so the two
    // shapes overlap and unite without a seam.
    case PTipSide::right:
        arrow << QPointF(5.5, h / 2 - 5) << QPointF(0, h / 2) << QPointF(5.5, h / 2 + 5);
        break;
    case PTipSide::down:
        arrow << QPointF(w / 2 - 5, 5.5) << QPointF(w / 2, 0) << QPointF(w / 2 + 5, 5.5);
        break;
    case PTipSide::up:
        arrow << QPointF(w / 2 - 5, h - 5.5) << QPointF(w / 2, h) << QPointF(w / 2 + 5, h - 5.5);
        break;
    }
    QPainterPath pointer;
    pointer.addPolygon(arrow);
    pointer.closeSubpath();
    // One united path keeps the border from being drawn across the arrow's base.
    return body.united(pointer);
}

class TipBubble : public QWidget {
public:
    // Measures the wrapped message and fixes the widget's size here, because showNow places the
    // bubble by its size straight after construction.
    TipBubble(PlimorContext &context, QString message, PTipSide side, qreal maxWidth)
        : _context(context),
          _message(std::move(message)),
          _side(side)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("plimor-tip"));
        PTextStyle style = context.theme().text.bodyMedium.withSize(14).withWeight(600);
        _font = context.font(style);
        const QFontMetricsF metrics(_font);
        const qreal extraX = side == PTipSide::right ? arrowDepth : 0;
        const qreal extraY = side == PTipSide::right ? 0 : arrowDepth;
        // The width left for text: 320 gives 296 above or below the control, and 291 to its right,
        // where the arrow takes 5 more. The floor of 1 keeps the wrap width positive in a very
        // narrow overlay.
        const qreal textMax = std::max(1.0, maxWidth - 2 * paddingX - extraX);
        const QRectF text = metrics.boundingRect(QRectF(0, 0, textMax, 100000), Qt::TextWordWrap, _message);
        // Rounded up so that drawing into this rectangle wraps the lines as they were measured.
        _textSize = QSizeF(std::ceil(text.width()), std::ceil(text.height()));
        resize(qCeil(_textSize.width() + 2 * paddingX + extraX), qCeil(_textSize.height() + 2 * paddingY + extraY));
    }

    PTipSide side() const { return _side; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PMenuColors colours = PMenuColors::of(_context);
        const QPainterPath outline = tipOutline(QSizeF(size()), _side);
        // A soft shadow: a few widening, fading copies under the outline.
        for (int i = 3; i >= 1; --i) {
            // No brush is set yet, so these are strokes only, 4.5, 3 and 1.5 wide; where they
            // overlap, near the outline, the shadow is darkest.
            painter.setPen(QPen(QColor(0, 0, 0, 18), i * 1.5));
            painter.drawPath(outline.translated(0, 1));
        }
        painter.setPen(QPen(colours.border, 1));
        painter.setBrush(colours.panel);
        painter.drawPath(outline);
        painter.setFont(_font);
        painter.setPen(_context.colors().onSurface);
        // Only an arrow on the left or top pushes the text; for the up side the extra depth lies
        // below it.
        const QPointF origin(paddingX + (_side == PTipSide::right ? arrowDepth : 0),
                             paddingY + (_side == PTipSide::down ? arrowDepth : 0));
        painter.drawText(QRectF(origin, _textSize), Qt::TextWordWrap, _message);
    }

private:
    PlimorContext &_context;
    QString _message;
    PTipSide _side;
    QFont _font;
    QSizeF _textSize;
};

// The bubble of a tip that holds a view: the same outline, the view inside
// the padding. It takes no pointer, like the text bubble.
class ViewBubble : public QWidget {
public:
    ViewBubble(PlimorContext &context, QWidget *content, PTipSide side) : _context(context), _side(side)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("plimor-tip"));
        auto *box = new QVBoxLayout(this);
        // Half the text padding, plus the arrow's depth on the side that carries it: a tip to the
        // right gets 6 + 5 = 11 on the left and 6 on the right.
        box->setContentsMargins(qRound(paddingX / 2 + (side == PTipSide::right ? arrowDepth : 0)),
                                qRound(paddingY / 2 + (side == PTipSide::down ? arrowDepth : 0)), qRound(paddingX / 2),
                                qRound(paddingY / 2 + (side == PTipSide::up ? arrowDepth : 0)));
        // The layout holds the bubble at its size hint, so it follows the content's size.
        box->setSizeConstraint(QLayout::SetFixedSize);
        // The layout makes the content a child of the bubble, so deleting the bubble destroys the
        // view too.
        box->addWidget(content);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PMenuColors colours = PMenuColors::of(_context);
        const QPainterPath outline = tipOutline(QSizeF(size()), _side);
        for (int i = 3; i >= 1; --i) {
            painter.setPen(QPen(QColor(0, 0, 0, 18), i * 1.5));
            painter.drawPath(outline.translated(0, 1));
        }
        painter.setPen(QPen(colours.border, 1));
        painter.setBrush(colours.panel);
        painter.drawPath(outline);
    }

private:
    PlimorContext &_context;
    PTipSide _side;
};

} // namespace

// The control is the QObject parent, so the tip goes when the control does. The context is kept by
// reference and must outlive the tip.
PTip::PTip(PlimorContext &context, QWidget *control, std::function<QWidget *()> content, std::optional<PTipSide> side)
    : QObject(control),
      _context(context),
      _control(control),
      _side(side),
      _adaptive(false),
      _content(std::move(content))
{
    _timer.setSingleShot(true);
    _timer.setInterval(showDelayMs);
    connect(&_timer, &QTimer::timeout, this, &PTip::showNow);
    control->installEventFilter(this);
}

PTip::PTip(PlimorContext &context, QWidget *control, QString message, std::optional<PTipSide> side, bool adaptive)
    : QObject(control),
      _context(context),
      _control(control),
      _message(std::move(message)),
      _side(side),
      _adaptive(adaptive)
{
    _timer.setSingleShot(true);
    _timer.setInterval(showDelayMs);
    connect(&_timer, &QTimer::timeout, this, &PTip::showNow);
    control->installEventFilter(this);
}

PTip::~PTip()
{
    // The bubble is not created as a child of the tip, so it has to be removed here.
    hide();
}

void PTip::setMessage(QString message)
{
    // A text bubble holds its own copy, so one already showing keeps its words until the next
    // show.
    _message = std::move(message);
    if (_message.isEmpty())
        hide();
}

PTipSide PTip::automaticSide(const QRectF &anchor)
{
    // Above the control when its top is at least 56 from the overlay's top, otherwise below; the
    // right side is used only when asked for.
    return anchor.top() >= 56 ? PTipSide::up : PTipSide::down;
}

QPointF PTip::place(const QRectF &anchor, PTipSide side, QSizeF bubble, QSizeF overlay)
{
    const qreal w = bubble.width();
    const qreal h = bubble.height();
    qreal x = 0;
    qreal y = 0;
    switch (side) {
    case PTipSide::up:
        x = anchor.center().x() - w / 2;
        y = anchor.top() - h - 4;
        break;
    case PTipSide::down:
        x = anchor.center().x() - w / 2;
        y = anchor.bottom() + 4;
        break;
    case PTipSide::right:
        x = anchor.right() + 6;
        y = anchor.center().y() - h / 2;
        break;
    }
    // Keeps a margin of 4 to the overlay's edges: a bubble 80 wide centred on x = 20 would start
    // at -20 and moves to 4. The inner max keeps the upper bound from falling below the lower,
    // which std::clamp requires; a bubble too large for the overlay starts at 4.
    x = std::clamp(x, 4.0, std::max(4.0, overlay.width() - w - 4));
    y = std::clamp(y, 4.0, std::max(4.0, overlay.height() - h - 4));
    return {x, y};
}

bool PTip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _control && (!_message.isEmpty() || _content)) {
        switch (event->type()) {
        case QEvent::Enter:
            if (_adaptive) {
                const bool wide = desktopPopovers(_control);
                // Set on each entry, since the window may have crossed the breakpoint; the wide
                // layout passes an empty text so that only the bubble speaks.
                plainToolTip(_control, wide ? QString() : _message);
                if (!wide) {
                    themePlatformTooltips(_context);
                    break;
                }
            }
            scheduleShow();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the control still receives the event.
    return QObject::eventFilter(watched, event);
}

void PTip::scheduleShow()
{
    // Starting a running timer restarts it, so the full delay counts from the latest entry.
    _timer.start();
}

void PTip::showNow()
{
    // Checked again here because the message, the control's visibility or the open menu may have
    // changed during the delay, and because callers can come here without the timer.
    if ((_message.isEmpty() && !_content) || !_control->isVisible() || currentMenuHost())
        return;
    // Stops a pending timer and removes the earlier bubble, so a tip has at most one, and an old
    // view is gone before content builds the next.
    hide();
    OverlayHost *host = OverlayHost::of(_control);
    const QRectF global = anchorRectOf(_control);
    const QRectF anchor(host->mapFromGlobal(global.topLeft()), global.size());
    const PTipSide side = _side.value_or(automaticSide(anchor));
    QWidget *bubble = nullptr;
    if (_content) {
        QWidget *content = _content();
        if (!content)
            return;
        bubble = new ViewBubble(_context, content, side);
    } else {
        bubble = new TipBubble(_context, _message, side, std::min(320.0, host->width() - 16.0));
    }
    bubble->move(place(anchor, side, QSizeF(bubble->size()), QSizeF(host->size())).toPoint());
    host->addLayer(bubble);
    _bubble = bubble;
}

void PTip::hide()
{
    // Stopped even when no bubble shows, so leaving before the delay ends cancels the show.
    _timer.stop();
    // The QPointer turns null if the bubble was destroyed elsewhere, which prevents a second
    // delete.
    if (_bubble)
        delete _bubble.data();
}

void adaptiveTip(PlimorContext &context, QWidget *control, const QString &message)
{
    // Not leaked: the control owns the tip.
    new PTip(context, control, message, PTipSide::right, true);
}

void themePlatformTooltips(const PlimorContext &context)
{
    const TooltipStyle &style = context.theme().tooltip;
    // Starts from the current palette so that the other roles keep their colours. Given no group,
    // setColor sets the active, inactive and disabled groups alike.
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, style.background);
    palette.setColor(QPalette::ToolTipText, style.text.color);
    palette.setColor(QPalette::Window, style.background);
    palette.setColor(QPalette::WindowText, style.text.color);
    QToolTip::setPalette(palette);
    QToolTip::setFont(context.font(style.text));
}

} // namespace plimor

#include "moc_p_tip.cpp"
