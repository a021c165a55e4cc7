#include "services/alerts/alert_audio.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

class SoundEffectPlayer final : public AlertPlayer {
public:
    SoundEffectPlayer() : _effect(new QSoundEffect)
    {
        QObject::connect(_effect, &QSoundEffect::playingChanged, _effect, [this] {
            if (_started && !_effect->isPlaying() && finished)
                std::exchange(finished, nullptr)();
        });
    }
    // Released later: the effect may be inside one of its own signals.
    ~SoundEffectPlayer() override
    {
        _effect->stop();
        _effect->disconnect();
        _effect->deleteLater();
    }

    QCoro::Task<bool> load(QString asset) override
    {
        QPointer<QSoundEffect> effect = _effect;
        effect->setSource(QUrl(u"qrc:/"_s + asset));
        while (effect && effect->status() == QSoundEffect::Loading)
            co_await qCoro(effect.data(), &QSoundEffect::statusChanged);
        co_return effect && effect->status() == QSoundEffect::Ready;
    }

    void play(double volume, bool loop) override
    {
        _effect->setVolume(float(std::clamp(volume, 0.0, 1.0)));
        _effect->setLoopCount(loop ? QSoundEffect::Infinite : 1);
        _started = true;
        _effect->play();
    }

    void stop() override { _effect->stop(); }

private:
    QSoundEffect *_effect;
    bool _started = false;
};

} // namespace

std::unique_ptr<AlertPlayer> SoundEffectAudio::player()
{
    return std::make_unique<SoundEffectPlayer>();
}

} // namespace plimor
