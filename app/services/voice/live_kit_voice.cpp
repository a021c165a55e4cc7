/*
 * Runs one voice session at a time over an SFU room: warming up the connection, joining and
 * leaving. `join` first leaves the old session and reads the server's reply into options, then
 * makes and connects a room, syncs its subscriptions and sets the microphone. After its waits it
 * checks that the engine is alive and its room still the current one before it goes on. `leave`
 * resets the shared state before its first wait, so a join it overtakes stops at that check. Room
 * signals arrive through `_roomListeners`, and `detachRoom` cuts them.
 */
#include "services/voice/live_kit_voice.h"

#include "core/argument_error.h"
#include "services/audio_quality.h"
#include "services/sfu/sfu_connection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

const QString primaryStream = primaryVoiceStream.toString();
// A warm-up keeps the way open for about this long; a sooner one is idle
// work.
constexpr qint64 warmUpIntervalMs = 30000;
constexpr int screenAudioBitrate = 96000;

// How a reply's value reads as text: a number as its digits, null as
// "null", so a broken reply fails at the connect rather than here.
QString textForm(const Json &value)
{
    switch (value.kind()) {
    case Json::Kind::Text:
        return value.toText();
    case Json::Kind::Integer:
        return QString::number(value.toInteger());
    case Json::Kind::Fractional:
        return fractionalText(value.toNumber());
    case Json::Kind::Bool:
        return value.isTrue() ? u"true"_s : u"false"_s;
    case Json::Kind::Absent:
    case Json::Kind::Null:
        return u"null"_s;
    case Json::Kind::List:
    case Json::Kind::Map:
        return QString::fromUtf8(encodeJson(value));
    }
    return {};
}

// The limits' bit rate cap; none when absent. Any other kind is a broken
// reply that must not publish with made-up rates.
std::optional<int> maxBitrate(const JsonMap &limits)
{
    const Json &value = limits[u"max_bitrate"];
    if (value.isMissing())
        return std::nullopt;
    if (!value.isNumber() || !std::isfinite(value.toNumber()))
        throw ArgumentError(u"max_bitrate"_s, u"Expected a number"_s);
    // The clamp comes before the cast, because converting a double outside int's range is
    // undefined: 1500000.9 gives 1500000, -5 gives 0 and 3e9 gives 2147483647.
    const double truncated = std::trunc(value.toNumber());
    return int(std::clamp(truncated, 0.0, double(std::numeric_limits<int>::max())));
}

// "1080p60" and "60" ask for 60 frames per second; "6" does not.
double screenFrameRate(const JsonMap &limits)
{
    // `textForm` lets the number 60 work like the text "60"; a missing preset reads "null" and so
    // gives 30.
    const QString preset = textForm(limits[u"max_screen"]);
    return preset.size() >= 2 && preset.endsWith(u"60") ? 60 : 30;
}

// What a warm-up room is built with: it never publishes, so only the
// codecs matter.
SfuRoomOptions warmUpOptions()
{
    SfuRoomOptions options;
    options.defaultVideoPublishOptions.videoCodec = u"vp8"_s;
    options.defaultVideoPublishOptions.simulcast = true;
    options.defaultVideoPublishOptions.backupCodec = SfuBackupCodec{};
    options.defaultAudioPublishOptions.dtx = true;
    options.defaultAudioPublishOptions.red = true;
    options.adaptiveStream = false;
    options.dynacast = false;
    return options;
}

} // namespace

LiveKitVoice::LiveKitVoice(Messenger &media, FrameYield yieldFrame, Options options)
    : _media(media),
      _yieldFrame(std::move(yieldFrame)),
      _options(std::move(options)),
      _clock(_options.clock ? *_options.clock : Clock::instance()),
      _previewCache(_clock)
{}

LiveKitVoice::~LiveKitVoice()
{
    *_alive = false;
}

std::shared_ptr<LiveKitVoice> LiveKitVoice::newSession() const
{
    Options options = _options;
    // The canceller may be bound to this engine; the next one takes its own.
    options.cancelPendingSubscription = nullptr;
    auto next = std::make_shared<LiveKitVoice>(_media, _yieldFrame, std::move(options));
    next->_lastUrl = _lastUrl;
    return next;
}

void LiveKitVoice::dispose()
{
    _previewTimer.cancel();
    _previewTimerRunning = false;
    if (_room)
        detachRoom(_room);
    clearListeners();
}

