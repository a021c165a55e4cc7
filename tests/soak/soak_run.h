#pragma once

// Four signed-in clients (whole states, each with its own REST client,
// gateway, stored preferences and secret store) of three accounts, the first
// on two devices, against one service double, in virtual time, while a
// schedule drawn from a seed makes the double fail. A driver sends, edits,
// deletes, reacts, types and switches channels (two shared channels and a
// conversation) through the states' own operations, retrying a failed step
// as a person would (a send keeps its nonce); at points drawn from the seed
// a device signs out and in again (as the same account or another one) or
// closes and starts again from what it stored. Once the faults stop and the
// clients settle, the run compares what each client holds with what the
// double accepted.

#include "core/async/clock.h"
#include "support/fake_service/fake_faults.h"

#include <QString>
#include <QStringList>

namespace plimor::test {

struct SoakFigures {
    quint64 seed = 0;
    FakeFaultCounts faults;
    int faultTotal = 0;
    int sent = 0;
    int accepted = 0;
    int edits = 0;
    int deletes = 0;
    // Reactions given and taken back.
    int reactions = 0;
    int signOuts = 0;
    // Sign-ins after a sign-out, as the same account or another one.
    int signIns = 0;
    int restarts = 0;
    // Per client, in the order the clients were made.
    QList<int> seen;
    QList<int> lost;
    QList<int> doubled;
    // Messages the double took twice (the same text from one send).
    int acceptedTwice = 0;
    // Messages shown with another text, other reactions, out of order or
    // after their deletion, and read states that differ from the double's.
    int disagreeing = 0;
    int renewals = 0;
    int forcedUnauthorized = 0;
    int reconnects = 0;
    int resumes = 0;
    int freshIdentifies = 0;
    int steps = 0;
    qint64 virtualMs = 0;
    // Every check that failed, said in a line; empty for a clean run.
    QStringList problems;

    // The figures as the soak script prints them, one a line.
    QString report() const;
};

struct SoakOptions {
    quint64 seed = 1;
    int faults = 200;
    // When set, the last message's events wait this long on both gateway
    // connections once the faults have stopped.
    Milliseconds heldLastEvent{0};
    // The long run's shape: the first account on two devices, a third
    // account and a conversation, and sign-outs, sign-ins and restarts at
    // points drawn from the seed. Without it, two accounts on one device
    // each in two channels.
    bool devices = false;
};

SoakFigures runSoak(const SoakOptions &options);

} // namespace plimor::test
