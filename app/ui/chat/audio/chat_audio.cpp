/*
 * Plays a sound inside a message: a library sound through the soundboard player, or a voice note
 * that is downloaded and given to a clip player. A press notes the owner, takes a new generation
 * number and queues a start step. Stops and the final disposal join the same chain, so the players
 * are worked by one step at a time, in the order asked for. A start checks after its waits whether
 * it is still wanted, and run() compares generations before it touches what is shown. A change of
 * account, deafening, leaving the foreground and the end of the sound all lead to stop().
 */
#include "ui/chat/audio/chat_audio.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "services/audio_clip_player.h"
#include "services/soundboard_player.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "ui/chat/audio/waveform.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace detail {

// One step of a view's output chain: the next step waits for `finished`.
class ChatAudioLink : public QObject {
    Q_OBJECT

public:
    // Set before `finished` is emitted. A step queued later reads it and goes straight on instead
    // of waiting for a signal that has already passed.
    bool done = false;

Q_SIGNALS:
    void finished();
};

} // namespace detail

namespace {

constexpr char32_t chatAudioPlayGlyph = 59708;
constexpr qreal chatAudioPlayGlyphSize = 16;
constexpr qreal chatAudioStopSide = 11;
constexpr int chatAudioSpinnerSide = 20;
constexpr qreal chatAudioUnplayedOpacity = 0.4;

// Deafened in the voice room, or in a call as the hub's summary tells.
bool chatAudioDeafened(PlimorState *state)
{
    return state && (state->voice().selfDeaf() || state->callSummary().deafened);
}

} // namespace

ChatAudioButton::ChatAudioButton(PlimorContext &context, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _tip(new PTip(context, this, QString(), std::nullopt, true)),
      _spinner(new Spinner(context, chatAudioSpinnerSide, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    _spinner->setGeometry((side - chatAudioSpinnerSide) / 2, (side - chatAudioSpinnerSide) / 2, chatAudioSpinnerSide,
                          chatAudioSpinnerSide);
    _spinner->hide();
    // The tip was created with an empty message; this call gives it and the accessible name their
    // first text.
    appearanceChanged();
}

QString ChatAudioButton::tip() const
{
    return context().t(_playing ? u"libraryStop"_s : u"libraryPlay"_s);
}

void ChatAudioButton::setPhase(bool playing, bool loading)
{
    // Progress updates come through here many times during playback; without a change of phase
    // there is nothing to redo or repaint.
    if (playing == _playing && loading == _loading)
        return;
    _playing = playing;
    _loading = loading;
    // A disabled button takes no presses, so a second one cannot arrive while the first start is
    // still loading.
    setEnabled(!loading);
    _spinner->setVisible(loading);
    appearanceChanged();
}

void ChatAudioButton::appearanceChanged()
{
    const QString text = tip();
    setAccessibleName(text);
    _tip->setMessage(text);
    PControl::appearanceChanged();
    update();
}

void ChatAudioButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = context().colors();
    // Half a pixel in on each side keeps the antialiased edge inside the widget: a width of 40
    // would be drawn from 0.5 to 39.5.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.secondaryContainer);
    painter.drawEllipse(body);
    if (isEnabled()) {
        painter.setBrush(stateLayer(colors.onSecondaryContainer, underMouse(), isDown()));
        painter.drawEllipse(body);
    }
    if (!_loading) {
        if (_playing) {
            QRectF square(0, 0, chatAudioStopSide, chatAudioStopSide);
            square.moveCenter(body.center());
            painter.setBrush(colors.onSecondaryContainer);
            painter.drawRoundedRect(square, 2, 2);
        } else {
            // The triangle's weight sits left of its box: a nudge right
            // centres it to the eye.
            paintGlyph(painter, body.translated(1, 0), PGlyph::fill(chatAudioPlayGlyph), chatAudioPlayGlyphSize,
                       colors.onSecondaryContainer);
        }
    }
    paintFocusRing(painter, this, body, body.height() / 2, context());
}

// The empty factory makes makeClipPlayer() fall back to a MediaClipPlayer.
ChatAudio::ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, QWidget *parent)
    : ChatAudio(context, std::move(item), librarySound, ClipPlayerFactory(), parent)
{}

