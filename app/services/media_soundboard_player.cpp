/*
 * Plays the sound an event map names through a playback slot. A play claims the slot first, which
 * stops the sound before it, then takes the bytes from a small cache or downloads them, and last
 * queues a start on the same slot. A claim changes the owner at once while stops and starts wait
 * in one serial queue, so a play asks again after its waits whether it is still current.
 * Per-player state sits in a shared core, which a running play keeps alive after the player is
 * gone.
 */
#include "services/media_soundboard_player.h"

#include "core/json/readers.h"
#include "data/http/file_rules.h"
#include "data/http/http_api.h"

#include <QList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

SoundboardPlayback &SoundboardPlayback::shared()
{
    static SoundboardPlayback playback;
    return playback;
}

QCoro::Task<> SoundboardPlayback::_serial(Action step)
{
    return _chain.run(std::move(step));
}

QCoro::Task<> SoundboardPlayback::_stopIfActive(Token token)
{
    // An idle slot has `none` as its active token, so `none` must be refused here or it would
    // match.
    if (_active != token || token == none)
        co_return;
    // Emptied before the wait, so the same stop cannot be run a second time by a later step.
    const Action stop = std::exchange(_activeStop, Action());
    _active = none;
    if (stop)
        co_await stop();
}

QCoro::Task<> SoundboardPlayback::take(Token token, Action stop)
{
    // Set on the call itself, not in the queued step: starts of older claims see at once that they
    // lost the slot.
    _owner = token;
    return _serial([this, token, stop = std::move(stop)] { return takeStep(this, token, stop); });
}

QCoro::Task<> SoundboardPlayback::takeStep(SoundboardPlayback *slot, Token token, Action stop)
{
    // With claims 5 and 6 made back to back, step 5 finds owner 6 and leaves the stopping to step
    // 6.
    if (slot->_owner != token)
        co_return;
    const Action stopping = slot->_activeStop ? std::exchange(slot->_activeStop, Action()) : std::move(stop);
    slot->_active = none;
    if (stopping)
        co_await stopping();
}

QCoro::Task<> SoundboardPlayback::start(Token token, std::function<bool()> stillCurrent, Action stop, Action play)
{
    return _serial([this, token, stillCurrent = std::move(stillCurrent), stop = std::move(stop),
                    play = std::move(play)] { return startStep(this, token, stillCurrent, stop, play); });
}