SfuRoomOptions LiveKitVoice::roomOptions(const JsonMap &limits, const SfuAudioCaptureOptions &microphone)
{
    // One cap serves camera and screen: a `max_bitrate` of 800000 sets both to 800000, while none
    // leaves 1500000 and 2500000. A malformed cap throws here, before `join` has made a room.
    const std::optional<int> cap = maxBitrate(limits);
    SfuRoomOptions options;
    options.defaultCameraCaptureOptions = SfuCameraCaptureOptions{};
    options.defaultScreenShareCaptureOptions = SfuScreenCaptureOptions{};
    options.defaultScreenShareCaptureOptions.captureSystemAudio = false;
    options.defaultAudioCaptureOptions = microphone;

    SfuVideoPublishOptions &video = options.defaultVideoPublishOptions;
    video.videoCodec = u"vp8"_s;
    video.simulcast = true;
    video.videoEncoding = SfuVideoEncoding{cap.value_or(1500000), 30};
    video.screenShareEncoding = SfuVideoEncoding{cap.value_or(2500000), screenFrameRate(limits)};
    video.backupCodec = SfuBackupCodec{u"vp8"_s, true, true};
    video.stream = primaryStream;

    options.defaultAudioPublishOptions = microphonePublishOptions(limits);

    SfuAudioPublishOptions &screenAudio = options.defaultScreenShareAudioPublishOptions;
    screenAudio.audioBitrate = screenAudioBitrate;
    screenAudio.dtx = false;
    screenAudio.red = false;
    screenAudio.preConnectBuffer = false;
    screenAudio.stream = primaryStream;

    options.adaptiveStream = true;
    options.dynacast = true;
    return options;
}

SfuConnectOptions LiveKitVoice::connectOptions(const JsonMap &reply)
{
    SfuConnectOptions options;
    // Nothing is received unasked; `join` calls `syncSubscriptions` once the room is connected.
    options.autoSubscribe = false;
    const Json servers = reply[u"ice"].toMap()[u"ice_servers"];
    QVariantList usable;
    if (const JsonList *list = servers.asList()) {
        // An entry counts when `urls` is a list with at least one text: ["stun:host", 5] keeps the
        // first and drops the 5, while [5] drops the whole entry. A username or credential of
        // another kind throws instead of being dropped. With no entry left, `iceServers` stays
        // untouched.
        for (const Json &element : *list) {
            const JsonMap server = element.toMap();
            const JsonList *urls = server[u"urls"].asList();
            if (!urls)
                continue;
            QStringList texts;
            for (const Json &url : *urls)
                if (url.isText())
                    texts.append(url.toText());
            if (texts.isEmpty())
                continue;
            QVariantMap entry{{u"urls"_s, texts}};
            for (const QString &key : {u"username"_s, u"credential"_s}) {
                const Json &value = server[key];
                if (value.isText())
                    entry.insert(key, value.toText());
                else if (!value.isMissing())
                    throw ArgumentError(key, u"Expected a text or null"_s);
            }
            usable.append(entry);
        }
    }
    if (!usable.isEmpty())
        options.iceServers = usable;
    return options;
}

LiveKitVoice::RoomPtr LiveKitVoice::makeRoom(SfuRoomOptions options) const
{
    if (_options.roomFactory)
        return RoomPtr(_options.roomFactory(std::move(options)));
    // Pointers are captured rather than `this`, since a room outlives the engine when `leave`
    // finishes after its release; the messenger and the clock must outlast the room.
    Messenger *media = &_media;
    Clock *clock = &_clock;
    return std::make_shared<SfuRoom>(
        _media, [media, clock](QObject *parent) { return new SfuConnection(*media, *clock, parent); },
        std::move(options));
}

void LiveKitVoice::attachRoom(const RoomPtr &room)
{
    if (!_roomListeners)
        _roomListeners = std::make_unique<QObject>();
    // The room's own connections hold these lambdas, so a strong pointer in them would keep the
    // room alive for as long as they stand. `_roomListeners` as the context is what lets
    // `detachRoom` cut them all in one call.
    const std::weak_ptr<SfuRoom> weak = room;
    QObject::connect(room.get(), &SfuRoom::changed, _roomListeners.get(), [this, weak] {
        if (RoomPtr current = weak.lock())
            roomChanged(current);
    });
    QObject::connect(room.get(), &SfuRoom::dataReceived, _roomListeners.get(), [this, weak](const SfuDataEvent &event) {
        if (RoomPtr current = weak.lock())
            receiveScreenPreview(current, event);
    });
    // The room took the screen out already; the state learns of it through
    // the count.
    QObject::connect(room.get(), &SfuRoom::localCaptureEnded, _roomListeners.get(), [this, weak] {
        if (RoomPtr current = weak.lock(); current && isCurrent(current)) {
            ++_screenStopRevision;
            changed();
        }
    });
}

