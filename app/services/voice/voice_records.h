#pragma once

// The records the voice and call screens read from the engines: one list of
// people with what each sends, in either media mode, and the statistics of
// one connection (connection_stats.h).

#include "services/connection_stats.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace plimor {

// What a video track shows: a camera faces its user and is shown to them
// mirrored; a screen never is.
enum class MediaTrackSource { unknown, camera, screen };

// A video track the screens can render: the media plugin's ids. Valid only
// while its publication lasts.
struct MediaTrackRef {
    QString trackId;
    QString streamId;
    // Empty for a track this side captures.
    QString peerConnectionId;
    MediaTrackSource source = MediaTrackSource::unknown;

    bool operator==(const MediaTrackRef &) const = default;
};

// A video publication of the room that can be rendered now.
struct VoicePublication {
    QString sid;
    QString name;
    // The screen's paired screen-audio publication.
    std::optional<QString> audioSid;
    bool screen = false;
    bool watched = false;
    MediaTrackRef track;
    std::optional<QByteArray> preview;
};

// An announced video publication without a track yet: not subscribed, or
// the subscription is under way.
struct PendingVoicePublication {
    QString sid;
    QString name;
    std::optional<QByteArray> preview;
    bool screen = false;
    bool watched = false;
    std::optional<QString> audioSid;
};

// One participant of the current voice room or call. The tracks belong to
// the relay room; the streams to a peer-to-peer call.
struct VoicePerson {
    QString id;
    QString name;
    // "excellent", "good", "poor", "lost" or "unknown".
    QString quality = QStringLiteral("unknown");
    std::optional<QString> screenId;
    bool screenWatched = false;
    bool screenAudio = false;
    std::optional<QByteArray> screenPreview;
    bool speaking = false;
    bool muted = false;
    double level = 0;
    std::optional<MediaTrackRef> cameraTrack;
    std::optional<MediaTrackRef> screenTrack;
    // The media plugin's stream ids.
    std::optional<QString> cameraStream;
    std::optional<QString> screenStream;
    QList<VoicePublication> publications;
    QList<PendingVoicePublication> pendingPublications;
};

// A microphone, speaker or camera of the machine as the platform lists it.
struct MediaDevice {
    QString deviceId;
    // Null when the platform gives none (before access to the devices was
    // granted, for instance).
    QString label;
    // "audioinput", "audiooutput" or "videoinput".
    QString kind;
    QString groupId;

    bool operator==(const MediaDevice &) const = default;
};

// A screen or window that can be shared.
struct DesktopSource {
    QString id;
    QString name;
    // "screen" or "window".
    QString type;
    // Encoded as the capturer gives it; empty without one.
    QByteArray thumbnail;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::VoicePerson)
Q_DECLARE_METATYPE(plimor::MediaTrackSource)