// The duration is computed from the members, as `item` has been moved from by then. Members are
// initialised in the order of their declaration, so `_item` and `_librarySound` must be declared
// before `_duration`.
ChatAudio::ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, ClipPlayerFactory makePlayer,
                     QWidget *parent)
    : QWidget(parent),
      _context(context),
      _item(std::move(item)),
      _librarySound(librarySound),
      _makePlayer(std::move(makePlayer)),
      _duration(itemDuration(_item, _librarySound))
{
    build();
    connect(&_context, &PlimorContext::stateChanged, this, &ChatAudio::checkOwner);
    connect(&_context, &PlimorContext::appearanceChanged, this, &ChatAudio::refresh);
    // Playback is for the foreground: any other lifecycle state silences it.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && (_playing || _loading))
            runInBackground(stop(), u"chat audio"_s);
    });
}

ChatAudio::~ChatAudio()
{
    // Weak pointers to the view stay set until the base class is destroyed. Until then this flag
    // and the new generation are what tell a resumed run() to leave the view alone.
    _disposed = true;
    ++_generation;
    _progressTimer.cancel();
    // The clip player is cut off from the view before it is stopped, so that signals sent during
    // the stop do not reach a view that is being destroyed.
    std::shared_ptr<AudioClipPlayer> player = std::move(_clipPlayer);
    if (player)
        player->disconnect(this);
    std::shared_ptr<SoundboardPlayer> soundPlayer = std::move(_soundPlayer);
    // The players go after whatever step is still running: the chain, not
    // the view, holds them to the end.
    OutputStep dispose = [player, soundPlayer]() -> QCoro::Task<> {
        if (soundPlayer)
            soundPlayer->dispose();
        if (player)
            co_await player->stop();
    };
    // A QCoro task runs at once up to its first wait, so the chain's tail is read here while the
    // view still exists.
    runInBackground(serializeOutput(std::move(dispose)), u"chat audio"_s);
}

QString ChatAudio::time(qint64 durationMs)
{
    // Whole seconds, rounded down, with minutes that are not split into hours: 75400 ms gives
    // "1:15", 3600000 ms gives "60:00", and a negative value gives "0:00".
    const qint64 seconds = std::max<qint64>(0, durationMs) / 1000;
    return QString::number(seconds / 60) + u':' + QString::number(seconds % 60).rightJustified(2, u'0');
}

qint64 ChatAudio::itemDuration(const JsonMap &item, bool librarySound)
{
    // Library sounds give milliseconds and voice notes seconds, so a note's 2.5 becomes 2500. A
    // value that is missing, not finite or not positive gives 0, which stands for an unknown
    // length.
    const Json value = librarySound ? item[u"duration_ms"_s] : item[u"duration"_s];
    if (!value.isNumber())
        return 0;
    const double ms = librarySound ? value.toNumber() : value.toNumber() * 1000;
    if (!std::isfinite(ms) || ms <= 0)
        return 0;
    // The cap keeps the rounding within the range of qint64, where llround would have no defined
    // result for something like 1e300. It is also small enough for a double to hold exactly.
    return ms >= 9.0e15 ? qint64(9.0e15) : qint64(std::llround(ms));
}

void ChatAudio::build()
{
    setObjectName(u"chat-audio"_s);
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _button = new ChatAudioButton(_context, [this] { toggle(); });
    _button->setObjectName(u"chat-audio-"_s + string(_item[u"id"_s]));
    row->addWidget(_button, 0, Qt::AlignVCenter);
    _waveform = new Waveform;
    _waveform->setObjectName(u"chat-audio-waveform"_s);
    _waveform->setSamples(waveformSamples(_item[u"waveform"_s]));
    row->addWidget(_waveform, 1, Qt::AlignVCenter);
    _time = plainLabel(_context, QString(), _context.theme().text.labelSmall, _context.colors().onSurfaceVariant);
    _time->setWordWrap(false);
    _time->setObjectName(u"chat-audio-time"_s);
    row->addWidget(_time, 0, Qt::AlignVCenter);
    refresh();
}

QSize ChatAudio::sizeHint() const
{
    return {maximumWidth, std::max(ChatAudioButton::side, Waveform::stripHeight)};
}

void ChatAudio::refresh()
{
    if (!_button)
        return;
    _button->setPhase(_playing, _loading);
    QColor unplayed = _context.colors().onSurfaceVariant;
    unplayed.setAlphaF(float(chatAudioUnplayedOpacity));
    _waveform->setColours(_context.colors().primary, unplayed);
    // An unknown duration shows no progress instead of dividing by zero. The clamp is for
    // positions past the stated length; 1500 of 6000 ms gives 0.25.
    _waveform->setProgress(_duration >= 1 ? std::clamp(qreal(_position) / qreal(_duration), 0.0, 1.0) : 0.0);
    _waveform->setAccessibleName(_context.t(_librarySound ? u"librarySounds"_s : u"recordVoice"_s) + u' ' +
                                 time(_position) + u" / "_s + time(_duration));
    // The label counts up during playback and shows the full length at rest. The unavailable text
    // goes before both.
    _time->setText(_unavailable ? _context.t(u"libraryUnavailable"_s) : time(_playing ? _position : _duration));
}

