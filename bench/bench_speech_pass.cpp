// One speech pass of a mesh call with three others, each sending its voice:
// four statistics requests (three far-end voices and the microphone through
// the first connection), each answered with the reports a connection gives
// for one track, read by the meters. The media program is the fake of the
// call tests, answering in-process, so the figure is the call's own work
// and the channel's round trips.

#include "speech_test_support.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace plimor;

namespace {

// What webrtcbin reports for one received voice track besides its own
// report: codec, transport, the candidate pair and its candidates, the far
// end's sender report.
QVariantList trackReports(const QString &track, double energy, double duration, bool microphone)
{
    const QVariantMap counters{{u"kind"_s, u"audio"_s},
                               {u"audioLevel"_s, 0.05},
                               {u"totalAudioEnergy"_s, energy},
                               {u"totalSamplesDuration"_s, duration},
                               {u"packetsReceived"_s, 1200},
                               {u"bytesReceived"_s, 96000},
                               {u"jitter"_s, 0.004}};
    QVariantList reports{
        test::statsReport(u"in-"_s + track, microphone ? u"media-source"_s : u"inbound-rtp"_s, counters)};
    for (const QString &type : {u"codec"_s, u"transport"_s, u"candidate-pair"_s, u"local-candidate"_s,
                                u"remote-candidate"_s, u"remote-outbound-rtp"_s})
        reports.append(
            test::statsReport(type + u'-' + track, type, QVariantMap{{u"kind"_s, u"audio"_s}, {u"timestamp"_s, 1.0}}));
    return reports;
}

void BM_SpeechPassThreePeers(benchmark::State &state)
{
    ManualClock clock;
    test::SpeechProgram program;
    test::SpeechCall call(program, clock);
    if (!call.begin({u"1002"_s, u"1003"_s, u"1004"_s})) {
        state.SkipWithError("the call did not get its peers");
        return;
    }
    for (int i = 1; i <= 3; ++i)
        program.sendTrack(u"pc-%1"_s.arg(i), u"voice-%1"_s.arg(i));
    if (!test::spinUntil([&] {
            int voices = 0;
            for (const QString &id : call.call->peerIds())
                voices += int(call.call->peer(id)->audioTracks.size());
            return voices == 3;
        })) {
        state.SkipWithError("the far ends' voices did not arrive");
        return;
    }
    double duration = 0;
    for (auto _ : state) {
        // Counters grow like a voice's between two readings.
        duration += 0.4;
        for (int i = 1; i <= 3; ++i)
            program.reports.insert(u"voice-%1"_s.arg(i),
                                   trackReports(u"voice-%1"_s.arg(i), duration * 0.01, duration, false));
        program.reports.insert(u"microphone-1"_s, trackReports(u"microphone-1"_s, duration * 0.01, duration, true));
        test::await(call.call->senseSpeech());
    }
    if (program.statsAsked.size() != 4 * qsizetype(state.iterations()))
        state.SkipWithError("a pass did not ask for every voice");
    test::await(call.call->close());
}

} // namespace

BENCHMARK(BM_SpeechPassThreePeers)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
