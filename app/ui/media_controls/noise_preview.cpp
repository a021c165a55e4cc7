/*
 * Lets a person record a short microphone sample and hear it before and after the noise engine. A
 * button press goes through run() to the NoisePreviewSession, which reaches capture, engine and
 * playback through the hooks set in ensureSession(); the session's listener then brings refresh()
 * to update the controls in place. State changes arrive in follow(), which discards the sample
 * when the configuration differs or a call begins. Losing sight of the app or of the window
 * discards it as well. On destruction the session and the platform move into release(), which
 * shuts them down after the widget is gone.
 */
#include "ui/media_controls/noise_preview.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "services/noise_preview.h"
#include "services/noise_suppression.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/keep_place.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Null without an app state or a noise service. Then refresh() reports the preview as unavailable,
// follow() compares no configuration, and the process hook sends the samples without engine
// settings.
NoiseSuppression *previewNoiseOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->services().noiseSuppression.get() : nullptr;
}

// Gives a task that fails, for the capture hook to return when there is nothing to record with.
QCoro::Task<std::shared_ptr<NoisePreviewStream>> noMicrophone()
{
    throw std::runtime_error("Selected microphone unavailable");
    // Not reached, but it makes this function a coroutine. Without it the throw would leave at the
    // call itself and not come out where the task is awaited.
    co_return std::shared_ptr<NoisePreviewStream>();
}

} // namespace

NoiseVoicePreview::NoiseVoicePreview(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"noise-voice-preview"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The factory may be absent. _platform then stays null and refresh() keeps the record button
    // disabled.
    if (PlimorState *state = context.app(); state && state->services().noisePreview)
        _platform = std::make_shared<StateServices::NoisePreviewPlatform>(state->services().noisePreview());
    connect(&context, &PlimorContext::stateChanged, this, &NoiseVoicePreview::follow);
    connect(&context, &PlimorContext::appearanceChanged, this,
            [this] { remakeKeepingPlace(this, [this] { build(); }); });
    // A private recording ends once the app is out of sight (hidden or
    // suspended; its window minimised or hidden, below). A desktop app
    // whose window lost the focus to another program is still in sight,
    // and the person may be choosing a microphone there.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState now) {
        if (!AppLifecycle::active(now))
            clearRecording();
    });
    // The controls come first because follow() ends by writing into them. This first follow()
    // stores the configuration without discarding anything, as there is no earlier one to compare
    // with.
    build();
    follow();
}

// The listener goes first so the session stops reporting to a widget that is being torn down.
// Shutting down is asynchronous and a destructor cannot wait, so ownership of both objects passes
// to a background coroutine.
NoiseVoicePreview::~NoiseVoicePreview()
{
    if (_session)
        _session->removeListener(_sessionListener);
    if (_session || _platform)
        runInBackground(release(std::move(_session), std::move(_platform)), u"noise preview release"_s);
}

// Static and given its arguments by value, so the coroutine frame owns them and needs nothing from
// the destroyed widget. The order matters: the session ends before the capture and output it works
// with are disposed.
QCoro::Task<> NoiseVoicePreview::release(std::unique_ptr<NoisePreviewSession> session,
                                         std::shared_ptr<StateServices::NoisePreviewPlatform> platform)
{
    if (session) {
        session->dispose();
        // Joins the clear that disposing started.
        co_await session->clear();
    }
    if (!platform)
        co_return;
    try {
        if (platform->disposeCapture)
            co_await platform->disposeCapture();
    } catch (...) {
        // The output still goes.
    }
    if (platform->disposeOutput)
        co_await platform->disposeOutput();
}

