#pragma once

#include "services/sfu/sfu_track.h"
#include "services/sfu/sfu_transport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace plimor {

class SfuRoom;

enum class SfuConnectionQuality { Unknown, Excellent, Good, Poor, Lost };
// "excellent", "good", "poor", "lost" or "unknown".
QString connectionQualityName(SfuConnectionQuality quality);

enum class SfuVideoQuality { Low = 0, Medium = 1, High = 2 };

// What the SFU lets a participant do. An empty source list allows every
// source.
struct SfuParticipantPermission {
    bool canSubscribe = true;
    bool canPublish = true;
    bool canPublishData = true;
    QList<SfuTrackSource> canPublishSources;

    bool allowsSource(SfuTrackSource source) const
    {
        return canPublish && (canPublishSources.isEmpty() || canPublishSources.contains(source));
    }
};

struct SfuBackupCodec {
    QString codec = QStringLiteral("vp8");
    bool enabled = true;
    bool simulcast = true;
};

// Publishing a video track. The plugin sends one VP8 layer: simulcast and a
// backup codec are kept as asked but announced as off.
struct SfuVideoPublishOptions {
    QString videoCodec = QStringLiteral("vp8");
    // For cameras, and for screens; none takes the capture's.
    std::optional<SfuVideoEncoding> videoEncoding;
    std::optional<SfuVideoEncoding> screenShareEncoding;
    bool simulcast = true;
    std::optional<SfuBackupCodec> backupCodec;
    // The track's name (none: the source's) and the stream it is grouped
    // under; a screen's stream gets the source's suffix.
    QString name;
    QString stream;
};

// Publishing an audio track. The plugin cannot send redundant audio: RED
// is kept as asked but announced as off.
struct SfuAudioPublishOptions {
    // Bits per second; 0 leaves the plugin's.
    int audioBitrate = 0;
    bool dtx = true;
    bool red = true;
    bool preConnectBuffer = false;
    QString name;
    QString stream;
};

// What every participant of the room has.
class SfuParticipant {
public:
    const QString &sid() const { return _sid; }
    const QString &identity() const { return _identity; }
    const QString &name() const { return _name; }
    bool isSpeaking() const { return _speaking; }
    // 0 to 1, as the SFU measures it.
    double audioLevel() const { return _audioLevel; }
    SfuConnectionQuality connectionQuality() const { return _quality; }
    // None until the SFU sent one.
    const std::optional<SfuParticipantPermission> &permission() const { return _permission; }

protected:
    SfuParticipant() = default;
    ~SfuParticipant() = default;

    friend class SfuRoom;
    QString _sid;
    QString _identity;
    QString _name;
    bool _speaking = false;
    double _audioLevel = 0;
    SfuConnectionQuality _quality = SfuConnectionQuality::Unknown;
    std::optional<SfuParticipantPermission> _permission;
};

// One of this side's tracks as the SFU knows it. A republished track (after
// a full reconnect) is a new publication; until it is up, the old one stays
// with the participant, waiting, so that a mute or an unpublish asked
// meanwhile reaches the track that goes up.
class SfuLocalPublication {
public:
    const QString &sid() const { return _sid; }
    const QString &name() const { return _name; }
    SfuTrackSource source() const { return _source; }
    SfuTrackKind kind() const { return _kind; }
    bool isMuted() const { return _muted; }
    const std::shared_ptr<SfuLocalTrack> &track() const { return _track; }
    // The stream name the SFU reports for it.
    const QString &streamName() const { return _streamName; }
    // Waiting to be published again after a full reconnect: the SFU of the
    // new session does not know it, and its sid is the last session's.
    bool isWaiting() const { return _waiting; }

private:
    friend class SfuLocalParticipant;
    friend class SfuRoom;
    QString _sid;
    QString _name;
    SfuTrackSource _source = SfuTrackSource::Unknown;
    SfuTrackKind _kind = SfuTrackKind::Audio;
    bool _muted = false;
    std::shared_ptr<SfuLocalTrack> _track;
    QString _streamName;
    // As it was sent, for publishing it again after a full reconnect.
    SfuPublishRequest _request;
    bool _waiting = false;
    // Its publish request is on its way again.
    bool _republishing = false;
};

// A track another participant publishes.
class SfuRemotePublication {
public:
    const QString &sid() const { return _sid; }
    const QString &name() const { return _name; }
    SfuTrackKind kind() const { return _kind; }
    SfuTrackSource source() const { return _source; }
    bool isMuted() const { return _muted; }
    // Present only while subscribed and received.
    const std::shared_ptr<SfuRemoteTrack> &track() const { return _track; }
    bool isSubscriptionAllowed() const { return _allowed; }
    // None until set here; the SFU then sends its highest.
    const std::optional<SfuVideoQuality> &preferredQuality() const { return _preferredQuality; }
    // This side asked for it and has not cancelled.
    bool isSubscribed() const { return _subscribed; }
    // The stream name the publisher gave, as the SFU reports it.
    const QString &streamName() const { return _streamName; }
    const QString &participantSid() const { return _participantSid; }

