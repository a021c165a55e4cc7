#pragma once

// Doubles of the services the state owns, for driving the state in tests.
// Each keeps what it was asked in order, and otherwise behaves as the
// stand-in the state runs with until the real service exists.

#include "core/platform_error.h"
#include "services/stand_ins.h"

#include <QStringList>

namespace plimor::test {

class RecordingVoice final : public UnavailableVoice {
public:
    QList<JsonMap> configured;
    QList<double> gains;
    bool failConfigure = false;

    QCoro::Task<> configure(JsonMap options) override
    {
        configured.append(options);
        if (failConfigure)
            throw PlatformError(QStringLiteral("voice_unavailable"));
        co_return;
    }
    QCoro::Task<> microphoneGain(double gain) override
    {
        gains.append(gain);
        co_return;
    }
    // Reconnects asked for after the realtime link came back.
    int reconnects = 0;
    QCoro::Task<> reconnect() override
    {
        ++reconnects;
        co_return;
    }
    // Warm-ups asked for; the engine cannot prepare one yet.
    int prepared = 0;
    QCoro::Task<> prepareConnection() override
    {
        ++prepared;
        throw PlatformError(QStringLiteral("voice_unavailable"));
        co_return;
    }
};

class RecordingCallEngine final : public UnavailableCallEngine {
public:
    QList<JsonMap> configured;
    QList<double> gains;
    bool muted = false;

    QCoro::Task<> configure(JsonMap options) override
    {
        configured.append(options);
        co_return;
    }
    QCoro::Task<> microphoneGain(double gain) override
    {
        gains.append(gain);
        co_return;
    }
    bool microphoneMuted() const override { return muted; }
};

class RecordingSoundboard final : public UnavailableSoundboardPlayer {
public:
    // Every policy check, with the order of the tray sends around it.
    QStringList *journal = nullptr;
    // The sounds asked to play, played or not.
    QList<JsonMap> played;
    int stops = 0;
    // Plays fail as the stand-in's do.
    bool failPlay = false;

    QCoro::Task<> play(JsonMap sound) override
    {
        played.append(sound);
        if (failPlay)
            throw PlatformError(QStringLiteral("sound_unavailable"));
        co_return;
    }
    void stop() override { ++stops; }
    void syncPolicy() override
    {
        if (journal)
            journal->append(QStringLiteral("soundboard"));
    }
};

class RecordingCueAlerts final : public UnavailableAlerts {
public:
    // The cues asked for, in order.
    QStringList played;

    QCoro::Task<> sound(QString name, bool force = false) override
    {
        Q_UNUSED(force)
        played.append(name);
        co_return;
    }
};

class RecordingDucking final : public KeptAudioDucking {
public:
    int configureCount = 0;
    QCoro::Task<> configure(DuckingPreference preference) override
    {
        ++configureCount;
        co_await KeptAudioDucking::configure(preference);
    }
};

class RecordingNoise final : public KeptNoiseSuppression {
public:
    QList<std::optional<double>> applied;
    QCoro::Task<> apply(std::optional<double> sensitivity = std::nullopt) override
    {
        applied.append(sensitivity);
        co_await KeptNoiseSuppression::apply(sensitivity);
    }
    // Told when the state lets go of it.
    std::function<void()> onDispose;
    void dispose() override
    {
        if (onDispose)
            onDispose();
        KeptNoiseSuppression::dispose();
    }
};

class ManifestUpdater final : public UnavailableUpdater {
public:
    std::optional<JsonMap> latest;
    int starts = 0;
    std::optional<JsonMap> manifest() const override { return latest; }
    void start() override { ++starts; }
};

} // namespace plimor::test
