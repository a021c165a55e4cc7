#pragma once

#include "media_plugin/video_frames.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <vector>

typedef struct _GstAppSrc GstAppSrc;

namespace plimor {

class VideoProcessingAdapter;

// Where a local audio track's sound comes from when it is not the shared
// microphone capture (a shared screen's system audio): it hands its buffers
// to every sender's source, silence while the track is disabled.
class AudioTrackSource {
public:
    virtual ~AudioTrackSource() = default;
    // The returned id removes the sender.
    virtual quint64 addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled) = 0;
    virtual void removeSender(quint64 id) = 0;
};

// A new id for an object the plugin makes: a UUID in upper case, the form
// the library's binding expects.
QString newMediaId();

// An engine track: local (microphone) or remote (what a peer sends). Its
// enabled flag is read by the sending path on another thread.
struct MediaTrack {
    MediaTrack(QString trackId, QString trackKind, bool isRemote)
        : id(std::move(trackId)),
          kind(std::move(trackKind)),
          remote(isRemote)
    {
        if (kind == QLatin1String("video"))
            frames = std::make_shared<VideoFrameFanOut>();
    }

    QString id;
    QString kind;
    bool remote = false;
    std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
    // 0 live, 1 ended.
    int readyState = 0;
    QVariantMap settings;
    // Keeps the track's audio capture running while the track lives.
    std::shared_ptr<void> capture;
    // An audio track's own source for its senders; none for the microphone,
    // whose senders take the shared capture chain.
    std::shared_ptr<AudioTrackSource> audioSource;
    // A video track's frames, from its camera or its far end's decoder
    // (every video track has one); none for audio.
    std::shared_ptr<VideoFrameFanOut> frames;
};

struct MediaStream {
    explicit MediaStream(QString streamId) : id(std::move(streamId)) {}

    QString id;
    std::vector<std::shared_ptr<MediaTrack>> audioTracks;
    std::vector<std::shared_ptr<MediaTrack>> videoTracks;

    void addTrack(const std::shared_ptr<MediaTrack> &track);
    // True when a track with the id was removed.
    bool removeTrack(const QString &trackId, const QString &kind);
};

// The wrappers under which the plugin registers every local track.
class LocalTrack {
public:
    virtual ~LocalTrack() = default;
    virtual std::shared_ptr<MediaTrack> track() const = 0;
};

class LocalAudioTrack final : public LocalTrack {
public:
    explicit LocalAudioTrack(std::shared_ptr<MediaTrack> audioTrack) : _audioTrack(std::move(audioTrack)) {}
    std::shared_ptr<MediaTrack> track() const override { return _audioTrack; }

private:
    std::shared_ptr<MediaTrack> _audioTrack;
};

class LocalVideoTrack final : public LocalTrack {
public:
    // The adapter that feeds the track, for a camera or a shared screen;
    // none for a track that only got a wrapper when its stream was listed.
    // Camera effects apply to a camera of the user-media capture only.
    explicit LocalVideoTrack(std::shared_ptr<MediaTrack> videoTrack,
                             std::shared_ptr<VideoProcessingAdapter> processing = nullptr, bool camera = false)
        : _videoTrack(std::move(videoTrack)),
          _processing(std::move(processing)),
          _camera(camera)
    {}
    std::shared_ptr<MediaTrack> track() const override { return _videoTrack; }
    bool hasProcessing() const { return _processing != nullptr; }
    const std::shared_ptr<VideoProcessingAdapter> &processing() const { return _processing; }
    bool isCamera() const { return _camera && _processing != nullptr; }

private:
    std::shared_ptr<MediaTrack> _videoTrack;
    std::shared_ptr<VideoProcessingAdapter> _processing;
    bool _camera = false;
};

// The track map of replies and events: the track's real state, "remote"
// always true as the binding expects.
QVariantMap mediaTrackToMap(const MediaTrack *track);
// The short form of stream listings: "readyState" always "live".
QVariantMap trackSummaryMap(const MediaTrack &track, bool remote);
QVariantMap mediaStreamToMap(const MediaStream &stream, const QString &ownerTag);

} // namespace plimor
