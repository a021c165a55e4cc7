/*
 * Mirrors the program's login-item status in a State shared with the running requests. refresh()
 * and setEnabled() both go through run(), which lets one request in at a time and reads the status
 * from its answer. The coroutines hold the State and not the object, so an answer may arrive after
 * the object is destroyed.
 */
#include "services/desktop_startup.h"

#include "core/format_error.h"

namespace plimor {

namespace {

// Checks the answer before it writes, so a malformed one throws with the state unchanged. Without
// support both other flags are false: supported false with enabled true reads as not enabled.
template <typename State>
void readStatus(State &state, const QVariant &answer)
{
    const QVariantMap status = answer.toMap();
    const QVariant supported = status.value(QStringLiteral("supported"));
    if (answer.typeId() != QMetaType::QVariantMap || supported.typeId() != QMetaType::Bool)
        throw FormatError(QStringLiteral("Invalid login-item status"));
    const QVariant enabled = status.value(QStringLiteral("enabled"));
    const QVariant requiresApproval = status.value(QStringLiteral("requiresApproval"));
    state.supported = supported.toBool();
    state.enabled = state.supported && enabled.typeId() == QMetaType::Bool && enabled.toBool();
    state.requiresApproval =
        state.supported && requiresApproval.typeId() == QMetaType::Bool && requiresApproval.toBool();
}

} // namespace

DesktopStartup::DesktopStartup(Invoke invoke) : _state(std::make_shared<State>())
{
    _state->invoke = std::move(invoke);
    _state->owner = this;
}

DesktopStartup::~DesktopStartup()
{
    // Makes notify() do nothing for requests that still hold the State.
    _state->owner = nullptr;
    _state->disposed = true;
}

QCoro::Task<> DesktopStartup::refresh()
{
    return run(_state, std::nullopt);
}

QCoro::Task<> DesktopStartup::setEnabled(bool enabled)
{
    return run(_state, enabled);
}

QCoro::Task<> DesktopStartup::openSettings()
{
    return open(_state);
}

void DesktopStartup::dispose()
{
    _state->disposed = true;
    clearListeners();
}

// A call while another is busy is dropped, not queued. With a value it changes the setting,
// without one it only asks; either way `enabled` comes from the answer, not from the value
// requested.
QCoro::Task<> DesktopStartup::run(std::shared_ptr<State> state, std::optional<bool> value)
{
    if (state->disposed || state->busy)
        co_return;
    state->busy = true;
    state->failed = false;
    state->notify();
    try {
        QVariant answer;
        if (value) {
            QVariantMap arguments;
            arguments.insert(QStringLiteral("enabled"), *value);
            answer = co_await state->invoke(QStringLiteral("setStartup"), arguments);
        } else
            answer = co_await state->invoke(QStringLiteral("startupStatus"), QVariant());
        if (state->disposed)
            co_return;
        readStatus(*state, answer);
        state->loaded = true;
    } catch (...) {
        if (!state->disposed)
            state->failed = true;
    }
    if (state->disposed)
        co_return;
    // Cleared before the notice, so a listener can start the next request.
    state->busy = false;
    state->notify();
}

// Leaves `busy` alone, so it can overlap with run(). A failure set here stays until the next run()
// clears it.
QCoro::Task<> DesktopStartup::open(std::shared_ptr<State> state)
{
    try {
        co_await state->invoke(QStringLiteral("openStartupSettings"), QVariant());
    } catch (...) {
        if (!state->disposed) {
            state->failed = true;
            state->notify();
        }
    }
}

QCoro::Task<bool> DesktopStartup::shouldStartMinimized(QStringList arguments, Invoke invoke)
{
    if (arguments.contains(QStringLiteral("--start-minimized")))
        co_return true;
    bool fromLogin = false;
    try {
        const QVariant answer = co_await invoke(QStringLiteral("startupLaunch"), QVariant());
        // Only a real boolean counts; a text "true" is taken as false.
        fromLogin = answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (...) {
        fromLogin = false;
    }
    co_return fromLogin;
}

} // namespace plimor
