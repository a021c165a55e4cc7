// The SFU messages as bytes: each row spells its wire form field by field,
// independently of the generated code, so a wrong field number or wire type
// in our .proto shows as a difference in one direction or the other. Python's
// runtime then reads what C++ wrote and the other way round.

#include "sfu_test_support.h"
#include "support/test_main/test_main.h"

#include "sfu_protocol.pb.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>

using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// ---- A wire writer of its own

QByteArray varint(quint64 value)
{
    // Seven bits go into each byte, lowest first, and the top bit says that more follow. 300 gives
    // ac 02: 300 & 0x7f is 2c, the rest is 2, so 2c gains the top bit. The loop tests at its end
    // so that zero still writes one byte, 00.
    QByteArray out;
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
    return out;
}

// The field number sits above three bits of wire type. Field 1 with type 2 gives 0a. From field 16
// on the key needs two bytes: 16 with type 2 is 130, written as 82 01.
QByteArray key(int field, int wireType)
{
    return varint(quint64(field) << 3 | quint64(wireType));
}

// Wire type 0, used for integers, booleans and enums alike. It writes a zero when asked to, while
// the generated code leaves out a plain field at its default, so a row must omit such a field and
// not pass 0.
QByteArray number(int field, quint64 value)
{
    return key(field, 0) + varint(value);
}

// Wire type 2: the key, the body's length in bytes, then the body. The length comes first, so an
// inner message has to be complete before it is wrapped. An empty body still writes its key and a
// 00.
QByteArray nested(int field, const QByteArray &body)
{
    return key(field, 2) + varint(quint64(body.size())) + body;
}

// The text ends at its first zero byte, so a payload that contains one cannot be spelled with this
// helper.
QByteArray text(int field, const char *value)
{
    return nested(field, QByteArray(value));
}

// Wire type 5: four bytes, lowest first. The shifts fix that order whatever the host's own byte
// order is. 0.5 has the bits 3f000000 and is written as 00 00 00 3f.
QByteArray float32(int field, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out = key(field, 5);
    for (int i = 0; i < 4; ++i)
        out.append(char(bits >> (8 * i) & 0xff));
    return out;
}

// ---- Shared pieces, hand-written and generated

constexpr qint64 stamp = 1767268800123;

// Has to name the same fields and values as fillTrackInfo(), in rising field order, because that
// is how the generated code writes them. The 1 in field 2 is VIDEO and the 1 in field 9 is CAMERA.
// The width 1280 takes two bytes, 80 0a.
QByteArray trackInfoWire()
{
    return text(1, "TR_cam") + number(2, 1) + text(3, "camera") + number(4, 1) + number(5, 1280) + number(6, 720) +
           number(7, 1) + number(9, 1) + text(11, "video/VP8") + text(12, "2") + text(17, "plimor-primary-");
}

// The order of these setters does not affect the bytes, but a changed value has to change in
// trackInfoWire() too. The Python script also asserts several of them.
void fillTrackInfo(livekit::TrackInfo *track)
{
    track->set_sid("TR_cam");
    track->set_type(livekit::VIDEO);
    track->set_name("camera");
    track->set_muted(true);
    track->set_width(1280);
    track->set_height(720);
    track->set_simulcast(true);
    track->set_source(livekit::CAMERA);
    track->set_mime_type("video/VP8");
    track->set_mid("2");
    track->set_stream("plimor-primary-");
}

// The track and the permission are built as bodies of their own and then wrapped with their
// lengths. The 2 in field 3 is the ACTIVE state. The packed list of sources 1 and 2 comes out as
// 4a 02 01 02: one key, one length, two values.
QByteArray participantWire()
{
    // can_publish_sources is a packed list: one length-delimited run.
    const QByteArray permission = number(1, 1) + number(2, 1) + number(3, 1) + nested(9, varint(1) + varint(2));
    return text(1, "PA_ana") + text(2, "42") + number(3, 2) + nested(4, trackInfoWire()) + text(5, "{}") +
           text(9, "Ana") + nested(11, permission);
}

