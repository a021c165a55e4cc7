#include "ui/settings/voice_settings.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/media_controls/noise_preview.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/platform_error.h"
#include "services/adaptive_voice.h"
#include "services/voice/live_kit_voice.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/radio_rows.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_writes.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The narrow meter does not use this count; the wide one divides its width by it, so the level
// shows in steps of about 2 percent.
constexpr int meterSegments = 48;
constexpr int deviceMenuWidth = 320;
constexpr char32_t previewCameraGlyph = 59735;

// Without the program's media plugin (and before the frame registers the
// camera's view) there is no microphone or camera: each says so instead of
// staying mute.
class UnavailableMicrophone final : public MicrophoneTestSource {
public:
    // Takes the same arguments as a working source, so test() needs no separate path for a missing
    // microphone: it meets an ordinary failure to start.
    QCoro::Task<> start(QString, std::function<void(QByteArray)>) override
    {
        throw PlatformError(u"microphone_unavailable"_s);
        // Never reached, but its presence makes the function a coroutine, so the error comes out
        // where the task is awaited and not from the call itself.
        co_return;
    }
    // start() opens nothing, so there is nothing to close.
    void stop() override {}
};

// The camera's counterpart: camera() shows the failure's own reason, which is why this error
// carries a message and the microphone's does not.
class UnavailableCamera final : public CameraPreviewSource {
public:
    QCoro::Task<QWidget *> start(std::optional<QString>) override
    {
        throw PlatformError(u"camera_unavailable"_s, u"No camera can be opened."_s);
        // Unreached like the one above, and needed for the same reason: it makes the throw travel
        // in the task.
        co_return nullptr;
    }
    void stop() override {}
};

// The input level: 48 segments on a wide window, a bar on a narrow one.
class LevelMeter : public QWidget {
public:
    LevelMeter(PlimorContext &context, bool segmented) : _context(context), _segmented(segmented)
    {
        setObjectName(u"voice-level"_s);
        setAccessibleName(context.t(u"testMicrophone"_s));
        setFixedHeight(segmented ? 24 : 8);
        // The segmented form spends 94 pixels on its 47 gaps, so 96 is what keeps a segment's
        // width above zero.
        setMinimumWidth(96);
    }
    // Takes a level from 0 to 1 and clamps the rest. The percentage goes to the accessible
    // description, as the painted bar says nothing to a screen reader: 0.256 reads as 26%.
    void setLevel(double level)
    {
        _level = std::clamp(level, 0.0, 1.0);
        setAccessibleDescription(QString::number(qRound(_level * 100)) + u'%');
        update();
    }
    double level() const { return _level; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor on = _context.colors().primary;
        const QColor idle = _context.colors().outlineVariant;
        if (!_segmented) {
            painter.setBrush(idle);
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
            painter.setBrush(on);
            // The lit part is drawn over the idle bar from the left edge, so a level of 0.25 on a
            // 200 pixel bar covers its first 50 pixels.
            painter.drawRoundedRect(QRectF(0, 0, width() * _level, height()), 4, 4);
            return;
        }
        const qreal gap = 2;
        // Real numbers, not whole pixels, so the segments fill the width exactly: at 480 wide each
        // is (480 - 94) / 48, about 8.04 pixels.
        const qreal segment = (width() - gap * (meterSegments - 1)) / meterSegments;
        for (int i = 0; i < meterSegments; ++i) {
            // A segment lights when its start lies below the level. At 0.5 the segments 0 to 23
            // light, since 24 / 48 is not less than 0.5; at 0 none does.
            painter.setBrush(double(i) / meterSegments < _level ? on : idle);
            painter.drawRoundedRect(QRectF(i * (segment + gap), 0, segment, height()), 2, 2);
        }
    }

private:
    // Held by reference, so the context has to outlive the meter.
    PlimorContext &_context;
    bool _segmented;
    double _level = 0;
};

// The desktop device picker: the chosen device's name on one line, cut
// with an ellipsis, and a chevron; a press opens the kind's devices.
class DevicePicker final : public PControl {
public:
    DevicePicker(PlimorContext &context, Action open) : PControl(context, std::move(open), nullptr)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    // The full label is kept as the control's text and accessible name; the cut with an ellipsis
    // happens only in painting, so a screen reader still gets the whole device name.
    void setShown(const QString &label)
    {
        setText(label);
        setAccessibleName(label);
        update();
    }
    QSize sizeHint() const override { return QSize(240, boxHeight()); }
    QSize minimumSizeHint() const override { return QSize(120, boxHeight()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PlimorTheme &theme = context().theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen draws half its width outside the outline. The inset of 1 leaves room for the 2
        // pixel focused border, which the widget's edge would otherwise cut.
        const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setBrush(theme.inputFill);
        painter.setPen(QPen(hasFocus() ? theme.inputBorderFocused : theme.inputBorder, hasFocus() ? 2 : 1));
        painter.drawRoundedRect(body, 8, 8);
        if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(stateLayer(theme.colors.onSurface, true, isDown()));
            painter.drawRoundedRect(body, 8, 8);
        }
        const QFont font = context().font(theme.text.bodyMedium);
        painter.setFont(font);
        painter.setPen(theme.colors.onSurface);
        // The right side gives up 14 of margin, 18 for the arrow and 6 between the arrow and the
        // text. A picker 240 wide has a body of 238, which leaves 238 - 14 - 38 = 186 pixels for
        // the name.
        const QRectF textBox = body.adjusted(14, 0, -14 - 18 - 6, 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textBox.width()));
        const QRectF arrow(body.right() - 14 - 18, body.center().y() - 9, 18, 18);
        paintGlyph(painter, arrow, PGlyph::line(59662), 18, theme.colors.onSurfaceVariant);
        paintFocusRing(painter, this, body, 8, context());
    }

