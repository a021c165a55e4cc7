/*
 * Builds the quick menu from the settings state and writes the user's choices back to it. State
 * changes, the loaded device list, slider drags and finished slider writes all lead to rebuild(),
 * which replaces the rows only if the snapshot from shown() or the slider's value differs. Choices
 * are stored through setVoice(). A dragged value lives in `_pending` until its write is done, and
 * a generation number keeps an older write from dropping a newer drag. The menu's coroutines hold
 * guarded pointers to it, as it can be destroyed while they wait.
 */
#include "ui/people/voice_menu.h"
#include "ui/media_controls/noise_controls.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/noise_suppression.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/settings_sections.h"
#include "ui/people/user_volume.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t voiceMenuSettingsGlyph = 59721;
constexpr int voiceMenuDeviceMenuWidth = 280;
constexpr int voiceMenuNoiseMenuWidth = 320;

// The slider of each menu kind: its range and where it stands when nothing
// is stored.
struct VoiceMenuSlider {
    double min;
    double max;
    double fallback;
};
// Input values are shown in decibels. Output values are factors shown by volumeText(), so this
// slider ends at "100%", while the one for a single person goes on to 200%.
constexpr VoiceMenuSlider voiceMenuInputSlider{-90, -10, -50};
constexpr VoiceMenuSlider voiceMenuOutputSlider{0, 1, 1};

// Rounds to whole decibels, halves away from zero: -47.6 reads "-48 dB" and -50.5 reads "-51 dB".
QString voiceMenuDecibels(double value)
{
    return QString::number(std::lround(value)) + u" dB"_s;
}

} // namespace