QCoro::Task<> SoundboardPlayback::startStep(SoundboardPlayback *slot, Token token, std::function<bool()> stillCurrent,
                                            Action stop, Action play)
{
    const auto current = [&] { return slot->_owner == token && stillCurrent(); };
    if (!current())
        co_return;
    // Recorded before `play` runs, so that the check after it can find and stop a sound that was
    // overtaken.
    slot->_active = token;
    slot->_activeStop = std::move(stop);
    // A handler cannot co_await, so the exception is kept until the stop below has run, then
    // thrown on.
    std::exception_ptr failure;
    try {
        co_await play();
    } catch (...) {
        failure = std::current_exception();
    }
    // Overtaken while it started: the newer claim's stop already ran, or
    // runs after this step, and must not find this sound still going.
    if (!current())
        co_await slot->_stopIfActive(token);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SoundboardPlayback::stop(Token token)
{
    // Only the owner gives up the slot; a stop from an overtaken player leaves the newer claim
    // alone.
    if (_owner == token)
        _owner = none;
    return _serial([this, token] { return _stopIfActive(token); });
}

namespace detail {

struct SoundboardPlayerCore : std::enable_shared_from_this<SoundboardPlayerCore> {
    SoundboardPlayerCore(HttpApi &api, SoundboardPlayback &playback, MediaSoundboardPlayer::ClipFactory makeClip)
        : api(api),
          playback(playback),
          makeClip(std::move(makeClip))
    {}

    HttpApi &api;
    SoundboardPlayback &playback;
    MediaSoundboardPlayer::ClipFactory makeClip;
    SoundboardPlayer::Policy policy;
    QString currentUser;
    // Raised by each play request and each stop; a play that remembers an older number gives up at
    // its next check.
    quint64 generation = 0;
    SoundboardPlayback::Token claim = SoundboardPlayback::none;
    // Oldest first.
    QList<std::pair<QString, QByteArray>> cache;
    std::unique_ptr<AudioClipPlayer> clip;
    bool disposed = false;
    bool muted = false;

    // Without a policy nothing may play: the owner has not said yet.
    bool enabled() const { return policy.enabled && policy.enabled(); }
    double volume() const { return policy.volume ? policy.volume() : 1.0; }
    double userVolume() const { return policy.userVolume ? policy.userVolume(currentUser) : 1.0; }

    const QByteArray *cached(const QString &url) const
    {
        for (const auto &entry : cache)
            if (entry.first == url)
                return &entry.second;
        return nullptr;
    }

    void store(const QString &url, QByteArray bytes)
    {
        // A sound already held keeps its place: it adds nothing to evict for.
        if (cached(url))
            return;
        // With 16 sounds held, storing a 17th removes the first one stored, even if it was played
        // a moment ago.
        while (cache.size() >= MediaSoundboardPlayer::cacheLimit)
            cache.removeFirst();
        cache.append({url, std::move(bytes)});
    }

    SoundboardPlayback::Action stopAction()
    {
        // Weak, because the slot may hold this action long after the play: it must not keep a
        // destroyed player's core alive.
        return [weak = weak_from_this()] { return stopClip(weak); };
    }

    static QCoro::Task<> stopClip(std::weak_ptr<SoundboardPlayerCore> weak)
    {
        const std::shared_ptr<SoundboardPlayerCore> core = weak.lock();
        if (core && core->clip)
            co_await core->clip->stop();
    }

    static QCoro::Task<> playClip(std::shared_ptr<SoundboardPlayerCore> core, QByteArray bytes, QString mimeType,
                                  double volume, std::function<bool()> stillCurrent, std::shared_ptr<bool> started)
    {
        // Made on the first sound and reused for later ones, so one player has at most one clip.
        if (!core->clip)
            core->clip = core->makeClip ? core->makeClip() : std::make_unique<MediaClipPlayer>();
        core->clip->setVolume(volume);
        if (!stillCurrent())
            co_return;
        co_await core->clip->play(std::move(bytes), std::move(mimeType));
        *started = true;
    }

    void stop()
    {
        ++generation;
        const SoundboardPlayback::Token token = std::exchange(claim, SoundboardPlayback::none);
        if (token != SoundboardPlayback::none)
            runInBackground(playback.stop(token), u"soundboard stop"_s);
    }
};

} // namespace detail

namespace {

using Core = detail::SoundboardPlayerCore;

QCoro::Task<bool> playSound(std::shared_ptr<Core> core, JsonMap sound)
{
    // Counted before the checks below, so even a refused request ends an older one that is still
    // downloading.
    const quint64 generation = ++core->generation;
    core->currentUser = string(sound.value(u"user_id"_s));
    if (core->disposed || !core->enabled())
        co_return false;

    SoundboardPlayback &playback = core->playback;
    const SoundboardPlayback::Token token = playback.newToken();
    core->claim = token;
    // Each call made outside the co_await: GCC 12 destroys temporaries of an
    // awaited full-expression twice.
    QCoro::Task<> claiming = playback.take(token, core->stopAction());
    co_await std::move(claiming);
    // Asks the policy afresh each time: sounds switched off during the download keep this one from
    // starting.
    const std::function<bool()> stillCurrent = [core, generation, token] {
        return !core->disposed && core->generation == generation && core->playback.owner() == token && core->enabled();
    };
    if (!stillCurrent())
        co_return false;

    const QString url = string(sound.value(u"url"_s));
    if (url.isEmpty())
        co_return false;
    // Any client may name any URL in an event: a foreign host never hears
    // from us, so a sound cannot be used to see who listens. The rule is the
    // one every picture and file a record names goes through; a sound it
    // refuses ends quietly, as a sound nobody may hear.
    const QString target = serviceMediaUrl(QUrl(core->api.baseUrl()), url);
    if (target.isEmpty())
        co_return false;
    QByteArray bytes;
    // The key is the address `serviceMediaUrl` returned, not the text of the event, so `isCached`
    // must be asked with that address too. The bytes are copied out because the entry may be
    // evicted during a later wait.
    if (const QByteArray *known = core->cached(target)) {
        bytes = *known;
    } else {
        QCoro::Task<QByteArray> download = core->api.downloadMedia(target, MediaSoundboardPlayer::downloadLimit);
        bytes = co_await std::move(download);
    }
    if (!stillCurrent())
        co_return false;
    // Reached only while still current, so the download of an overtaken sound is not kept.
    core->store(target, bytes);

    double volume = core->volume() * core->userVolume();
    // Unknown counts as audible, as in the policy check.
    if (std::isnan(volume))
        volume = 1.0;
    // Factors 0.5 and 0.8 give 0.4, while 1.0 and 1.5 give 1.5, cut to 1.0. NaN had to go first,
    // since clamp would hand it through.
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == 0.0)
        co_return false;

    const QString mimeType = mimeForFilename(QUrl(target).fileName());
    // The slot's `start` returns no value, so the queued step reports through this shared flag; it
    // stays false when the step is skipped.
    const auto started = std::make_shared<bool>(false);
    SoundboardPlayback::Action playing = [core, bytes, mimeType, volume, stillCurrent, started] {
        return Core::playClip(core, bytes, mimeType, volume, stillCurrent, started);
    };
    QCoro::Task<> starting = playback.start(token, stillCurrent, core->stopAction(), std::move(playing));
    co_await std::move(starting);
    // Overtaken while it started: the slot has stopped it again.
    const bool playsNow = *started && stillCurrent();
    co_return playsNow;
}

} // namespace

