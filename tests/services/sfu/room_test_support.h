/*
 * Builds an SfuRoom over the fake transport and the fake media channel, along with the protocol
 * messages that tests feed it. A test makes a RoomFixture, adjusts its join, refusal or joining
 * callback, and then connects. Those settings are copied into the transport when the room asks for
 * one, so a later change reaches only a transport made after it. From then on the test plays the
 * SFU through the transport pointer and reads the outcome from the room, the change counter and
 * the recorded media calls.
 */
#pragma once

// A room over the fake link and the fake media channel, and the SFU's
// records the tests build it from.

#include "fake_sfu_transport.h"
#include "services/sfu/sfu_room.h"
#include "support/async_test.h"

#include <QObject>

#include <memory>

namespace plimor::test {

inline livekit::TrackInfo trackInfo(const std::string &sid, livekit::TrackSource source, bool muted = false,
                                    const std::string &stream = {})
{
    livekit::TrackInfo track;
    track.set_sid(sid);
    // Type and name follow from the source: camera and screen share are video, and any other
    // source, screen share audio included, is audio.
    const bool video = source == livekit::CAMERA || source == livekit::SCREEN_SHARE;
    track.set_type(video ? livekit::VIDEO : livekit::AUDIO);
    track.set_source(source);
    track.set_name(video ? "video" : "audio");
    track.set_muted(muted);
    track.set_stream(stream);
    return track;
}

inline livekit::ParticipantInfo participantInfo(const std::string &sid, const std::string &identity,
                                                const QList<livekit::TrackInfo> &tracks = {},
                                                const std::string &name = {})
{
    livekit::ParticipantInfo participant;
    participant.set_sid(sid);
    participant.set_identity(identity);
    participant.set_name(name);
    participant.set_state(livekit::ParticipantInfo::ACTIVE);
    for (const livekit::TrackInfo &track : tracks)
        *participant.add_tracks() = track;
    return participant;
}

// Carries no tracks, whatever the participant had before; the state alone tells of the leaving.
inline livekit::ParticipantInfo departed(const std::string &sid, const std::string &identity)
{
    livekit::ParticipantInfo participant = participantInfo(sid, identity);
    participant.set_state(livekit::ParticipantInfo::DISCONNECTED);
    return participant;
}

// The SFU's speaker update: sid, level and whether each one speaks.
inline livekit::SignalResponse speakers(const QList<std::tuple<std::string, float, bool>> &entries)
{
    livekit::SignalResponse response;
    for (const auto &[sid, level, active] : entries) {
        livekit::SpeakerInfo *speaker = response.mutable_speakers_changed()->add_speakers();
        speaker->set_sid(sid);
        speaker->set_level(level);
        speaker->set_active(active);
    }
    return response;
}

// The SFU's word that a publisher allows (or disallows) one track.
inline livekit::SignalResponse permissionUpdate(const std::string &participantSid, const std::string &trackSid,
                                                bool allowed)
{
    livekit::SignalResponse response;
    livekit::SubscriptionPermissionUpdate *update = response.mutable_subscription_permission_update();
    update->set_participant_sid(participantSid);
    update->set_track_sid(trackSid);
    update->set_allowed(allowed);
    return response;
}

// This side joins as "me" (PA_me) with every permission.
inline livekit::JoinResponse joinAs(const QList<livekit::ParticipantInfo> &others = {},
                                    const std::string &localSid = "PA_me")
{
    livekit::JoinResponse join;
    join.mutable_room()->set_sid("RM_1");
    join.mutable_room()->set_name("voice-1");
    *join.mutable_participant() = participantInfo(localSid, "me", {}, "Me");
    // Set after the participant was assigned, because that assignment replaces the whole message
    // and would wipe the permissions.
    livekit::ParticipantPermission *permission = join.mutable_participant()->mutable_permission();
    permission->set_can_publish(true);
    permission->set_can_subscribe(true);
    permission->set_can_publish_data(true);
    for (const livekit::ParticipantInfo &other : others)
        *join.add_other_participants() = other;
    return join;
}

// The defaults the voice engine gives its rooms.
inline SfuRoomOptions engineRoomOptions()
{
    SfuRoomOptions options;
    options.defaultVideoPublishOptions.stream = QStringLiteral("plimor-primary-");
    options.defaultVideoPublishOptions.videoEncoding = SfuVideoEncoding{1500000, 30};
    options.defaultAudioPublishOptions.stream = QStringLiteral("plimor-primary-");
    options.defaultAudioPublishOptions.audioBitrate = 64000;
    options.defaultScreenShareAudioPublishOptions.stream = QStringLiteral("plimor-primary-");
    options.defaultScreenShareAudioPublishOptions.dtx = false;
    options.adaptiveStream = true;
    options.dynacast = true;
    return options;
}

// Drives one room through its life. The destructor awaits, so a fixture needs a running
// application object and must not outlive the test.
struct RoomFixture {
    explicit RoomFixture(SfuRoomOptions options = engineRoomOptions())
    {
        room = std::make_unique<SfuRoom>(
            media.messenger(),
            [this](QObject *parent) {
                // `transport` is null until the room calls this, and afterwards points to the
                // newest link. The parent the room passes owns the object; the fixture only
                // borrows it.
                transport = new FakeSfuTransport(parent);
                transport->joinResponse = join;
                transport->refusal = refusal;
                transport->whileJoining = whileJoining;
                return transport;
            },
            options);
        // Connected after the room is built, so `changes` starts at zero whatever the constructor
        // did.
        QObject::connect(room.get(), &SfuRoom::changed, [this] { ++changes; });
    }

    // The tracks are released while the media channel still answers.
    ~RoomFixture()
    {
        test::await(room->dispose());
        room.reset();
        // The condition is never true, so this runs the event loop for the full 20 ms and lets
        // late replies and deferred deletions happen while `media` still exists.
        spinUntil([] { return false; }, 20);
    }

    // Rethrows what the room's connect throws if `test::await` passes it on, so a test of a
    // refusal sets `refusal` first.
    void connect()
    {
        test::await(room->connect(QUrl(QStringLiteral("wss://sfu.example.com")), QStringLiteral("secret-token")));
    }

    std::shared_ptr<SfuRemoteParticipant> remote(const char *identity) const
    {
        return room->remoteParticipant(QString::fromLatin1(identity));
    }

    QStringList remoteIdentities() const
    {
        QStringList identities;
        for (const auto &participant : room->remoteParticipants())
            identities.append(participant->identity());
        return identities;
    }

    std::shared_ptr<SfuLocalPublication> enableMicrophone(SfuAudioCaptureOptions options = {})
    {
        return test::await(room->localParticipant().setMicrophoneEnabled(true, options));
    }

    // Declared before `room`, which is built on its messenger: it is made first and destroyed
    // last.
    FakeMediaChannel media;
    livekit::JoinResponse join = joinAs();
    // The next link refuses to connect.
    std::optional<QString> refusal;
    // Copied into the link when that is made, so it has to be set before the room asks for one.
    std::function<void()> whileJoining;
    FakeSfuTransport *transport = nullptr;
    std::unique_ptr<SfuRoom> room;
    // Counts emissions of SfuRoom::changed, not distinct changes; compare it with a value taken
    // earlier.
    int changes = 0;
};

} // namespace plimor::test