void LiveKitVoice::detachRoom(const RoomPtr &room)
{
    if (room && _roomListeners)
        QObject::disconnect(room.get(), nullptr, _roomListeners.get(), nullptr);
}

// Warms up the way to the last joined address with a throwaway room. Callers arriving during a
// warm-up wait for the same one and share its failure. Without an address, or while connected, it
// does nothing.
QCoro::Task<> LiveKitVoice::prepareConnection()
{
    if (!_lastUrl || (_room && _room->isConnected()))
        co_return;
    if (_preparing) {
        // A copy, because the warm-up clears `_preparing` when it ends, while this caller may
        // still be waiting on it.
        const Completion<void> running = *_preparing;
        co_await running;
        co_return;
    }
    const qint64 now = _clock.elapsed();
    if (_preparedAt && now - *_preparedAt < warmUpIntervalMs)
        co_return;
    // Set before the work, so a failed warm-up also holds off the next: one begun at 10000 ms
    // blocks new ones until 40000.
    _preparedAt = now;

    // Everything is passed as a parameter, which the coroutine's frame keeps; captures would live
    // in the lambda object, which may be gone by the time the warm-up resumes. `engine` is used
    // just when `alive` has not expired.
    const auto warmUp = [](RoomPtr room, QUrl url, std::weak_ptr<bool> alive, LiveKitVoice *engine) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await room->prepareConnection(url);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await room->dispose();
        } catch (...) {
            // The throwaway room never connected: nothing of it can leak.
        }
        if (!alive.expired())
            engine->_preparing.reset();
        if (failure)
            std::rethrow_exception(failure);
    };
    std::optional<Completion<void>> running;
    try {
        RoomPtr room = makeRoom(warmUpOptions());
        running = plimor::share(warmUp(std::move(room), QUrl(*_lastUrl), _alive, this));
    } catch (...) {
        _preparing.reset();
        throw;
    }
    // A warm-up that settled at once has nothing left to hand out.
    if (!running->isDone())
        _preparing = running;
    co_await *running;
}

