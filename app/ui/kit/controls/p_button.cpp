/*
 * Draws a text button and runs its press, including a press whose coroutine outlives the click.
 * The translated text is the basis of the geometry: the size hints and the painting measure it
 * with the same font, and height follows from the width given. An asynchronous press goes from
 * pressAsync to runBusy, which brackets the awaited action with two setBusy calls. The busy flag
 * ties these together: it blocks a second press, makes changeEvent undo an early enabling, and
 * decides when focus is saved and restored.
 */
#include "ui/kit/controls/p_button.h"

#include "core/async/async.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/motion/micro_motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <exception>

namespace plimor {

namespace {

constexpr qreal glyphBox = 16;
constexpr qreal iconGap = 8;
// Room on each side between the widget's edge and the painted body. Widths passed between the
// sizing methods include it twice, so it is taken off before text is measured.
constexpr int m = MicroMotion::margin;

} // namespace

PButton::PButton(PlimorContext &context, QString label, Action onPressed, std::optional<PGlyph> icon, bool secondary,
                 QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label)),
      _icon(std::move(icon)),
      _secondary(secondary),
      _motion(new MicroMotion(context, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Needs _label already set, since it fills the text that the size hints measure.
    appearanceChanged();
}

void PButton::setOnPressedAsync(AsyncAction action)
{
    _asyncPress = std::move(action);
    // The lambda below is never an empty action, so an empty coroutine has to clear the press here
    // for the control to count as having none.
    if (!_asyncPress) {
        setOnPressed({});
        return;
    }
    setOnPressed([this] { pressAsync(); });
}

void PButton::pressAsync()
{
    if (_busy || !_asyncPress)
        return;
    runInBackground(runBusy(this, _asyncPress), QStringLiteral("button press"));
}

// Static, with a guarded pointer, so that the suspended frame never relies on a live button.
QCoro::Task<> PButton::runBusy(QPointer<PButton> self, AsyncAction action)
{
    // `action` is this frame's copy: the button, and the action it holds,
    // may go while the work runs (a dialog closed by its own success).
    self->setBusy(true);
    // The failure is held until the button has left its busy state, then rethrown to whoever runs
    // the task.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

void PButton::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    // Read before setEnabled below, because disabling a focused widget takes its focus away.
    if (busy) {
        _focusBeforeBusy = hasFocus();
        _ringBeforeBusy = property("plimorKeyboardFocus").toBool();
    }
    // Set before setEnabled: when settling, changeEvent would otherwise still see a busy button
    // and disable it again.
    _busy = busy;
    setEnabled(!busy);
    if (busy) {
        // Taken after disabling, so it names the widget that inherited the focus. If focus is
        // elsewhere at settling, the person moved it and it stays there.
        _focusWhileBusy = QApplication::focusWidget();
    } else if (_focusBeforeBusy && isEnabled() && isVisible() &&
               (!QApplication::focusWidget() || QApplication::focusWidget() == _focusWhileBusy)) {
        setFocus(Qt::OtherFocusReason);
        setProperty("plimorKeyboardFocus", _ringBeforeBusy);
    }
    update();
    // Emitted last, so a slot that sets the enabled state has the final word.
    Q_EMIT busyChanged(busy);
}

void PButton::changeEvent(QEvent *event)
{
    // An owner that enables its buttons by their input would otherwise make
    // a busy one pressable again.
    if (event->type() == QEvent::EnabledChange && _busy && isEnabled())
        setEnabled(false);
    PControl::changeEvent(event);
}

const ButtonStyle &PButton::style() const
{
    return _secondary ? context().theme().outlinedButton : context().theme().filledButton;
}

QMarginsF PButton::padding() const
{
    // Compact changes only top and bottom: 12 above and below become 6, while widths stay the
    // same.
    QMarginsF padding = style().padding;
    if (_compact) {
        padding.setTop(padding.top() / 2);
        padding.setBottom(padding.bottom() / 2);
    }
    return padding;
}

void PButton::setCompact(bool compact)
{
    if (_compact == compact)
        return;
    _compact = compact;
    updateGeometry();
    update();
}

QFont PButton::labelFont() const
{
    return context().font(style().text);
}

qreal PButton::contentExtra() const
{
    return _icon ? glyphBox + iconGap : 0;
}

void PButton::setLabel(QString label)
{
    if (label == _label)
        return;
    _label = std::move(label);
    appearanceChanged();
    updateGeometry();
    update();
}

void PButton::appearanceChanged()
{
    const QString text = context().t(_label);
    setText(text);
    setAccessibleName(text);
    PControl::appearanceChanged();
}

QSize PButton::sizeHint() const
{
    const ButtonStyle &s = style();
    const QFontMetricsF metrics(labelFont());
    // One pixel of slack: wrapping measures with the same metrics but rounds
    // differently, and a label at its exact width would break.
    const qreal width = metrics.horizontalAdvance(text()) + 1 + contentExtra() + s.padding.left() + s.padding.right();
    return {qCeil(width) + 2 * m, heightForWidth(qCeil(width) + 2 * m)};
}

QSize PButton::minimumSizeHint() const
{
    const ButtonStyle &s = style();
    // The longest word must fit; the rest may wrap.
    const QFontMetricsF metrics(labelFont());
    qreal longest = 0;
    for (const QString &word : text().split(u' ', Qt::SkipEmptyParts))
        longest = std::max(longest, metrics.horizontalAdvance(word));
    const int width = qCeil(longest + contentExtra() + s.padding.left() + s.padding.right()) + 2 * m;
    return {width, heightForWidth(width)};
}

int PButton::labelLines(int width) const
{
    const ButtonStyle &s = style();
    const qreal textWidth = width - 2 * m - s.padding.left() - s.padding.right() - contentExtra();
    const QFontMetricsF metrics(labelFont());
    // The width is kept at 1 or more for a button narrower than its padding, and the great height
    // lets the text wrap freely.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1.0, textWidth), 100000),
                                               Qt::TextWordWrap | Qt::AlignHCenter, text());
    // Two wrapped lines of spacing 20 measure about 40, giving 2; an empty label still counts as
    // one line.
    return std::max(1, qRound(bounds.height() / metrics.lineSpacing()));
}

