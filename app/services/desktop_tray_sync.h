#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// Sends the tray menu to the program, one send at a time, keeping only the
// latest menu: a menu equal to the last one shown is not sent again, even
// when others were asked for while it was on its way. A failed send ends that
// round; the next update sends again.
class DesktopTraySync {
public:
    using Sender = std::function<QCoro::Task<>(JsonMap menu)>;

    explicit DesktopTraySync(Sender sender);
    ~DesktopTraySync();

    void update(const JsonMap &menu);
    // Drops a pending menu and sends nothing more.
    void close();
    bool isClosed() const { return _state->closed; }

private:
    struct State {
        Sender sender;
        std::optional<JsonMap> pending;
        QByteArray latest;
        // What the program last showed; empty until a send succeeded.
        std::optional<QByteArray> sent;
        bool sending = false;
        bool closed = false;
    };
    static QCoro::Task<> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

} // namespace plimor