    // Asks the SFU for the track. Ignored when there is a track already or
    // the publisher disallows it; fails when the request cannot be sent.
    QCoro::Task<> subscribe();
    // Gives the track up. Ignored when there is none or it is disallowed.
    QCoro::Task<> unsubscribe();
    QCoro::Task<> setPreferredQuality(SfuVideoQuality quality);

private:
    friend class SfuRoom;
    QPointer<SfuRoom> _room;
    QString _participantSid;
    QString _sid;
    QString _name;
    SfuTrackKind _kind = SfuTrackKind::Audio;
    SfuTrackSource _source = SfuTrackSource::Unknown;
    bool _muted = false;
    std::shared_ptr<SfuRemoteTrack> _track;
    bool _allowed = true;
    std::optional<SfuVideoQuality> _preferredQuality;
    bool _subscribed = false;
    QString _streamName;
};

class SfuRemoteParticipant : public SfuParticipant {
public:
    // In the order the participant published them.
    const QList<std::shared_ptr<SfuRemotePublication>> &publications() const { return _publications; }
    QList<std::shared_ptr<SfuRemotePublication>> audioPublications() const;
    QList<std::shared_ptr<SfuRemotePublication>> videoPublications() const;
    std::shared_ptr<SfuRemotePublication> publication(const QString &sid) const;

private:
    friend class SfuRoom;
    QList<std::shared_ptr<SfuRemotePublication>> _publications;
};

// This side of the room: its publications and what it sends. Owned by its
// room, for the room's whole life.
class SfuLocalParticipant : public SfuParticipant {
public:
    explicit SfuLocalParticipant(SfuRoom &room) : _room(room) {}

    const QList<std::shared_ptr<SfuLocalPublication>> &publications() const { return _publications; }
    QList<std::shared_ptr<SfuLocalPublication>> audioPublications() const;
    QList<std::shared_ptr<SfuLocalPublication>> videoPublications() const;
    std::shared_ptr<SfuLocalPublication> publication(const QString &sid) const;
    std::shared_ptr<SfuLocalPublication> publicationBySource(SfuTrackSource source) const;

    // On: unmutes the microphone's publication, or captures the microphone
    // with the options and publishes it. Off: mutes the publication (the
    // capture stops only when the options say so). Gives the publication,
    // none when off without one.
    QCoro::Task<std::shared_ptr<SfuLocalPublication>> setMicrophoneEnabled(bool enabled,
                                                                           SfuAudioCaptureOptions options);
    // On: captures the desktop source (and its sound when asked) and
    // publishes it. Off: unpublishes the screen and its sound. Gives the
    // screen's publication, none when off.
    QCoro::Task<std::shared_ptr<SfuLocalPublication>>
    setScreenShareEnabled(bool enabled, SfuScreenCaptureOptions options, bool captureSystemAudio);
    // None takes the room's defaults.
    QCoro::Task<std::shared_ptr<SfuLocalPublication>>
    publishVideoTrack(std::shared_ptr<SfuLocalTrack> track, std::optional<SfuVideoPublishOptions> options = {});
    QCoro::Task<std::shared_ptr<SfuLocalPublication>>
    publishAudioTrack(std::shared_ptr<SfuLocalTrack> track, std::optional<SfuAudioPublishOptions> options = {});
    // Takes the publication off the SFU; its track is stopped and disposed
    // when the room's options say so. An unknown id does nothing.
    QCoro::Task<> unpublishTrack(QString sid);
    // Takes a screen share's publications off, the screen's and its sound's.
    QCoro::Task<> unpublishScreen(std::shared_ptr<SfuLocalPublication> screen,
                                  std::shared_ptr<SfuLocalPublication> sound);
    // The SFU tells the others; the track sends silence (or black). With
    // `stopCapture` the capture is released too, and the track cannot be
    // unmuted again.
    QCoro::Task<> muteTrack(QString sid, bool stopCapture = false);
    QCoro::Task<> unmuteTrack(QString sid);

    // A user packet to the destinations' identities (none: everyone else).
    QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList destinations = {}, bool reliable = true);

private:
    friend class SfuRoom;

    QCoro::Task<std::shared_ptr<SfuLocalPublication>> publish(std::shared_ptr<SfuLocalTrack> track,
                                                              SfuPublishRequest request);
    // The publication the SFU gave a track.
    std::shared_ptr<SfuLocalPublication> publicationOf(std::shared_ptr<SfuLocalTrack> track,
                                                       const SfuPublishRequest &request,
                                                       const livekit::TrackInfo &info) const;
    // Publishes a track this side made for the call; the track is released
    // when the publication fails.
    QCoro::Task<std::shared_ptr<SfuLocalPublication>> publishOwned(std::shared_ptr<SfuLocalTrack> track,
                                                                   SfuPublishRequest request);
    // A screen whose capture ended by itself: it is unpublished with the
    // sound captured with it, and the room tells.
    QCoro::Task<> captureEnded(std::shared_ptr<SfuLocalTrack> track);
    void requirePublishing(SfuTrackSource source) const;
    SfuPublishRequest videoRequest(const SfuLocalTrack &track, const SfuVideoPublishOptions &options) const;
    SfuPublishRequest audioRequest(const SfuLocalTrack &track, const SfuAudioPublishOptions &options) const;

    SfuRoom &_room;
    QList<std::shared_ptr<SfuLocalPublication>> _publications;
};

} // namespace plimor