int PButton::heightForWidth(int width) const
{
    const ButtonStyle &s = style();
    const QFontMetricsF metrics(labelFont());
    const qreal textHeight = labelLines(width) * metrics.lineSpacing();
    // With spacing 20, padding 10 above and below and a minimum of 48, one line gives 48 (40 is
    // too low) and two lines give 60.
    const qreal body = std::max(s.minHeight, textHeight + padding().top() + padding().bottom());
    return qCeil(body) + 2 * m;
}

QRectF PButton::textRect(const QRectF &body) const
{
    const ButtonStyle &s = style();
    return body.adjusted(s.padding.left() + contentExtra(), padding().top(), -s.padding.right(), -padding().bottom());
}

void PButton::paintEvent(QPaintEvent *)
{
    const ButtonStyle &s = style();
    const QRectF body = QRectF(rect()).adjusted(m, m, -m, -m);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    _motion->apply(painter, body);

    const bool enabled = isEnabled();
    const QColor foreground = enabled ? s.foreground : s.disabledForeground;
    QColor background = enabled ? s.background : s.disabledBackground;
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    if (_secondary) {
        const QColor border = enabled ? s.border : withOpacity(context().colors().onSurface, 0.12);
        painter.setPen(QPen(border, 1));
        // A one-pixel pen straddles its path, so half a pixel inwards keeps the whole stroke
        // inside the body.
        painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
    } else {
        painter.drawRoundedRect(body, s.radius, s.radius);
    }
    if (enabled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateLayer(foreground, _motion->hovered(), isDown()));
        painter.drawRoundedRect(body, s.radius, s.radius);
    }

    // Icon and label centred together; wrapped lines centre within the label.
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // For a body 200 wide from 0, with side padding 20 and an icon, 136 is available. A label 60
    // wide makes a run of 84 starting at 58: icon at 58 to 74, text at 82 to 142.
    const QRectF available = textRect(body);
    const QRectF needed = metrics.boundingRect(available, Qt::TextWordWrap | Qt::AlignHCenter, text());
    const qreal textWidth = std::min(needed.width(), available.width());
    const qreal runWidth = textWidth + contentExtra();
    const qreal runLeft = body.center().x() - runWidth / 2;
    if (_icon) {
        const QRectF iconBox(runLeft, body.center().y() - glyphBox / 2, glyphBox, glyphBox);
        PAdaptiveIcon::paint(painter, iconBox, *_icon, glyphBox, foreground, context(), this);
    }
    painter.setFont(font);
    painter.setPen(foreground);
    const QRectF textBox(runLeft + contentExtra(), available.top(), textWidth, available.height());
    painter.drawText(textBox, Qt::TextWordWrap | Qt::AlignCenter, text());
    paintFocusRing(painter, this, body, s.radius, context());
}

} // namespace plimor

#include "moc_p_button.cpp"
