#pragma once

// A relay engine for the voice front's tests and the peer-to-peer call's
// move to the relay server: it notes what it is asked in one log shared by
// every engine of a test (each new session's engine has the next number)
// and does nothing else; a gate holds an operation until the test opens it.

#include "core/json/readers.h"
#include "services/voice/live_kit_voice.h"
#include "support/async_test.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor::test {

using namespace Qt::StringLiterals;

class FrontRecordingVoice;

// Everything the doubles of one test were asked, in order, and the relay
// engines made so far.
struct FrontWorld {
    QStringList log;
    QList<std::shared_ptr<FrontRecordingVoice>> engines;
};

inline QString frontFlag(bool on)
{
    return on ? u"on"_s : u"off"_s;
}

inline QString frontEffects(const CameraEffectOptions &options)
{
    return options.effect == CameraEffect::Blur ? u"effects blur"_s : u"effects none"_s;
}

// The media operations both the relay engine and the mesh call of the
// front's tests take: each is noted and does nothing else.
template <typename Engine>
class FrontNotedMedia : public Engine {
public:
    using Engine::Engine;

    QCoro::Task<> deafen(bool on) override
    {
        note(u"deafen "_s + frontFlag(on));
        co_return;
    }
    QCoro::Task<> camera(bool on, std::optional<bool>) override
    {
        note(u"camera "_s + frontFlag(on));
        co_return;
    }
    QCoro::Task<> share(bool on, std::optional<QString>, bool, QString) override
    {
        note(u"share "_s + frontFlag(on));
        co_return;
    }
    QCoro::Task<> volume(QString userId, double volume) override
    {
        note(u"volume %1 %2"_s.arg(userId).arg(volume));
        co_return;
    }
    QCoro::Task<> streamVolume(QString userId, double volume) override
    {
        note(u"stream volume %1 %2"_s.arg(userId).arg(volume));
        co_return;
    }
    QCoro::Task<> watchScreen(QString screenId, bool watch) override
    {
        note(u"watch %1 %2"_s.arg(screenId, frontFlag(watch)));
        co_return;
    }
    void silence() override { note(u"silence"_s); }
    QCoro::Task<> switchCamera() override
    {
        note(u"switch camera"_s);
        co_return;
    }
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool) override
    {
        note(frontEffects(options));
        co_return;
    }
    QCoro::Task<> microphoneGain(double gain) override
    {
        note(u"gain "_s + QString::number(gain));
        if (gainGate)
            co_await *gainGate;
    }

    // Holds a gain change until the test opens it.
    std::optional<Completion<void>> gainGate;

protected:
    virtual void note(const QString &what) const = 0;
};

class FrontRecordingVoice : public FrontNotedMedia<LiveKitVoice> {
public:
    FrontRecordingVoice(Messenger &media, std::shared_ptr<FrontWorld> world, int number)
        : FrontNotedMedia(media, []() -> QCoro::Task<> { co_return; }),
          world(std::move(world)),
          number(number)
    {}

    std::shared_ptr<LiveKitVoice> newSession() const override;
    void dispose() override
    {
        disposed = true;
        LiveKitVoice::dispose();
    }
    QCoro::Task<> prepareConnection() override
    {
        note(u"prepare"_s);
        co_return;
    }

