/*
 * Puts simulated people into voice rooms and calls by running one probe process for each person in
 * a room. startMedia() starts the media server, seats two people in the user's voice channel and
 * hooks the fake calls, so that later joins and ends reach enter() and leave(). ringAfterSignIn()
 * works separately, waiting for the user's sign-in and then placing one call to them. The
 * processes are children of the object and are also listed by room in _peers, which lets leave()
 * end one room and the destructor end the rest.
 */
#include "support/demo_service/demo_people.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_voice_routes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

// How long Bruno lets a call ring before he answers it.
constexpr Milliseconds answerTime{2000};
// A probe leaves on its own after this long; the demo outlasts a day.
constexpr int probeSeconds = 86400;

// The user's voice channel in their own server.
QString loungeOf(FakeRecords &records, const FakeSeededAccount &account)
{
    // The first voice channel in list order wins; without one the result is an empty id.
    for (const QString &channelId : account.channelIds.value(account.guildIds.first()))
        if (string(records.channel(channelId)[u"type"]) == u"voice")
            return channelId;
    return {};
}

// A member's voice state in the room, as the service lists it.
JsonMap seatedState(FakeRecords &records, const QString &userId, const QString &channelId, bool video,
                    bool deafened = false)
{
    const JsonMap user = records.user(userId);
    JsonMap person{{u"id"_s, userId}};
    // Copies just the fields the user has, so a missing picture stays missing instead of becoming
    // an empty value.
    for (const QString &key : {u"display_name"_s, u"username"_s, u"avatar_url"_s, u"decorations"_s})
        if (!user[key].isMissing())
            person.insert(key, user[key]);
    // One flag drives two fields each: deafened also mutes, and video stands for both camera and
    // screen. The join time lies ten minutes back.
    JsonMap state{{u"user_id"_s, userId},
                  {u"channel_id"_s, channelId},
                  {u"user"_s, person},
                  {u"self_mute"_s, deafened},
                  {u"self_deaf"_s, deafened},
                  {u"video"_s, video},
                  {u"screen"_s, video},
                  {u"speaking"_s, false},
                  {u"joined_at"_s, FakeRecords::timestamp(records.now().addSecs(-600))}};
    if (video)
        state.insert(u"golive"_s, JsonMap{{u"title"_s, u"Sanding the shelf"_s}});
    return state;
}

} // namespace

// Holds the service by reference, and the destructor still uses it, so the service must outlive
// this object.
DemoPeople::DemoPeople(FakeService &service, FakeSeededAccount account)
    : _service(service),
      _account(std::move(account))
{}

DemoPeople::~DemoPeople()
{
    FakeCalls &calls = fakeCalls(_service);
    // The callbacks capture this object, so they are cleared before anything else is taken down.
    calls.joined = nullptr;
    calls.ended = nullptr;
    // Every input is closed before the first wait, so the probes wind down side by side. Searching
    // the children also finds probes that leave() has let go but that are not yet deleted.
    const QList<QProcess *> probes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *probe : probes)
        probe->closeWriteChannel();
    for (QProcess *probe : probes) {
        if (!probe->waitForFinished(5000))
            probe->kill();
        probe->waitForFinished(1000);
    }
    // Stopped last, so that the probes still have a server to say goodbye to.
    _sfu.stop();
}

