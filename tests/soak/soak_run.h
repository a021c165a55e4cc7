#pragma once

// Two signed-in clients (two whole states, each with its own REST client and
// gateway) against one service double, in virtual time, while a schedule
// drawn from a seed makes the double fail. A driver sends, edits, deletes,
// reacts, types and switches channels through the states' own operations,
// retrying a failed step as a person would (a send keeps its nonce). Once
// the faults stop and both clients settle, the run compares what each client
// holds with what the double accepted.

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
    // Per client, in the order the clients were made.
    QList<int> seen;
    QList<int> lost;
    QList<int> doubled;
    // Messages the double took twice (the same text from one send).
    int acceptedTwice = 0;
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
};

SoakFigures runSoak(const SoakOptions &options);

} // namespace plimor::test