MediaSoundboardPlayer::MediaSoundboardPlayer(HttpApi &api, SoundboardPlayback &playback, ClipFactory makeClip)
    : _core(std::make_shared<detail::SoundboardPlayerCore>(api, playback, std::move(makeClip)))
{}

MediaSoundboardPlayer::~MediaSoundboardPlayer()
{
    dispose();
}

void MediaSoundboardPlayer::setPolicy(Policy policy)
{
    _core->policy = std::move(policy);
}

QCoro::Task<bool> MediaSoundboardPlayer::play(JsonMap sound)
{
    return playSound(_core, std::move(sound));
}

void MediaSoundboardPlayer::stop()
{
    _core->stop();
}

void MediaSoundboardPlayer::syncPolicy()
{
    // NaN compares false: a volume nobody can read does not silence anyone.
    const bool muted = !_core->enabled() || _core->volume() <= 0 || _core->userVolume() <= 0;
    // Stops only on the change from audible to muted; further syncs while muted do nothing.
    if (muted && !_core->muted)
        _core->stop();
    _core->muted = muted;
}

void MediaSoundboardPlayer::dispose()
{
    if (_core->disposed)
        return;
    // Set before the stop, so a play that resumes later sees it in `stillCurrent` and ends as
    // false.
    _core->disposed = true;
    _core->stop();
    _core->cache.clear();
    if (_core->clip) {
        // Stopped here directly as well: the stop queued through the slot may run after the reset,
        // when `stopClip` finds no clip and does nothing.
        runInBackground(_core->clip->stop(), u"soundboard stop"_s);
        _core->clip.reset();
    }
}

bool MediaSoundboardPlayer::muted() const
{
    return _core->muted;
}

bool MediaSoundboardPlayer::isCached(const QString &url) const
{
    return _core->cached(url) != nullptr;
}

} // namespace plimor
