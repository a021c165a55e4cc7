// One quality sample of a mesh call with three others: three whole-
// connection statistics requests answered with what webrtcbin reports for
// a call sending its voice and camera (pair, candidates, transport, codecs,
// both directions of RTP and the far end's reports), each read for its
// link's word and byte totals, then each connection's two senders tuned.
// The media program is the fake of the call tests, answering in-process,
// so the figure is the call's own work and the channel's round trips.

#include "quality_test_support.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace plimor;

namespace {

QVariantList connectionReports(qint64 step)
{
    QVariantList reports = test::qualityPair(u"host"_s, u"srflx"_s, 0.03, 2500000.0);
    for (const QString &kind : {u"audio"_s, u"video"_s}) {
        reports.append(test::statsReport(u"in-"_s + kind, u"inbound-rtp"_s,
                                         {{u"kind"_s, kind},
                                          {u"packetsReceived"_s, 100 * step},
                                          {u"packetsLost"_s, step / 10},
                                          {u"bytesReceived"_s, 8000 * step},
                                          {u"jitter"_s, 0.004}}));
        reports.append(
            test::statsReport(u"out-"_s + kind, u"outbound-rtp"_s,
                              {{u"kind"_s, kind}, {u"packetsSent"_s, 100 * step}, {u"bytesSent"_s, 8000 * step}}));
        reports.append(test::statsReport(u"remote-in-"_s + kind, u"remote-inbound-rtp"_s,
                                         {{u"kind"_s, kind}, {u"roundTripTime"_s, 0.03}, {u"fractionLost"_s, 0.0}}));
        reports.append(test::statsReport(u"remote-out-"_s + kind, u"remote-outbound-rtp"_s,
                                         {{u"kind"_s, kind}, {u"packetsSent"_s, 100 * step}}));
        reports.append(test::statsReport(u"codec-"_s + kind, u"codec"_s, {{u"mimeType"_s, kind + u"/x"_s}}));
    }
    return reports;
}

void BM_QualitySampleThreePeers(benchmark::State &state)
{
    test::QualityCall quality;
    if (!quality.begin({u"1002"_s, u"1003"_s, u"1004"_s})) {
        state.SkipWithError("the call did not get its peers");
        return;
    }
    for (int i = 1; i <= 3; ++i)
        quality.program.listedSenders.insert(u"pc-%1"_s.arg(i),
                                             {test::qualitySender(u"a-%1"_s.arg(i), u"microphone-1"_s, u"audio"_s),
                                              test::qualitySender(u"v-%1"_s.arg(i), u"camera-1"_s, u"video"_s)});
    qint64 step = 0;
    for (auto _ : state) {
        ++step;
        for (int i = 1; i <= 3; ++i)
            quality.program.reports.insert(u"pc-%1"_s.arg(i), connectionReports(step));
        quality.sampleAfter(Milliseconds(2000));
    }
    if (quality.program.statsAsked.size() != 3 * qsizetype(state.iterations()))
        state.SkipWithError("a sample did not read every connection");
}

} // namespace

BENCHMARK(BM_QualitySampleThreePeers)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