QCoro::Task<> LiveKitVoice::join(JsonMap reply, bool muted)
{
    const std::weak_ptr<bool> alive = _alive;
    // The task starts running when called, so `leave` has already raised `_joinGeneration` when it
    // is read: 4 becomes 5 and 5 is kept. A second join or leave during the wait makes it 6, and
    // this join then ends without an error.
    QCoro::Task<> leaving = leave();
    const quint64 generation = _joinGeneration;
    co_await std::move(leaving);
    if (alive.expired() || _joinGeneration != generation)
        co_return;

    const QString url = textForm(reply[u"url"]);
    const QString token = textForm(reply[u"token"]);
    _lastUrl = url;
    const QUrl parsed(url);
    _sfuHost = parsed.isValid() && !parsed.host().isEmpty() ? std::optional<QString>(parsed.host()) : std::nullopt;
    _participantAudio.load(_settings[u"participant_audio"].toMap());
    _limits = reply[u"limits"].toMap();

    // Both are read before a room exists: a broken reply leaves nothing to
    // undo.
    const SfuRoomOptions options = roomOptions(_limits, currentMicrophoneOptions());
    const SfuConnectOptions connect = connectOptions(reply);

    const RoomPtr room = makeRoom(options);
    // Set before the connect, so that a `leave` during it finds the room to close.
    _room = room;
    attachRoom(room);

    std::exception_ptr failure;
    try {
        const Completion<void> connecting = plimor::share(room->connect(parsed, token, connect));
        if (!connecting.isDone())
            _connecting.insert(room.get(), connecting);
        std::exception_ptr connectFailure;
        try {
            co_await connecting;
        } catch (...) {
            connectFailure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        // A `leave` may have taken the entry meanwhile, so it is erased just when it is still this
        // connect's.
        if (const auto it = _connecting.constFind(room.get()); it != _connecting.cend() && it->isSameAs(connecting))
            _connecting.erase(it);
        if (connectFailure)
            std::rethrow_exception(connectFailure);
        // A leave or a newer join has taken over and closes this room itself, so nothing is undone
        // here.
        if (!isCurrent(room))
            co_return;
        co_await syncSubscriptions();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (failure) {
        if (isCurrent(room))
            co_await leave();
        std::rethrow_exception(failure);
    }
    if (!isCurrent(room))
        co_return;

    _microphoneError.reset();
    std::exception_ptr microphoneFailure;
    try {
        co_await microphone(!muted);
    } catch (...) {
        microphoneFailure = std::current_exception();
    }
    if (alive.expired() || !isCurrent(room))
        co_return;
    if (microphoneFailure) {
        // The session stands without a microphone; the state shows itself
        // muted and offers the error.
        _microphoneError = describeException(microphoneFailure);
        _microphoneWanted = false;
        _microphoneEnabled = false;
        try {
            co_await room->localParticipant().setMicrophoneEnabled(false, currentMicrophoneOptions());
        } catch (...) {}
        if (alive.expired() || !isCurrent(room))
            co_return;
    }
    changed();
}

// Ends the session in two parts. Up to the yield it runs without a pause and resets the members,
// so another call sees an engine without a session; after that it closes the room held in a local.
// An error from disconnecting does not stop the later steps: the first one is kept and thrown once
// the room has been disposed.
QCoro::Task<> LiveKitVoice::leave()
{
    const std::weak_ptr<bool> alive = _alive;
    _previewTimer.cancel();
    _previewTimerRunning = false;
    _previewCache.clear();

    ++_joinGeneration;
    silence();

    // Taken out of the member, so a second `leave` meanwhile finds no room to close twice.
    const RoomPtr room = std::exchange(_room, nullptr);
    std::optional<Completion<void>> connecting;
    if (room) {
        if (const auto it = _connecting.constFind(room.get()); it != _connecting.cend()) {
            connecting = *it;
            _connecting.erase(it);
        }
        detachRoom(room);
    }

    _subscriptions.clear();
    _watchedScreens.clear();
    _subscriptionSync.dropAgain();
    _publicationGate.cancel(SourceKind::Camera);
    _publicationGate.cancel(SourceKind::Screen);
    _screenAudioOwner.reset();

    ++_microphoneGeneration;
    _cameraEffects = CameraEffectOptions();
    _cameraEffectsAllowed = false;
    _microphoneWanted = false;
    _microphoneEnabled = false;
    _participantAudio.load(JsonMap());

    // Fetched now, because the member may be gone after the yield.
    const std::optional<Completion<void>> volumeApply = _volumeApply.running();
    _appliedVolumes.clear();
    _screenPublicationVolumes.clear();

    // From here on only the room and the locals are touched: the engine may
    // be released while the room says goodbye.
    const FrameYield yieldFrame = _yieldFrame;
    if (room && yieldFrame)
        co_await yieldFrame();

    std::optional<Completion<void>> disconnecting;
    // Started before the volume pass is awaited and awaited after it, so a slow pass does not hold
    // back the goodbye.
    if (room)
        disconnecting = plimor::share(room->disconnect());

    if (volumeApply) {
        try {
            co_await *volumeApply;
        } catch (...) {}
    }

    std::exception_ptr failure;
    if (room) {
        if (!alive.expired())
            detachRoom(room);
        try {
            co_await *disconnecting;
        } catch (...) {
            failure = std::current_exception();
        }
        // The pending connect settles first, whatever its result, then a second disconnect closes
        // what it may have opened, and the room is disposed last.
        if (connecting) {
            // A connect that lands after the first goodbye opened a session
            // that nobody would close.
            try {
                co_await *connecting;
            } catch (...) {}
            try {
                co_await room->disconnect();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        try {
            co_await room->dispose();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (!alive.expired())
        changed();
    if (failure)
        std::rethrow_exception(failure);
}

// Wraps a member pass so that it does nothing when started after the engine is gone; the flag is
// read at the start alone. The lambda is a coroutine that reads its captures from the closure, so
// the closure must live until the task ends.
std::function<QCoro::Task<>()> LiveKitVoice::passOf(QCoro::Task<> (LiveKitVoice::*pass)())
{
    return [this, alive = _alive, pass]() -> QCoro::Task<> {
        if (*alive)
            co_await (this->*pass)();
    };
}

FrameYield windowFrameYield()
{
    return []() -> QCoro::Task<> {
        // Posted paint work runs before a zero-delay timer fires, so the
        // first turn lets the window finish its frame; the 50 ms cap keeps
        // a busy loop from holding a leave. The second turn is the yield.
        Completion<void> painted;
        // Whichever timer fires first resumes the coroutine; the other still calls setDone later,
        // so a repeated call has to be harmless.
        const auto settle = [painted]() mutable { painted.setDone(); };
        QTimer::singleShot(0, QCoreApplication::instance(), settle);
        QTimer::singleShot(50, QCoreApplication::instance(), settle);
        co_await painted;
        Completion<void> yielded;
        QTimer::singleShot(0, QCoreApplication::instance(), [yielded]() mutable { yielded.setDone(); });
        co_await yielded;
    };
}

} // namespace plimor
