/*
 * Tracks who is typing in the open channel by keeping a user entry and an expiry timer under the
 * same user id. Incoming events add or renew the pair, and expiry or a clear removes both and
 * signals the change. A style reset also clears the list and the session's typing-style values.
 */
#include "core/app_state/typing_state.h"

#include "core/app_state/plimor_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

TypingState::TypingState(PlimorState &hub) : _hub(hub) {}

QDateTime TypingState::neverSent()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0));
}

void TypingState::receiveTyping(const JsonMap &data)
{
    const QString userId = string(data[u"user_id"]);
    const std::optional<Channel> &open = _hub.navigation().channel();
    // Events for another channel, without a user id or from the signed-in user are dropped.
    if (!open || string(data[u"channel_id"]) != open->id() || userId.isEmpty() || userId == _hub.session().userId())
        return;
    // A repeated event replaces the entry, and assigning the new timer handle cancels the old one:
    // events at 0 s and 5 s expire at 12 s.
    _typingUsers.insert(userId,
                        PessoaDigitando{userId, string(data[u"display_name"], userId), string(data[u"estilo_id"])});
    // Each event of the same person starts the expiry again.
    _typingTimers[userId] = _hub.services().clock->schedule(typingExpiry, [this, userId] { _removeTyping(userId); });
    _hub._scheduleGateway(ChangeBatcher::Signal::typing);
}

void TypingState::_removeTyping(const QString &userId)
{
    if (auto timer = _typingTimers.find(userId); timer != _typingTimers.end()) {
        // During expiry `userId` belongs to the running callback, not to the map entry, so it
        // stays valid after the erase.
        timer->second.cancel();
        _typingTimers.erase(timer);
    }
    if (_typingUsers.remove(userId) > 0)
        _hub._scheduleGateway(ChangeBatcher::Signal::typing);
}

void TypingState::_clearTyping()
{
    for (auto &[userId, timer] : _typingTimers)
        timer.cancel();
    _typingTimers.clear();
    if (!_typingUsers.isEmpty()) {
        _typingUsers.clear();
        _hub.batcher().raise(ChangeBatcher::Signal::typing);
    }
}

void TypingState::_resetTypingStyle()
{
    _typingStylesEnabled = false;
    ++_typingStyleGeneration;
    _hub.services().typingStyles->invalidar();
    _lastTypingSent = neverSent();
    _clearTyping();
}

} // namespace plimor
