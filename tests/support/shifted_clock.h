#pragma once

// The system's time moved to a chosen moment, for a whole program run: a
// journey at 00:20, on a Saturday night or on New Year's Eve, whatever the
// hour of the machine. Only the wall time moves; intervals and timers keep
// the system's pace, so every wait of the run lasts as long as it would.

#include "core/async/clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace plimor::test {

class ShiftedClock final : public Clock {
public:
    explicit ShiftedClock(const QDateTime &startsAt) : _offsetMs(_system.now().msecsTo(startsAt)) {}

    QDateTime now() const override { return _system.now().addMSecs(_offsetMs); }
    qint64 elapsed() const override { return _system.elapsed(); }
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback) override
    {
        return _system.schedule(delay, std::move(callback));
    }

    qint64 offsetMs() const { return _offsetMs; }

private:
    SystemClock _system;
    qint64 _offsetMs;
};

// The moment named by `text`, an ISO 8601 date and time ("2027-03-01T00:20");
// one without a zone is the machine's local time, as a person reads a clock.
// None for an empty or unreadable text.
inline std::optional<QDateTime> chosenMoment(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    return moment.isValid() ? std::optional<QDateTime>(moment) : std::nullopt;
}

} // namespace plimor::test