    QCoro::Task<> join(JsonMap reply, bool muted) override
    {
        note(u"join "_s + string(reply[u"token"]) + u' ' + (muted ? u"muted"_s : u"open"_s));
        joins.append({reply, muted});
        if (joinGate)
            co_await *joinGate;
        if (joinFailures > 0) {
            --joinFailures;
            throw VoiceStateError("Room unavailable");
        }
        isConnected = true;
        notifyListeners();
    }
    QCoro::Task<> leave() override
    {
        note(u"leave"_s);
        if (leaveGate)
            co_await *leaveGate;
        isConnected = false;
    }
    QCoro::Task<> configure(JsonMap settings) override
    {
        note(u"configure"_s);
        configured.append(settings);
        co_return;
    }
    QCoro::Task<> microphone(bool on) override
    {
        note(u"microphone "_s + frontFlag(on));
        if (microphoneFailures > 0) {
            --microphoneFailures;
            throw VoiceStateError("Microphone unavailable");
        }
        co_return;
    }
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override
    {
        note(u"reading "_s + userId);
        co_return ConnectionReading{{}, u"sfu"_s, std::nullopt};
    }
    QCoro::Task<> addCameraSource(QString deviceId) override
    {
        note(u"camera source "_s + deviceId);
        co_return;
    }
    QCoro::Task<> addScreenSource(QString sourceId) override
    {
        note(u"screen source "_s + sourceId);
        co_return;
    }
    QCoro::Task<> share(bool on, std::optional<QString> sourceId, bool systemAudio, QString quality) override
    {
        sharesScreen = on;
        return FrontNotedMedia::share(on, std::move(sourceId), systemAudio, std::move(quality));
    }
    // A room that shares publishes one screen.
    QList<VoicePublication> localPublications() const override
    {
        QList<VoicePublication> publications;
        if (sharesScreen) {
            VoicePublication screen;
            screen.sid = u"TR_screen"_s;
            screen.screen = true;
            publications.append(screen);
        }
        return publications;
    }
    bool connected() const override { return isConnected; }
    bool videoAllowed() const override { return allowsVideo; }
    QList<VoicePerson> participants() const override { return people; }
    QString quality() const override { return u"poor"_s; }
    double inputLevel() const override { return 0.25; }
    std::optional<QString> microphoneError() const override { return u"Microphone unavailable"_s; }
    qint64 screenStopRevision() const override { return screenStops; }

    void note(const QString &what) const override;

    std::shared_ptr<FrontWorld> world;
    int number = 0;
    QList<std::pair<JsonMap, bool>> joins;
    QList<JsonMap> configured;
    std::optional<Completion<void>> joinGate;
    std::optional<Completion<void>> leaveGate;
    int joinFailures = 0;
    int microphoneFailures = 0;
    bool isConnected = false;
    bool allowsVideo = false;
    bool disposed = false;
    bool sharesScreen = false;
    qint64 screenStops = 0;
    QList<VoicePerson> people;
};

inline std::shared_ptr<LiveKitVoice> FrontRecordingVoice::newSession() const
{
    auto next = std::make_shared<FrontRecordingVoice>(_media, world, int(world->engines.size()));
    world->engines.append(next);
    return next;
}

inline void FrontRecordingVoice::note(const QString &what) const
{
    world->log.append(u"sfu%1 "_s.arg(number) + what);
}

// Lets a held operation go on.
inline void frontOpen(std::optional<Completion<void>> &gate)
{
    Completion<void> held = *gate;
    gate.reset();
    held.setDone();
}

// The entries of one double of the log, without its name.
inline QStringList frontLogOf(const FrontWorld &world, const QString &who)
{
    QStringList entries;
    for (const QString &entry : world.log)
        if (entry.startsWith(who + u' '))
            entries.append(entry.mid(who.size() + 1));
    return entries;
}

// "1001" signed in and holding media in the mesh of a voice room of her
// guild, as after a join; the room's channel id.
inline QString joinMeshRoom(ServiceFixture &fixture)
{
    FakeRecords &records = fixture.service().records();
    records.addUser(QStringLiteral("1001"), QStringLiteral("ada"));
    const JsonMap guild = records.addGuild(QStringLiteral("Lounge"), QStringLiteral("1001"));
    const QString channelId = string(records.addChannel(string(guild[QStringLiteral("id")]), QStringLiteral("Talk"),
                                                        QStringLiteral("voice"))[QStringLiteral("id")]);
    fixture.useSession(fixture.service().signIn(QStringLiteral("1001")));
    fakeVoiceRooms(fixture.service()).mode = QStringLiteral("p2p");
    test::await(fixture.call(QStringLiteral("POST"), QStringLiteral("/voice/join"),
                             JsonMap{{QStringLiteral("channel_id"), channelId}}));
    return channelId;
}

} // namespace plimor::test
