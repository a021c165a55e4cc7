#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace plimor {

class PlimorContext;
class PlimorState;
class ToggleRow;

// A map of one entry. Coroutines build their maps through it: GCC 12 cannot
// keep a braced list in a coroutine's frame.
JsonMap onePatch(const QString &key, Json value);

// Writes `patch` to the settings record through `perform`: a refusal shows
// the error toast, and the record goes back by itself.
void writeSettings(QWidget *from, PlimorContext &context, JsonMap patch, std::function<void()> restore = {});

// Runs `work` and gives its failure, none when it succeeded. Coroutine
// lambdas catch through it: GCC 12 mishandles a try around co_await in them.
struct Outcome {
    std::exception_ptr failure;
};
QCoro::Task<Outcome> failureOf(std::function<QCoro::Task<>()> work);

// Runs `write`; when it fails, `restore` runs before the failure goes on.
QCoro::Task<> writeOrRestore(std::function<QCoro::Task<>()> write, std::function<void()> restore);

// A switch over one settings key, written whole on change; when the write
// fails the switch goes back to what the record still says.
ToggleRow *settingsSwitch(PlimorContext &context, const QString &label, const QString &settingsKey, bool value,
                          const QString &description = {}, bool enabled = true);

// A section's view that shows every change of the settings record in its
// controls where they are, so that the settings page need not build it
// again (and take away what a person is about to press).
void markFollowsSettings(QWidget *view);
// Whether `content` is, or holds, such a view.
bool followsSettings(const QWidget *content);
// Shows each change of the settings record in `control` through `show`, for
// as long as the control lives.
void followSettings(PlimorContext &context, QWidget *control, std::function<void(const JsonMap &)> show);

} // namespace plimor
