/*
 * Answers questions about the room in use without changing it: input level, connection quality and
 * RTP statistics, and measures the loudness of a block of PCM samples. The two statistics
 * coroutines keep the room in a local pointer and ask it track by track. After each wait they
 * check that the engine still holds that same room, and give up with no result rather than return
 * figures from a room already left. Both read this side's senders through the local participant
 * and the others' receivers through the remote ones.
 */
#include "services/voice/live_kit_voice.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr double silenceDecibels = -160;

// The kind is tested first, so the sound of a shared screen gets no label even though its source
// is ScreenShare. Video from any other source than camera or screen gets none either.
std::optional<QString> statMedia(SfuTrackKind kind, SfuTrackSource source)
{
    if (kind != SfuTrackKind::Video)
        return std::nullopt;
    if (source == SfuTrackSource::ScreenShare)
        return u"screen"_s;
    if (source == SfuTrackSource::Camera)
        return u"camera"_s;
    return std::nullopt;
}

// All reports of one track get the same label, taken from its publication, because they are joined
// into one flat list where the track they came from could no longer be told.
void appendStats(QList<ConnectionStat> &stats, const QList<SfuStatsReport> &reports, SfuTrackKind kind,
                 SfuTrackSource source)
{
    for (const SfuStatsReport &report : reports) {
        ConnectionStat stat;
        stat.id = report.id;
        stat.type = report.type;
        stat.values = report.values;
        stat.media = statMedia(kind, source);
        stats.append(stat);
    }
}

ConnectionReading sfuReading(QList<ConnectionStat> stats, std::optional<QString> server)
{
    ConnectionReading reading;
    reading.stats = std::move(stats);
    reading.route = u"sfu"_s;
    reading.server = std::move(server);
    return reading;
}

} // namespace

double LiveKitVoice::inputLevel() const
{
    // A gain of 0 switches the microphone off without muting it.
    const Json &gain = _settings[u"microphone_gain"];
    if (gain.isNumber() && gain.toNumber() == 0)
        return 0;
    // Without a room the level is 0, the same as for silence.
    return _room ? _room->localParticipant().audioLevel() : 0;
}

QString LiveKitVoice::quality() const
{
    return _room ? connectionQualityName(_room->localParticipant().connectionQuality()) : u"unknown"_s;
}

bool LiveKitVoice::connected() const
{
    return _room && _room->isConnected();
}

QCoro::Task<std::optional<ConnectionReading>> LiveKitVoice::connectionReading(QString userId)
{
    if (!_room || !_room->isConnected())
        co_return std::nullopt;
    const std::weak_ptr<bool> alive = _alive;
    const RoomPtr room = _room;
    // The order matters: `_room` is read through `this`, so the alive check has to come first. A
    // different room pointer means a leave or a new join happened during the wait.
    const auto roomStands = [this, alive, room] { return !alive.expired() && _room == room && room->isConnected(); };
    QList<ConnectionStat> stats;

    if (room->localParticipant().identity() == userId) {
        // The coroutine keeps its own list, so tracks published or removed while it waits do not
        // disturb the loop.
        const QList<std::shared_ptr<SfuLocalPublication>> publications = room->localParticipant().publications();
        for (const auto &publication : publications) {
            const std::shared_ptr<SfuLocalTrack> track = publication->track();
            if (!track)
                continue;
            const QList<SfuStatsReport> reports = co_await room->senderStats(track);
            if (!roomStands())
                co_return std::nullopt;
            // The publication may have gone or taken another track during the wait. The whole
            // reading is then dropped, since its parts would no longer describe one state of the
            // room.
            const auto now = room->localParticipant().publication(publication->sid());
            if (!now || now->track() != track)
                co_return std::nullopt;
            appendStats(stats, reports, publication->kind(), publication->source());
        }
        co_return sfuReading(stats, _sfuHost);
    }

    std::shared_ptr<SfuRemoteParticipant> participant;
    for (const auto &candidate : room->remoteParticipants())
        if (candidate->identity() == userId) {
            participant = candidate;
            break;
        }
    if (!participant)
        co_return std::nullopt;
    const QList<std::shared_ptr<SfuRemotePublication>> publications = participant->publications();
    for (const auto &publication : publications) {
        const std::shared_ptr<SfuRemoteTrack> track = publication->track();
        if (!track)
            continue;
        const QList<SfuStatsReport> reports = co_await room->receiverStats(track);
        // The participant is compared by pointer, not by identity, so someone who left and came
        // back as a new object counts as gone.
        if (!roomStands() || !room->remoteParticipants().contains(participant))
            co_return std::nullopt;
        const auto now = participant->publication(publication->sid());
        if (!now || now->track() != track)
            co_return std::nullopt;
        appendStats(stats, reports, publication->kind(), publication->source());
    }
    co_return sfuReading(stats, _sfuHost);
}

QCoro::Task<std::optional<QVariantList>> LiveKitVoice::mediaStats()
{
    if (!_room)
        co_return std::nullopt;
    const std::weak_ptr<bool> alive = _alive;
    const RoomPtr room = _room;
    // Unlike the check in connectionReading, this one does not ask for a live connection: a room
    // that is still the engine's is enough.
    const auto roomStands = [this, alive, room] { return !alive.expired() && _room == room; };
    // Both track lists are filled before the first wait, so the set that is summed is the one
    // present at the call. Publications without a track have nothing to report and are left out.
    QList<std::shared_ptr<SfuLocalTrack>> sent;
    for (const auto &publication : room->localParticipant().publications())
        if (const std::shared_ptr<SfuLocalTrack> track = publication->track())
            sent.append(track);
    QList<std::shared_ptr<SfuRemoteTrack>> received;
    for (const auto &participant : room->remoteParticipants())
        for (const auto &publication : participant->publications())
            if (const std::shared_ptr<SfuRemoteTrack> track = publication->track())
                received.append(track);

    QVariantList reports;
    const auto append = [&reports](const QList<SfuStatsReport> &more) {
        for (const SfuStatsReport &report : more)
            reports.append(QVariantMap{{u"id"_s, report.id},
                                       {u"type"_s, report.type},
                                       {u"timestamp"_s, report.timestamp},
                                       {u"values"_s, report.values}});
    };
    for (const std::shared_ptr<SfuLocalTrack> &track : std::as_const(sent)) {
        const QList<SfuStatsReport> more = co_await room->senderStats(track);
        if (!roomStands())
            co_return std::nullopt;
        append(more);
    }
    for (const std::shared_ptr<SfuRemoteTrack> &track : std::as_const(received)) {
        const QList<SfuStatsReport> more = co_await room->receiverStats(track);
        if (!roomStands())
            co_return std::nullopt;
        append(more);
    }
    co_return reports;
}

// The root mean square level relative to full scale, for 16-bit little-endian samples. If every
// sample is 16384, each scales to 0.5, the mean square is 0.25 and the result is about -6 dB.
double pcm16Decibels(const QByteArray &pcm)
{
    // An odd last byte is ignored: 5 bytes count as 2 samples.
    const qsizetype count = pcm.size() / 2;
    if (count == 0)
        return silenceDecibels;
    const auto *bytes = reinterpret_cast<const uchar *>(pcm.constData());
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double sample = qFromLittleEndian<qint16>(bytes + 2 * i) / 32768.0;
        sum += sample * sample;
    }
    if (sum == 0)
        return silenceDecibels;
    // The sum holds squares, so the factor is 10 and no square root is needed. A lone sample of 1
    // gives about -90 dB, well above the floor.
    return std::clamp(10 * std::log10(sum / double(count)), silenceDecibels, 0.0);
}

} // namespace plimor