private:
    int boxHeight() const
    {
        return std::max(40, qCeil(QFontMetricsF(context().font(context().theme().text.bodyMedium)).height()) + 20);
    }
};

// What the desktop picker shows for `current`: the device's own name when
// it is there and named, else the default entry's.
QString pickedDeviceLabel(const QList<MediaDevice> &devices, const QString &kind, const QString &current,
                          const QString &defaultLabel)
{
    // A stored device that is unplugged or has no name shows as the default here, though the
    // stored id stays as it is. The kind is compared too, so an id shared by an input and an
    // output finds the right one.
    if (current != u"default")
        for (const MediaDevice &device : devices)
            if (device.kind == kind && device.deviceId == current && !device.label.isEmpty())
                return device.label;
    return defaultLabel;
}

// Without a state this is an empty map, so the callers fall back to their own defaults and need no
// null check before reading a key.
JsonMap voiceMap(PlimorState *state)
{
    return state ? object(state->settings().settings()[u"voice"]) : JsonMap();
}

QLabel *voiceText(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(true);
    return label;
}

// A plain widget does not paint its palette's window colour by itself; without the automatic fill
// the line would be invisible.
QWidget *voiceDivider(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, context.colors().outlineVariant);
    line->setPalette(palette);
    return line;
}

} // namespace

// Returns the one stored factory by reference, so assigning to the result replaces it for the
// whole program. A page keeps the source it made on its first test, so a replacement has to come
// before that.
MicrophoneTestFactory &microphoneTestFactory()
{
    static MicrophoneTestFactory factory = [](PlimorState *state) -> std::unique_ptr<MicrophoneTestSource> {
        // Looked up when the factory is called, not when it is first made, so a service set on the
        // state later is still found. An empty function counts as no service.
        if (state && state->services().microphoneTest)
            return state->services().microphoneTest();
        return std::make_unique<UnavailableMicrophone>();
    };
    return factory;
}

// Replaceable in the same way as the microphone's factory. A new source is made for each preview,
// so a replacement takes effect the next time the camera is opened.
CameraPreviewFactory &cameraPreviewFactory()
{
    static CameraPreviewFactory factory = [](PlimorContext &) { return std::make_unique<UnavailableCamera>(); };
    return factory;
}

// Used by both build() and refresh(), so the line reads the same whichever made it. With no key
// stored it ends in F13.
QString VoiceSettings::pushToTalkLine(const JsonMap &settings) const
{
    return _context.t(u"ptt"_s) + u" · "_s + string(object(settings[u"keybinds"])[u"push_to_talk"], u"F13"_s);
}

namespace {

// The narrow preview's box: 230 high whatever the picture's proportions,
// the picture (or the mascot) centred in it at the most it can take. A
// layout would pass the picture's height for its width up the page and
// give the box less than its height.
class PreviewBox : public QWidget {
public:
    // Takes the widget as its child. Qt hides a widget whose parent changes, so the caller has to
    // show it again afterwards.
    explicit PreviewBox(QWidget *shown) : _shown(shown) { shown->setParent(this); }

protected:
    // There is no layout here, so this is where the content gets its place. The picture receives
    // the whole box; the mascot keeps its size hint, cut down to the box if that is smaller, and
    // is centred.
    void resizeEvent(QResizeEvent *) override
    {
        if (!_shown)
            return;
        QSize size = rect().size();
        // The mascot is told from a camera picture by its object name alone, so the name set in
        // showCamera() has to match this one.
        if (_shown->objectName() == u"voice-preview-mascot")
            size = _shown->sizeHint().boundedTo(size);
        _shown->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size, rect()));
    }

private:
    // Guarded because showCamera() and build() take the camera's picture out of the box to reuse
    // it, and it may be deleted while this box still exists.
    QPointer<QWidget> _shown;
};

// The wide preview's box: the ground the camera's picture fills, drawn as a
// screen before there is one, with the camera glyph in its middle.
class PreviewGround : public QWidget {
    Q_OBJECT

public:
    explicit PreviewGround(PlimorContext &context) : _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().low);
        const auto *panel = qobject_cast<const Panel *>(parentWidget());
        const qreal radius = std::max<qreal>(0, (panel ? panel->radius() : 12) - 1);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }

private:
    PlimorContext &_context;
};

} // namespace

// Maps -60 to 0 dB onto 0 to 1: -30 dB gives 0.5 and -15 dB gives 0.75. Anything quieter than -60,
// minus infinity included, is 0, and anything above 0 dB is 1.
double testLevelFor(double decibels)
{
    return std::clamp((decibels + 60) / 60, 0.0, 1.0);
}

