#pragma once

// What the demo's people do by themselves. With the SFU double and a probe
// program, Bruno sits in "Lounge" with a camera and a moving screen share
// that he broadcasts, Carla beside him without video, and Bruno answers a
// call two seconds after it rings, on the relay. Each of them is a probe
// process in the room of the SFU double. With a ring time, Bruno also rings
// the user once, that long after the user's first sign-in.

#include "core/async/clock.h"
#include "support/fake_service/fake_service.h"
#include "support/sfu_double/sfu_double_process.h"

#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>

#include <optional>

namespace plimor::test {

class DemoPeople : public QObject {
public:
    DemoPeople(FakeService &service, FakeSeededAccount account);
    // The probes leave, then the SFU double stops.
    ~DemoPeople() override;

    // Starts the SFU double, seats Bruno and Carla in Lounge and has Bruno
    // answer calls; false, with the reason, when the SFU double did not
    // start.
    bool startMedia(const QString &probeProgram, QString *error);
    // Bruno rings the user once, this long after the user first signs in.
    void ringAfterSignIn(Milliseconds delay);

    // The SFU double the people's probes are in, for a test to look into.
    SfuDoubleProcess &sfu() { return _sfu; }

private:
    // A probe for this person in this room (the voice channel or the call).
    // `tone`: the pitch of the microphone in Hz; 0 is silence.
    void enter(const QString &userId, const QString &room, const QStringList &video, int tone = 0);
    void leave(const QString &room);

    FakeService &_service;
    FakeSeededAccount _account;
    QString _probeProgram;
    SfuDoubleProcess _sfu;
    // The probes of each room; children of this object until they ended.
    QHash<QString, QList<QProcess *>> _peers;
    std::optional<Milliseconds> _ringDelay;
    TimerHandle _ring;
    bool _rung = false;
};

} // namespace plimor::test