// Creates the session at the first step that needs it. The hooks share ownership of the platform,
// so it is still there when release() clears the session after the widget's end; the widget itself
// they reach through a guarded pointer.
NoisePreviewSession &NoiseVoicePreview::ensureSession()
{
    if (_session)
        return *_session;
    const std::shared_ptr<StateServices::NoisePreviewPlatform> platform = _platform;
    const QPointer<NoiseVoicePreview> view(this);
    PlimorContext *plimor = &_context;
    NoisePreviewSession::Hooks hooks;
    hooks.startCapture = [platform, view]() -> QCoro::Task<std::shared_ptr<NoisePreviewStream>> {
        if (!view || !platform || !platform->startCapture)
            return noMicrophone();
        // Lets the platform ask whether the recording it is starting is still wanted. The answer
        // turns false when the session stops recording, and also when the widget or its session is
        // gone.
        const std::function<bool()> stillActive = [view] {
            return view && view->_session && view->_session->recording();
        };
        return platform->startCapture(stillActive, view->inputDevice());
    };
    hooks.stopCapture = [platform]() -> QCoro::Task<> {
        if (platform && platform->stopCapture)
            return platform->stopCapture();
        // Stopping with no platform is a finished task, not an error. The platform is handed over
        // as a parameter because parameters are copied into the coroutine's frame, while captures
        // would die with this temporary lambda.
        return [](std::shared_ptr<StateServices::NoisePreviewPlatform>) -> QCoro::Task<> { co_return; }(platform);
    };
    hooks.process = [platform, plimor](QByteArray pcm) -> QCoro::Task<QByteArray> {
        if (!platform || !platform->process)
            throw std::runtime_error("Noise engine unavailable");
        QVariantMap arguments{{u"samples"_s, pcm}};
        // The settings are read when the samples are processed, not when they were recorded.
        // insert() replaces an equal key, so the engine configuration must not hold an entry
        // called "samples".
        if (NoiseSuppression *noise = previewNoiseOf(*plimor)) {
            const QVariantMap configuration = noise->engineConfiguration();
            for (auto each = configuration.cbegin(); each != configuration.cend(); ++each)
                arguments.insert(each.key(), each.value());
        }
        return platform->process(std::move(arguments));
    };
    hooks.play = [platform](QByteArray wav) -> QCoro::Task<> {
        // Playing fails loudly where stopping does not: the person asked to hear something, and
        // silence would look like success.
        if (!platform || !platform->play)
            throw std::runtime_error("Unable to play microphone preview");
        return platform->play(std::move(wav));
    };
    hooks.stopPlayback = [platform]() -> QCoro::Task<> {
        if (platform && platform->stopPlayback)
            return platform->stopPlayback();
        return [](std::shared_ptr<StateServices::NoisePreviewPlatform>) -> QCoro::Task<> { co_return; }(platform);
    };
    PlimorState *state = _context.app();
    // Uses the app's clock where there is a state and the shared one otherwise. The listener's id
    // is kept below because the destructor needs it to unsubscribe.
    _session =
        std::make_unique<NoisePreviewSession>(std::move(hooks), state ? *state->services().clock : Clock::instance());
    _sessionListener = _session->addListener([view] {
        if (view)
            view->refresh();
    });
    return *_session;
}

// Falls back to "default" without a state and for a missing or empty setting. The same value goes
// into the signature in follow(), so picking another microphone also discards a sample.
QString NoiseVoicePreview::inputDevice() const
{
    PlimorState *state = _context.app();
    if (!state)
        return u"default"_s;
    const QString device = string(state->settings().settings()[u"voice"].toMap()[u"input_device"]);
    return device.isEmpty() ? u"default"_s : device;
}

// True from the start of a recording until its results are cleared, so a change can interrupt any
// of the three stages.
bool NoiseVoicePreview::holding() const
{
    return _session && (_session->recording() || _session->processing() || _session->hasResults());
}

bool NoiseVoicePreview::inCallOrVoice() const
{
    PlimorState *state = _context.app();
    return state && (state->voice().voiceChannel().has_value() || state->calls().activeCall().has_value());
}