// Returns pairs of id and label. The default entry is there from the start, even for an empty
// device list, and callers rely on that when they take first().
QList<std::pair<QString, QString>> deviceOptions(const QList<MediaDevice> &devices, const QString &kind,
                                                 const QString &defaultLabel)
{
    QList<std::pair<QString, QString>> options{{u"default"_s, defaultLabel}};
    for (const MediaDevice &device : devices) {
        if (device.kind != kind)
            continue;
        // The system's own default device is folded into the first entry instead of being listed
        // twice: with a default label of "Default" and a device called "Headset" that entry reads
        // "Default (Headset)".
        if (device.deviceId == u"default") {
            if (!device.label.isEmpty())
                options.first().second = defaultLabel + u" ("_s + device.label + u')';
            continue;
        }
        // A device without a name is offered under its id, so it can still be told apart and
        // chosen.
        options.append({device.deviceId, device.label.isEmpty() ? device.deviceId : device.label});
    }
    return options;
}

VoiceSettings::VoiceSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"VoiceSettings"_s);
    markFollowsSettings(this);
    // Stays for the life of the view; build() puts each new page into it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PlimorState *state = context.app();
    // The sensitivity is held in a member besides the settings, so a value still being dragged
    // survives a rebuild of the page before it has been written. Without a stored number it starts
    // at -50 dB.
    const Json stored = voiceMap(state)[u"sensitivity"];
    _sensitivity = stored.isNumber() ? stored.toNumber() : -50;
    // The page is built again only for what changes its shape; every other
    // settings change updates its controls where they are.
    _context.watch(
        this,
        [this] {
            // These three values decide whether the camera button works and whether the guardian's
            // note stands under it, neither of which refresh() touches, so a change in them needs
            // build().
            PlimorState *app = _context.app();
            const std::optional<User> user = app ? app->session().user() : std::nullopt;
            return std::tuple(user.has_value(), user && user->teen(), app && app->guardian().liveAllowed());
        },
        [this] { build(); });
    // Compares a revision number rather than the settings themselves; without a state it stays 0.
    _context.watch(
        this, [this] { return _context.app() ? _context.app()->settings().settingsRevision() : 0; },
        [this] { refresh(); });
    // Built once the section has its window, whose width picks the desktop
    // or the narrow controls, and again when the window crosses the
    // breakpoint.
    _form = new ShownForm(this);
    // build() does nothing until the form is known, so this signal is what first puts controls on
    // the page.
    connect(_form, &ShownForm::formChanged, this, [this](bool wide) {
        _wide = wide;
        build();
    });
    // The list arrives later. Until then the pickers offer just the default entry, and
    // fetchDevices() builds the page again once it has an answer.
    if (state && state->services().voice) {
        loadDevices(state->services().voice);
    }
}

VoiceSettings::~VoiceSettings()
{
    // The controls go first: their handlers watch this view.
    *_alive = false;
    // From here build() and refresh() return at once, and so do the test and camera coroutines
    // when they resume, so nothing set off by the deletions below can make new controls.
    _disposing = true;
    delete _body;
    _body = nullptr;
    // The sources are stopped explicitly while the members their callbacks touch still exist.
    if (_microphone)
        _microphone->stop();
    if (_camera)
        _camera->stop();
}

// Static, with what it needs passed in and kept in the coroutine's frame: the shared service stays
// alive through the wait, and the page pointer is not used until the flag says the page still
// exists.
QCoro::Task<> VoiceSettings::fetchDevices(VoiceSettings *page, std::shared_ptr<bool> alive,
                                          std::shared_ptr<AdaptiveVoice> voice)
{
    QList<MediaDevice> devices;
    // Without the list the pickers offer the default entry alone.
    try {
        devices = co_await voice->devices();
    } catch (...) {
        devices.clear();
    }
    // The page may have been destroyed during the wait; its destructor clears this shared flag,
    // after which `page` must not be touched.
    if (!*alive)
        co_return;
    page->_devices = devices;
    page->_devicesLoaded = true;
    // refresh() would not do: a choice row gets its options when it is made and only its value can
    // be set later, so new devices need new rows.
    page->build();
}

// The returned task is not kept; the coroutine carries on by itself and reports back through the
// flag.
void VoiceSettings::loadDevices(std::shared_ptr<AdaptiveVoice> voice)
{
    // The view's life as a flag rather than a guarded pointer in the
    // coroutine's frame, whose copy GCC 12 does not keep balanced.
    fetchDevices(this, _alive, std::move(voice));
}

