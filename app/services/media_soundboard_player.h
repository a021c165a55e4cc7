#pragma once

// The soundboard player on Qt Multimedia, and the one playback slot that all
// short sounds of the application share: a new sound stops the one playing,
// whichever player started it.

#include "core/async/async.h"
#include "services/audio_clip_player.h"
#include "services/soundboard_player.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class HttpApi;

// Claims on the slot are tokens; the latest claim owns it at once, while the
// stops and starts it leads to run one after another, in the order they were
// asked for by every player of the process.
class SoundboardPlayback {
public:
    using Token = quint64;
    using Action = std::function<QCoro::Task<>()>;

    static constexpr Token none = 0;

    SoundboardPlayback() = default;
    SoundboardPlayback(const SoundboardPlayback &) = delete;
    SoundboardPlayback &operator=(const SoundboardPlayback &) = delete;

    // The process's slot, made on first use.
    static SoundboardPlayback &shared();

    Token newToken() { return ++_lastToken; }
    Token owner() const { return _owner; }
    Token active() const { return _active; }

    // Makes `token` the owner and stops whatever plays (or, when nothing
    // does, runs `stop` of the claiming player).
    QCoro::Task<> take(Token token, Action stop);
    // Runs `play` while `token` still owns the slot and `stillCurrent`
    // holds; stops the sound again when either changed while it started.
    QCoro::Task<> start(Token token, std::function<bool()> stillCurrent, Action stop, Action play);
    // Lets go of the claim and stops its sound if it plays.
    QCoro::Task<> stop(Token token);

private:
    QCoro::Task<> _serial(Action step);
    QCoro::Task<> _stopIfActive(Token token);
    static QCoro::Task<> takeStep(SoundboardPlayback *slot, Token token, Action stop);
    static QCoro::Task<> startStep(SoundboardPlayback *slot, Token token, std::function<bool()> stillCurrent,
                                   Action stop, Action play);

    Token _lastToken = none;
    Token _owner = none;
    Token _active = none;
    Action _activeStop;
    SerialQueue _chain;
};

namespace detail {
struct SoundboardPlayerCore;
}

class MediaSoundboardPlayer final : public SoundboardPlayer {
public:
    using ClipFactory = std::function<std::unique_ptr<AudioClipPlayer>()>;

    static constexpr qint64 downloadLimit = 1'048'576;
    static constexpr int cacheLimit = 16;

    // Without a factory the sounds play through `MediaClipPlayer`.
    explicit MediaSoundboardPlayer(HttpApi &api, SoundboardPlayback &playback = SoundboardPlayback::shared(),
                                   ClipFactory makeClip = {});
    ~MediaSoundboardPlayer() override;
    MediaSoundboardPlayer(const MediaSoundboardPlayer &) = delete;
    MediaSoundboardPlayer &operator=(const MediaSoundboardPlayer &) = delete;

    void setPolicy(Policy policy) override;
    // Download failures reach the caller; a sound that was overtaken,
    // forbidden, silent or from a foreign host ends quietly, as false.
    QCoro::Task<bool> play(JsonMap sound) override;
    void stop() override;
    void syncPolicy() override;
    void dispose() override;

    bool muted() const;
    bool isCached(const QString &url) const;

private:
    std::shared_ptr<detail::SoundboardPlayerCore> _core;
};

} // namespace plimor
