/*
 * Builds the sheet a phone shows before entering a voice channel and carries out what the user
 * picks there. showMobileVoicePreview checks access, opens one sheet at a time, waits for it to
 * finish, then selects the channel and either joins it or opens the chat. MobileVoicePreview keeps
 * its own mute and deafen choices and reports them through the chosen signal, so the state's voice
 * flags stay as they were until a join. The list and the footer are rebuilt from the state
 * whenever the watched values change. Work that may outlive a widget or the state holds QPointers
 * and tests them again after each wait.
 */
#include "ui/voice/mobile_voice_preview.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "services/adaptive_voice.h"
#include "services/desktop_alerts.h"
#include "services/noise_suppression.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/people/voice_menu.h"
#include "ui/voice/voice_status.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t speakerGlyph = 59736;
constexpr char32_t micGlyph = 59699;
constexpr char32_t micOffGlyph = 59700;
constexpr char32_t chatGlyph = 59698;
constexpr int handleHeight = 48;
constexpr int avatarSize = 32;
constexpr qreal statusIconSize = 16;
constexpr std::chrono::milliseconds expandDuration{120};
// The join button's ink, made readable on the speaking green.
constexpr QColor joinInk(0xF9, 0xF8, 0xF0);

JsonList roomStates(PlimorState &state, const QString &channelId)
{
    return state.voiceStates().voiceStates().value(channelId);
}

// A display name that is present and not null wins, even when it is an empty string; the username
// is used only for a missing or null one.
QString stateName(const JsonMap &user)
{
    const Json &display = user[u"display_name"];
    if (!display.isMissing() && !display.isNull())
        return string(display);
    return string(user[u"username"]);
}

// What the noise rows show: the mode and whether they can be chosen.
QString noiseRowsKey(PlimorState &state)
{
    const std::shared_ptr<NoiseSuppression> &noise = state.services().noiseSuppression;
    if (!noise)
        return {};
    // Joins the parts into one string so that a change in any of them makes the watched value
    // differ. Each flag keeps its own colon-led place: busy with a retry allowed but no engine
    // available reads as the mode's name followed by ":busy::retry".
    return noiseModeName(noise->mode()) + (noise->busy() ? u":busy"_s : u":"_s) +
           (noise->available() ? u":available"_s : u":"_s) + (noise->retrySupported() ? u":retry"_s : u":"_s);
}

// Gives the stored device id in the same text form the picker's rows use, so the two can be
// compared directly. No stored choice counts as "default", the id of the picker's first row.
QString outputChoice(PlimorState &state)
{
    const JsonMap voice = state.settings().settings()[u"voice"].toMap();
    const Json &chosen = voice[u"output_device"];
    if (chosen.isMissing() || chosen.isNull())
        return u"default"_s;
    // Seventeen significant digits keep any two different doubles apart, and the 'g' format writes
    // a whole number such as 3 as "3", without a fraction.
    return chosen.isNumber() ? QString::number(chosen.toNumber(), 'g', 17) : string(chosen);
}

QLabel *sectionTitle(PlimorContext &context, const QString &key)
{
    QLabel *label = plainLabel(context, context.t(key), context.theme().text.titleMedium.withWeight(700),
                               context.colors().onSurface);
    label->setContentsMargins(16, 8, 16, 4);
    return label;
}

// Runs `body` with the state, through `perform`, from `owner`.
void performOn(QWidget *owner, PlimorContext *plimor, QString what,
               std::function<QCoro::Task<>(PlimorState &state)> body)
{
    // The state is looked up when the action runs rather than when it is queued; with no state by
    // then, the body is skipped.
    runInBackground(perform(owner, plimor,
                            [plimor, body]() -> QCoro::Task<> {
                                if (PlimorState *state = plimor->app())
                                    co_await body(*state);
                            }),
                    what);
}