void VoiceSettings::change(QString key, Json value)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    JsonMap voice = voiceMap(state).copy();
    voice.insert(key, value);
    if (key != u"video_device" || (!_previewing && !_camera)) {
        writeSettings(this, _context, JsonMap{{u"voice"_s, Json(voice)}});
        return;
    }
    // A camera chosen while the preview runs: once the choice is kept, the
    // preview opens that camera ("default": the first the list names).
    QPointer<VoiceSettings> self(this);
    const std::shared_ptr<bool> alive = _alive;
    const JsonMap patch{{u"voice"_s, Json(voice)}};
    const QString chosen = string(value);
    const ActionFactory action = [self, alive, state, patch, chosen]() -> QCoro::Task<> {
        co_await state->settings().updateSettings(patch);
        if (!*alive || !self || self->_disposing || (!self->_previewing && !self->_camera))
            co_return;
        QList<MediaDevice> devices = self->_devices;
        if (!self->_devicesLoaded && state->services().voice) {
            const std::shared_ptr<AdaptiveVoice> voiceEngine = state->services().voice;
            devices = co_await voiceEngine->devices();
            if (!*alive || !self || self->_disposing || (!self->_previewing && !self->_camera))
                co_return;
        }
        std::optional<QString> target;
        if (chosen != u"default")
            target = chosen;
        else
            for (const MediaDevice &device : devices)
                if (device.kind == u"videoinput" && !target)
                    target = device.deviceId;
        if (!target)
            co_return;
        self->stopCamera();
        self->startCamera(target);
    };
    perform(this, &_context, action);
}

// The options and the ticked entry are taken when the menu opens; devices found afterwards appear
// the next time. With nothing stored the default entry is ticked, and with an id that is no longer
// listed none is.
void VoiceSettings::openDeviceMenu(const QString &kind, const QString &key, QWidget *anchor)
{
    const QList<std::pair<QString, QString>> options = deviceOptions(_devices, kind, _context.t(u"defaultDevice"_s));
    const QString current = string(voiceMap(_context.app())[key], u"default"_s);
    PlimorContext *plimor = &_context;
    QPointer<VoiceSettings> self(this);
    // The builder and the row handlers can run after this call has returned, so they hold copies
    // and a guarded pointer to the page instead of references to local values.
    MenuBuilder builder = [plimor, self, options, current, key]() -> QWidget * {
        QList<QWidget *> rows;
        for (const auto &[id, label] : options) {
            PMenuItem::Options item;
            item.checked = id == current;
            item.onTap = [self, key, id = id] {
                if (self)
                    self->change(key, Json(id));
            };
            auto *row = new PMenuItem(*plimor, label, std::move(item));
            row->setObjectName(u"voice-device-option-"_s + id);
            rows.append(row);
        }
        auto *panel = new PMenuPanel(*plimor, rows, deviceMenuWidth);
        panel->setObjectName(u"voice-device-menu-"_s + key);
        return panel;
    };
    openAnchoredMenu(_context, anchor, anchorRectOf(anchor), std::move(builder));
}

