/*
 * Builds the body of a menu level: a rounded card whose rows scroll when they do not fit, the thin
 * line between groups of rows, and a labelled slider row. When a row changes size, the column
 * inside the scroll area passes that on to the card, whose size hint is worked out afresh from the
 * column's layout. In the slider, mouse and keys lead to one setter that clamps, stores, repaints
 * and reports the change, and a separate end report follows a release, a handled key or a
 * broken-off drag. Values set from outside take another path that calls no handler and gives way
 * to a running drag.
 */
#include "ui/kit/menus/p_menu_panel.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace plimor {

namespace {

constexpr qreal radius = 8;

// The panel's column: it tells the panel when its rows change size.
class PanelColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    bool event(QEvent *event) override
    {
        // The scroll area and its viewport stand between the column and the panel, so a new row
        // height would not reach the panel's own size hint by itself. The walk upwards stops at
        // the nearest panel.
        if (event->type() == QEvent::LayoutRequest && parentWidget()) {
            for (QWidget *at = parentWidget(); at; at = at->parentWidget()) {
                if (auto *panel = qobject_cast<PMenuPanel *>(at)) {
                    panel->updateGeometry();
                    break;
                }
            }
        }
        return QWidget::event(event);
    }
};

} // namespace

PMenuPanel::PMenuPanel(PlimorContext &context, QList<QWidget *> children, int width, QMargins padding, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _width(width)
{
    setObjectName(QStringLiteral("plimor-menu-panel"));
    // The host narrows a panel that is wider than the window allows.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *outer = new QVBoxLayout(this);
    // Keeps the scroll area off the outermost pixel, where paintEvent draws the border.
    outer->setContentsMargins(1, 1, 1, 1);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    QPalette palette = _scroll->palette();
    // QScrollArea turns background filling on for the widget it is given. With these roles
    // transparent, which the column inherits, the rounded card painted by the panel stays visible
    // behind the rows.
    for (auto role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, Qt::transparent);
    _scroll->setPalette(palette);
    themeScrollBars(_scroll, context);
    _column = new PanelColumn;
    _column->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(_column);
    // The 1 pixel border is inside the panel; the padding is counted from it.
    column->setContentsMargins(padding - QMargins(1, 1, 1, 1));
    column->setSpacing(0);
    for (QWidget *child : children)
        column->addWidget(child);
    // Takes up spare height, so that rows stay at the top when the panel is taller than they need.
    column->addStretch(1);
    _scroll->setWidget(_column);
    outer->addWidget(_scroll);
}

QSize PMenuPanel::sizeHint() const
{
    QLayout *column = _column->layout();
    // The same 1 pixel border on both sides: a panel 220 wide measures its rows at 218, and rows
    // 300 high then give a hint of 220 by 302. Measuring at the full width could miss a line that
    // wraps.
    const int inner = _width - 2;
    const int height = column->hasHeightForWidth() ? column->heightForWidth(inner) : column->sizeHint().height();
    return {_width, height + 2};
}

void PMenuPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PMenuColors colours = PMenuColors::of(_context);
    QPainterPath path;
    // The half pixel inset centres the 1 pixel pen on the edge pixels; without it half of the line
    // would fall outside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, colours.panel);
    painter.setPen(QPen(colours.border, 1));
    painter.drawPath(path);
}

PMenuDivider::PMenuDivider(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(QStringLiteral("plimor-menu-divider"));
    setFixedHeight(9);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PMenuDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Row 4 of 9 leaves 4 pixels above and below the line. It is also inset by 4 at each side, and
    // the width stays at zero in a widget narrower than 8.
    painter.fillRect(QRect(4, 4, std::max(0, width() - 8), 1), PMenuColors::of(_context).border);
}

namespace detail {

// The slider itself: a 6 high track and a white round thumb.
class MenuSliderTrack : public QWidget {
public:
    MenuSliderTrack(PlimorContext &context, double value, double min, double max, PMenuSlider::Options options,
                    QWidget *parent)
        : QWidget(parent),
          _context(context),
          _min(std::min(min, max)),
          _max(std::max(min, max)),
          _value(std::clamp(value, _min, _max)),
          _options(std::move(options))
    {
        setFixedHeight(20);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        describe();
    }

