#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <map>

namespace plimor {

class PlimorState;

// Someone typing in the open channel.
struct PessoaDigitando {
    QString userId;
    QString displayName;
    QString estiloId;
};

// Who is typing in the open channel, each entry expiring 7 seconds after
// that person's last event, and the session's typing-style switches.
class TypingState {
public:
    static constexpr Milliseconds typingExpiry{7000};

    explicit TypingState(PlimorState &hub);

    const QHash<QString, PessoaDigitando> &typingUsers() const { return _typingUsers; }
    bool typingStylesEnabled() const { return _typingStylesEnabled; }
    void setTypingStylesEnabled(bool enabled) { _typingStylesEnabled = enabled; }
    qint64 typingStyleGeneration() const { return _typingStyleGeneration; }
    const QDateTime &lastTypingSent() const { return _lastTypingSent; }

    // "TYPING_START".
    void receiveTyping(const JsonMap &data);
    void _removeTyping(const QString &userId);
    void _clearTyping();
    void _resetTypingStyle();
    void clearSignedOut() { _resetTypingStyle(); }

private:
    static QDateTime neverSent();

    PlimorState &_hub;
    QHash<QString, PessoaDigitando> _typingUsers;
    std::map<QString, TimerHandle> _typingTimers;
    bool _typingStylesEnabled = false;
    qint64 _typingStyleGeneration = 0;
    QDateTime _lastTypingSent = neverSent();
};

} // namespace plimor