void VoiceSettings::build()
{
    if (_disposing || !_form->known())
        return;
    if (_preview)
        _preview->setParent(nullptr);
    if (_noisePreview)
        _noisePreview->setParent(nullptr);
    retireWidget(_body);
    _meter = nullptr;
    _choices.clear();
    _pickers.clear();
    _switches.clear();
    PlimorState *state = _context.app();
    const JsonMap settings = state ? state->settings().settings() : JsonMap();
    const JsonMap voice = voiceMap(state);
    const PlimorTheme &theme = _context.theme();
    // The controls are this view's children and go with it.
    VoiceSettings *self = this;

    const auto heading = [&](const QString &key) {
        return voiceText(_context, _context.t(key), theme.text.titleLarge.withSize(20).withWeight(QFont::Bold),
                         theme.colors.onSurface);
    };
    const auto device = [&](const QString &label, const QString &kind, const QString &key) -> QWidget * {
        const QString current = string(voice[key], u"default"_s);
        const QList<std::pair<QString, QString>> options =
            deviceOptions(_devices, kind, _context.t(u"defaultDevice"_s));
        if (_wide) {
            auto *picker = new DevicePicker(_context, {});
            QPointer<QWidget> anchor(picker);
            picker->setOnPressed([self, kind, key, anchor] {
                if (self && anchor)
                    self->openDeviceMenu(kind, key, anchor);
            });
            picker->setShown(pickedDeviceLabel(_devices, kind, current, options.first().second));
            picker->setObjectName(u"voice-device-"_s + key);
            self->_pickers.emplace_back(std::pair(key, kind), picker);
            return picker;
        }
        auto *row = new ChoiceRow(_context, label, current, options, [self, key](const QString &value) {
            if (self)
                self->change(key, Json(value));
        });
        row->setObjectName(u"voice-device-"_s + key);
        self->_choices.emplace_back(key, row);
        return row;
    };
    const auto sensitivitySlider = [&](const QString &name) {
        PMenuSlider::Options options;
        options.semanticFormatter = [](double value) { return QString::number(qRound(value)) + u" dB"_s; };
        options.onChanged = [self](double value) {
            if (self)
                self->_sensitivity = value;
        };
        options.onChangeEnd = [self](double value) {
            if (!self)
                return;
            self->_sensitivity = value;
            self->change(u"sensitivity"_s, Json(value));
        };
        auto *slider = new PMenuSlider(_context, QString::number(qRound(_sensitivity)) + u" dB"_s,
                                       std::clamp(_sensitivity, -90.0, -10.0), -90, -10, options);
        slider->setObjectName(u"voice-sensitivity"_s + name);
        return slider;
    };
    const Json &storedVolume = voice[u"app_volume"];
    const double volume = storedVolume.isNumber() ? storedVolume.toNumber() : 1.0;
    PMenuSlider::Options volumeOptions;
    PlimorContext *plimor = &_context;
    volumeOptions.onChanged = [plimor](double value) {
        // Live while dragging: the record changes on this device only.
        PlimorState *app = plimor->app();
        if (!app)
            return;
        JsonMap next = app->settings().settings().copy();
        JsonMap map = object(next[u"voice"]).copy();
        map.insert(u"app_volume"_s, value);
        next.insert(u"voice"_s, map);
        app->settings().setSettings(next);
        app->changed();
    };
    volumeOptions.onChangeEnd = [self](double value) {
        if (self)
            self->change(u"app_volume"_s, Json(value));
    };
    auto *volumeSlider = new PMenuSlider(_context, _wide ? QString() : QString::number(qRound(volume * 100)) + u'%',
                                         std::clamp(volume, 0.0, 1.0), 0, 1, volumeOptions);
    volumeSlider->setObjectName(u"voice-app-volume"_s);
    _volume = volumeSlider;
    const auto gainControl = [&]() -> QWidget * {
        const std::function<QCoro::Task<bool>()> supported =
            state ? state->services().microphoneGainSupported : std::function<QCoro::Task<bool>()>();
        return new MicrophoneGainControl(
            _context, _context.t(u"microphoneVolume"_s),
            [plimor] { return plimor->app() ? plimor->app()->settings().microphoneGain() : 1.0; },
            [plimor](double gain) -> QCoro::Task<> {
                if (PlimorState *app = plimor->app())
                    co_await app->settings().setMicrophoneGain(gain);
            },
            supported);
    };
    const auto topSwitch = [&](const QString &label, const QString &key, bool value) {
        ToggleRow *row = settingsSwitch(_context, label, key, value);
        _switches.emplace_back(key, row);
        return row;
    };

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (_wide) {
        auto *left = new QWidget;
        auto *leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        leftColumn->addWidget(heading(u"microphone"_s));
        leftColumn->addWidget(device(u"inputDevice"_s, u"audioinput"_s, u"input_device"_s));
        leftColumn->addWidget(gainControl());
        leftColumn->addSpacing(20);
        leftColumn->addWidget(
            voiceText(_context, _context.t(u"microphoneSensitivity"_s), theme.text.bodyMedium, theme.colors.onSurface));
        leftColumn->addWidget(sensitivitySlider(u"-first"_s));
        auto *right = new QWidget;
        auto *rightColumn = new QVBoxLayout(right);
        rightColumn->setContentsMargins(0, 0, 0, 0);
        rightColumn->addWidget(heading(u"speaker"_s));
        rightColumn->addWidget(device(u"outputDevice"_s, u"audiooutput"_s, u"output_device"_s));
        rightColumn->addSpacing(20);
        rightColumn->addWidget(
            voiceText(_context, _context.t(u"speakerVolume"_s), theme.text.bodyMedium, theme.colors.onSurface));
        rightColumn->addWidget(volumeSlider);
        rightColumn->addStretch(1);
        auto *columns = new QHBoxLayout;
        columns->setSpacing(24);
        columns->addWidget(left, 1);
        columns->addWidget(right, 1);
        column->addLayout(columns);
    } else {
        column->addWidget(device(u"inputDevice"_s, u"audioinput"_s, u"input_device"_s));
        column->addWidget(device(u"outputDevice"_s, u"audiooutput"_s, u"output_device"_s));
        column->addWidget(device(u"cameraDevice"_s, u"videoinput"_s, u"video_device"_s));
        column->addWidget(
            topSwitch(u"voiceEntryExitSounds"_s, u"voice_sounds"_s, settings[u"voice_sounds"] != Json(false)));
        column->addWidget(
            topSwitch(u"microphoneSounds"_s, u"microphone_sounds"_s, settings[u"microphone_sounds"] != Json(false)));
        column->addWidget(
            voiceText(_context, _context.t(u"appVolume"_s), theme.text.bodyMedium, theme.colors.onSurface));
        column->addWidget(volumeSlider);
        column->addWidget(gainControl());
    }
    auto *meter = new LevelMeter(_context, _wide);
    _meter = meter;
    auto *testButton = new PButton(
        _context, _testing ? u"stopTest"_s : u"testMicrophone"_s,
        [self] {
            if (self)
                self->test();
        },
        {}, true);
    testButton->setObjectName(u"voice-test"_s);
    _testButton = testButton;
    auto *testRow = new QHBoxLayout;
    testRow->setSpacing(12);
    testRow->addWidget(testButton);
    testRow->addWidget(meter, 1);
    column->addLayout(testRow);
    updateLevel();
    if (_wide) {
        auto *help = new PTextButton(_context, u"needVoiceHelp"_s, [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"help"_s);
        });
        column->addWidget(help, 0, Qt::AlignLeft);
    }
    column->addWidget(voiceDivider(_context));
    column->addWidget(new NoiseControls(_context));
    if (!_noisePreview)
        _noisePreview = new NoiseVoicePreview(_context);
    column->addWidget(_noisePreview);
    _noisePreview->show();
    if (_wide)
        column->addWidget(voiceDivider(_context));
    const auto voiceSwitch = [&](const QString &label, const QString &key, bool value) {
        auto *row = new ToggleRow(_context, label, value, state != nullptr, [self, key](bool on) {
            if (self)
                self->change(key, Json(on));
        });
        row->setObjectName(u"voice-switch-"_s + key);
        self->_switches.emplace_back(key, row);
        return row;
    };
    column->addWidget(voiceSwitch(u"autoGainControl"_s, u"auto_gain_control"_s, voice[u"auto_gain_control"].isTrue()));
    column->addWidget(
        voiceSwitch(u"echoCancellation"_s, u"echo_cancellation"_s, voice[u"echo_cancellation"] != Json(false)));
    column->addWidget(new DuckingControls(_context));
    if (_wide) {
        column->addWidget(voiceDivider(_context));
        column->addWidget(heading(u"inputMode"_s));
    }
    const QString mode = string(voice[u"mode"], u"voice_activity"_s);
    const auto changeMode = [self](const QString &value) {
        if (self)
            self->change(u"mode"_s, Json(value));
    };
    if (_wide) {
        // Two choices side by side in sight: radio rows, not a drop-down.
        auto *radios =
            new RadioRows(_context, mode, {{u"voice_activity"_s, u"voiceActivity"_s}, {u"push_to_talk"_s, u"ptt"_s}},
                          changeMode, state != nullptr);
        radios->setObjectName(u"voice-mode-radios"_s);
        _modeRadios = radios;
        column->addWidget(radios);
    } else {
        auto *modeRow =
            new ChoiceRow(_context, u"voice"_s, mode,
                          {{u"voice_activity"_s, u"voiceActivity"_s}, {u"push_to_talk"_s, u"ptt"_s}}, changeMode);
        modeRow->setObjectName(u"voice-mode"_s);
        _choices.emplace_back(u"mode"_s, modeRow);
        column->addWidget(modeRow);
    }
    column->addWidget(voiceText(_context, _context.t(_wide ? u"microphoneSensitivity"_s : u"sensitivity"_s),
                                theme.text.bodyMedium, theme.colors.onSurface));
    column->addWidget(sensitivitySlider(u"-second"_s));
    {
        // The key is recorded on the keybinds page, which no list names: the
        // line is the way there. It is there while the mode is push-to-talk.
        auto *line = new PTextButton(_context, pushToTalkLine(settings), [plimor] {
            if (PlimorState *app = plimor->app()) {
                app->navigation().setSettingsSection(u"keybinds"_s);
                app->changed();
            }
        });
        line->setObjectName(u"voice-ptt-keybinds"_s);
        line->setVisible(mode == u"push_to_talk");
        _pushToTalkLine = line;
        column->addWidget(line, 0, Qt::AlignLeft);
    }
    if (_wide) {
        column->addWidget(
            topSwitch(u"voiceEntryExitSounds"_s, u"voice_sounds"_s, settings[u"voice_sounds"] != Json(false)));
        column->addWidget(
            topSwitch(u"microphoneSounds"_s, u"microphone_sounds"_s, settings[u"microphone_sounds"] != Json(false)));
        column->addWidget(voiceDivider(_context));
        column->addWidget(heading(u"camera"_s));
    } else {
        column->addWidget(voiceDivider(_context));
        column->addWidget(
            topSwitch(u"cameraShowPreview"_s, u"camera_skip_preview"_s, !settings[u"camera_skip_preview"].isTrue()));
    }
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    const bool guarded = user && user->teen() && !(state && state->guardian().liveAllowed());
    auto *cameraButton =
        new PButton(_context, _previewing ? u"stopTest"_s : (_wide ? u"testVideo"_s : u"cameraPreview"_s));
    if (!guarded)
        cameraButton->setOnPressed([self] {
            if (self)
                self->camera();
        });
    cameraButton->setObjectName(u"voice-camera"_s);
    _cameraButton = cameraButton;
    const auto guardianNote = [&] {
        if (!guarded)
            return;
        column->addWidget(voiceText(_context, _context.t(u"guardian_live_required"_s), theme.text.bodySmall,
                                    theme.colors.onSurfaceVariant));
        auto *family = new PTextButton(_context, u"family"_s, [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"family"_s);
        });
        family->setObjectName(u"voice-family"_s);
        column->addWidget(family, 0, Qt::AlignLeft);
    };
    auto *previewHolder = new QWidget;
    previewHolder->setObjectName(u"voice-preview-holder"_s);
    new QVBoxLayout(previewHolder);
    previewHolder->layout()->setContentsMargins(0, 0, 0, 0);
    _previewHolder = previewHolder;
    if (_wide) {
        // The picture fills the box (the camera glyph stands in the middle
        // before there is one) and the button stands over it, 16 from the
        // bottom.
        auto *box = new PreviewGround(_context);
        box->setObjectName(u"voice-preview-box"_s);
        box->setMinimumHeight(240);
        auto *boxGrid = new QGridLayout(box);
        boxGrid->setContentsMargins(0, 0, 0, 0);
        boxGrid->addWidget(previewHolder, 0, 0);
        auto *buttonHolder = new QWidget;
        auto *buttonColumn = new QVBoxLayout(buttonHolder);
        buttonColumn->setContentsMargins(0, 16, 0, 16);
        buttonColumn->addStretch(1);
        buttonColumn->addWidget(cameraButton, 0, Qt::AlignHCenter);
        boxGrid->addWidget(buttonHolder, 0, 0);
        column->addWidget(new Panel(_context, box, 0));
        guardianNote();
    } else {
        // Narrow, the button stands in the card's column under the switch;
        // the box is there only while previewing.
        column->addWidget(cameraButton, 0, Qt::AlignLeft);
        guardianNote();
        column->addWidget(previewHolder);
    }
    showCamera();
    if (_wide) {
        column->addWidget(
            voiceText(_context, _context.t(u"cameraDevice"_s), theme.text.bodyMedium, theme.colors.onSurface));
        column->addWidget(device(u"cameraDevice"_s, u"videoinput"_s, u"video_device"_s));
    }
    PageFrame::Options options;
    options.children = {_wide ? body : static_cast<QWidget *>(new Panel(_context, body))};
    options.maxWidth = _wide ? 1100 : 850;
    _body = new PageFrame(_context, _wide ? u"voiceTitle"_s : u"voice"_s, options);
    layout()->addWidget(_body);
}

