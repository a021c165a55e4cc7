/*
 * Shows what the noise suppression service reports and passes the user's choices on to it, through
 * a mode list, a small badge and a microphone button with an options button beside it. The list
 * and the badge keep no noise state of their own: rebuild reads the service through noiseOf,
 * retires the old body and makes a new one, and runs again when PlimorContext emits stateChanged
 * or appearanceChanged. A choice starts a background coroutine that hands the write to perform,
 * and the list shows the outcome at its next rebuild. showNoiseMenu puts the same NoiseControls in
 * an anchored menu or a bottom sheet.
 */
#include "ui/media_controls/noise_controls.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t noiseOnGlyph = 0xE94B;
constexpr char32_t noisePausedGlyph = 0xE929;
constexpr char32_t noiseOptionsGlyph = 0xE90E;
constexpr int noiseMenuWidth = 320;

// Null when there is no app state and also when the state has no noise service, so callers test
// the result. The pointer is borrowed from the services; it is looked up again at each use instead
// of being stored.
NoiseSuppression *noiseOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->services().noiseSuppression.get() : nullptr;
}

QLabel *smallText(PlimorContext &context, const QString &text, QColor colour)
{
    return plainLabel(context, text, context.theme().text.bodySmall, colour);
}

QCoro::Task<> chooseNoiseMode(QPointer<QWidget> view, PlimorContext *plimor, NoiseMode mode)
{
    // Named before the await: GCC 12 destroys a lambda built inside the
    // awaited call twice.
    const auto write = [plimor, mode]() -> QCoro::Task<> {
        if (PlimorState *state = plimor->app())
            co_await state->settings().setNoiseMode(mode);
    };
    // `write` is a coroutine lambda, whose body reaches plimor and mode through the lambda object.
    // That object has to live until the await ends, which it does as a local of this coroutine.
    co_await perform(view, plimor, write);
}

// Once perform returns, stateChanged is emitted by hand, so that NoiseControls rebuilds and the
// switch is drawn from automaticGate() again. The view is tested first, because it may have been
// deleted during the await.
QCoro::Task<> setNoiseGate(QPointer<QWidget> view, PlimorContext *plimor, bool on)
{
    const auto write = [plimor, on]() -> QCoro::Task<> {
        if (NoiseSuppression *noise = noiseOf(*plimor))
            co_await noise->setAutomaticGate(on);
    };
    co_await perform(view, plimor, write);
    // A refused change leaves the switch on the stored value.
    if (view)
        Q_EMIT plimor->stateChanged();
}

} // namespace

QString noiseModeLabel(NoiseMode mode)
{
    return noiseModeLabel(noiseModeName(mode));
}

// Raises just the first letter: "standard" splits into "S" and "tandard" and gives
// "noiseModeStandard". An empty name gives the bare "noiseMode".
QString noiseModeLabel(const QString &mode)
{
    return u"noiseMode"_s + mode.left(1).toUpper() + mode.mid(1);
}

QColor _noiseWarningColor(const PlimorContext &context)
{
    return context.theme().isDark() ? QColor::fromRgba(0xFFFFC76A) : QColor::fromRgba(0xFF9B6000);
}

// ---- NoiseControls ---------------------------------------------------------

NoiseControls::NoiseControls(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"noise-controls"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&context, &PlimorContext::stateChanged, this, &NoiseControls::rebuild);
    connect(&context, &PlimorContext::appearanceChanged, this, &NoiseControls::rebuild);
    rebuild();
}

