/*
 * Builds the audio controls of a call: a microphone gain slider, the choice of how other apps'
 * sound is treated, and an options panel with the output volume, that same choice and a data
 * saver, which a button opens as a popover or a sheet. The controls discard their body and build
 * it again when the context reports a change, and they write through perform. While a slider is
 * dragged, an optional member holds its pending value, and state changes then leave the body
 * alone. Callbacks and coroutines reach their widget through guarded pointers, since it may be
 * destroyed while a save or a question is still running.
 */
#include "ui/media_controls/audio_controls.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "services/audio_ducking.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t callAudioOptionsGlyph = 0xE958;
constexpr int callAudioOptionsWidth = 320;

QString percent(double value)
{
    // Rounds to whole percent without clamping: 0.854 reads as 85% and 1.5 as 150%.
    return QString::number(std::lround(value * 100)) + u"%"_s;
}

JsonMap voiceOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    // Without a state the map is empty, and the readers fall back to their own defaults, such as a
    // volume of 1.
    return state ? state->settings().settings()[u"voice"].toMap() : JsonMap();
}

QFrame *divider(PlimorContext &context)
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, context.theme().colors.outlineVariant);
    line->setPalette(palette);
    return line;
}

// The arguments are taken by value because a coroutine's frame keeps such copies across its waits;
// a reference could outlive what the caller passed. Both builders come in, but just the one for
// the chosen form is used.
QCoro::Task<> showAnchoredOrSheet(QPointer<QWidget> context, PlimorContext *plimor, MenuBuilder panel,
                                  MobileSheetBuilder sheet)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        co_await showAnchoredMenu(anchorRectOf(context), std::move(panel), context, plimor, options);
    } else {
        const QString untitled;
        co_await showMobileSheet(context, plimor, std::move(sheet), untitled, 0.85);
    }
}

// The object name of the nearest named control around the focus, when the
// focus is inside `body`.
QString focusedKeyIn(QWidget *body)
{
    QWidget *focus = QApplication::focusWidget();
    if (!body || !focus || !body->isAncestorOf(focus))
        return {};
    // A name is returned, not a pointer, because the rebuild replaces the widgets and the name is
    // what the old and new ones share. The walk ends before `body`: focus on an unnamed part of
    // the slider "call-output-volume" gives that slider's name.
    for (QWidget *up = focus; up && up != body; up = up->parentWidget())
        if (!up->objectName().isEmpty())
            return up->objectName();
    return {};
}

// Gives the focus to the control named `key` in `body`, or to the first of
// its parts that takes the focus.
void focusKeyIn(QWidget *body, const QString &key)
{
    // findChild looks at descendants alone, so `body` itself is compared first. Names have to be
    // unique inside the body, or the focus may land on another control.
    QWidget *control = body->objectName() == key ? body : body->findChild<QWidget *>(key);
    if (!control)
        return;
    // This tests one bit, so Qt::StrongFocus passes as well as Qt::TabFocus, while Qt::ClickFocus
    // does not. A composite control that takes no focus itself falls through to its parts.
    if (control->focusPolicy() & Qt::TabFocus) {
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *part : control->findChildren<QWidget *>())
        if (part->focusPolicy() & Qt::TabFocus) {
            part->setFocus(Qt::OtherFocusReason);
            return;
        }
}

} // namespace

// ---- MicrophoneGainControl -------------------------------------------------