void ChatAudio::resetShown()
{
    // The unavailable mark is left as it is, so a stop does not wipe the message of a failed
    // start; the next start or another item clears it.
    _playing = false;
    _loading = false;
    _position = 0;
    refresh();
}

void ChatAudio::setItem(JsonMap item)
{
    // The two addresses alone identify the sound. An update with the same ones returns here, and
    // playback goes on with the item already held.
    const bool sameSource = string(item[u"url"_s]) == string(_item[u"url"_s]) &&
                            string(item[u"playback_url"_s]) == string(_item[u"playback_url"_s]);
    if (sameSource)
        return;
    _item = std::move(item);
    // stop() does its work on the view before its first wait, so generation and position are
    // already reset when the new item's values go in, and a start still pending for the old item
    // finds itself outdated.
    runInBackground(stop(), u"chat audio"_s);
    _duration = itemDuration(_item, _librarySound);
    _unavailable = false;
    _button->setObjectName(u"chat-audio-"_s + string(_item[u"id"_s]));
    _waveform->setSamples(waveformSamples(_item[u"waveform"_s]));
    refresh();
}

std::optional<QString> ChatAudio::sessionFamily() const
{
    PlimorState *state = _context.app();
    return state ? state->session().sessionFamily() : std::nullopt;
}

Clock &ChatAudio::clock() const
{
    // The stopwatch and the progress timer both use this clock, so elapsed time is always measured
    // against the source it was started from.
    PlimorState *state = _context.app();
    return state && state->services().clock ? *state->services().clock : Clock::instance();
}

bool ChatAudio::current() const
{
    if (_disposed)
        return false;
    PlimorState *state = _context.app();
    const QString userId = state ? state->session().userId() : QString();
    // Both the user and the session family must be those noted at the press. A view that was never
    // played has no owner, which compares like the empty id of a missing state.
    return _ownerId.value_or(QString()) == userId && _ownerFamily == sessionFamily();
}

void ChatAudio::checkOwner()
{
    // This runs on every state change, so a view that is neither playing nor loading leaves at
    // once.
    if (!_ownerId || !(_playing || _loading))
        return;
    if (!current() || chatAudioDeafened(_context.app()))
        runInBackground(stop(), u"chat audio"_s);
}

void ChatAudio::toggle()
{
    // The action may start or continue after the view has gone, so it carries a weak pointer and
    // calls a static coroutine.
    QPointer<ChatAudio> self(this);
    ActionFactory action = [self] { return run(self); };
    runInBackground(perform(QPointer<QWidget>(this), &_context, std::move(action)), u"chat audio"_s);
}