// Reads the service once into locals, so that the rows, the notices and the switch of one build
// agree with each other. Without a service the list falls back to the standard mode, with the gate
// shown on but disabled.
void NoiseControls::rebuild()
{
    retireWidget(_body);
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const PlimorTheme &theme = _context.theme();
    NoiseSuppression *noise = noiseOf(_context);
    const NoiseMode mode = noise ? noise->mode() : NoiseMode::standard;
    const bool busy = noise && noise->busy();
    const bool available = noise && noise->available();
    const bool paused = noise && noise->pausedAfterError();
    const bool canSelectAi = noise && noise->canSelectAi();
    const NoiseMode effective = noise ? noise->effectiveMode() : NoiseMode::standard;
    const bool neural = noise && noise->neuralActive();

    column->addWidget(
        plainLabel(_context, _context.t(u"noiseSuppression"_s), theme.text.titleMedium, theme.colors.onSurface));
    column->addWidget(smallText(_context, _context.t(u"noiseDevicePrivate"_s), theme.colors.onSurfaceVariant));

    PlimorContext *plimor = &_context;
    // The handlers below carry a guarded pointer, since the coroutine they start can still be
    // running after this widget is gone.
    const QPointer<QWidget> view(this);
    if (paused) {
        QLabel *warning = smallText(_context, _context.t(u"noiseFilterPaused"_s), _noiseWarningColor(_context));
        warning->setObjectName(u"noise-paused-warning"_s);
        warning->setAccessibleName(warning->text());
        column->addWidget(warning);
        // The alert waits for the event loop, by which time the label has been placed in the
        // widget tree. The label is also the timer's context object, so the call is dropped if a
        // rebuild deletes it first.
        QTimer::singleShot(0, warning, [warning] {
            QAccessibleEvent alert(warning, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        });
        auto *resume = new PTextButton(_context, noiseModeLabel(NoiseMode::standard), [view, plimor] {
            runInBackground(chooseNoiseMode(view, plimor, NoiseMode::standard), u"noise mode"_s);
        });
        resume->setObjectName(u"noise-paused-resume"_s);
        resume->setEnabled(!busy);
        column->addWidget(resume, 0, Qt::AlignLeft);
    }

    for (NoiseMode each :
         {NoiseMode::off, NoiseMode::standard, NoiseMode::strong, NoiseMode::automatic, NoiseMode::isolation}) {
        // This leans on the order in which NoiseMode declares its values: strong and whatever is
        // declared after it count as needing the engine. A new mode must be declared on the right
        // side of strong.
        const bool needsEngine = each >= NoiseMode::strong;
        // While the service is busy no row can be chosen. Otherwise off and standard stay open,
        // and an engine mode needs either an available engine or one that can be retried: strong
        // with available false and retrySupported true is enabled, with both false it is not.
        const bool enabled = !busy && !(needsEngine && !available && !(noise && noise->retrySupported()));
        PMenuItem::Options options;
        options.caption = _context.t(noiseModeLabel(each) + u"Hint"_s);
        // The tick follows the chosen mode, even when another one is in effect; the applied-mode
        // line below tells of the difference.
        options.checked = each == mode;
        options.closeOnTap = false;
        options.wrap = true;
        if (enabled)
            options.onTap = [view, plimor, each] {
                runInBackground(chooseNoiseMode(view, plimor, each), u"noise mode"_s);
            };
        auto *row = new PMenuItem(_context, _context.t(noiseModeLabel(each)), std::move(options));
        row->setObjectName(u"noise-mode-"_s + noiseModeName(each));
        row->setEnabled(enabled);
        column->addWidget(row);
    }

    // With standard chosen the notice needs canSelectAi false or neural false; with the stronger
    // modes only canSelectAi counts. Off needs no engine, and while paused the warning above
    // already explains the state.
    if (mode != NoiseMode::off && (!canSelectAi || (mode == NoiseMode::standard && !neural)) && !paused) {
        QLabel *unavailable =
            smallText(_context, _context.t(u"noiseEngineUnavailable"_s), theme.colors.onSurfaceVariant);
        unavailable->setObjectName(u"noise-engine-unavailable"_s);
        column->addWidget(unavailable);
    }
    // With strong chosen and standard in effect, this line names standard. Without a service both
    // values are standard, so it stays away.
    if (!paused && mode != effective) {
        QLabel *applied =
            smallText(_context, _context.t(u"noiseAppliedMode"_s) + u": "_s + _context.t(noiseModeLabel(effective)),
                      theme.colors.onSurfaceVariant);
        applied->setObjectName(u"noise-applied-mode"_s);
        column->addWidget(applied);
    }

    // The gate can be switched only in the modes beyond off and standard, with the engine
    // available and no change under way. In other cases the switch still shows the stored value.
    const bool gateEnabled = available && mode != NoiseMode::off && mode != NoiseMode::standard && !busy;
    auto *gate = new ToggleRow(
        _context, u"noiseAutomaticGate"_s, noise ? noise->automaticGate() : true, gateEnabled,
        [view, plimor](bool on) { runInBackground(setNoiseGate(view, plimor, on), u"noise gate"_s); },
        _context.t(u"noiseAutomaticGateHint"_s));
    gate->setObjectName(u"noise-automatic-gate"_s);
    column->addWidget(gate);
    // Adding the body to the layout gives it its parent. Until here nothing owns it, so a return
    // added above would leak it.
    layout()->addWidget(_body);
}

// ---- showNoiseMenu ---------------------------------------------------------

QCoro::Task<> showNoiseMenu(QPointer<QWidget> context, PlimorContext *plimor)
{
    // The control is held as a guarded pointer in the coroutine's frame, so it can be tested again
    // after each await.
    if (!context || !plimor)
        co_return;
    // The control's place before the status is read: the news it brings
    // may rebuild the row that holds the control.
    const QRectF anchor = anchorRectOf(context);
    if (NoiseSuppression *noise = noiseOf(*plimor)) {
        try {
            co_await noise->refreshStatus(true);
        } catch (...) {
            // The panel shows the last status it has.
        }
    }
    // The control may have been deleted while the status was read, and then there is nothing to
    // open the menu from.
    if (!context)
        co_return;
    if (desktopPopovers(context)) {
        const MenuBuilder builder = [plimor]() -> QWidget * {
            auto *panel = new PMenuPanel(*plimor, {new NoiseControls(*plimor)}, noiseMenuWidth);
            panel->setObjectName(u"noise-menu"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        // The menu opens at the rectangle taken before the refresh, so a control that moved
        // meanwhile does not shift it.
        co_await showAnchoredMenu(anchor, builder, context, plimor, options);
    } else {
        const MobileSheetBuilder builder = [](PlimorContext &each, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            holder->setObjectName(u"noise-sheet"_s);
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 16, 16, 16);
            column->addWidget(new NoiseControls(each));
            // A sheet no taller than the modes and the gate.
            fitSheetToContent(holder);
            return holder;
        };
        const QString untitled;
        co_await showMobileSheet(context, plimor, builder, untitled, 0.85);
    }
}

// ---- NoiseIndicator --------------------------------------------------------

NoiseIndicator::NoiseIndicator(PlimorContext &context, bool compact, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compact(compact)
{
    setObjectName(compact ? u"noise-indicator-compact"_s : u"noise-indicator"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&context, &PlimorContext::stateChanged, this, &NoiseIndicator::rebuild);
    connect(&context, &PlimorContext::appearanceChanged, this, &NoiseIndicator::rebuild);
    rebuild();
}

void NoiseIndicator::rebuild()
{
    retireWidget(_body);
    // The early return below leaves no body, and the next rebuild must not retire the old one a
    // second time.
    _body = nullptr;
    NoiseSuppression *noise = noiseOf(_context);
    const bool paused = noise && noise->pausedAfterError();
    // A pause outweighs the enabled flag: the badge shows the warning even when enabled() is
    // false.
    if (!noise || (!noise->enabled() && !paused)) {
        setVisible(false);
        return;
    }
    const QString label = _context.t(paused ? u"noiseFilterPaused"_s : u"noiseSuppressionOn"_s);
    const QColor colour = paused ? _noiseWarningColor(_context) : _context.surfaces().success;
    _body = new QWidget;
    _body->setObjectName(paused ? u"noise-paused-badge"_s : u"noise-on-badge"_s);
    auto *row = new QHBoxLayout(_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *icon = new GlyphView(PGlyph::line(paused ? noisePausedGlyph : noiseOnGlyph), 13, colour);
    icon->setFixedSize(13, 13);
    row->addWidget(icon);
    // One line, cut with an ellipsis where room is short: a wrapped label
    // would take the narrow width a wrapping label prefers and its second
    // line would fall outside the badge.
    if (!_compact)
        row->addWidget(new ElidedLine(label, _context.font(_context.theme().text.labelSmall),
                                      paused ? colour : _context.theme().colors.onSurfaceVariant));
    // The compact badge has no text, so the tooltip and the accessible name are what tells its
    // meaning.
    plainToolTip(_body, label);
    _body->setAccessibleName(label);
    layout()->addWidget(_body);
    setVisible(true);
}

// ---- NoiseMicControl -------------------------------------------------------

NoiseMicControl::NoiseMicControl(PlimorContext &context, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child)
{
    setObjectName(u"noise-mic-control"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    // The badge is a child of the button itself and belongs to no layout, so placeBadge has to
    // position it by hand.
    _badge = new NoiseIndicator(context, true, child);
    // The badge only marks the button: presses go to the button under it.
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // It sits on the button's corner by design.
    markOverlay(_badge);
    // The button's size is not final during construction; its Resize and Show events are what put
    // the badge in the right corner later.
    child->installEventFilter(this);
    PlimorContext *plimor = &context;
    auto *options = new PIcon(context, PGlyph::line(noiseOptionsGlyph), u"noiseSuppression"_s, {}, false, {}, 14);
    options->setObjectName(u"microphone-noise-options"_s);
    options->setMinimumSize(28, 44);
    const QPointer<QWidget> anchor(options);
    options->setOnPressed([anchor, plimor] {
        if (anchor)
            runInBackground(showNoiseMenu(anchor, plimor), u"noise menu"_s);
    });
    layout->addWidget(options);
    const auto tooltip = [options, plimor] {
        NoiseSuppression *noise = noiseOf(*plimor);
        const bool paused = noise && noise->pausedAfterError();
        plainToolTip(options, plimor->t(paused ? u"noiseFilterPaused"_s : u"noiseSuppression"_s));
    };
    // With `options` as the receiver, the connection ends when that button is deleted, so the
    // lambda does not use a dead pointer.
    connect(&context, &PlimorContext::stateChanged, options, tooltip);
    tooltip();
    placeBadge();
}

bool NoiseMicControl::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the base class's answer is returned, so the button still handles
    // its own resize and show.
    if (watched == _child && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeBadge();
    return QWidget::eventFilter(watched, event);
}

void NoiseMicControl::placeBadge()
{
    // The size is settled first because the position depends on it. A badge 13 wide on a button 44
    // wide goes to x = 44 - 13 - 1 = 30 and y = 1, one pixel in from the top right corner.
    _badge->adjustSize();
    _badge->move(_child->width() - _badge->width() - 1, 1);
    _badge->raise();
}

} // namespace plimor