// Serves the join and update rows as well as the Python exchange, whose script repeats the sid,
// identity, state, name and sources as literals. A change here has to be made in participantWire()
// and in the script.
void fillParticipant(livekit::ParticipantInfo *participant)
{
    participant->set_sid("PA_ana");
    participant->set_identity("42");
    participant->set_state(livekit::ParticipantInfo::ACTIVE);
    fillTrackInfo(participant->add_tracks());
    participant->set_metadata("{}");
    participant->set_name("Ana");
    livekit::ParticipantPermission *permission = participant->mutable_permission();
    permission->set_can_subscribe(true);
    permission->set_can_publish(true);
    permission->set_can_publish_data(true);
    // A repeated field keeps the order of its add calls, so camera has to come before microphone
    // to match the hand-written 1 and 2.
    permission->add_can_publish_sources(livekit::CAMERA);
    permission->add_can_publish_sources(livekit::MICROPHONE);
}

// A repeated string is not packed: the two addresses each carry the key of field 1, in the order
// in which they were added.
QByteArray iceServerWire()
{
    return text(1, "turn:turn.example:3478") + text(1, "turns:turn.example:5349") + text(2, "user") + text(3, "secret");
}

// Fills the server for the join and reconnect rows and for the Python exchange, where the script
// checks both addresses and the credential.
void fillIceServer(livekit::ICEServer *server)
{
    server->add_urls("turn:turn.example:3478");
    server->add_urls("turns:turn.example:5349");
    server->set_username("user");
    server->set_credential("secret");
}

// TR_a appears at two levels, in the flat list and inside the participant's entry. There it is
// field 2, after the participant's sid, while in the outer message it is field 1.
QByteArray subscriptionWire()
{
    return text(1, "TR_a") + text(1, "TR_b") + number(2, 1) + nested(3, text(1, "PA_x") + text(2, "TR_a"));
}

// The counterpart of subscriptionWire(), used by the subscription row and inside the sync state,
// so one edit affects both rows.
void fillSubscription(livekit::UpdateSubscription *update)
{
    update->add_track_sids("TR_a");
    update->add_track_sids("TR_b");
    update->set_subscribe(true);
    livekit::ParticipantTracks *tracks = update->add_participant_tracks();
    tracks->set_participant_sid("PA_x");
    tracks->add_track_sids("TR_a");
}

// A table row holds plain bytes, which do not say what message they are. This value travels with
// them and lets reencoded() pick the type at run time.
enum class Envelope { Request, Response, Data };

// Starts from an empty message, lets the caller fill it and copies the serialized bytes with their
// length, so zero bytes inside survive. A field the callback does not touch stays at its default
// and is not written.
template <typename Message>
QByteArray generatedBytes(const std::function<void(Message &)> &fill)
{
    Message message;
    fill(message);
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Reads the bytes into the envelope's type and writes them out again.
std::optional<QByteArray> reencoded(Envelope envelope, const QByteArray &wire)
{
    // The message parameter is taken by value and has a type of its own in each case below, so
    // parsing starts from an empty message. Bytes that do not parse give nullopt, which the caller
    // can tell from a message that serializes to nothing.
    const auto again = [&](auto message) -> std::optional<QByteArray> {
        if (!message.ParseFromArray(wire.constData(), int(wire.size())))
            return std::nullopt;
        const std::string bytes = message.SerializeAsString();
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    };
    // Without a default label, a compiler that checks switches over enums can report an enumerator
    // that has no case. The return after the switch covers a value outside the enum.
    switch (envelope) {
    case Envelope::Request:
        return again(livekit::SignalRequest());
    case Envelope::Response:
        return again(livekit::SignalResponse());
    case Envelope::Data:
        return again(livekit::DataPacket());
    }
    return std::nullopt;
}

QString pythonDir()
{
    // QStringLiteral works on a literal at compile time, so the build has to define this macro as
    // a quoted string.
    return QStringLiteral(PLIMOR_SFU_PROTOCOL_PYTHON_DIR);
}

// Runs Python with the generated module on its path; its standard output.
QByteArray runPython(const QString &script, const QStringList &arguments)
{
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited PYTHONPATH, for the child process alone; the test's own environment is
    // not changed.
    environment.insert(u"PYTHONPATH"_s, pythonDir());
    python.setProcessEnvironment(environment);
    // With -c the script's sys.argv[0] is "-c", so the first of the arguments is sys.argv[1].
    python.start(u"/usr/bin/python3"_s, QStringList{u"-c"_s, script} + arguments);
    // The wait comes first because the exit status and code mean something only once the process
    // has ended. An interpreter that does not start, one that takes more than a minute, a crash
    // and a failed assert in the script all end in this branch, and the error output goes to the
    // log.
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning().noquote() << QString::fromUtf8(python.readAllStandardError());
        // The caller notices the failure by the shape of the result: splitting an empty array
        // gives one part, where it expects two.
        return {};
    }
    return python.readAllStandardOutput();
}

} // namespace