// Stores the output under "voice" beside the other voice settings; the
// picker closes once the choice is saved and stays open after a failure.
QCoro::Task<> chooseOutput(QPointer<QWidget> shown, PlimorContext *plimor, QString id)
{
    // Set only after updateSettings has finished, so an error on the way leaves it false and the
    // picker open. It is shared because the action writes it and this coroutine reads it.
    const auto saved = std::make_shared<bool>(false);
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const ActionFactory save = [plimor, id, saved]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        const Json &current = state->settings().settings()[u"voice"];
        // The edit goes into a copy, so the map held by the state does not change ahead of the
        // update. The patch then carries the whole "voice" map with its other keys; a "voice" that
        // is not a map starts out empty.
        JsonMap voice = current.isMap() ? current.toMap().copy() : JsonMap();
        voice.insert(u"output_device"_s, Json(id));
        JsonMap patch{{u"voice"_s, Json(voice)}};
        co_await state->settings().updateSettings(std::move(patch));
        *saved = true;
    };
    co_await perform(shown.data(), plimor, save);
    // The user may have closed the picker while the save ran, so the widget is tested again before
    // it is used.
    if (*saved && shown)
        closeCallPresentation(shown.data());
}

using OutputEntry = std::function<void(const QString &id, const QString &label)>;

// The output devices after the default entry; a failed list leaves the
// default alone.
QCoro::Task<> addOutputDevices(QPointer<QWidget> shown, PlimorContext *plimor, OutputEntry addEntry)
{
    PlimorState *state = plimor->app();
    const std::shared_ptr<AdaptiveVoice> engine = state ? state->services().voice : nullptr;
    if (!engine)
        co_return;
    QList<MediaDevice> devices;
    try {
        devices = co_await engine->devices();
    } catch (...) {
        co_return;
    }
    // Listing devices can outlast the picker. addEntry inserts into a layout that belongs to the
    // list widget, so it must not run once that widget is gone.
    if (!shown)
        co_return;
    // Only outputs with a usable id get a row, and "default" is skipped because the picker already
    // starts with that entry. A device without a label shows its id instead.
    for (const MediaDevice &device : devices)
        if (device.kind == u"audiooutput" && !device.deviceId.isEmpty() && device.deviceId != u"default")
            addEntry(device.deviceId, device.label.isEmpty() ? device.deviceId : device.label);
}

} // namespace

bool mobileVoicePreviewActive(PlimorState &state)
{
    return state.voicePreview().joinSheetOpen();
}

