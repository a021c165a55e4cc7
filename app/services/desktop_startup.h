#pragma once

#include "core/change_notifier.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// Launch at login as the settings page shows it: the program's status of
// its login item, a change of it, and whether the last step failed. Its
// operations never fail; a failure sets `failed` and keeps the rest.
class DesktopStartup : public ChangeNotifier {
public:
    // Calls one desktop channel method and returns its raw answer.
    using Invoke = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    explicit DesktopStartup(Invoke invoke);
    ~DesktopStartup();
    DesktopStartup(const DesktopStartup &) = delete;
    DesktopStartup &operator=(const DesktopStartup &) = delete;

    bool supported() const { return _state->supported; }
    bool enabled() const { return _state->enabled; }
    bool requiresApproval() const { return _state->requiresApproval; }
    bool loaded() const { return _state->loaded; }
    bool busy() const { return _state->busy; }
    bool failed() const { return _state->failed; }
    bool disposed() const { return _state->disposed; }

    QCoro::Task<> refresh();
    QCoro::Task<> setEnabled(bool enabled);
    QCoro::Task<> openSettings();
    // Answers that arrive afterwards are ignored.
    void dispose();

    // True with "--start-minimized" among the arguments, else when the
    // program says this start came from the login item; false on failure.
    static QCoro::Task<bool> shouldStartMinimized(QStringList arguments, Invoke invoke);

private:
    struct State {
        Invoke invoke;
        DesktopStartup *owner = nullptr;
        bool supported = false;
        bool enabled = false;
        bool requiresApproval = false;
        bool loaded = false;
        bool busy = false;
        bool failed = false;
        bool disposed = false;
        void notify() const
        {
            if (owner)
                owner->notifyListeners();
        }
    };
    static QCoro::Task<> run(std::shared_ptr<State> state, std::optional<bool> value);
    static QCoro::Task<> open(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

} // namespace plimor
