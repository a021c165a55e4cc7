/*
 * Stands in for the notification service and the sound players, so that a test can steer their
 * answers and read back what was asked of them. Each player writes into a PlayerRecord that it
 * shares with RecordingAudio, so the record can still be read after the player has been destroyed.
 */
#pragma once

// A notification service and sound players that keep what they were asked.

#include "core/async/async.h"
#include "services/alerts/alert_audio.h"
#include "services/alerts/local_notifications.h"

#include <memory>
#include <vector>

namespace plimor::test {

class RecordingNotifications final : public LocalNotifications {
public:
    // What init() answers; false plays a service that cannot be used.
    bool accepts = true;
    bool actions = true;
    bool inlineReply = true;
    QList<LocalNotification> shown;
    QList<qint64> cancelled;
    int cancelAlls = 0;

    QCoro::Task<bool> init() override { co_return accepts; }
    std::optional<LocalNotificationResponse> launchDetails() override { return std::nullopt; }
    bool offersActions() const override { return actions; }
    bool offersInlineReply() const override { return inlineReply; }
    QCoro::Task<> show(LocalNotification notification) override
    {
        shown.append(notification);
        co_return;
    }
    QCoro::Task<> cancel(qint64 id) override
    {
        cancelled.append(id);
        co_return;
    }
    QCoro::Task<> cancelAll() override
    {
        ++cancelAlls;
        co_return;
    }
};

// One player's life as the service drove it.
struct PlayerRecord {
    QString asset;
    // Stays at -1 until play() is called.
    double volume = -1;
    bool loop = false;
    // Never goes back to false: stopping sets the other flag, and a player sounds only while this
    // one is set and that one is not.
    bool playing = false;
    bool stopped = false;
};

class RecordingAudio final : public AlertAudio {
public:
    std::vector<std::shared_ptr<PlayerRecord>> players;
    // Loads wait until the test lets them finish.
    bool holdLoads = false;
    std::vector<Completion<bool>> pendingLoads;

    std::unique_ptr<AlertPlayer> player() override
    {
        auto record = std::make_shared<PlayerRecord>();
        players.push_back(record);
        return std::make_unique<Player>(this, record);
    }

    // What is still sounding.
    int sounding() const
    {
        int count = 0;
        for (const auto &record : players)
            count += record->playing && !record->stopped;
        return count;
    }

private:
    class Player final : public AlertPlayer {
    public:
        Player(RecordingAudio *audio, std::shared_ptr<PlayerRecord> record) : _audio(audio), _record(std::move(record))
        {}
        // Dropping a player silences it, so it counts as stopped even without a call to stop().
        ~Player() override { _record->stopped = true; }
        QCoro::Task<bool> load(QString asset) override
        {
            _record->asset = asset;
            if (!_audio->holdLoads)
                co_return true;
            Completion<bool> loaded;
            // The list gets a copy while the coroutine waits on its own, so both must stand for
            // the same completion. The value the test completes it with becomes the result of the
            // load.
            _audio->pendingLoads.push_back(loaded);
            co_return co_await loaded;
        }
        void play(double volume, bool loop) override
        {
            _record->volume = volume;
            _record->loop = loop;
            _record->playing = true;
        }
        void stop() override { _record->stopped = true; }

    private:
        // Not owned: the RecordingAudio has to outlive any player that is still to load.
        RecordingAudio *_audio;
        std::shared_ptr<PlayerRecord> _record;
    };
};

} // namespace plimor::test