MobileVoicePreview::MobileVoicePreview(PlimorContext &context, Channel channel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channel(std::move(channel))
{
    setObjectName(u"mobile-voice-preview"_s);
    // The choices are copied from the voice state once, here. Later rebuilds read the members, so
    // a change in the state redraws the sheet without undoing what the user has picked.
    if (PlimorState *state = context.app()) {
        _muted = state->voice().selfMute();
        _deafened = state->voice().selfDeaf();
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _list = new QWidget;
    column->addWidget(_list);
    column->addStretch(1);

    // Made without a parent and left out of this widget's layout: showMobileVoicePreview hands it
    // to the sheet, which keeps it outside the scrolling list.
    _footer = new QWidget;
    _footer->setObjectName(u"voice-preview-footer"_s);
    rebuildList();
    rebuildFooter();

    const QString channelId = _channel.id();
    PlimorContext *plimor = &context;
    // The first function collects the values the sheet depends on, the second redraws from them.
    // The noise key is watched beside the settings because mode, busy and availability are read
    // from the noise service.
    context.watch(
        this,
        [plimor, channelId] {
            PlimorState *state = plimor->app();
            // Without a state the function still has to return the same tuple type, hence the
            // empty values.
            if (!state)
                return std::tuple(JsonList(), JsonMap(), QString());
            return std::tuple(roomStates(*state, channelId), state->settings().settings(), noiseRowsKey(*state));
        },
        [this] {
            rebuildList();
            rebuildFooter();
        });
}

void MobileVoicePreview::rebuildList()
{
    PlimorState *state = _context.app();
    // A widget takes a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive, so the rows are removed separately below.
    delete _list->layout();
    // A row may be the one whose tap asked for the change.
    for (QWidget *child : _list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // deleteLater acts only when control is back in the event loop; until then the old row
        // would still be drawn among the new ones.
        child->hide();
        child->deleteLater();
    }
    auto *column = new QVBoxLayout(_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The old rows are already gone at this point, so a missing state leaves an empty list with a
    // fresh layout.
    if (!state)
        return;
    PlimorContext &context = _context;
    PlimorContext *plimor = &_context;
    const ColorScheme &colors = context.colors();
    const JsonList states = roomStates(*state, _channel.id());

    QLabel *name = plainLabel(context, _channel.name(), context.theme().text.titleLarge, colors.onSurface);
    name->setObjectName(u"voice-preview-name"_s);
    name->setWordWrap(true);
    name->setContentsMargins(16, 0, 16, 8);
    column->addWidget(name);

    QLabel *count = plainLabel(context, context.t(u"callPeopleInVoice"_s, states.size()),
                               context.theme().text.bodyMedium, colors.onSurfaceVariant);
    count->setObjectName(u"voice-preview-count"_s);
    count->setContentsMargins(16, 0, 16, 0);
    column->addWidget(count);
    if (states.isEmpty()) {
        QLabel *quiet =
            plainLabel(context, context.t(u"callRoomQuiet"_s), context.theme().text.bodyMedium, colors.onSurface);
        quiet->setObjectName(u"voice-preview-quiet"_s);
        quiet->setWordWrap(true);
        quiet->setContentsMargins(16, 12, 16, 12);
        column->addWidget(quiet);
    }
    const VoiceTranslate translate = [plimor](const QString &key) { return plimor->t(key); };
    for (const Json &entry : states) {
        const JsonMap record = entry.toMap();
        // A record whose user is missing or not a map still gets a row, built from an empty map,
        // so the rows match the count shown above them.
        const JsonMap user = record[u"user"].isMap() ? record[u"user"].toMap() : JsonMap();
        const QString person = stateName(user);
        const VoiceStatus status = VoiceStatus::fromState(record);
        auto *row = new QWidget;
        row->setObjectName(u"voice-preview-person"_s);
        row->setAccessibleName(status.describe(person, translate));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 6, 16, 6);
        line->setSpacing(12);
        line->addWidget(new Avatar(
            context, Avatar::Options{person, string(user[u"avatar_url"]), avatarSize, std::nullopt, 0, false}));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *title = plainLabel(context, person, context.theme().text.bodyMedium.withWeight(600), colors.onSurface);
        plainToolTip(title, person);
        texts->addWidget(title);
        texts->addWidget(new VoiceStatusIcons(context, status, translate, statusIconSize, true), 0, Qt::AlignLeft);
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    column->addSpacing(16);
    column->addWidget(sectionTitle(context, u"callVoiceVideoSettings"_s));

    QPointer<MobileVoicePreview> self(this);
    // Only the choice changes; the join applies it.
    auto audioRow = std::make_shared<QPointer<ToggleRow>>();
    auto *disableAudio = new ToggleRow(
        context, u"callDisableAudio"_s, _deafened, true,
        [self, audioRow](bool on) {
            if (!self)
                return;
            self->_deafened = on;
            if (*audioRow)
                (*audioRow)->setValue(on);
        },
        context.t(u"callDisableAudioHint"_s));
    *audioRow = disableAudio;
    disableAudio->setObjectName(u"call-disable-audio"_s);
    column->addWidget(disableAudio);

    PMenuItem::Options output;
    output.icon = PGlyph::line(speakerGlyph);
    output.closeOnTap = false;
    output.onTap = [self, plimor] {
        if (self)
            runInBackground(showMobileAudioOutput(self.data(), plimor), u"audio output"_s);
    };
    auto *outputRow = new PMenuItem(context, context.t(u"callAudioOutput"_s), std::move(output));
    outputRow->setObjectName(u"call-audio-output"_s);
    column->addWidget(outputRow);

    const JsonMap &settings = state->settings().settings();
    auto *videoOnly = new ToggleRow(
        context, u"callVideoOnly"_s, settings[u"call_video_only"].isTrue(), true,
        [self, plimor](bool on) {
            // The tap only stores the setting; the settings are among the watched values, so the
            // rebuild that follows shows the stored result.
            if (self)
                performOn(self.data(), plimor, u"video only"_s, [on](PlimorState &hub) {
                    return hub.settings().updateSettings(JsonMap{{u"call_video_only"_s, Json(on)}});
                });
        },
        context.t(u"callVideoOnlyHint"_s));
    videoOnly->setObjectName(u"call-video-only"_s);
    column->addWidget(videoOnly);

    // Shown by default: only a stored false turns the row off. A missing value, or one that is not
    // a boolean, leaves it on, unlike the video-only row above, which needs a stored true.
    const Json &selfCamera = settings[u"call_show_self_camera"];
    auto *showSelf =
        new ToggleRow(context, u"callShowSelfCamera"_s, !(selfCamera.isBool() && !selfCamera.toBool()), true,
                      [self, plimor](bool on) {
                          if (self)
                              performOn(self.data(), plimor, u"self camera"_s, [on](PlimorState &hub) {
                                  return hub.settings().updateSettings(JsonMap{{u"call_show_self_camera"_s, Json(on)}});
                              });
                      });
    showSelf->setObjectName(u"call-show-self-camera"_s);
    column->addWidget(showSelf);

    column->addWidget(sectionTitle(context, u"noiseSuppression"_s));
    const std::shared_ptr<NoiseSuppression> &noise = state->services().noiseSuppression;
    const NoiseMode mode = noise ? noise->mode() : NoiseMode::standard;
    // The rows wait while a change applies; the neural modes need an engine
    // that works or one that may be tried again.
    const bool busy = _noiseBusy || (noise && noise->busy());
    const bool engine = noise && (noise->available() || noise->retrySupported());
    for (NoiseMode each :
         {NoiseMode::off, NoiseMode::standard, NoiseMode::strong, NoiseMode::automatic, NoiseMode::isolation}) {
        // The comparison goes by the enum's values: off and standard lie below strong and need no
        // engine, while strong and the modes after it do. Changing the enum's order would change
        // which rows can be tapped.
        const bool enabled = !busy && (each < NoiseMode::strong || engine);
        PMenuItem::Options options;
        options.checked = each == mode;
        options.closeOnTap = false;
        if (enabled) {
            options.onTap = [self, each] {
                // The flag is tested again at the tap, because a row from before the last rebuild
                // can live until the event loop deletes it.
                if (self && !self->_noiseBusy)
                    runInBackground(chooseNoise(self, each), u"noise mode"_s);
            };
        }
        auto *row = new PMenuItem(context, context.t(noiseModeLabel(each)), std::move(options));
        row->setObjectName(u"noise-mode-"_s + noiseModeName(each));
        row->setEnabled(enabled);
        column->addWidget(row);
    }
    column->addSpacing(24);
}

// Static, with a QPointer instead of `this`, because the sheet may be closed while the change
// applies. The caller has checked `self`, and nothing is awaited before its first uses. The list
// is rebuilt twice: first with its noise rows disabled, then with the mode the service ended up
// with.
QCoro::Task<> MobileVoicePreview::chooseNoise(QPointer<MobileVoicePreview> self, NoiseMode mode)
{
    // Every row waits while the service applies the change.
    self->_noiseBusy = true;
    self->rebuildList();
    PlimorContext *plimor = &self->_context;
    const ActionFactory choose = [plimor, mode]() -> QCoro::Task<> {
        if (PlimorState *state = plimor->app())
            co_await state->settings().setNoiseMode(mode);
    };
    co_await perform(self.data(), plimor, choose);
    if (!self)
        co_return;
    self->_noiseBusy = false;
    self->rebuildList();
}

// Redraws the footer only when the need for a watch button changes, so that other updates of the
// room leave the buttons in place.
void MobileVoicePreview::rebuildFooter()
{
    PlimorState *state = _context.app();
    bool live = false;
    if (state)
        for (const Json &entry : roomStates(*state, _channel.id())) {
            const JsonMap record = entry.toMap();
            const Json &golive = record[u"golive"];
            // One person with a "golive" value that is present and not null is enough; later
            // records cannot turn the flag off again.
            live = live || (!golive.isMissing() && !golive.isNull());
        }
    // _watchRow is set exactly when the footer was built with the watch button. When a first
    // person goes live it is still null while live is true, so the footer is rebuilt; a second one
    // changes nothing and returns here. The layout test lets the very first call through.
    if (_footer->layout() && bool(_watchRow) == live)
        return;
    // This also deletes the nested button bar, so _bar and _micButton are stale from here until
    // both are set anew below.
    delete _footer->layout();
    for (QWidget *child : _footer->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    _watchRow = nullptr;
    PlimorContext &context = _context;
    QPointer<MobileVoicePreview> self(this);
    auto *column = new QVBoxLayout(_footer);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(8);
    if (live) {
        // Watching joins muted to see the screen, whatever the choices say.
        auto *watch = new PButton(
            context, u"watch"_s,
            [self] {
                if (self)
                    self->choose(true, true, false);
            },
            std::nullopt, true);
        watch->setObjectName(u"voice-preview-watch"_s);
        _watchRow = watch;
        column->addWidget(watch);
    }
    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    _bar = bar;
    // Null tells replaceMic that this bar has no microphone button yet, so it inserts one instead
    // of swapping. _bar must already point at the new bar.
    _micButton = nullptr;
    replaceMic();
    const QColor green = speakingGreen(context);
    QLabel *joinText = plainLabel(context, context.t(u"callJoinVoice"_s), context.theme().text.labelLarge,
                                  readableLabelInk(joinInk, green));
    joinText->setAlignment(Qt::AlignCenter);
    joinText->setContentsMargins(8, 0, 8, 0);
    auto *join = new MobilePressable(
        context, joinText,
        [self] {
            // The choices are read at the tap, not when the button is built, so microphone and
            // audio changes made since then count.
            if (self)
                self->choose(true, self->_muted, self->_deafened);
        },
        12, green);
    join->setObjectName(u"voice-preview-join"_s);
    join->setAccessibleName(context.t(u"callJoinVoice"_s));
    join->setMinimumSize(48, 56);
    bar->addWidget(join, 1);

    auto *chat = new MobileCompactButton(
        context, PGlyph::line(chatGlyph), context.t(u"message"_s),
        [self] {
            if (self)
                self->choose(false, self->_muted, self->_deafened);
        },
        48);
    chat->setObjectName(u"voice-preview-chat"_s);
    bar->addWidget(chat);
    column->addLayout(bar);
}

// The button gets its glyph and label when it is constructed, so each toggle puts a new one in its
// place. The glyph shows the present choice and the label names the action: when muted, the
// crossed state of _muted picks micOffGlyph with "unmute".
void MobileVoicePreview::replaceMic()
{
    QPointer<MobileVoicePreview> self(this);
    auto *mic = new MobileCompactButton(
        _context, PGlyph::line(_muted ? micOffGlyph : micGlyph), _context.t(_muted ? u"unmute"_s : u"mute"_s),
        [self] {
            if (!self)
                return;
            self->_muted = !self->_muted;
            self->replaceMic();
        },
        48);
    mic->setObjectName(u"voice-preview-mic"_s);
    if (_micButton) {
        // The tap that asked for the change is still running on the old one.
        // The layout hands back the old button's item, which is ours.
        delete _bar->replaceWidget(_micButton, mic);
        _micButton->hide();
        _micButton->deleteLater();
    } else {
        // Index 0 keeps the microphone first; the join and chat buttons are appended after it.
        _bar->insertWidget(0, mic);
    }
    _micButton = mic;
}

void MobileVoicePreview::choose(bool join, bool muted, bool deafened)
{
    Q_EMIT chosen(join, muted, deafened);
}

void MobileVoicePreview::expand()
{
    // Outside a sheet route there is nothing to resize, and the call does nothing.
    if (MobileSheetRoute *route = MobileSheetRoute::of(this))
        route->resizeTo(maximumSize, PMotion::of(_context, expandDuration));
}

QCoro::Task<> showMobileVoicePreview(QPointer<QWidget> context, PlimorContext *plimor, Channel channel)
{
    QPointer<PlimorState> state = plimor ? plimor->app() : nullptr;
    if (!context || !state)
        co_return;
    const std::optional<User> &user = state->session().user();
    if (!user || !Permissions::accessible(*user, channel)) {
        // Selecting a refused channel only sets the state's notice.
        const ActionFactory select = [state, channel]() -> QCoro::Task<> {
            if (state)
                co_await state->chat().selectChannel(channel);
        };
        co_await perform(context, plimor, select);
        co_return;
    }
    // Nothing is awaited between this test and setting the flag below, so two quick taps cannot
    // both open a sheet.
    if (mobileVoicePreviewActive(*state))
        co_return;
    // Started without waiting for it, so the sheet opens at once while the connection is prepared.
    runInBackground(state->voicePreview().warmVoiceConnection(), u"voice warm-up"_s);
    state->voicePreview().setJoinSheetOpen(true);
    // Whatever ends the flow, the next tap may open a sheet again.
    const auto reopen = qScopeGuard([state] {
        if (state)
            state->voicePreview().setJoinSheetOpen(false);
    });

    auto *route = new MobileSheetRoute(*plimor, context->window(), MobileVoicePreview::initialSize);
    route->setSizeLimits(MobileVoicePreview::minimumSize, MobileVoicePreview::maximumSize,
                         {MobileVoicePreview::initialSize, MobileVoicePreview::maximumSize});
    // The coroutine owns the relay and waits on it rather than on the route, so the awaited object
    // stays alive however the route ends. It is connected before the sheet is set, so no finish
    // can be missed.
    auto relay = std::make_unique<MobileSheetResultRelay>();
    QObject::connect(route, &MobileSheetRoute::finished, relay.get(), &MobileSheetResultRelay::finished);
    // Stays empty when the sheet is dismissed without a choice. It is shared because the handler
    // below writes it and this coroutine reads it after the route has closed.
    auto choice = std::make_shared<std::optional<MobileVoiceChoice>>();
    MobileVoicePreview *preview = nullptr;
    auto *controller = new QScrollArea;
    // The builder fills `preview` by reference and has to run while the sheet is being
    // constructed, since the footer is taken from `preview` right afterwards.
    auto *sheet = new MobileSheet(*plimor, QString(), controller,
                                  [&preview, channel](PlimorContext &sheetContext, QScrollArea *) {
                                      preview = new MobileVoicePreview(sheetContext, channel);
                                      return preview;
                                  });
    sheet->setObjectName(u"voice-before-join"_s);
    sheet->setFooter(preview->footer());
    MobileSheetHandle *handle = sheet->handle();
    handle->setFixedHeight(handleHeight);
    handle->setLabelKey(u"callVoiceVideoSettings"_s);
    QPointer<MobileVoicePreview> shown(preview);
    handle->setOnTap([shown] {
        if (shown)
            shown->expand();
    });
    // The choice is stored before the route is closed, because closing leads to the finished
    // signal that resumes this coroutine.
    QObject::connect(preview, &MobileVoicePreview::chosen, route,
                     [route, choice](bool join, bool muted, bool deafened) {
                         *choice = MobileVoiceChoice{join, muted, deafened};
                         route->close(true);
                     });
    route->setSheet(sheet);
    co_await qCoro(relay.get(), &MobileSheetResultRelay::finished);

    // A dismissed sheet ends the flow here. So does a starting widget that was hidden or deleted
    // meanwhile, so a late choice cannot join a call from a screen the user has left.
    if (!choice->has_value() || !context || !context->isVisible() || !state)
        co_return;
    const MobileVoiceChoice chosen = **choice;
    const ActionFactory enter = [state, channel, chosen]() -> QCoro::Task<> {
        if (!state)
            co_return;
        co_await state->chat().selectChannel(channel, std::nullopt, false);
        // Selecting the channel waits, and the state may go away during that wait.
        if (!state)
            co_return;
        if (chosen.join) {
            VoiceRoom &voice = state->voice();
            const std::shared_ptr<DesktopAlerts> alerts = state->services().alerts;
            // The three flags are remembered before they are overwritten, so that a failed join
            // can put them back.
            const bool wasMuted = voice.selfMute();
            const bool wasDeafened = voice.selfDeaf();
            const bool alertsWereDeafened = alerts && alerts->deafened;
            // Deafening implies muting: a choice of muted false and deafened true sets both flags.
            // They are set before joinVoice so that they already hold when the join begins.
            voice.setSelfMute(chosen.muted || chosen.deafened);
            voice.setSelfDeaf(chosen.deafened);
            if (alerts)
                alerts->deafened = chosen.deafened;
            try {
                co_await voice.joinVoice(channel);
            } catch (...) {
                // The voice room is fetched again through the checked pointer, since the reference
                // taken above is only valid while the state lives.
                if (state) {
                    state->voice().setSelfMute(wasMuted);
                    state->voice().setSelfDeaf(wasDeafened);
                    if (alerts)
                        alerts->deafened = alertsWereDeafened;
                    state->changed();
                }
                // Passed on after the flags are restored, so that perform still learns of the
                // failure.
                throw;
            }
        } else {
            // Opening the chat leaves the mute and deafen flags alone; the choices carried by the
            // signal are not used here.
            state->navigation().open(u"chat"_s);
        }
    };
    co_await perform(context, plimor, enter);
    if (context && context->isVisible()) {
        // The starting widget may itself be the panel host; otherwise the host is looked up from
        // it, and without one no panel is switched.
        MobilePanelHost *panels = qobject_cast<MobilePanelHost *>(context.data());
        if (!panels)
            panels = MobilePanelHost::maybeOf(context.data());
        if (panels)
            panels->showPanel(0);
    }
}

QCoro::Task<> showMobileAudioOutput(QPointer<QWidget> context, PlimorContext *plimor)
{
    if (!context || !plimor)
        co_return;
    CallSheet sheet;
    sheet.title = plimor->t(u"callAudioOutput"_s);
    sheet.closeControl = true;
    sheet.heightFactor = 0.45;
    sheet.body = [](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        PlimorContext *sheetPlimor = &sheetContext;
        auto *list = new QWidget;
        list->setObjectName(u"audio-output-list"_s);
        // A few devices: the sheet grows with the list as devices arrive.
        fitSheetToContent(list);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch stays the last item, and rows go in just before it. With only the stretch
        // the count is 1 and the default entry lands at 0; the first device then finds a count of
        // 2 and lands at 1.
        column->addStretch(1);
        QPointer<QWidget> shown(list);
        // Everything is captured by value because the device search keeps this function after the
        // body has returned. `column` is a plain pointer, valid only as long as the list, which is
        // why callers check `shown` first.
        const OutputEntry addEntry = [sheetPlimor, column, shown](const QString &id, const QString &label) {
            PlimorState *state = sheetPlimor->app();
            PMenuItem::Options options;
            options.icon = PGlyph::line(speakerGlyph);
            options.closeOnTap = false;
            options.checked = state && outputChoice(*state) == id;
            options.onTap = [sheetPlimor, shown, id] {
                if (shown)
                    runInBackground(chooseOutput(shown, sheetPlimor, id), u"audio output"_s);
            };
            auto *row = new PMenuItem(*sheetPlimor, label, std::move(options));
            row->setObjectName(u"audio-output-"_s + id);
            plainToolTip(row, label);
            column->insertWidget(column->count() - 1, row);
        };
        // The default entry is added at once, so the picker is never empty while the devices are
        // being listed and keeps one row if that fails.
        addEntry(u"default"_s, sheetPlimor->t(u"defaultDevice"_s));
        runInBackground(addOutputDevices(shown, sheetPlimor, addEntry), u"audio outputs"_s);
        return list;
    };
    co_await showCallSheet(context, plimor, std::move(sheet));
}

} // namespace plimor

#include "moc_mobile_voice_preview.cpp"
