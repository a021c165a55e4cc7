// The people list of a relay voice room, as the voice screens read it after
// every change the room reports: 25 others, each with a microphone, a camera
// and a watched screen with its sound, every track received. The room is
// the scripted one of the room tests (a fake link and media channel), so
// only the engine's own work is measured.

#include "room_test_support.h"
#include "services/voice/live_kit_voice.h"
#include "support/async_test.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
using namespace plimor;

namespace {

// Joins one voice session over scripted media and times repeated calls of participants() on it.
// The builders make a join response whose ids follow one scheme; CrowdedVoice hands it to the room
// through its factory, then uses the same ids to ask for screens and send tracks. The benchmark
// checks the resulting list before timing it, and the reporter keeps the times for a closing line.
constexpr int peopleCount = 25;

// The setup calls this again with the same index to say whose track arrives, so the join response
// and the sent tracks agree: index 3 gives PA_3 in both.
std::string personSid(int index)
{
    return "PA_" + std::to_string(index);
}

// The kind keeps one person's four tracks apart: index 3 with "cam" gives TR_3_cam.
std::string trackSid(int index, const char *kind)
{
    return "TR_" + std::to_string(index) + "_" + kind;
}

// Lists only the others, 25 people with four tracks each, 100 in all. The benchmark expects
// participants() to return one entry more, 26.
livekit::JoinResponse crowdedRoom()
{
    QList<livekit::ParticipantInfo> others;
    for (int index = 0; index < peopleCount; ++index) {
        QList<livekit::TrackInfo> tracks;
        tracks.append(test::trackInfo(trackSid(index, "mic"), livekit::MICROPHONE, false, "plimor-primary-"));
        tracks.append(test::trackInfo(trackSid(index, "cam"), livekit::CAMERA, false, "plimor-primary-"));
        tracks.append(test::trackInfo(trackSid(index, "screen"), livekit::SCREEN_SHARE, false,
                                      "plimor-primary-screenshare_video"));
        tracks.append(test::trackInfo(trackSid(index, "sound"), livekit::SCREEN_SHARE_AUDIO, false,
                                      "plimor-primary-screenshare_audio"));
        others.append(test::participantInfo(personSid(index), "user-" + std::to_string(index), tracks,
                                            "Pessoa " + std::to_string(index)));
    }
    return test::joinAs(others);
}

// An engine joined to the crowded room with every track received.
struct CrowdedVoice {
    CrowdedVoice()
    {
        LiveKitVoice::Options options;
        // Both factory lambdas capture this, so the object must stay at one address while the
        // voice may still call them.
        options.roomFactory = [this](SfuRoomOptions roomOptions) {
            return std::make_unique<SfuRoom>(
                media.messenger(),
                [this](QObject *parent) {
                    transport = new test::FakeSfuTransport(parent);
                    transport->joinResponse = crowdedRoom();
                    return transport;
                },
                roomOptions);
        };
        voice = std::make_shared<LiveKitVoice>(
            media.messenger(), []() -> QCoro::Task<> { co_return; }, options);
        JsonMap reply;
        reply.insert(u"url"_s, u"wss://sfu.example.com"_s);
        reply.insert(u"token"_s, u"secret-token"_s);
        // The transport pointer is null until the factory has run, so the join is awaited before
        // anything is sent through it.
        test::await(voice->join(reply, true));
        for (int index = 0; index < peopleCount; ++index)
            test::await(voice->watchScreen(QString::fromStdString(trackSid(index, "screen")), true));
        for (int index = 0; index < peopleCount; ++index) {
            const QString participant = QString::fromStdString(personSid(index));
            transport->sendTrack(participant, QString::fromStdString(trackSid(index, "mic")));
            transport->sendTrack(participant, QString::fromStdString(trackSid(index, "cam")), u"video"_s);
            transport->sendTrack(participant, QString::fromStdString(trackSid(index, "screen")), u"video"_s);
            transport->sendTrack(participant, QString::fromStdString(trackSid(index, "sound")));
        }
    }

    ~CrowdedVoice()
    {
        // Runs while the media channel and the voice are still whole, since members are destroyed
        // only after this body.
        test::await(voice->leave());
        voice->dispose();
    }

    // Declared before the voice, so destroyed after it: the voice and its room are built on this
    // channel's messenger.
    test::FakeMediaChannel media;
    test::FakeSfuTransport *transport = nullptr;
    std::shared_ptr<LiveKitVoice> voice;
};

void BM_VoiceParticipants(benchmark::State &state)
{
    CrowdedVoice room;
    const QList<VoicePerson> first = room.voice->participants();
    int screens = 0;
    for (const VoicePerson &person : first)
        screens += person.screenTrack ? 1 : 0;
    // An incomplete room would give a shorter list and a flattering time, so anything but 26
    // entries with 25 screens ends the run before the loop.
    if (first.size() != peopleCount + 1 || screens != peopleCount) {
        state.SkipWithError("the room was not set up as meant");
        return;
    }
    for (auto _ : state) {
        QList<VoicePerson> people = room.voice->participants();
        // Keeps the compiler from dropping a list nobody reads. The list's destruction is timed as
        // well, as it ends with each iteration.
        benchmark::DoNotOptimize(people);
    }
    // Counts entries, not reads: 1000 iterations are 26 000 items.
    state.SetItemsProcessed(state.iterations() * (peopleCount + 1));
}

// Prints the figure per read after the table.
class PeopleReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions, the other aggregates are passed over. Single runs are reported
            // before the aggregates, so the mean is written last under the same name and stays.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A filter may have left the benchmark out; asking first avoids printing the zero that
        // operator[] would insert.
        if (times.count("BM_VoiceParticipants"))
            std::printf("people list of %d with cameras and screens: %.1f us per read\n", peopleCount + 1,
                        times["BM_VoiceParticipants"]);
    }

private:
    std::map<std::string, double> times;
};

} // namespace

// PeopleReporter prints the adjusted time as "us", and that time comes in the unit set here, so
// the two must change together.
BENCHMARK(BM_VoiceParticipants)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    PeopleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
