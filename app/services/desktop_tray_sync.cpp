#include "services/desktop_tray_sync.h"

using namespace Qt::StringLiterals;

namespace plimor {

DesktopTraySync::DesktopTraySync(Sender sender) : _state(std::make_shared<State>())
{
    _state->sender = std::move(sender);
}

DesktopTraySync::~DesktopTraySync()
{
    close();
}

void DesktopTraySync::update(const JsonMap &menu)
{
    if (_state->closed)
        return;
    QByteArray text = encodeJson(menu);
    if (text == _state->lastQueued)
        return;
    _state->lastQueued = std::move(text);
    _state->pending = menu;
    if (!_state->sending)
        drain(_state);
}

void DesktopTraySync::close()
{
    _state->closed = true;
    _state->pending.reset();
}

QCoro::Task<> DesktopTraySync::drain(std::shared_ptr<State> state)
{
    state->sending = true;
    while (state->pending && !state->closed) {
        JsonMap menu = *state->pending;
        state->pending.reset();
        try {
            co_await state->sender(menu);
        } catch (...) {
            // The failed menu was never shown: the next update, even an equal
            // one, must go out again.
            state->lastQueued.clear();
            break;
        }
    }
    state->sending = false;
}

} // namespace plimor