// Makes the button's label and the preview area agree with _previewing and _preview. Called after
// each change of those and from build(), it clears the holder and fills it afresh, so calling it
// again does no harm.
void VoiceSettings::showCamera()
{
    auto *button = static_cast<PButton *>(_cameraButton.data());
    if (!button || !_previewHolder)
        return;
    button->setLabel(_previewing ? u"stopTest"_s : (_wide ? u"testVideo"_s : u"cameraPreview"_s));
    const PlimorTheme &theme = _context.theme();
    // Taken out before the holder is emptied, or the live picture would be retired with the old
    // box around it.
    if (_preview)
        _preview->setParent(nullptr);
    retireChildren(_previewHolder);
    auto *holder = static_cast<QVBoxLayout *>(_previewHolder->layout());
    if (_wide) {
        // On a wide window the box is always there, so the glyph keeps its place when there is no
        // picture.
        if (_preview) {
            holder->addWidget(_preview);
            _preview->show();
        } else {
            auto *glyph = new GlyphView(PGlyph::line(previewCameraGlyph), 48, theme.colors.onSurfaceVariant);
            glyph->setObjectName(u"voice-preview-glyph"_s);
            holder->addWidget(glyph, 0, Qt::AlignCenter);
        }
        return;
    }
    // With the mascot until the camera's picture arrives.
    _previewHolder->setVisible(_previewing);
    if (!_previewing)
        return;
    // Previewing without a picture is possible when the source returned no widget; the mascot then
    // stands in for it.
    QWidget *shown = _preview;
    if (!shown) {
        shown = new PlimorMascot(_context, 230, u"happy"_s, false);
        // The name has to be set before the box is first laid out, because PreviewBox goes by it
        // to choose the size.
        shown->setObjectName(u"voice-preview-mascot"_s);
    }
    auto *box = new PreviewBox(shown);
    box->setObjectName(u"voice-preview-box"_s);
    box->setFixedHeight(230);
    // Needed after the box has taken the widget as its child, which hides it, and also for a
    // picture just taken out of an earlier box.
    shown->show();
    holder->addWidget(new Panel(_context, box, 0));
}

