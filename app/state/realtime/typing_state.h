#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>

namespace plimor {

class ControleDigitando;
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
    ~TypingState() { *_alive = false; }

    const QHash<QString, PessoaDigitando> &typingUsers() const { return _typingUsers; }
    // The people typing, in the order they started.
    QList<PessoaDigitando> typingPeople() const;
    bool typingStylesEnabled() const { return _typingStylesEnabled; }
    // Switching off disposes and forgets the controller.
    void setTypingStylesEnabled(bool enabled);
    qint64 typingStyleGeneration() const { return _typingStyleGeneration; }
    const QDateTime &lastTypingSent() const { return _lastTypingSent; }

    // "TYPING_START".
    // Tells the service the user is typing in the open channel, at most once
    // in 5 whole seconds; without a connection the signal is lost.
    void typing();
    // The typing-style controller while styles are on in a full session;
    // none otherwise.
    ControleDigitando *typingStyle();
    QCoro::Task<JsonMap> reportTypingStyle(QString styleId, QString reason, QString details);
    // The service decides whether the caller may reset another's style.
    QCoro::Task<JsonMap> resetTypingStyleFor(QString accountId);
    // Sends the path part of `path` with the product query. Fails with
    // ApiError "session_changed", before and after the request, once the
    // generation, the session or the switch has moved on.
    QCoro::Task<JsonMap> _requestTypingStyle(qint64 generation, QString method, QString path, JsonMap body);

    void receiveTyping(const JsonMap &data);
    void _removeTyping(const QString &userId);
    void _clearTyping();
    // Drops other people's cached styles of the live controller, if any.
    void invalidateTypingStyles();
    void _resetTypingStyle();
    // Disposes and forgets the controller and begins a new generation, so
    // that whatever it or a report still has on its way is refused.
    void _disposeTypingStyle();
    void clearSignedOut() { _resetTypingStyle(); }

private:
    static QDateTime neverSent();
    bool typingStyleCurrent(qint64 generation, qint64 sessionGeneration) const;
    QCoro::Task<JsonMap> requestTypingStyleIn(qint64 generation, qint64 sessionGeneration, QString method, QString path,
                                              JsonMap body);

    PlimorState &_hub;
    QHash<QString, PessoaDigitando> _typingUsers;
    QStringList _typingOrder;
    std::map<QString, TimerHandle> _typingTimers;
    bool _typingStylesEnabled = false;
    qint64 _typingStyleGeneration = 0;
    std::shared_ptr<ControleDigitando> _typingStyle;
    // The session the controller was made in: a controller of an earlier
    // session is never handed out.
    qint64 _typingStyleSession = 0;
    QDateTime _lastTypingSent = neverSent();
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
