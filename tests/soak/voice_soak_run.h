#pragma once

// One signed-in client (a whole state over the service double, with the
// real voice front and media plugin) in a voice room of the SFU double,
// in real time, while a schedule drawn from a seed makes the SFU double
// cut the client's signal, drop its media path for a while and refuse its
// resume, and the person mutes, deafens and turns the camera on and off at
// points drawn from it too. After each fault settles, and at the end, the
// run checks that the room came back (or that the client says it cannot,
// where the voice bar reads it), that the own state the service holds and
// the microphone and camera the SFU double carries agree with the
// client's, and, once the client left, that no capture stays open.

#include <QString>
#include <QStringList>

namespace plimor::test {

struct VoiceSoakFigures {
    quint64 seed = 0;
    int signalCuts = 0;
    int mediaDrops = 0;
    int refusedResumes = 0;
    int faultTotal = 0;
    // Sessions the SFU double saw resumed, and joined again in full by the
    // client on its own.
    int resumes = 0;
    int rejoins = 0;
    // Times the client said it could not come back, and the person joined
    // again.
    int gaveUp = 0;
    int joinedAgain = 0;
    int muteToggles = 0;
    int deafenToggles = 0;
    int cameraToggles = 0;
    // Toggles that failed (the person saw an error); the checks after them
    // still want both sides to agree.
    int failedToggles = 0;
    int disagreements = 0;
    qint64 wallMs = 0;
    // Every check that failed, said in a line naming what disagreed; empty
    // for a clean run.
    QStringList problems;

    // The figures as the soak script prints them, one a line.
    QString report() const;
};

struct VoiceSoakOptions {
    quint64 seed = 1;
    int faults = 6;
    // How long a dropped media path stays down, drawn between the two.
    int dropMinMs = 2000;
    int dropMaxMs = 10000;
};

VoiceSoakFigures runVoiceSoak(const VoiceSoakOptions &options);

} // namespace plimor::test