// Follows each change of _testing, so the label and the meter's source switch together.
void VoiceSettings::showTest()
{
    if (auto *button = static_cast<PButton *>(_testButton.data()))
        button->setLabel(_testing ? u"stopTest"_s : u"testMicrophone"_s);
    updateLevel();
}

// Updates the existing controls instead of replacing them, so focus, an open drag and the scroll
// position are kept. The defaults used here have to match those in build(), or a control would
// jump on the first settings change.
void VoiceSettings::refresh()
{
    if (_disposing)
        return;
    PlimorState *state = _context.app();
    const JsonMap settings = state ? state->settings().settings() : JsonMap();
    const JsonMap voice = voiceMap(state);
    // Holds device rows and, in the narrow form, the mode row, whose fallback is voice activity
    // and not the default device.
    for (const auto &[key, row] : _choices)
        if (row)
            row->setValue(string(voice[key], key == u"mode" ? u"voice_activity"_s : u"default"_s));
    if (_modeRadios)
        _modeRadios->setValue(string(voice[u"mode"], u"voice_activity"_s));
    if (auto *line = static_cast<PTextButton *>(_pushToTalkLine.data())) {
        line->setLabel(pushToTalkLine(settings));
        line->setVisible(string(voice[u"mode"]) == u"push_to_talk");
    }
    // The default label is worked out again through deviceOptions(), so a picker on the default
    // entry still names the system's device in brackets.
    for (const auto &[what, picker] : _pickers)
        if (picker)
            static_cast<DevicePicker *>(picker.data())
                ->setShown(pickedDeviceLabel(
                    _devices, what.second, string(voice[what.first], u"default"_s),
                    deviceOptions(_devices, what.second, _context.t(u"defaultDevice"_s)).first().second));
    // The first two keys live in the voice map and the rest at the top of the settings. A new
    // switch with another default or place needs a case of its own here, since the last branch
    // takes it for a top-level one that is on unless false.
    for (const auto &[key, row] : _switches) {
        if (!row)
            continue;
        bool on = false;
        if (key == u"auto_gain_control")
            on = voice[key].isTrue();
        else if (key == u"echo_cancellation")
            on = voice[key] != Json(false);
        else if (key == u"camera_skip_preview")
            on = !settings[key].isTrue();
        else
            on = settings[key] != Json(false);
        row->setValue(on);
    }
    // While the slider is dragged each step changes the settings and can lead back here; setting
    // the value then would work against the user's hand.
    if (_volume && !_volume->dragging()) {
        const Json &stored = voice[u"app_volume"];
        const double volume = stored.isNumber() ? stored.toNumber() : 1.0;
        _volume->setValue(volume);
        if (!_wide)
            _volume->setLabel(QString::number(qRound(volume * 100)) + u'%');
    }
}