// Defers the clear to the next turn of the event loop, out of the state signal that asked for it.
// Requests made before then collapse into one.
void NoiseVoicePreview::clearAfterFrame()
{
    if (_clearPending)
        return;
    _clearPending = true;
    QTimer::singleShot(0, this, [this] {
        // Lowered before the visibility test, so a clear that is skipped does not block later
        // ones.
        _clearPending = false;
        if (isVisible())
            clearRecording();
    });
}

void NoiseVoicePreview::follow()
{
    NoiseSuppression *noise = previewNoiseOf(_context);
    if (noise) {
        // Joins what shapes the result into one comparable text. Say the mode is standard, the
        // gate on, the sensitivity 50 and the microphone default: "standard:true:50:default".
        // Turning the gate off gives "standard:false:50:default", which differs and discards the
        // sample.
        const QString signature =
            QStringList{noiseModeName(noise->mode()), noise->automaticGate() ? u"true"_s : u"false"_s,
                        QString::number(noise->sensitivity()), inputDevice()}
                .join(u':');
        if (_signature && *_signature != signature && holding())
            clearAfterFrame();
        // Stored even when nothing is held, so a later sample is compared with the configuration
        // it was made under and not with an older one.
        _signature = signature;
    }
    // Separate from the signature because a call changes none of its parts. If both conditions
    // hold, the pending flag keeps it to one clear.
    if (inCallOrVoice() && holding())
        clearAfterFrame();
    refresh();
}

// The common way from a press to the session. The step is moved into the closure given to
// perform(), since the caller's function object is gone once run() returns.
void NoiseVoicePreview::run(const QString &name, std::function<QCoro::Task<>(NoisePreviewSession &)> step)
{
    NoisePreviewSession &session = ensureSession();
    runInBackground(perform(this, &_context, [step = std::move(step), &session] { return step(session); }), name);
}

void NoiseVoicePreview::clearRecording()
{
    // Tested here because run() would otherwise create a session just to clear it.
    if (_session)
        run(u"noise preview clear"_s, [](NoisePreviewSession &session) { return session.clear(); });
}

// Moves the event filter to the window the preview is in now. A preview that is itself the
// top-level widget is not watched, and an unchanged window keeps its filter.
void NoiseVoicePreview::watchWindow()
{
    QWidget *top = window();
    if (top == _watchedWindow || top == this)
        return;
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
    _watchedWindow = top;
    top->installEventFilter(this);
}

void NoiseVoicePreview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done at each show because a widget may be built before it has its final parent and may later
    // move to another window.
    watchWindow();
}

bool NoiseVoicePreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && _session) {
        // A window state change also covers maximising and restoring, so the minimised flag has to
        // be checked as well as the event type.
        const bool minimised =
            event->type() == QEvent::WindowStateChange && _watchedWindow->windowState().testFlag(Qt::WindowMinimized);
        if (minimised || event->type() == QEvent::Hide)
            clearRecording();
    }
    return QWidget::eventFilter(watched, event);
}