MicrophoneGainControl::MicrophoneGainControl(PlimorContext &context, QString label, Reader value, Change onChanged,
                                             Supported supported, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _value(std::move(value)),
      _onChanged(std::move(onChanged))
{
    setObjectName(u"microphone-gain-control"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&context, &PlimorContext::stateChanged, this, [this] {
        // A drag in progress keeps its slider.
        if (!_dragged)
            rebuild();
    });
    // This build comes before the support question is answered; ask builds again once the answer
    // is there.
    rebuild();
    runInBackground(ask(this, std::move(supported)), u"microphone gain support"_s);
}

QCoro::Task<> MicrophoneGainControl::ask(QPointer<MicrophoneGainControl> self, Supported supported)
{
    // No question given, a negative answer and a thrown error all end the same way: the control is
    // hidden.
    bool answer = false;
    if (supported) {
        try {
            answer = co_await supported();
        } catch (...) {
            answer = false;
        }
    }
    // The control may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self)
        co_return;
    self->_supported = answer;
    self->rebuild();
}

void MicrophoneGainControl::rebuild()
{
    // The slider keeps the keyboard across its rebuilds, so that a person
    // stepping with the arrow keys steps on once the change is saved; while
    // it is saved the slider is disabled and the keyboard waits on the
    // control itself.
    QWidget *focus = QApplication::focusWidget();
    // Read before the old body is retired, because the focus may sit on a widget inside it.
    const bool keyboard = focus && (focus == this || isAncestorOf(focus));
    retireWidget(_body);
    _body = nullptr;
    setVisible(_supported);
    if (!_supported)
        return;
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    // A pending value wins over the reader, and without either the gain is 1.0. The clamp keeps a
    // stored value from outside the range within the slider's ends.
    const double shown = std::clamp(_dragged.value_or(_value ? _value() : 1.0), 0.0, maximum);
    column->addWidget(
        plainLabel(_context, _label, _context.theme().text.bodyMedium, _context.theme().colors.onSurface));
    const QPointer<MicrophoneGainControl> self(this);
    // The callbacks are made before the slider they relabel, so they share this slot, which is
    // filled once the slider exists. The inner guarded pointer turns null when the slider is
    // destroyed.
    const auto held = std::make_shared<QPointer<PMenuSlider>>();
    PMenuSlider::Options options;
    options.semanticFormatter = percent;
    // Snaps to the nearest of `steps` equal parts of the range. With a maximum of 2 and 20 steps,
    // for instance, 1.23 becomes 12.3, rounds to 12 and gives 1.2.
    const auto stepped = [](double value) { return std::round(value * steps / maximum) * maximum / steps; };
    options.onChanged = [self, held, stepped](double value) {
        if (!self)
            return;
        // Setting this also stops state changes from rebuilding the slider in the middle of a
        // drag. Nothing is saved yet; just the label follows.
        self->_dragged = stepped(value);
        if (*held)
            (*held)->setLabel(percent(*self->_dragged));
    };
    options.onChangeEnd = [self, stepped](double value) {
        // The end value arrives unstepped, so it is snapped again to save the same steps the label
        // showed.
        if (self)
            runInBackground(save(self, stepped(value)), u"microphone gain"_s);
    };
    auto *slider = new PMenuSlider(_context, percent(shown), shown, 0, maximum, std::move(options));
    *held = slider;
    slider->setObjectName(u"microphone-gain-slider"_s);
    // Disabled during a save, so that a second change cannot start while the first is still under
    // way.
    slider->setEnabled(!_saving);
    column->addWidget(slider);
    layout()->addWidget(_body);
    if (keyboard) {
        // Qt shows a widget added to a visible parent's layout on a later turn of the event loop,
        // and a hidden widget cannot take the focus at once. A disabled one cannot either, hence
        // the control itself during a save.
        _body->show();
        if (_saving)
            setFocus(Qt::OtherFocusReason);
        else
            slider->track()->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<> MicrophoneGainControl::save(QPointer<MicrophoneGainControl> self, double value)
{
    if (!self)
        co_return;
    // Both members are set before the rebuild: the new slider then shows the value being saved and
    // comes up disabled. The pending value also holds off rebuilds from state changes until the
    // save has ended.
    self->_dragged = value;
    self->_saving = true;
    self->rebuild();
    PlimorContext *plimor = &self->_context;
    // Named, not a temporary of the awaited call: GCC destroys such a
    // temporary's captures twice.
    ActionFactory action = [change = self->_onChanged, value] {
        // Without a change callback this gives a task that is already finished, so perform still
        // has something to await.
        return change ? change(value) : QCoro::Task<>([]() -> QCoro::Task<> { co_return; }());
    };
    co_await perform(self.data(), plimor, std::move(action));
    if (!self)
        co_return;
    // The slider falls back to what the program really applied.
    self->_saving = false;
    // Cleared before the rebuild, since a value left here would win over the reader and keep later
    // state changes from refreshing the slider.
    self->_dragged.reset();
    self->rebuild();
}

// ---- DuckingControls -------------------------------------------------------

DuckingControls::DuckingControls(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ducking-controls"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&context, &PlimorContext::stateChanged, this, &DuckingControls::rebuild);
    // The rows copy colours and text styles from the theme when they are made, so a new look needs
    // new rows.
    connect(&context, &PlimorContext::appearanceChanged, this, &DuckingControls::rebuild);
    rebuild();
}

void DuckingControls::rebuild()
{
    retireWidget(_body);
    _body = nullptr;
    // The whole control hides where ducking is not supported, and it then keeps no body.
    setVisible(AudioDucking::supports());
    if (!AudioDucking::supports())
        return;
    const PlimorTheme &theme = _context.theme();
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(
        plainLabel(_context, _context.t(u"otherAppsAudio"_s), theme.text.titleMedium, theme.colors.onSurface));
    // The check mark comes from the stored settings, not from the tap, so a refused change does
    // not move it.
    const OtherAppsMode chosen = DuckingPreference::fromVoice(voiceOf(_context)).mode();
    PlimorContext *plimor = &_context;
    const QPointer<QWidget> view(this);
    for (OtherAppsMode mode : {OtherAppsMode::level, OtherAppsMode::speech, OtherAppsMode::always}) {
        const QString name = otherAppsModeName(mode);
        // The level mode can be chosen wherever this control shows; the others need the ability to
        // attenuate. Without it they stay visible but disabled and get no tap action, and a note
        // below the rows accompanies them.
        const bool enabled = mode == OtherAppsMode::level || AudioDucking::canAttenuate();
        PMenuItem::Options options;
        options.checked = mode == chosen;
        options.closeOnTap = false;
        options.wrap = true;
        if (enabled)
            options.onTap = [view, plimor, mode] {
                runInBackground(perform(view, plimor,
                                        [plimor, mode]() -> QCoro::Task<> {
                                            // The state is fetched when the action runs, not when
                                            // the row is built, and without one the tap does
                                            // nothing.
                                            if (PlimorState *state = plimor->app())
                                                co_await state->settings().updateDucking(
                                                    DuckingPreference::patch(mode));
                                        }),
                                u"ducking"_s);
            };
        // The mode's name with its first letter raised completes the translation key: a name of
        // "speech" gives "otherAppsSpeech".
        auto *row = new PMenuItem(_context, _context.t(u"otherApps"_s + name.left(1).toUpper() + name.mid(1)),
                                  std::move(options));
        row->setObjectName(u"other-apps-"_s + name);
        row->setEnabled(enabled);
        column->addWidget(row);
    }
    if (!AudioDucking::canAttenuate()) {
        QLabel *mixOnly = plainLabel(_context, _context.t(u"otherAppsMixOnly"_s), theme.text.bodySmall,
                                     theme.colors.onSurfaceVariant);
        mixOnly->setObjectName(u"other-apps-mix-only"_s);
        column->addWidget(mixOnly);
    }
    layout()->addWidget(_body);
}

// ---- CallAudioOptions ------------------------------------------------------

CallAudioOptions::CallAudioOptions(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"call-audio-options-panel"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The test asks whether a step is held, not what it is, so a drag at step 0 still counts as
    // one.
    connect(&context, &PlimorContext::stateChanged, this, [this] {
        // The slider being dragged stays under the pointer.
        if (!_volumeStep)
            rebuild();
    });
    connect(&context, &PlimorContext::appearanceChanged, this, &CallAudioOptions::rebuild);
    rebuild();
}

void CallAudioOptions::rebuild()
{
    // The control that had the keyboard keeps it in the new rows: the keys
    // of the open popover (Escape among them) reach it through that control.
    const QString focused = focusedKeyIn(_body);
    // The end of a drag calls this from the old slider's own callback, so that slider has to be
    // retired; deleting it here would destroy an object whose code is still running.
    retireWidget(_body);
    const PlimorTheme &theme = _context.theme();
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const JsonMap voice = voiceOf(_context);
    // A missing volume counts as full, and stored values outside 0 to 1 are brought into the
    // slider's range.
    const double volume = std::clamp(voice[u"app_volume"].toNumber(1), 0.0, 1.0);
    PlimorContext *plimor = &_context;
    const QPointer<CallAudioOptions> self(this);
    const auto held = std::make_shared<QPointer<PMenuSlider>>();
    PMenuSlider::Options options;
    options.semanticFormatter = percent;
    options.onChanged = [self, plimor, held](double value) {
        if (!self)
            return;
        // Turns the position into a whole step: with 20 steps, 0.43 gives 8.6, so step 9 and a
        // volume of 0.45. Moves within the same step end at the test below, so a drag saves once
        // per step change and not once per pointer move.
        const int step = int(std::lround(std::clamp(value, 0.0, 1.0) * volumeSteps));
        if (self->_volumeStep == step)
            return;
        // Recorded before the save starts, so that the state change the save causes finds a drag
        // in progress and keeps this slider.
        self->_volumeStep = step;
        const double stepped = double(step) / volumeSteps;
        if (*held)
            (*held)->setLabel(percent(stepped));
        // Unlike the microphone gain, the volume is written during the drag, and the slider stays
        // enabled meanwhile.
        runInBackground(perform(self.data(), plimor,
                                [plimor, stepped]() -> QCoro::Task<> {
                                    if (PlimorState *state = plimor->app())
                                        co_await state->settings().setCallOutputVolume(stepped);
                                }),
                        u"call volume"_s);
    };
    options.onChangeEnd = [self](double) {
        if (!self)
            return;
        // Dropping the step lets state changes rebuild the panel again, including those from a
        // save that ends after the drag.
        self->_volumeStep.reset();
        // Back to the stored value, which a refused change left alone.
        self->rebuild();
    };
    column->addWidget(plainLabel(_context, _context.t(u"appVolume"_s), theme.text.bodyMedium, theme.colors.onSurface));
    auto *slider = new PMenuSlider(_context, percent(volume), volume, 0, 1, std::move(options));
    *held = slider;
    slider->setObjectName(u"call-output-volume"_s);
    column->addWidget(slider);
    column->addWidget(divider(_context));
    // Made anew with each rebuild of the panel; it also follows the context by itself, so a change
    // of mode needs no wiring here.
    column->addWidget(new DuckingControls(_context));
    column->addWidget(divider(_context));
    auto *saver = new ToggleRow(
        _context, u"streamDataSaver"_s, voice[u"stream_data_saver"].isTrue(), true,
        [self, plimor](bool on) {
            // The coroutine lambda captures nothing and gets its values as parameters. Parameters
            // are copied into the coroutine's frame, whereas captures would die with the temporary
            // lambda at the end of this statement, while the save may still be waiting.
            runInBackground(
                [](QPointer<CallAudioOptions> view, PlimorContext *context, bool wanted) -> QCoro::Task<> {
                    // Named before the await: GCC 12 destroys a lambda built
                    // inside the awaited call twice.
                    const auto write = [context, wanted]() -> QCoro::Task<> {
                        if (PlimorState *state = context->app())
                            co_await state->settings().setStreamDataSaver(wanted);
                    };
                    co_await perform(view.data(), context, write);
                    // Rebuilds from the stored setting, so that the switch returns to its old
                    // position when the save was refused. The view is tested again because the
                    // popover may have closed meanwhile.
                    if (view)
                        view->rebuild();
                }(self, plimor, on),
                u"stream data saver"_s);
        },
        _context.t(u"streamDataSaverHint"_s));
    // The object names double as keys for restoring the focus after a rebuild, so they have to
    // stay the same from one build to the next.
    saver->setObjectName(u"call-stream-data-saver"_s);
    column->addWidget(saver);
    layout()->addWidget(_body);
    if (!focused.isEmpty()) {
        // Shown at once, because the focus cannot go to a control in a body that is still hidden.
        _body->show();
        focusKeyIn(_body, focused);
    }
}

QCoro::Task<> showCallAudioOptions(QPointer<QWidget> context, PlimorContext *plimor)
{
    // The content is created inside the builders, so the form that is not chosen leaves no unused
    // widgets behind.
    const MenuBuilder panel = [plimor]() -> QWidget * {
        auto *menu = new PMenuPanel(*plimor, {new CallAudioOptions(*plimor)}, callAudioOptionsWidth);
        menu->setObjectName(u"call-audio-options-menu"_s);
        return menu;
    };
    const MobileSheetBuilder sheet = [](PlimorContext &each, QScrollArea *) -> QWidget * {
        auto *holder = new QWidget;
        holder->setObjectName(u"call-audio-options-sheet"_s);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new CallAudioOptions(each));
        // Takes up any spare height below the options, which keeps them at the top of the sheet.
        column->addStretch(1);
        // A few options: the sheet is no taller than they need.
        fitSheetToContent(holder);
        return holder;
    };
    co_await showAnchoredOrSheet(context, plimor, panel, sheet);
}

// ---- CallAudioOptionsButton ------------------------------------------------

CallAudioOptionsButton::CallAudioOptionsButton(PlimorContext &context, QWidget *parent)
    : PIcon(context, PGlyph::line(callAudioOptionsGlyph), u"callAudioOptions"_s, {}, false, {}, 20, parent)
{
    setObjectName(u"call-audio-options"_s);
    PlimorContext *plimor = &context;
    const QPointer<QWidget> self(this);
    // The button passes itself as the widget the popover is anchored to. The guarded copy lets the
    // background task notice when the button is gone.
    setOnPressed([self, plimor] {
        if (self)
            runInBackground(showCallAudioOptions(self, plimor), u"call audio options"_s);
    });
}

} // namespace plimor