// An empty `devices` list also gives the default's label, so a menu with a stored device shows
// that label until loadDevices() has filled the list and rebuilt the row.
QString deviceLabel(PlimorContext &context, const QString &selected, const QList<MediaDevice> &devices)
{
    if (selected.isEmpty() || selected == u"default")
        return context.t(u"defaultDevice"_s);
    const auto found = std::ranges::find(devices, selected, &MediaDevice::deviceId);
    // A device without a label would leave the caption blank: the default
    // reads better than nothing.
    if (found != devices.end() && !found->label.isEmpty())
        return found->label;
    return context.t(u"defaultDevice"_s);
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait; references could dangle once the caller has returned. Without a state nothing is written.
QCoro::Task<> setVoice(QPointer<QWidget> view, PlimorContext *context, QString key, Json value)
{
    PlimorState *state = context->app();
    if (!state)
        co_return;
    // The map is read when the write starts, so a write that waited behind
    // another keeps what that one changed.
    const ActionFactory action = [state, key, value]() -> QCoro::Task<> {
        // The insert works on a copy, not on the map held by the settings. With {input_device:
        // "a", sensitivity: -50} stored, writing sensitivity -40 sends both keys, the device
        // unchanged.
        JsonMap voice = object(state->settings().settings()[u"voice"]).copy();
        voice.insert(key, value);
        const JsonMap patch{{u"voice"_s, voice}};
        co_await state->settings().updateSettings(patch);
    };
    co_await perform(view, context, action);
}

VoiceMenu::VoiceMenu(PlimorContext &context, bool input, QWidget *parent)
    : PMenuPanel(context, {}, PMenuPanel::standardWidth, QMargins(8, 8, 8, 8), parent),
      _context(context),
      _input(input)
{
    setObjectName(u"voice-menu-"_s + (input ? u"input"_s : u"output"_s));
    // The first rows are built before the devices are known, so the menu is usable at once. If
    // there is no voice service, the list stays empty and the device submenu offers the default
    // alone.
    rebuild();
    connect(&_context, &PlimorContext::stateChanged, this, &VoiceMenu::rebuild);
    if (PlimorState *state = _context.app(); state && state->services().voice)
        runInBackground(loadDevices(this, state->services().voice), u"voice menu devices"_s);
}

QString VoiceMenu::deviceKind() const
{
    return _input ? u"audioinput"_s : u"audiooutput"_s;
}

// This key and sliderKey() name entries of the "voice" map. Reading and writing both go through
// them, so a choice is read back from where it was stored.
QString VoiceMenu::deviceKey() const
{
    return _input ? u"input_device"_s : u"output_device"_s;
}

QString VoiceMenu::sliderKey() const
{
    return _input ? u"sensitivity"_s : u"app_volume"_s;
}

// Without a state the map is empty, which makes the callers fall back to "default" and to the
// slider's fallback value.
JsonMap VoiceMenu::voiceSettings() const
{
    PlimorState *state = _context.app();
    return state ? object(state->settings().settings()[u"voice"]) : JsonMap();
}

QString VoiceMenu::selectedDevice() const
{
    const QString selected = string(voiceSettings()[deviceKey()]);
    // An empty id names no device either: the system default is in use.
    return selected.isEmpty() ? u"default"_s : selected;
}

double VoiceMenu::sliderValue() const
{
    if (_pending)
        return *_pending;
    // The map is kept in a named local because `stored` may refer into it. A missing entry, or one
    // that is not a number, gives the fallback: -50 for input, 1 for output.
    const JsonMap voice = voiceSettings();
    const Json &stored = voice[sliderKey()];
    return stored.isNumber() ? stored.toNumber() : (_input ? voiceMenuInputSlider : voiceMenuOutputSlider).fallback;
}

// Collects what the rows depend on, for rebuild() to compare. The device list is represented by
// its revision, which spares comparing the lists themselves, and the slider's value is left out
// because rebuild() checks it separately. In the output menu `noiseMode` stays empty, so a change
// of that mode does not replace rows there.
VoiceMenu::Shown VoiceMenu::shown() const
{
    Shown now;
    now.selected = selectedDevice();
    now.devicesRevision = _devicesRevision;
    if (PlimorState *state = _context.app(); _input && state && state->services().noiseSuppression)
        now.noiseMode = string(state->services().noiseSuppression->voiceOptions()[u"noise_mode"], u"standard"_s);
    return now;
}

void VoiceMenu::rebuild()
{
    const Shown now = shown();
    const VoiceMenuSlider range = _input ? voiceMenuInputSlider : voiceMenuOutputSlider;
    // Clamped so that a stored value outside the range is compared as the end it is shown at: -100
    // in the input menu counts as -90. Comparing the raw value could find a difference on every
    // notification and replace the rows each time.
    const double wanted = std::clamp(sliderValue(), range.min, range.max);
    // The state notifies for many reasons; replacing the rows each time
    // would end a drag and close an open submenu.
    if (_shown && *_shown == now && _slider && _slider->value() == wanted)
        return;
    _shown = now;
    // Retired, not deleted: this may run inside a handler of one of them.
    retireChildren(column());
    _noiseRow = nullptr;

    _deviceRow = makeDeviceRow();
    addRow(_deviceRow);
    if (_input) {
        addRow(new PMenuDivider(_context));
        _noiseRow = makeNoiseRow(now.noiseMode);
        addRow(_noiseRow);
    }
    addRow(new PMenuDivider(_context));
    _slider = makeSlider();
    addRow(_slider);
    addRow(new PMenuDivider(_context));
    _settingsRow = makeSettingsRow();
    addRow(_settingsRow);
    updateGeometry();
}

void VoiceMenu::addRow(QWidget *row)
{
    // The cast requires the column's layout to be a QVBoxLayout. With only the stretch in it,
    // count() is 1 and the first row goes to index 0, the next to index 1, so rows appear in the
    // order they are added.
    auto *rows = static_cast<QVBoxLayout *>(column()->layout());
    // Before the closing stretch.
    rows->insertWidget(rows->count() - 1, row);
}

PMenuItem *VoiceMenu::makeDeviceRow()
{
    PMenuItem::Options options;
    options.caption = deviceLabel(_context, selectedDevice(), _devices);
    QPointer<VoiceMenu> self(this);
    PlimorContext *context = &_context;
    // Runs when the submenu is opened, so it lists the devices and the selection of that moment,
    // not those from when the row was made. If the menu is gone, an empty panel is returned, never
    // a null widget.
    options.submenu = [self, context]() -> QWidget * {
        return self ? self->buildDeviceMenu() : new PMenuPanel(*context, {});
    };
    auto *row = new PMenuItem(_context, _context.t(_input ? u"inputDevice"_s : u"outputDevice"_s), std::move(options));
    row->setObjectName(u"voice-menu-device-"_s + deviceKind());
    return row;
}

PMenuPanel *VoiceMenu::buildDeviceMenu()
{
    const QString selected = selectedDevice();
    const QString key = deviceKey();
    // The write outlives the menu, which closes first: its failure is shown
    // over the window.
    const QPointer<QWidget> view(window());
    PlimorContext *context = &_context;
    // Capturing by reference is fine here because `choice` is used only inside this function. The
    // onTap closure within it lives on in the row and therefore captures copies.
    const auto choice = [&](const QString &deviceId, const QString &label) {
        PMenuItem::Options options;
        options.checked = deviceId == selected;
        options.closeOnTap = true;
        options.onTap = [view, context, key, deviceId] {
            runInBackground(setVoice(view, context, key, deviceId), u"voice device"_s);
        };
        auto *row = new PMenuItem(_context, label, std::move(options));
        row->setObjectName(u"device-"_s + deviceId);
        return row;
    };
    QList<QWidget *> rows{choice(u"default"_s, _context.t(u"defaultDevice"_s))};
    // The list holds devices of more than one kind, so it is filtered by this menu's kind. An
    // entry with the id "default" is skipped because the row above already offers it. For an input
    // menu, "default", "mic1" and an output "spk1" become the two rows "default" and "mic1".
    for (const MediaDevice &device : _devices)
        if (device.kind == deviceKind() && device.deviceId != u"default")
            rows.append(choice(device.deviceId, device.label));
    auto *panel = new PMenuPanel(_context, rows, voiceMenuDeviceMenuWidth);
    panel->setObjectName(u"device-menu-"_s + deviceKind());
    return panel;
}

PMenuItem *VoiceMenu::makeNoiseRow(const QString &mode)
{
    PMenuItem::Options options;
    options.caption = _context.t(noiseModeLabel(mode));
    options.leading = new NoiseIndicator(_context, true);
    PlimorContext *context = &_context;
    // Captures the context alone, so this submenu can be built without the menu that made the row.
    options.submenu = [context]() -> QWidget * {
        return new PMenuPanel(*context, {new NoiseControls(*context)}, voiceMenuNoiseMenuWidth);
    };
    auto *row = new PMenuItem(_context, _context.t(u"noiseSuppression"_s), std::move(options));
    row->setObjectName(u"voice-menu-profile"_s);
    return row;
}

PMenuSlider *VoiceMenu::makeSlider()
{
    const VoiceMenuSlider range = _input ? voiceMenuInputSlider : voiceMenuOutputSlider;
    PMenuSlider::Options options;
    options.semanticFormatter = _input ? voiceMenuDecibels : volumeText;
    QPointer<VoiceMenu> self(this);
    // A move only updates the pending value; nothing is stored until the drag ends. The rebuild
    // leaves the rows alone as long as the slider already holds the value it reported.
    options.onChanged = [self](double value) {
        if (!self)
            return;
        self->_pending = value;
        ++self->_pendingGeneration;
        self->rebuild();
    };
    options.onChangeEnd = [self](double value) {
        if (!self)
            return;
        self->_pending = value;
        // The number is taken after raising it, so it belongs to this write alone. The next move
        // or end of a drag raises it again, which tells the running write that its value is out of
        // date.
        const qint64 generation = ++self->_pendingGeneration;
        runInBackground(writeSlider(self, self->window(), &self->_context, self->sliderKey(), value, generation),
                        u"voice menu slider"_s);
    };
    auto *slider = new PMenuSlider(_context, _context.t(_input ? u"inputSensitivity"_s : u"outputVolume"_s),
                                   sliderValue(), range.min, range.max, std::move(options));
    slider->setObjectName(u"voice-menu-slider-"_s + deviceKind());
    return slider;
}

// Static, with the menu passed as a guarded pointer, because the menu may close during the write,
// which still runs to its end. If a drag ended as generation 5 and a new move made it 6, the
// finished write finds 6 and leaves `_pending` to the new drag.
QCoro::Task<> VoiceMenu::writeSlider(QPointer<VoiceMenu> self, QPointer<QWidget> view, PlimorContext *context,
                                     QString key, double value, qint64 generation)
{
    co_await setVoice(view, context, key, value);
    // A newer drag owns the pending value: showing the stored one now would
    // pull the slider from under the pointer.
    if (!self || self->_pendingGeneration != generation)
        co_return;
    // Succeeded or not, the settings hold the value to show now.
    self->_pending.reset();
    self->rebuild();
}

PMenuItem *VoiceMenu::makeSettingsRow()
{
    PMenuItem::Options options;
    options.icon = PGlyph::line(voiceMenuSettingsGlyph);
    PlimorContext *context = &_context;
    // The state is looked up at the tap, not when the row is made; without one the tap does
    // nothing.
    options.onTap = [context] {
        if (PlimorState *state = context->app())
            openSettingsSection(*state, u"voice"_s);
    };
    auto *row = new PMenuItem(_context, _context.t(u"voiceSettings"_s), std::move(options));
    row->setObjectName(u"voice-menu-settings"_s);
    return row;
}

// The shared pointer is held by value, so the voice service stays alive until it has answered,
// even if the menu is destroyed meanwhile.
QCoro::Task<> VoiceMenu::loadDevices(QPointer<VoiceMenu> self, std::shared_ptr<AdaptiveVoice> voice)
{
    QList<MediaDevice> devices;
    try {
        devices = co_await voice->devices();
    } catch (...) {
        // Without a list only the system default is offered.
        co_return;
    }
    if (!self)
        co_return;
    self->_devices = devices;
    // Raising the revision is what makes rebuild() act: the selection may be the same as before,
    // but the snapshot now differs (0 became 1), so the device row is made again and can show the
    // real label.
    ++self->_devicesRevision;
    self->rebuild();
}

QCoro::Task<> showVoiceMenu(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor, bool input)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const MenuBuilder builder = [plimor, input]() -> QWidget * { return new VoiceMenu(*plimor, input); };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::above;
    options.gap = 8;
    // `builder` stays in this coroutine's frame until the wait ends, so it is still valid whenever
    // the route calls it during that time.
    co_await showAnchoredMenu(anchor, builder, context, plimor, options);
}

} // namespace plimor

#include "moc_voice_menu.cpp"