    double value() const { return _value; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal left = thumbRadius;
        const qreal right = width() - thumbRadius;
        // The thumb's centre runs from 8 to width - 8, so the thumb is not cut off at either end.
        // At width 216, a quarter of the range puts it at 8 + 0.25 * 200 = 58.
        const qreal x = left + fraction() * (right - left);
        const qreal y = height() / 2.0;
        QPainterPath inactive;
        inactive.addRoundedRect(QRectF(left, y - 3, right - left, 6), 3, 3);
        painter.fillPath(inactive, PMenuColors::of(_context).border);
        QPainterPath active;
        active.addRoundedRect(QRectF(left, y - 3, x - left, 6), 3, 3);
        painter.fillPath(active, _context.colors().primary);
        painter.setPen(hasFocus() ? QPen(_context.colors().primary, 2) : QPen(QColor(0, 0, 0, 40), 1));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(x, y), thumbRadius, thumbRadius);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        _dragging = true;
        setFocus(Qt::MouseFocusReason);
        moveTo(valueAt(event->position().x()));
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (_dragging)
            moveTo(valueAt(event->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!_dragging || event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        // Cleared before the last move, so handlers called from here already see dragging() as
        // false and may set a value. A later loss of the grab or the focus then finds no drag to
        // end, and onChangeEnd is not called twice.
        _dragging = false;
        moveTo(valueAt(event->position().x()));
        end();
    }
    // A drag can end without a release: the window loses the pointer or the
    // focus, a popup takes the grab, the slider is hidden. It then ends
    // where it shows.
    void hideEvent(QHideEvent *event) override
    {
        endDrag();
        QWidget::hideEvent(event);
    }
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::UngrabMouse:
        case QEvent::WindowDeactivate:
            endDrag();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // A range of 0 to 200 moves by 10 for each press.
        const double step = (_max - _min) / 20;
        switch (event->key()) {
        case Qt::Key_Left:
            moveTo(_value - step);
            break;
        case Qt::Key_Right:
            moveTo(_value + step);
            break;
        case Qt::Key_Home:
            moveTo(_min);
            break;
        case Qt::Key_End:
            moveTo(_max);
            break;
        default:
            // Keys the slider does not use go to the menu first, for its navigation. What the host
            // declines is ignored, so that it travels on to the parent widgets.
            if (PMenuHost *host = PMenuHost::of(this); host && host->key(event)) {
                event->accept();
                return;
            }
            event->ignore();
            return;
        }
        // Reached by the four handled keys even when the value was already at its limit, so
        // onChangeEnd can come without an onChanged before it.
        end();
        event->accept();
    }
    void focusInEvent(QFocusEvent *event) override
    {
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        endDrag();
        update();
        QWidget::focusOutEvent(event);
    }

public:
    bool dragging() const { return _dragging; }
    void showValue(double value)
    {
        // The drag's value wins. Otherwise this differs from moveTo in not calling onChanged, so
        // an owner can feed its stored value back without starting a loop.
        if (_dragging)
            return;
        value = std::clamp(value, _min, _max);
        if (value == _value)
            return;
        _value = value;
        describe();
        update();
    }

private:
    static constexpr qreal thumbRadius = 8;

    // An empty range gives 0 instead of a division by zero: the thumb rests at the left and the
    // default description reads 0%.
    double fraction() const { return _max > _min ? (_value - _min) / (_max - _min) : 0; }
    double valueAt(qreal x) const
    {
        // The inverse of the position used in painting: at width 216, x = 58 gives a quarter of
        // the range. The minimum span of 1 avoids dividing by zero in a track 16 wide, and the
        // clamp holds a pointer dragged past either end at that end.
        const qreal span = std::max(1.0, width() - 2 * thumbRadius);
        return _min + std::clamp((x - thumbRadius) / span, 0.0, 1.0) * (_max - _min);
    }
    void moveTo(double value)
    {
        value = std::clamp(value, _min, _max);
        // A release where the pointer already was reports no second change.
        if (value == _value)
            return;
        _value = value;
        describe();
        update();
        // Called last, so a handler that reads value() gets the new one.
        if (_options.onChanged)
            _options.onChanged(_value);
    }
    void endDrag()
    {
        if (!_dragging)
            return;
        // Cleared before the handler runs, so that a handler which hides the slider or moves the
        // focus does not end the drag again.
        _dragging = false;
        end();
    }
    void end()
    {
        if (_options.onChangeEnd)
            _options.onChangeEnd(_value);
    }
    void describe()
    {
        // Without a formatter this is the place in the range, not the value: 30 between 20 and 40
        // reads as 50%.
        setAccessibleDescription(_options.semanticFormatter ? _options.semanticFormatter(_value)
                                                            : QString::number(qRound(fraction() * 100)) + u'%');
    }