QCoro::Task<> ChatAudio::run(QPointer<ChatAudio> self)
{
    if (!self || self->_disposed || self->_loading)
        co_return;
    if (self->_playing) {
        co_await self->stop();
        co_return;
    }
    const QString playback = string(self->_item[u"playback_url"_s]);
    if (playback.isEmpty() && string(self->_item[u"url"_s]).isEmpty())
        co_return;
    PlimorState *state = self->_context.app();
    // The owner is noted before the view counts as loading, because current() and checkOwner()
    // judge the whole playback against it.
    self->_ownerId = state ? state->session().userId() : QString();
    self->_ownerFamily = self->sessionFamily();
    const quint64 generation = ++self->_generation;
    self->_loading = true;
    self->_unavailable = false;
    self->refresh();
    OutputStep start;
    if (self->_librarySound)
        start = [self, generation] { return startLibrarySound(self, generation); };
    else
        start = [self, generation] { return startVoiceNote(self, generation); };
    // The failure is kept until the checks below have shown that this start still decides what the
    // view shows.
    std::exception_ptr failure;
    try {
        co_await self->serializeOutput(std::move(start));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A stop, a newer start or another account took over meanwhile: that one
    // decides what shows, and a late failure is nobody's news.
    if (self->_generation != generation || self->_disposed)
        co_return;
    // A step that gave up early returns without an exception, so the lack of a failure does not
    // prove that anything plays. Only a step that really started its player records its
    // generation.
    self->_playing = !failure && self->current() && self->_startedGeneration == generation;
    self->_loading = false;
    self->_unavailable = bool(failure);
    self->refresh();
    // Thrown last, when the view already shows its final state. The cause is replaced by a
    // translated text.
    if (failure)
        throw ApiErrorDisplay(self->_context.t(u"libraryUnavailable"_s));
}

QCoro::Task<> ChatAudio::startLibrarySound(QPointer<ChatAudio> self, quint64 generation)
{
    // The step may have waited behind others, and a stop may have come in the meantime. It then
    // ends quietly, without a failure.
    if (!self || !self->fresh(generation))
        co_return;
    PlimorState *state = self->_context.app();
    if (!state)
        throw std::runtime_error("No application state to play the sound with");
    // A deafened user asked for silence: the sound is turned down before
    // any download, as the player's own rule would, and says so.
    if (chatAudioDeafened(state))
        throw std::runtime_error("Deafened: the sound is not played");
    self->makeSoundPlayer(*state);
    // This copy keeps the player alive through the wait even if the view goes.
    const std::shared_ptr<SoundboardPlayer> player = self->_soundPlayer;
    // Copied because setItem() may replace the view's item while the player is still working with
    // this one.
    const JsonMap sound = self->_item;
    // Set before the wait, so that a stop arriving while the sound is being fetched knows it has a
    // player to silence.
    self->_soundStarted = true;
    bool started = false;
    try {
        started = co_await player->play(sound);
    } catch (...) {
        // Cleared only while this start is the latest. A stop that came in between has already
        // taken the flag.
        if (self && self->_generation == generation)
            self->_soundStarted = false;
        throw;
    }
    // A stop queued behind this step silences what a late start began.
    if (!self || !self->fresh(generation))
        co_return;
    // The player's rule turned it down: no sound, so no time runs either.
    if (!started) {
        self->_soundStarted = false;
        throw std::runtime_error("The sound player refused the sound");
    }
    self->_startedGeneration = generation;
    // Nothing here listens to the sound player for a position, so the time shown for a library
    // sound is the time passed on the clock since this moment.
    self->_stopwatchStart = self->clock().elapsed();
    self->scheduleProgress(generation);
}

void ChatAudio::makeSoundPlayer(PlimorState &state)
{
    if (_soundPlayer)
        return;
    _soundPlayer = state.services().makeSoundboardPlayer();
    QPointer<ChatAudio> self(this);
    // The policy's functions stay with the player, which the disposal step keeps beyond the view.
    // They therefore go through the weak pointer, and without a view they answer "not enabled" and
    // volume 0.
    SoundboardPlayer::Policy policy;
    policy.enabled = [self] {
        return self && !self->_disposed && self->current() && !chatAudioDeafened(self->_context.app()) &&
               AppLifecycle::application().state() == Qt::ApplicationActive;
    };
    policy.volume = [self] {
        PlimorState *app = self ? self->_context.app() : nullptr;
        return app ? object(app->settings().settings()[u"voice"])[u"app_volume"].toNumber(1) : 0.0;
    };
    _soundPlayer->setPolicy(std::move(policy));
}

void ChatAudio::scheduleProgress(quint64 generation)
{
    // Each timer fires once and the callback sets the next. Capturing `this` relies on stop() and
    // the destructor cancelling the handle.
    _progressTimer = clock().schedule(progressInterval, [this, generation] {
        // Measured from the start rather than added up tick by tick, so a late tick still shows
        // the right time. With a duration of 1000 ms, a tick at 1003 ms ends the playback.
        const qint64 elapsed = clock().elapsed() - _stopwatchStart;
        if (!fresh(generation) || elapsed >= _duration) {
            runInBackground(stop(), u"chat audio"_s);
            return;
        }
        _position = elapsed;
        refresh();
        scheduleProgress(generation);
    });
}

QCoro::Task<> ChatAudio::startVoiceNote(QPointer<ChatAudio> self, quint64 generation)
{
    if (!self || !self->fresh(generation))
        co_return;
    PlimorState *state = self->_context.app();
    std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    if (!api)
        throw std::runtime_error("No connection to load the voice note with");
    const QString playback = string(self->_item[u"playback_url"_s]);
    // The playback version is preferred when it has an address. Address, content type and size
    // limit all follow this one choice and must stay together.
    const bool fromPlayback = !playback.isEmpty();
    const QString source = fromPlayback ? playback : string(self->_item[u"url"_s]);
    QString mimeType = string(self->_item[fromPlayback ? u"playback_content_type"_s : u"content_type"_s]);
    if (mimeType.isEmpty())
        mimeType = u"audio/ogg"_s;
    const QByteArray bytes = co_await api->downloadMedia(source, fromPlayback ? playbackLimit : fileLimit);
    // A stop during the download ends the step here, before a player is created or makes a sound.
    if (!self || !self->fresh(generation))
        co_return;
    self->makeClipPlayer();
    std::shared_ptr<AudioClipPlayer> player = self->_clipPlayer;
    co_await player->play(bytes, mimeType);
    if (!self || !self->fresh(generation)) {
        // The start went out of date while the player was getting going. The step silences the
        // player itself, so that nothing is heard until the queued stop has its turn.
        co_await player->stop();
        co_return;
    }
    self->_startedGeneration = generation;
    // The player's own measure replaces the length stated in the item, which stays when the player
    // does not know one.
    if (player->durationMs() > 0)
        self->_duration = player->durationMs();
}

void ChatAudio::makeClipPlayer()
{
    // One clip player serves all playbacks of this view, so its signals are connected once.
    if (_clipPlayer)
        return;
    // A missing factory and a factory that returns null both lead to the default player.
    std::unique_ptr<AudioClipPlayer> made = _makePlayer ? _makePlayer() : nullptr;
    if (!made)
        made = std::make_unique<MediaClipPlayer>(clock());
    _clipPlayer = std::shared_ptr<AudioClipPlayer>(std::move(made));
    AudioClipPlayer *player = _clipPlayer.get();
    connect(player, &AudioClipPlayer::positionChanged, this, [this](qint64 position) {
        // Positions reported before run() has marked the view as playing, or after a stop, are
        // dropped; a late one would overwrite the position that the stop has just reset.
        if (!_playing || !current())
            return;
        _position = std::max<qint64>(0, position);
        refresh();
    });
    connect(player, &AudioClipPlayer::durationChanged, this, [this](qint64 duration) {
        if (duration <= 0 || !current())
            return;
        _duration = duration;
        refresh();
    });
    // A clip that ends by itself goes through stop() as well, which resets the view and keeps its
    // place in the chain.
    connect(player, &AudioClipPlayer::completed, this, [this] { runInBackground(stop(), u"chat audio"_s); });
    connect(player, &AudioClipPlayer::failed, this, [this](const QString &) {
        if (_playing || _loading)
            runInBackground(stop(), u"chat audio"_s);
    });
}

QCoro::Task<> ChatAudio::stop()
{
    // All up to the queued step happens at once: a pending start is outdated and the view looks
    // idle before the players have fallen silent.
    ++_generation;
    _progressTimer.cancel();
    if (!_disposed)
        resetShown();
    std::shared_ptr<AudioClipPlayer> player = _clipPlayer;
    // Taking the flag means that one stop silences one started sound, and a sound player that was
    // not started is left alone.
    std::shared_ptr<SoundboardPlayer> soundPlayer = std::exchange(_soundStarted, false) ? _soundPlayer : nullptr;
    OutputStep silence = [player, soundPlayer]() -> QCoro::Task<> {
        if (soundPlayer)
            soundPlayer->stop();
        if (player)
            co_await player->stop();
    };
    co_await serializeOutput(std::move(silence));
}

QCoro::Task<> ChatAudio::serializeOutput(OutputStep step)
{
    // The old tail is taken and the new one set without a wait in between, so steps queue in the
    // order of the calls: while A runs, B waits for A and C waits for B.
    std::shared_ptr<detail::ChatAudioLink> previous = std::move(_outputTail);
    auto mine = std::make_shared<detail::ChatAudioLink>();
    _outputTail = mine;
    // Nothing of the view is read past this point: the dispose step runs
    // after the view has gone.
    if (previous && !previous->done)
        co_await qCoro(previous.get(), &detail::ChatAudioLink::finished);
    // Held back so that the link is finished even after a failure; otherwise the next step would
    // wait for ever.
    std::exception_ptr failure;
    try {
        // The step is a parameter taken by value, so its captures live in this frame for as long
        // as the coroutine it returns is running.
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    mine->done = true;
    Q_EMIT mine->finished();
    // The failure goes to the caller that queued this step, while the steps behind it run as
    // usual.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace plimor

#include "chat_audio.moc"
#include "moc_chat_audio.cpp"
