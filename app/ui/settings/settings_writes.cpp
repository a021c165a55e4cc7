/*
 * Writes settings to the application state and lets controls follow them. A switch made by
 * settingsSwitch() calls writeSettings() when turned; that wraps the update in writeOrRestore(),
 * which on failure puts the control back and throws on, and hands it to perform(). In the other
 * direction followSettings() gives a control the record when its revision changes, and a mark on a
 * view lets followsSettings() report that it needs no rebuilding.
 */
#include "ui/settings/settings_writes.h"

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace plimor {

JsonMap onePatch(const QString &key, Json value)
{
    JsonMap map;
    map.insert(key, std::move(value));
    return map;
}

// The exception is kept in the outcome instead of leaving the coroutine, so a null failure means
// that the work succeeded.
QCoro::Task<Outcome> failureOf(std::function<QCoro::Task<>()> work)
{
    Outcome outcome;
    try {
        co_await work();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<> writeOrRestore(std::function<QCoro::Task<>()> write, std::function<void()> restore)
{
    std::exception_ptr failure;
    try {
        co_await write();
    } catch (...) {
        failure = std::current_exception();
    }
    // The control is restored first and the same exception then thrown on, so the caller still
    // learns of the failure.
    if (failure) {
        if (restore)
            restore();
        std::rethrow_exception(failure);
    }
}

void writeSettings(QWidget *from, PlimorContext &context, JsonMap patch, std::function<void()> restore)
{
    PlimorState *state = context.app();
    if (!state)
        return;
    auto write = [state, patch = std::move(patch)]() -> QCoro::Task<> {
        co_await state->settings().updateSettings(patch);
    };
    // Named: GCC 12 destroys a coroutine's temporary argument twice.
    const std::function<QCoro::Task<>()> attempt = write;
    const ActionFactory action = [attempt, restore]() { return writeOrRestore(attempt, restore); };
    perform(from, &context, action);
}

ToggleRow *settingsSwitch(PlimorContext &context, const QString &label, const QString &settingsKey, bool value,
                          const QString &description, bool enabled)
{
    // The handler is made before the row, so it reaches the row through this shared holder, filled
    // below. The QPointer empties if the row is deleted during a write, and restoring then does
    // nothing.
    auto holder = std::make_shared<QPointer<ToggleRow>>();
    PlimorContext *plimor = &context;
    auto changed = [holder, plimor, settingsKey](bool on) {
        writeSettings(holder->get(), *plimor, JsonMap{{settingsKey, Json(on)}}, [holder, on] {
            if (*holder)
                (*holder)->setValue(!on);
        });
    };
    auto *row = new ToggleRow(context, label, value, enabled && context.app() != nullptr, changed, description);
    *holder = row;
    row->setObjectName(u"settings-switch-"_s + settingsKey);
    return row;
}

namespace {

constexpr char followsSettingsProperty[] = "plimorFollowsSettings";

} // namespace

void markFollowsSettings(QWidget *view)
{
    view->setProperty(followsSettingsProperty, true);
}

bool followsSettings(const QWidget *content)
{
    if (content->property(followsSettingsProperty).toBool())
        return true;
    const QList<QWidget *> inner = content->findChildren<QWidget *>();
    // One marked view at any depth is enough for the whole content to count as following.
    return std::any_of(inner.begin(), inner.end(),
                       [](const QWidget *view) { return view->property(followsSettingsProperty).toBool(); });
}

void followSettings(PlimorContext &context, QWidget *control, std::function<void(const JsonMap &)> show)
{
    PlimorContext *plimor = &context;
    context.watch(
        control, [plimor] { return plimor->app() ? plimor->app()->settings().settingsRevision() : 0; },
        [plimor, show = std::move(show)] { show(plimor->app() ? plimor->app()->settings().settings() : JsonMap()); });
}

} // namespace plimor
