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
    if (text != _state->latest) {
        _state->latest = text;
        _state->pending = menu;
    }
    if (_state->sending || text == _state->sent)
        return;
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
    while (!state->closed && state->pending && state->latest != state->sent) {
        const JsonMap menu = *state->pending;
        const QByteArray text = state->latest;
        try {
            co_await state->sender(menu);
        } catch (...) {
            // The failed menu was never shown; `sent` keeps the last one that
            // was, so the next update, even an equal one, goes out again.
            break;
        }
        state->sent = text;
    }
    state->sending = false;
}

} // namespace plimor