// Shows the test's level during a test, and otherwise the voice service's input level, or 0
// without a service. build() may not have made a meter yet, hence the check.
void VoiceSettings::updateLevel()
{
    if (auto *meter = static_cast<LevelMeter *>(_meter)) {
        PlimorState *state = _context.app();
        const double idle = state && state->services().voice ? state->services().voice->inputLevel() : 0;
        meter->setLevel(_testing ? _testLevel : idle);
    }
}

// Starts the test, or stops it when one is running. The page counts as testing only after the
// source has opened, so the label does not promise a test that then fails.
void VoiceSettings::test()
{
    // A press while the microphone is still opening is dropped; without this a second press would
    // start the same source twice.
    if (_testStarting)
        return;
    if (_testing) {
        // The source is stopped but kept, and the next test uses it again.
        if (_microphone)
            _microphone->stop();
        _testing = false;
        showTest();
        return;
    }
    PlimorState *state = _context.app();
    if (!_microphone)
        _microphone = microphoneTestFactory()(state);
    QPointer<VoiceSettings> self(this);
    const QString device = string(voiceMap(state)[u"input_device"], u"default"_s);
    PlimorContext *plimor = &_context;
    MicrophoneTestSource *microphone = _microphone.get();
    // Set before the coroutine is launched and cleared there once the start has succeeded or
    // failed, so the button never stays blocked after an error.
    _testStarting = true;
    const ActionFactory action = [self, plimor, microphone, device]() -> QCoro::Task<> {
        // Named: GCC 12 destroys a coroutine's temporary argument twice.
        const std::function<QCoro::Task<>()> start = [microphone, device, self]() {
            return microphone->start(device, [self](QByteArray chunk) {
                // Sound that arrives before the start is confirmed or after the test has stopped
                // is ignored, so it cannot move the meter.
                if (!self || !self->_testing)
                    return;
                self->_testLevel = testLevelFor(pcm16Decibels(chunk));
                self->updateLevel();
            });
        };
        // The failure is caught and handed back as a value, so the starting flag can be cleared
        // before the error is raised again for the user.
        const std::exception_ptr failure = (co_await failureOf(start)).failure;
        // A page that went meanwhile has let its microphone go: nothing to say.
        if (!self || self->_disposing)
            co_return;
        self->_testStarting = false;
        // A missing or refused microphone is said, not silently skipped.
        if (failure)
            throw ApiErrorDisplay(plimor->t(u"microphoneUnavailable"_s));
        self->_testing = true;
        self->showTest();
    };
    perform(this, plimor, action);
}

void VoiceSettings::camera()
{
    if (_previewing || _camera) {
        stopCamera();
        return;
    }
    const QString stored = string(voiceMap(_context.app())[u"video_device"]);
    startCamera(stored.isEmpty() || stored == u"default" ? std::nullopt : std::optional<QString>(stored));
}

void VoiceSettings::stopCamera()
{
    ++_cameraGeneration;
    if (_camera)
        _camera->stop();
    _camera.reset();
    if (_preview) {
        _preview->deleteLater();
        _preview = nullptr;
    }
    _previewing = false;
    showCamera();
}

void VoiceSettings::startCamera(std::optional<QString> device)
{
    _camera = cameraPreviewFactory()(_context);
    QPointer<VoiceSettings> self(this);
    PlimorContext *plimor = &_context;
    CameraPreviewSource *source = _camera.get();
    const quint64 generation = ++_cameraGeneration;
    const ActionFactory action = [self, plimor, source, device, generation]() -> QCoro::Task<> {
        auto view = std::make_shared<QPointer<QWidget>>();
        const std::function<QCoro::Task<>()> open = [source, device, view]() -> QCoro::Task<> {
            *view = co_await source->start(device);
        };
        const std::exception_ptr failure = (co_await failureOf(open)).failure;
        // A preview stopped or a page closed meanwhile keeps nothing.
        if (!self || self->_disposing || self->_cameraGeneration != generation) {
            delete view->data();
            co_return;
        }
        if (failure) {
            // The reason the camera gave, not only that it failed.
            const QString reason =
                plimor->app() ? plimor->app()->errors().failureMessage(failure) : plimor->t(u"error"_s);
            self->_camera.reset();
            throw ApiErrorDisplay(reason);
        }
        self->_preview = view->data();
        self->_previewing = true;
        self->showCamera();
    };
    perform(this, plimor, action);
}

// The view comes without a parent, so the caller has to place it in one. It stays empty until it
// is shown in a window whose width is known.
QWidget *voiceSettingsView(PlimorContext &context)
{
    return new VoiceSettings(context);
}

} // namespace plimor

#include "voice_settings.moc"