// Makes the controls and points the guarded members at the new ones; the session is left alone, so
// a sample outlives a change of theme. The closing refresh() gives the new controls their text and
// state.
void NoiseVoicePreview::build()
{
    retireWidget(_body);
    const PlimorTheme &theme = _context.theme();
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        plainLabel(_context, _context.t(u"noisePreviewTitle"_s), theme.text.titleMedium, theme.colors.onSurface));
    QLabel *line = plainLabel(_context, QString(), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    line->setObjectName(u"noise-preview-status"_s);
    _status = line;
    column->addWidget(line);

    auto *buttons = new QWidget;
    auto *row = new WrapLayout(8, 4, WrapLayout::Lines::packed, buttons);
    row->setContentsMargins(0, 0, 0, 0);
    const QPointer<NoiseVoicePreview> self(this);
    // What a press does is read when it comes: the same button records and
    // finishes.
    auto *record = new PButton(
        _context, u"noisePreviewRecord"_s,
        [self] {
            if (!self)
                return;
            if (self->_session && self->_session->recording())
                self->run(u"noise preview finish"_s, [](NoisePreviewSession &session) { return session.finish(); });
            else
                self->run(u"noise preview start"_s, [](NoisePreviewSession &session) { return session.start(); });
        },
        {}, true);
    record->setObjectName(u"noise-preview-record"_s);
    _record = record;
    row->addWidget(record);
    // One loop makes both play buttons: false is the sample as recorded, true the processed one.
    for (const bool after : {false, true}) {
        auto *play = new PButton(
            _context, after ? u"noisePreviewAfter"_s : u"noisePreviewBefore"_s,
            [self, after] {
                if (self)
                    self->run(u"noise preview play"_s,
                              [after](NoisePreviewSession &session) { return session.play(after); });
            },
            {}, true);
        play->setObjectName(after ? u"noise-preview-after"_s : u"noise-preview-before"_s);
        (after ? _after : _before) = play;
        row->addWidget(play);
    }
    // Discards the sample and does not merely silence it, as it goes through clearRecording().
    auto *stop = new PTextButton(_context, u"noisePreviewStop"_s, [self] {
        if (self)
            self->clearRecording();
    });
    stop->setObjectName(u"noise-preview-stop"_s);
    _stop = stop;
    row->addWidget(stop);
    column->addWidget(buttons);
    layout()->addWidget(_body);
    refresh();
}

void NoiseVoicePreview::refresh()
{
    if (!_body)
        return;
    NoiseSuppression *noise = previewNoiseOf(_context);
    const NoiseMode mode = noise ? noise->mode() : NoiseMode::standard;
    // Recording needs all four: a platform, a mode other than off, a noise service, and that
    // service's support for previews.
    const bool available = _platform && mode != NoiseMode::off && noise && noise->previewSupported();
    const bool inCall = inCallOrVoice();
    const bool recording = _session && _session->recording();
    const bool processing = _session && _session->processing();
    const bool results = _session && _session->hasResults();
    const bool failed = _session && _session->failed();
    // The first reason that applies wins: during a call with the mode off, the text speaks of the
    // call. A failed attempt shows the unavailable text but leaves the record button enabled, so
    // it can be tried again.
    QString status;
    if (inCall)
        status = u"noisePreviewCall"_s;
    else if (mode == NoiseMode::off)
        status = u"noisePreviewAiMode"_s;
    else if (available)
        status = failed ? u"noisePreviewUnavailable"_s : u"noisePreviewHint"_s;
    else
        status = u"noisePreviewUnavailable"_s;
    if (auto *line = qobject_cast<QLabel *>(_status.data())) {
        line->setText(_context.t(status));
        line->setProperty("textKey", status);
    }
    if (auto *record = static_cast<PButton *>(_record.data())) {
        record->setLabel(recording ? u"noisePreviewRecording"_s : u"noisePreviewRecord"_s);
        // Disabled while the engine works: the focus waits on the preview
        // and comes back to the button, rather than move on to another row.
        const bool enabled = !inCall && available && !processing;
        if (!enabled && record->hasFocus()) {
            _recordFocusHeld = true;
            setFocus(Qt::OtherFocusReason);
        }
        record->setEnabled(enabled);
        // While the button is disabled the test stops at enabled, so the held flag survives. Once
        // enabled the flag is cleared in any case, but the focus returns only if it still rests on
        // the preview; a person who has moved on is not pulled back.
        if (enabled && std::exchange(_recordFocusHeld, false) && hasFocus())
            record->setFocus(Qt::OtherFocusReason);
    }
    // Playback needs results and no call, but not the availability tested above.
    const bool playable = results && !inCall;
    for (QWidget *play : {_before.data(), _after.data()})
        if (play)
            play->setEnabled(playable);
    if (_stop)
        _stop->setVisible(results);
}

} // namespace plimor