// Lets QVariant, and with it the test table, carry the enum. The macro specializes a template of
// Qt's global namespace, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Envelope)

class SfuProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this function by its _data suffix and runs the test of the same name once per
    // row. A row pairs bytes spelled by hand with the bytes the generated code makes from a filled
    // message.
    void wireFormMatchesTheGeneratedCode_data()
    {
        // The rows stream their values in the order of these columns, and QFETCH finds them again
        // by these names and types.
        QTest::addColumn<Envelope>("envelope");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("generated");
        using Request = livekit::SignalRequest;
        using Response = livekit::SignalResponse;
        // The fill callback runs at once, while the table is being built, so it may refer to
        // locals of this function. The row stores finished bytes and no callback.
        const auto request = [](const char *name, const QByteArray &wire, std::function<void(Request &)> fill) {
            QTest::newRow(name) << Envelope::Request << wire << generatedBytes<Request>(fill);
        };
        const auto response = [](const char *name, const QByteArray &wire, std::function<void(Response &)> fill) {
            QTest::newRow(name) << Envelope::Response << wire << generatedBytes<Response>(fill);
        };

        // Both descriptions have the same shape and differ in the type text. The envelopes number
        // them differently: a request has the offer at 1 and the answer at 2, a response has the
        // answer at 2 and the offer at 3.
        const QByteArray offer = text(1, "offer") + text(2, "v=0\r\n");
        const QByteArray answer = text(1, "answer") + text(2, "v=0\r\n");
        // The same body goes into field 3 of a request and field 4 of a response. The 1 in field 2
        // is SUBSCRIBER; the 1 in field 3 is the final flag.
        const QByteArray trickle =
            text(1, "{\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 9 typ host\"}") + number(2, 1) + number(3, 1);
        const auto fillTrickle = [](livekit::TrickleRequest *t) {
            t->set_candidateinit("{\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 9 typ host\"}");
            t->set_target(livekit::SUBSCRIBER);
            t->set_final(true);
        };

        // Calling mutable_offer() selects the offer as the request's message, and the second call
        // returns the same object. A callback here fills one kind of message, since choosing
        // another kind would clear the first.
        request("request offer", nested(1, offer), [](Request &r) {
            r.mutable_offer()->set_type("offer");
            r.mutable_offer()->set_sdp("v=0\r\n");
        });
        request("request answer", nested(2, answer), [](Request &r) {
            r.mutable_answer()->set_type("answer");
            r.mutable_answer()->set_sdp("v=0\r\n");
        });
        // This callback captures by reference because it calls the local fillTrickle.
        request("request trickle", nested(3, trickle), [&](Request &r) { fillTrickle(r.mutable_trickle()); });
        // Width and height have different values, so the two fields exchanged would show in the
        // bytes. The 3 in field 8 is SCREEN_SHARE. The hand-written side skips the numbers 9 to 11
        // and 14, as the callback sets nothing that would be written there.
        request("add track",
                nested(4, text(1, "cid-1") + text(2, "screen") + number(3, 1) + number(4, 1920) + number(5, 1080) +
                              number(6, 1) + number(7, 1) + number(8, 3) + number(12, 1) + number(13, 1) +
                              text(15, "plimor-silent-screen-7-")),
                [](Request &r) {
                    livekit::AddTrackRequest *a = r.mutable_add_track();
                    a->set_cid("cid-1");
                    a->set_name("screen");
                    a->set_type(livekit::VIDEO);
                    a->set_width(1920);
                    a->set_height(1080);
                    a->set_muted(true);
                    a->set_disable_dtx(true);
                    a->set_source(livekit::SCREEN_SHARE);
                    a->set_stereo(true);
                    a->set_disable_red(true);
                    a->set_stream("plimor-silent-screen-7-");
                });
        request("request mute", nested(5, text(1, "TR_a") + number(2, 1)), [](Request &r) {
            r.mutable_mute()->set_sid("TR_a");
            r.mutable_mute()->set_muted(true);
        });
        request("update subscription", nested(6, subscriptionWire()),
                [](Request &r) { fillSubscription(r.mutable_subscription()); });
        // The sid is field 1 and the next number in use is 3, so counting on from 1 would give
        // wrong keys here. The 2 in field 4 is HIGH.
        request(
            "update track settings",
            nested(7, text(1, "TR_v") + number(3, 1) + number(4, 2) + number(5, 1280) + number(6, 720) + number(7, 30)),
            [](Request &r) {
                livekit::UpdateTrackSettings *s = r.mutable_track_setting();
                s->add_track_sids("TR_v");
                s->set_disabled(true);
                s->set_quality(livekit::HIGH);
                s->set_width(1280);
                s->set_height(720);
                s->set_fps(30);
            });
        // Three numbers with three meanings: 1 is the flag set to true, the next 1 is the reason
        // CLIENT_INITIATED, and 2 is the action RECONNECT.
        request("request leave", nested(8, number(1, 1) + number(2, 1) + number(3, 2)), [](Request &r) {
            r.mutable_leave()->set_can_reconnect(true);
            r.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
            r.mutable_leave()->set_action(livekit::LeaveRequest::RECONNECT);
        });
        // The deepest of the request rows: a track sits inside a publication, inside the state,
        // inside the request. The answer comes first and the offer fifth, so the two are far apart
        // in the bytes. In the data channel's entry the first 1 is its id and the second is
        // SUBSCRIBER.
        request("sync state",
                nested(12, nested(1, answer) + nested(2, subscriptionWire()) +
                               nested(3, text(1, "cid-1") + nested(2, trackInfoWire())) +
                               nested(4, text(1, "_reliable") + number(2, 1) + number(3, 1)) + nested(5, offer) +
                               text(6, "TR_off")),
                [](Request &r) {
                    livekit::SyncState *s = r.mutable_sync_state();
                    s->mutable_answer()->set_type("answer");
                    s->mutable_answer()->set_sdp("v=0\r\n");
                    fillSubscription(s->mutable_subscription());
                    livekit::TrackPublishedResponse *published = s->add_publish_tracks();
                    published->set_cid("cid-1");
                    fillTrackInfo(published->mutable_track());
                    livekit::DataChannelInfo *channel = s->add_data_channels();
                    channel->set_label("_reliable");
                    channel->set_id(1);
                    channel->set_target(livekit::SUBSCRIBER);
                    s->mutable_offer()->set_type("offer");
                    s->mutable_offer()->set_sdp("v=0\r\n");
                    s->add_track_sids_disabled("TR_off");
                });
        // The ping is a bare number in the envelope with no message around it. The stamp needs 41
        // bits, so a field declared with 32 bits would lose the upper part and the row would
        // differ.
        request("ping", number(14, stamp), [](Request &r) { r.set_ping(stamp); });
        // Unlike the plain ping, this one is a message with the time in field 1 and the round trip
        // in field 2. The 42 fits in one byte, 2a.
        request("ping request", nested(16, number(1, stamp) + number(2, 42)), [](Request &r) {
            r.mutable_ping_req()->set_timestamp(stamp);
            r.mutable_ping_req()->set_rtt(42);
        });

        // The same participant is written twice, as the client itself in field 2 and as another
        // member in field 3, so the keys are what tells them apart. The timeout 15 and the
        // interval 5 differ so that swapped numbers would show.
        response("join",
                 nested(1, nested(1, text(1, "RM_1") + text(2, "voice-9")) + nested(2, participantWire()) +
                               nested(3, participantWire()) + text(4, "1.8.0") + nested(5, iceServerWire()) +
                               number(6, 1) + number(10, 15) + number(11, 5)),
                 [](Response &r) {
                     livekit::JoinResponse *j = r.mutable_join();
                     j->mutable_room()->set_sid("RM_1");
                     j->mutable_room()->set_name("voice-9");
                     fillParticipant(j->mutable_participant());
                     fillParticipant(j->add_other_participants());
                     j->set_server_version("1.8.0");
                     fillIceServer(j->add_ice_servers());
                     j->set_subscriber_primary(true);
                     j->set_ping_timeout(15);
                     j->set_ping_interval(5);
                 });
        response("response answer", nested(2, answer), [](Response &r) {
            r.mutable_answer()->set_type("answer");
            r.mutable_answer()->set_sdp("v=0\r\n");
        });
        response("response offer", nested(3, offer), [](Response &r) {
            r.mutable_offer()->set_type("offer");
            r.mutable_offer()->set_sdp("v=0\r\n");
        });
        response("response trickle", nested(4, trickle), [&](Response &r) { fillTrickle(r.mutable_trickle()); });
        // The update wraps a list: field 5 of the envelope holds a message whose field 1 repeats
        // once per participant. Here it has one entry.
        response("participant update", nested(5, nested(1, participantWire())),
                 [](Response &r) { fillParticipant(r.mutable_update()->add_participants()); });
        // The body is the same pair of cid and track that the sync state lists under its own field
        // 3.
        response("track published", nested(6, text(1, "cid-1") + nested(2, trackInfoWire())), [](Response &r) {
            r.mutable_track_published()->set_cid("cid-1");
            fillTrackInfo(r.mutable_track_published()->mutable_track());
        });
        response("response leave", nested(8, number(2, 5)), [](Response &r) {
            r.mutable_leave()->set_reason(livekit::ROOM_DELETED);
            // A zero enum is not written: only the reason shows.
            r.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
        });
        // The muted flag is left at false, which the generated code does not write, so the sid is
        // the whole body.
        response("response mute", nested(9, text(1, "TR_a")), [](Response &r) { r.mutable_mute()->set_sid("TR_a"); });
        // The level is a float and not a varint: field 2 with wire type 5 has the key 15, followed
        // by 00 00 00 3f for 0.5. Values such as 0.5 have an exact binary form, so the bytes can
        // be compared without rounding.
        response("speakers changed", nested(10, nested(1, text(1, "PA_ana") + float32(2, 0.5f) + number(3, 1))),
                 [](Response &r) {
                     livekit::SpeakerInfo *s = r.mutable_speakers_changed()->add_speakers();
                     s->set_sid("PA_ana");
                     s->set_level(0.5f);
                     s->set_active(true);
                 });
        // Here the number comes before the float. The quality is 2 in field 2, and the score 4.5
        // has the bits 40900000, written after the key 1d as 00 00 90 40.
        response("connection quality", nested(12, nested(1, text(1, "PA_ana") + number(2, 2) + float32(3, 4.5f))),
                 [](Response &r) {
                     livekit::ConnectionQualityInfo *q = r.mutable_connection_quality()->add_updates();
                     q->set_participant_sid("PA_ana");
                     q->set_quality(livekit::EXCELLENT);
                     q->set_score(4.5f);
                 });
        // The first entry leaves its quality at the enum's zero value, so it consists of the
        // enabled flag alone: 12 02 10 01. The second names HIGH, which is 2, and becomes 12 04 08
        // 02 10 01.
        response("subscribed quality",
                 nested(14, text(1, "TR_v") + nested(2, number(2, 1)) + nested(2, number(1, 2) + number(2, 1))),
                 [](Response &r) {
                     livekit::SubscribedQualityUpdate *u = r.mutable_subscribed_quality_update();
                     u->set_track_sid("TR_v");
                     u->add_subscribed_qualities()->set_enabled(true);
                     livekit::SubscribedQuality *high = u->add_subscribed_qualities();
                     high->set_quality(livekit::HIGH);
                     high->set_enabled(true);
                 });
        response("subscription permission", nested(15, text(1, "PA_ana") + text(2, "TR_v") + number(3, 1)),
                 [](Response &r) {
                     livekit::SubscriptionPermissionUpdate *u = r.mutable_subscription_permission_update();
                     u->set_participant_sid("PA_ana");
                     u->set_track_sid("TR_v");
                     u->set_allowed(true);
                 });
        // A bare string in the envelope, and the first response field whose key takes two bytes:
        // 82 01.
        response("refresh token", text(16, "token-2"), [](Response &r) { r.set_refresh_token("token-2"); });
        response("track unpublished", nested(17, text(1, "TR_v")),
                 [](Response &r) { r.mutable_track_unpublished()->set_track_sid("TR_v"); });
        response("pong", number(18, stamp), [](Response &r) { r.set_pong(stamp); });
        response("reconnect", nested(19, nested(1, iceServerWire())),
                 [](Response &r) { fillIceServer(r.mutable_reconnect()->add_ice_servers()); });
        // The two times differ by 7, so a row with the echoed ping and the server's own time
        // exchanged would not match.
        response("pong response", nested(20, number(1, stamp) + number(2, stamp + 7)), [](Response &r) {
            r.mutable_pong_resp()->set_last_ping_timestamp(stamp);
            r.mutable_pong_resp()->set_timestamp(stamp + 7);
        });

        // The identities 42 and 43 are written twice, inside the user packet as fields 5 and 6 and
        // on the outer packet as fields 4 and 5. The payload starts with the byte 89, which cannot
        // begin a UTF-8 character, so the field has to be declared as bytes. The 1 in field 1 is
        // LOSSY.
        QTest::newRow("data packet") << Envelope::Data
                                     << number(1, 1) +
                                            nested(2, text(1, "PA_ana") + text(2, "\x89PNG") +
                                                          text(4, "plimor.screen-preview.v1") + text(5, "42") +
                                                          text(6, "43")) +
                                            text(4, "42") + text(5, "43")
                                     << generatedBytes<livekit::DataPacket>([](livekit::DataPacket &p) {
                                            p.set_kind(livekit::DataPacket::LOSSY);
                                            livekit::UserPacket *user = p.mutable_user();
                                            user->set_participant_sid("PA_ana");
                                            user->set_payload("\x89PNG");
                                            user->set_topic("plimor.screen-preview.v1");
                                            user->set_participant_identity("42");
                                            user->add_destination_identities("43");
                                            p.set_participant_identity("42");
                                            p.add_destination_identities("43");
                                        });
        // The topic has presence: an empty topic is written, no topic is not.
        QTest::newRow("empty topic") << Envelope::Data << nested(2, text(4, ""))
                                     << generatedBytes<livekit::DataPacket>(
                                            [](livekit::DataPacket &p) { p.mutable_user()->set_topic(""); });
        // The counterpart of the row above: the payload is written and nothing stands for the
        // topic, where an empty one would add 22 00.
        QTest::newRow("no topic") << Envelope::Data << nested(2, text(2, "x"))
                                  << generatedBytes<livekit::DataPacket>(
                                         [](livekit::DataPacket &p) { p.mutable_user()->set_payload("x"); });
    }

    void wireFormMatchesTheGeneratedCode()
    {
        // QFETCH looks a column up by the variable's name and exact type, so these three have to
        // agree with the columns added in the data function.
        QFETCH(Envelope, envelope);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, generated);
        // Written by the generated code: exactly the hand-made bytes.
        QCOMPARE(generated.toHex(' '), wire.toHex(' '));
        // Read by it: the same message again.
        const std::optional<QByteArray> again = reencoded(envelope, wire);
        // An empty optional means the parser refused the bytes, and it must not be dereferenced
        // below. The round trip alone could miss a wrong field number, because protobuf keeps
        // unknown fields and writes them back; the comparison with the generated bytes above
        // catches that.
        QVERIFY(again);
        QCOMPARE(again->toHex(' '), wire.toHex(' '));
    }

    void fieldsLeftOutAreSkipped()
    {
        // A join as a newer server writes it, with fields and a whole
        // response kind this client does not declare.
        const QByteArray join =
            nested(1, nested(1, text(1, "RM_1") + number(3, 300) + text(6, "turn-pass")) +
                          nested(2, text(1, "PA_me") + number(6, 1700000000) + number(14, 4) +
                                        nested(15, text(1, "k") + text(2, "v"))) +
                          nested(8, nested(1, number(1, 1))) + text(9, "eu") + number(10, 20) + number(11, 4) +
                          nested(12, number(1, 1) + text(2, "1.9")) + nested(14, text(1, "video/VP8")) + number(15, 1));
        // Parsing succeeds although parts of the join are unknown: the wire type in each key tells
        // the parser how far to skip.
        livekit::SignalResponse response;
        QVERIFY(response.ParseFromArray(join.constData(), int(join.size())));
        QVERIFY(response.has_join());
        QCOMPARE(q(response.join().room().sid()), u"RM_1"_s);
        QCOMPARE(q(response.join().participant().sid()), u"PA_me"_s);
        // These two numbers stand after several nested messages and strings. A field skipped by a
        // wrong length would shift the parser, and they would not come out as 20 and 4.
        QCOMPARE(response.join().ping_timeout(), 20);
        QCOMPARE(response.join().ping_interval(), 4);

        // A response kind the client does not know reads as no message.
        livekit::SignalResponse unknown;
        // Two kinds one after the other, fields 11 and 23. Neither sets the message, so the case
        // stays MESSAGE_NOT_SET and a reader can pass over the response without treating it as an
        // error.
        const QByteArray roomUpdate = nested(11, nested(1, text(1, "RM_1"))) + nested(23, text(1, "TR_a"));
        QVERIFY(unknown.ParseFromArray(roomUpdate.constData(), int(roomUpdate.size())));
        QCOMPARE(unknown.message_case(), livekit::SignalResponse::MESSAGE_NOT_SET);

        // Bytes that are no message at all are refused.
        const QByteArray cut = nested(1, text(4, "1.8.0")).chopped(2);
        // The whole response is 9 bytes: 0a 07 and a body of 7. With two removed, the length still
        // promises 7 bytes but 5 remain, so the parser has to fail and must not return half a
        // version text.
        QVERIFY(!livekit::SignalResponse().ParseFromArray(cut.constData(), int(cut.size())));
    }

    // One Python process covers both directions: it reads three files written here and asserts
    // their content, then prints two messages of its own for the C++ side to parse.
    void pythonReadsWhatCppWritesAndBack()
    {
        // The directory is deleted with this object, so it has to stay in scope until Python has
        // read the files.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        livekit::SignalResponse join;
        fillParticipant(join.mutable_join()->mutable_participant());
        fillIceServer(join.mutable_join()->add_ice_servers());
        join.mutable_join()->set_ping_interval(5);
        join.mutable_join()->set_ping_timeout(15);
        livekit::SignalRequest addTrack;
        addTrack.mutable_add_track()->set_cid("cid-1");
        addTrack.mutable_add_track()->set_source(livekit::SCREEN_SHARE_AUDIO);
        addTrack.mutable_add_track()->set_stream("plimor-primary-");
        livekit::DataPacket packet;
        // The length 3 is given explicitly because the payload begins with a zero byte; a string
        // built from the literal alone would be empty.
        packet.mutable_user()->set_payload(std::string("\0\xff\x01", 3));
        packet.mutable_user()->set_topic("plimor.screen-preview.v1");
        const QString joinPath = folder.filePath(u"join"_s), trackPath = folder.filePath(u"track"_s),
                      packetPath = folder.filePath(u"packet"_s);
        for (const auto &[path, bytes] :
             {std::pair{joinPath, join.SerializeAsString()}, std::pair{trackPath, addTrack.SerializeAsString()},
              std::pair{packetPath, packet.SerializeAsString()}}) {
            // The file is a local of the loop body, so it is flushed and closed at the end of each
            // round, before Python opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Writes by size and not up to a zero byte, which the packet's payload contains.
            file.write(bytes.data(), qint64(bytes.size()));
        }

        // A raw literal, so the backslashes in the payload check reach Python unchanged and are
        // read there. The script's lines start at the left margin because Python would reject an
        // unexpected indent. A failed assert ends it with a nonzero code, which runPython() turns
        // into an empty result.
        const QString script = uR"(
import sys
import sfu_protocol_pb2 as lk
join = lk.SignalResponse.FromString(open(sys.argv[1], 'rb').read())
assert join.WhichOneof('message') == 'join'
p = join.join.participant
assert (p.sid, p.identity, p.state, p.name) == ('PA_ana', '42', lk.ParticipantInfo.ACTIVE, 'Ana')
assert list(p.permission.can_publish_sources) == [lk.CAMERA, lk.MICROPHONE]
t = p.tracks[0]
assert (t.sid, t.type, t.source, t.width, t.height, t.stream) == ('TR_cam', lk.VIDEO, lk.CAMERA, 1280, 720, 'plimor-primary-')
ice = join.join.ice_servers[0]
assert list(ice.urls) == ['turn:turn.example:3478', 'turns:turn.example:5349'] and ice.credential == 'secret'
assert (join.join.ping_interval, join.join.ping_timeout) == (5, 15)
track = lk.SignalRequest.FromString(open(sys.argv[2], 'rb').read())
assert track.WhichOneof('message') == 'add_track'
assert (track.add_track.cid, track.add_track.source, track.add_track.stream) == ('cid-1', lk.SCREEN_SHARE_AUDIO, 'plimor-primary-')
packet = lk.DataPacket.FromString(open(sys.argv[3], 'rb').read())
assert packet.user.HasField('topic') and packet.user.payload == b'\0\xff\x01'
out = lk.SignalResponse()
out.track_published.cid = 'cid-9'
out.track_published.track.sid = 'TR_9'
out.track_published.track.source = lk.SCREEN_SHARE
out.track_published.track.stream = 'plimor-silent-screen-9-'
reply = lk.SignalRequest()
reply.subscription.track_sids.append('TR_9')
reply.subscription.participant_tracks.add(participant_sid='PA_9', track_sids=['TR_9'])
sys.stdout.write(out.SerializeToString().hex() + ' ' + reply.SerializeToString().hex())
)"_s;
        // The paths have to follow the order of sys.argv[1] to sys.argv[3] in the script. The
        // answer is hex text, so no binary byte passes through the text output, and the one space
        // between the two words is the separator. The script prints no newline.
        const QList<QByteArray> written = runPython(script, {joinPath, trackPath, packetPath}).split(' ');
        // Also catches a failed run, which gives one empty part, before written[1] is read.
        QCOMPARE(written.size(), 2);

        const QByteArray published = QByteArray::fromHex(written[0]);
        livekit::SignalResponse response;
        QVERIFY(response.ParseFromArray(published.constData(), int(published.size())));
        QVERIFY(response.has_track_published());
        QCOMPARE(q(response.track_published().cid()), u"cid-9"_s);
        QCOMPARE(q(response.track_published().track().sid()), u"TR_9"_s);
        QCOMPARE(response.track_published().track().source(), livekit::SCREEN_SHARE);
        QCOMPARE(q(response.track_published().track().stream()), u"plimor-silent-screen-9-"_s);

        const QByteArray subscription = QByteArray::fromHex(written[1]);
        livekit::SignalRequest request;
        QVERIFY(request.ParseFromArray(subscription.constData(), int(subscription.size())));
        QVERIFY(request.has_subscription());
        QCOMPARE(request.subscription().track_sids(0), "TR_9");
        // The script does not set this flag, so it is missing from the bytes and reads as false.
        QVERIFY(!request.subscription().subscribe());
        QCOMPARE(q(request.subscription().participant_tracks(0).participant_sid()), u"PA_9"_s);
        QCOMPARE(request.subscription().participant_tracks(0).track_sids(0), "TR_9");
    }
};

PLIMOR_TEST_GUILESS_MAIN(SfuProtocolTest)
#include "tst_protocol.moc"
