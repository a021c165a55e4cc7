#pragma once

// The media program as a mesh call's microphone and playback volumes see
// it: numbered microphones, connections that keep their senders and whose
// offers wait for an answer that never comes (so nothing reaches the
// service), far-end tracks delivered on each connection's event stream, a
// gain stage that may be missing, and replies the test may hold or fail.
// Every method call is recorded in order.

#include "call_program.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace plimor::test {

class CallAudioProgram : public CallProgram {
public:
    // An offer of this side is out already: later ones wait for it.
    CallAudioProgram() { signalingState = QStringLiteral("have-local-offer"); }

    // "track=volume" of every volume set, in order.
    QStringList volumesSet() const
    {
        QStringList set;
        for (const QVariantMap &arguments : argumentsOf(QStringLiteral("setVolume")))
            set.append(arguments.value(QStringLiteral("trackId")).toString() + u'=' +
                       QString::number(arguments.value(QStringLiteral("volume")).toDouble()));
        return set;
    }

    // The last enabled state a track was given; none when never set.
    std::optional<bool> enabled(const QString &trackId) const
    {
        std::optional<bool> state;
        for (const QVariantMap &arguments : argumentsOf(QStringLiteral("mediaStreamTrackSetEnable")))
            if (arguments.value(QStringLiteral("trackId")).toString() == trackId)
                state = arguments.value(QStringLiteral("enabled")).toBool();
        return state;
    }

    bool gainSupported = true;
    // Tracks whose volume cannot be set.
    QSet<QString> volumeFailures;

protected:
    bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result) override
    {
        if (call.method == u"plimorMicrophoneGainCapabilities") {
            result.success(QVariantMap{{QStringLiteral("supported"), gainSupported}});
            return true;
        }
        if (call.method == u"setVolume" &&
            volumeFailures.contains(arguments.value(QStringLiteral("trackId")).toString())) {
            result.error(QStringLiteral("setVolumeFailed"), QStringLiteral("Error "));
            return true;
        }
        return false;
    }
};

// A mesh call over the program whose peers' connections the program made
// ("pc-1", ... in the order the peers were dialled).
struct CallAudioCall : CallWorld {
    CallAudioCall(CallAudioProgram &program, Clock &clock) : CallWorld(program, clock, QStringLiteral("/calls")) {}

    void begin(bool muted = false, JsonMap settings = JsonMap())
    {
        JsonMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("call"));
        beginAs(record, muted, settings);
    }
};

} // namespace plimor::test
