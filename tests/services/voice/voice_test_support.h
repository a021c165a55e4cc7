#pragma once

// The relay engine over a scripted room: every room it makes is the real
// room client on a fake link to the SFU and a fake media channel, and its
// timers run on a manual clock. The fixture keeps the latest room and link,
// so a test can play the SFU's side (others arriving, publishing, leaving).

#include "core/json/json.h"
#include "room_test_support.h"
#include "services/voice/live_kit_voice.h"
#include "support/async_test.h"
#include "support/test_columns.h"

#include <QMetaType>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>

namespace plimor::test {

// The fake link, with a connect that can be held open: a leave can then
// come while the join is still under way.
class VoiceTestTransport : public FakeSfuTransport {
public:
    using FakeSfuTransport::FakeSfuTransport;

    // Connects wait until `releaseConnect`.
    std::optional<Completion<void>> connectGate;
    // Counts the goodbyes where the test can still read them once the room
    // has released its link.
    int *disconnectCount = nullptr;

    void releaseConnect()
    {
        if (!connectGate)
            return;
        Completion<void> gate = *connectGate;
        connectGate.reset();
        gate.setDone();
    }

    QCoro::Task<livekit::JoinResponse> connect(QUrl url, QString token, SfuConnectOptions options) override
    {
        if (connectGate) {
            const Completion<void> gate = *connectGate;
            co_await gate;
        }
        co_return co_await FakeSfuTransport::connect(url, token, options);
    }

    QCoro::Task<> disconnect() override
    {
        if (disconnectCount)
            ++*disconnectCount;
        co_await FakeSfuTransport::disconnect();
    }
};

// A voice join reply of the service.
inline JsonMap voiceReply(JsonMap limits = JsonMap(), const QString &url = QStringLiteral("wss://sfu.example.com"))
{
    return JsonMap{
        {QStringLiteral("url"), url}, {QStringLiteral("token"), u"secret-token"}, {QStringLiteral("limits"), limits}};
}

struct VoiceFixture {
    VoiceFixture()
    {
        voice = std::make_shared<LiveKitVoice>(
            media.messenger(),
            [this]() -> QCoro::Task<> {
                ++frameYields;
                co_return;
            },
            engineOptions());
        voice->addListener([this] { ++notifications; });
    }

    // Rooms over the fixture's link; a fixture with a link of its own sets
    // `newLink` first.
    LiveKitVoice::Options engineOptions()
    {
        LiveKitVoice::Options options;
        options.clock = &clock;
        options.roomFactory = [this](SfuRoomOptions roomOptions) {
            madeRooms.append(roomOptions);
            auto made = std::make_unique<SfuRoom>(
                media.messenger(),
                [this](QObject *parent) {
                    VoiceTestTransport *link = newLink(parent);
                    link->joinResponse = joinResponse;
                    link->refusal = refusal;
                    link->disconnectCount = &linkDisconnects;
                    if (holdConnect)
                        link->connectGate = Completion<void>();
                    transport = link;
                    return link;
                },
                roomOptions);
            room = made.get();
            return made;
        };
        return options;
    }
    std::function<VoiceTestTransport *(QObject *)> newLink = [](QObject *parent) {
        return new VoiceTestTransport(parent);
    };

    // The tracks are released while the media channel still answers.
    ~VoiceFixture()
    {
        try {
            test::await(voice->leave());
        } catch (...) {}
        voice.reset();
        spinUntil([] { return false; }, 20);
    }

    void join(JsonMap reply = voiceReply(), bool muted = true) { test::await(voice->join(reply, muted)); }

    // The failure of a join, as its text; none when it succeeded.
    std::optional<QString> joinFailure(JsonMap reply = voiceReply(), bool muted = true)
    {
        try {
            join(reply, muted);
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return std::nullopt;
    }

    // ---- The SFU's side

    // Others join, or change what they publish.
    void update(const QList<livekit::ParticipantInfo> &participants) { transport->update(participants); }
    void leaves(const std::string &sid, const std::string &identity) { transport->update({departed(sid, identity)}); }
    // The SFU starts sending a publication's media.
    void sendTrack(const QString &participantSid, const QString &trackSid,
                   const QString &kind = QStringLiteral("audio"))
    {
        transport->sendTrack(participantSid, trackSid, kind);
    }
    // This side's permission as the SFU changes it: may publish, and only
    // these sources (empty: all).
    void setPermission(bool canPublish, const QList<livekit::TrackSource> &sources = {})
    {
        livekit::ParticipantInfo me = transport->join().participant();
        livekit::ParticipantPermission *permission = me.mutable_permission();
        permission->set_can_publish(canPublish);
        permission->clear_can_publish_sources();
        for (livekit::TrackSource source : sources)
            permission->add_can_publish_sources(source);
        update({me});
    }

    FakeMediaChannel media;
    ManualClock clock;
    // What the next room's link joins with, refuses with, or holds.
    livekit::JoinResponse joinResponse = joinAs();
    std::optional<QString> refusal;
    bool holdConnect = false;

    // The options of every room the engine made, warm-ups included.
    QList<SfuRoomOptions> madeRooms;
    QPointer<SfuRoom> room;
    QPointer<VoiceTestTransport> transport;
    // Goodbyes of every link so far.
    int linkDisconnects = 0;
    int frameYields = 0;
    int notifications = 0;
    std::shared_ptr<LiveKitVoice> voice;
};

} // namespace plimor::test