bool DemoPeople::startMedia(const QString &probeProgram, QString *error)
{
    FakeVoiceRooms &rooms = fakeVoiceRooms(_service);
    // The key given to the server here is the one enter() signs tokens with. On failure
    // _probeProgram is not yet set, so enter() starts nothing.
    if (!_sfu.start(rooms.sfuKey)) {
        *error = u"The SFU double did not start: the demo runs without voice and video"_s;
        return false;
    }
    _probeProgram = probeProgram;
    // The address can be read once the server is up, and has to be in place before anyone is told
    // to join.
    rooms.sfuUrl = _sfu.url();

    FakeRecords &records = _service.records();
    const QString lounge = loungeOf(records, _account);
    // Bruno talks (his microphone is a tone the engine hears as speech) and
    // shares his workbench; Carla listens with her audio off.
    records.voiceStates[lounge] = {seatedState(records, _account.friendId, lounge, true),
                                   seatedState(records, _account.memberId, lounge, false, true)};
    // The arguments match the states above: camera and screen for the one seated with video, none
    // for the listener.
    enter(_account.friendId, lounge, {u"--camera"_s, u"--screen"_s, u"--name"_s, u"Workbench"_s}, 220);
    enter(_account.memberId, lounge, {});

    FakeCalls &calls = fakeCalls(_service);
    calls.mode = u"sfu"_s;
    calls.answerers.insert(_account.friendId, answerTime);
    // A call's id serves as its room name, so ending the call finds the same entry in _peers that
    // joining made.
    calls.joined = [this](const QString &callId, const QString &userId) { enter(userId, callId, {u"--camera"_s}); };
    calls.ended = [this](const QString &callId) { leave(callId); };
    return true;
}

void DemoPeople::ringAfterSignIn(Milliseconds delay)
{
    _ringDelay = delay;
    FakeGateway &gateway = _service.gateway();
    connect(&gateway, &FakeGateway::frameReceived, this, [this, &gateway](int connection, const JsonMap &frame) {
        const QString op = frame.value(u"op").toText();
        // Rings once: _rung covers a call already placed and _ring one still waiting, so a
        // reconnect during the delay does not start a second. Sign-ins of other users are passed
        // over, which relies on the gateway knowing the connection's user by the time it reports
        // the frame.
        if (_rung || _ring.isActive() || (op != u"identify" && op != u"resume") ||
            gateway.userOf(connection) != _account.userId)
            return;
        _ring = _service.clock().schedule(*_ringDelay, [this] {
            _rung = true;
            ringFakeCall(_service, _account.friendId, _account.userId);
        });
    });
}

void DemoPeople::enter(const QString &userId, const QString &room, const QStringList &video, int tone)
{
    if (_probeProgram.isEmpty())
        return;
    // The token lives exactly as long as the probe is told to stay, so it does not run out while
    // the probe is in the room.
    FakeSfuGrant grant;
    grant.identity = userId;
    grant.name = string(_service.records().user(userId)[u"display_name"]);
    grant.room = room;
    grant.ttlSeconds = probeSeconds;
    auto *raw = new QProcess(this);
    const QString name = grant.name;
    // Only a failure is worth a line: the rest is the probe's chatter.
    connect(raw, &QProcess::readyReadStandardOutput, this, [raw, name] {
        // One signal may bring several lines or part of one; an unfinished line waits in the
        // buffer for the next signal. A line that is not JSON gives an empty object and is
        // skipped.
        while (raw->canReadLine()) {
            const QJsonObject event = QJsonDocument::fromJson(raw->readLine()).object();
            if (event[u"event"_s].toString() == u"failed")
                std::fprintf(stderr, "%s's media failed: %s\n", qPrintable(name),
                             qPrintable(event[u"error"_s].toString()));
        }
    });
    raw->setStandardErrorFile(QProcess::nullDevice());
    raw->start(_probeProgram, QStringList{u"--url"_s, _sfu.url(), u"--token"_s,
                                          mintFakeSfuToken(fakeVoiceRooms(_service).sfuKey, grant), u"--tone"_s,
                                          QString::number(tone), u"--seconds"_s, QString::number(probeSeconds)} +
                                  video);
    _peers[room].append(raw);
}

// Without waiting: the service answers on while the probe says goodbye.
void DemoPeople::leave(const QString &room)
{
    // take() removes the room from the map, so a second end of the same call finds no probes.
    for (QProcess *probe : _peers.take(room)) {
        // A closed input is the probe's cue to leave the room.
        probe->closeWriteChannel();
        // The probe deletes itself once it has finished. It is also the timer's context, so a
        // probe that is gone within five seconds is never killed through a stale pointer.
        connect(probe, &QProcess::finished, probe, &QObject::deleteLater);
        QTimer::singleShot(5000, probe, &QProcess::kill);
    }
}

} // namespace plimor::test
