#pragma once

#include <QString>

#include <exception>

namespace plimor {

class ApiError;
class Clock;
class SessionState;
class StateTexts;

// The one sentence a user sees for a failure: never a code or a trace.
class ErrorTexts {
public:
    ErrorTexts(const StateTexts &texts, const SessionState &session, Clock &clock)
        : _texts(texts),
          _session(session),
          _clock(clock)
    {}

    QString errorMessage(const ApiError &error) const;
    QString failureMessage(std::exception_ptr error, const QString &stackTrace = {}) const;
    // The two-factor lock text with the time left as HH:MM:SS.
    QString mfaLockMessage() const;

private:
    const StateTexts &_texts;
    const SessionState &_session;
    Clock &_clock;
};

} // namespace plimor
