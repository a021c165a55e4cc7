#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace plimor {

class PlimorContext;

// One onboarding task: what it is called, whether the user has done it and
// where it takes them.
struct MissionTask {
    QString titleKey;
    bool done = false;
    std::function<void()> action;
};

// The five onboarding tasks, always in the same order (profile, server,
// message, call, two-factor), worked out afresh from the signed-in user, the
// state's caches and the per-user flags the state sets when the action
// happens. Reading them changes nothing; without a state or a user none is
// done and the actions do nothing.
QList<MissionTask> missionTasks(PlimorContext &context);

// How many of `tasks` are done.
int missionsDone(const QList<MissionTask> &tasks);

} // namespace plimor
