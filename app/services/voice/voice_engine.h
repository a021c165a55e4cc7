#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"
#include "services/camera_effects.h"
#include "services/voice/voice_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

// A voice operation that cannot run in the engine's present state ("Voice
// source unavailable", "Publication limit reached"); the text reaches the
// screens unchanged.
class VoiceStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
    QString text() const { return QString::fromUtf8(what()); }
};

// What a voice room's engines have in common: the relay room's engine and
// the front over it both take these, and a peer-to-peer call that moved to
// the relay server sends its media operations here. Listeners hear of every
// change.
class VoiceEngine : public ChangeNotifier {
public:
    virtual ~VoiceEngine() = default;

    // Joins with a voice join reply (or a relay token reply), the
    // microphone closed when muted.
    virtual QCoro::Task<> join(JsonMap reply, bool muted) = 0;
    virtual QCoro::Task<> leave() = 0;
    // Keeps the voice settings and applies them to the room in use.
    virtual QCoro::Task<> configure(JsonMap settings) = 0;
    virtual QCoro::Task<> microphone(bool on) = 0;
    // 0 to 2; anything else fails with ArgumentError.
    virtual QCoro::Task<> microphoneGain(double gain) = 0;
    virtual QCoro::Task<> deafen(bool on) = 0;
    // Mutes all local capture at once, without waiting.
    virtual void silence() = 0;
    // `frontCamera` picks the camera to open; none lets the engine choose.
    virtual QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) = 0;
    virtual QCoro::Task<> switchCamera() = 0;
    virtual QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) = 0;
    // Starts or stops the screen share. A capture the user declined fails
    // with PlatformError "capture_declined".
    virtual QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                                QString quality = QStringLiteral("720p30")) = 0;
    virtual QCoro::Task<> volume(QString userId, double volume) = 0;
    virtual QCoro::Task<> streamVolume(QString userId, double volume) = 0;
    virtual QCoro::Task<> watchScreen(QString screenId, bool watch) = 0;
    // None when the user is not in the room, or the room changed while the
    // statistics were gathered.
    virtual QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) = 0;
    // The screens and windows that can be shared, with 480×270 thumbnails.
    virtual QCoro::Task<QList<DesktopSource>> sources() = 0;

    virtual bool connected() const = 0;
    virtual bool videoAllowed() const = 0;
    // The connection quality of the room: "excellent", "good", "poor",
    // "lost" or "unknown".
    virtual QString quality() const { return QStringLiteral("unknown"); }
    // The statistics reports of the RTP senders of this side's published
    // tracks, then of the receivers of its subscribed tracks, for a call's
    // byte totals. None from an engine without a room of its own, and when
    // the room changed while they were gathered.
    virtual QCoro::Task<std::optional<QVariantList>> mediaStats();
};

inline QCoro::Task<std::optional<QVariantList>> VoiceEngine::mediaStats()
{
    co_return std::nullopt;
}

// The relay engine a peer-to-peer call moves its media to: fixed for a
// voice room's mesh, the front's current one for a private call.
using VoiceEngineProvider = std::function<std::shared_ptr<VoiceEngine>()>;

} // namespace plimor