    PlimorContext &_context;
    // The initialisers run in this order: both limits must be set before the value is clamped to
    // them, and std::clamp needs the lower limit first, hence the sorting in the constructor.
    double _min;
    double _max;
    double _value;
    PMenuSlider::Options _options;
    bool _dragging = false;
};

} // namespace detail

PMenuSlider::PMenuSlider(PlimorContext &context, QString label, double value, double min, double max, Options options,
                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("plimor-menu-slider"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 4);
    column->setSpacing(6);
    auto *title = new QLabel(label, this);
    _title = title;
    // Characters that look like markup are shown as they are.
    title->setTextFormat(Qt::PlainText);
    // A slider narrower than its label (the soundboard's, 150 wide, in
    // Portuguese) wraps it rather than cutting it off.
    title->setWordWrap(true);
    title->setFont(context.font(context.theme().text.bodyMedium.withSize(14).withWeight(600)));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, context.colors().onSurface);
    title->setPalette(palette);
    if (options.valueText) {
        // On the title's line, at its end: the title wraps before it, and
        // the row is as high as the taller of the two.
        auto *heading = new QHBoxLayout;
        heading->setContentsMargins(0, 0, 0, 0);
        heading->setSpacing(8);
        heading->addWidget(title, 1);
        // The track does not exist yet, so the starting value is clamped here the same way the
        // track will do it.
        _value = new QLabel(options.valueText(std::clamp(value, std::min(min, max), std::max(min, max))), this);
        _value->setObjectName(QStringLiteral("plimor-menu-slider-value"));
        _value->setTextFormat(Qt::PlainText);
        _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        _value->setFont(context.font(context.theme().text.labelLarge));
        QPalette quiet = _value->palette();
        quiet.setColor(QPalette::WindowText, context.colors().onSurfaceVariant);
        _value->setPalette(quiet);
        heading->addWidget(_value, 0, Qt::AlignTop);
        _valueText = options.valueText;
        column->addLayout(heading);
        const QPointer<QLabel> shown(_value);
        // Puts the label's update in front of the caller's handler, so drags and keys refresh the
        // text. It has to happen before the options are moved into the track. The track keeps this
        // function, and the guarded pointer covers a label destroyed before it.
        options.onChanged = [shown, text = options.valueText, changed = std::move(options.onChanged)](double now) {
            if (shown)
                shown->setText(text(now));
            if (changed)
                changed(now);
        };
    } else {
        column->addWidget(title);
    }
    _track = new detail::MenuSliderTrack(context, value, min, max, std::move(options), this);
    _track->setAccessibleName(label);
    column->addWidget(_track);
}

double PMenuSlider::value() const
{
    return _track->value();
}

void PMenuSlider::setValue(double value)
{
    _track->showValue(value);
    // No handler runs for an outside value, so the text is set here. It is read back from the
    // track: 150 in a range of 0 to 100 shows as 100, and during a drag the dragged value stays.
    if (_value)
        _value->setText(_valueText(_track->value()));
}

bool PMenuSlider::dragging() const
{
    return _track->dragging();
}

void PMenuSlider::setLabel(const QString &label)
{
    _title->setText(label);
    // The track is the part that takes the focus, so its accessible name has to follow the visible
    // title.
    _track->setAccessibleName(label);
}

QWidget *PMenuSlider::track() const
{
    return _track;
}

} // namespace plimor

#include "moc_p_menu_panel.cpp"
