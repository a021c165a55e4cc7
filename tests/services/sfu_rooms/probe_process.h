/*
 * Runs a child process and exchanges JSON with it, one object per line each way. What it prints
 * collects in one list, which the queries search from the newest entry back. That list fills as Qt
 * delivers output, so a caller must keep the event loop running while it polls.
 */
#pragma once

// A probe process (`plimor_sfu_probe`) in a room of the SFU double: what it
// printed, and a way to tell it things.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <optional>

namespace plimor::test {

class ProbeProcess {
public:
    ProbeProcess(const QString &url, const QString &token, int tone, const QStringList &extra = {})
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            // One signal may bring several lines or part of one; an unfinished line stays buffered
            // until its newline arrives.
            while (_process.canReadLine()) {
                const QJsonObject event = QJsonDocument::fromJson(_process.readLine()).object();
                // A line that is not a JSON object parses to an empty one and is dropped.
                if (!event.isEmpty())
                    events.append(event);
            }
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(PLIMOR_SFU_PROBE),
                       QStringList{QStringLiteral("--url"), url, QStringLiteral("--token"), token,
                                   QStringLiteral("--tone"), QString::number(tone)} +
                           extra);
    }
    ~ProbeProcess()
    {
        // End of input asks the probe to leave; one still running after ten seconds is killed.
        _process.closeWriteChannel();
        if (!_process.waitForFinished(10000))
            _process.kill();
        _process.waitForFinished(2000);
    }

    void tell(const QJsonObject &command)
    {
        // Compact JSON holds no raw newline, so the one added marks the command's end.
        _process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    void leave() { _process.closeWriteChannel(); }
    bool finished() const { return _process.state() == QProcess::NotRunning; }

    std::optional<QJsonObject> last(const QString &name) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->value(QStringLiteral("event")).toString() == name)
                return *it;
        return std::nullopt;
    }
    // The pitches it hears now.
    bool hears(int hz) const
    {
        const auto heard = last(QStringLiteral("heard"));
        if (!heard)
            return false;
        // Within 15 Hz counts: 440 accepts 425 to 455, well clear of 660.
        for (const QJsonValue &value : heard->value(QStringLiteral("hz")).toArray())
            if (std::abs(value.toInt() - hz) <= 15)
                return true;
        return false;
    }

    QList<QJsonObject> events;

private:
    QProcess _process;
};

} // namespace plimor::test
