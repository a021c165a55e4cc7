/*
 * Keeps a client's model of one media room in step with the SFU: who is in it, what they publish,
 * and the state of the link. connect() builds a transport and wires its signals to handlers here,
 * which rewrite the model and then emit one change notice. Signals and tracks that arrive during
 * the join are queued and replayed once the join has filled in the participants. A session
 * counter, raised by connect, disconnect, link loss and full reconnect, lets a suspended coroutine
 * see that its session is over. After a full reconnect, this side's tracks wait in their places
 * until republish() has put them up again one by one.
 */
#include "services/sfu/sfu_room.h"

#include "core/async/async.h"
#include "services/sfu/sfu_signal_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Milliseconds without any transfer before Qt aborts the warm-up request, which then counts as no
// answer.
constexpr int warmUpTimeoutMs = 10000;

// The protobuf strings are UTF-8, which is what fromStdString decodes.
QString fromProto(const std::string &text)
{
    return QString::fromStdString(text);
}

// The origin a warm-up asks: the join's scheme made plain http(s), no path,
// no query. None for an address the connect would refuse.
std::optional<QUrl> warmUpAddress(const QUrl &url)
{
    // Used purely as a check: the address is built with an empty token and thrown away, so warm-up
    // and connect accept the same addresses.
    if (!SfuSignalClient::joinUrl(url, QString()))
        return std::nullopt;
    QUrl origin;
    origin.setScheme(url.scheme().compare(u"wss"_s, Qt::CaseInsensitive) == 0 ? u"https"_s : u"http"_s);
    origin.setHost(url.host());
    origin.setPort(url.port());
    origin.setPath(u"/"_s);
    return origin;
}

SfuConnectionQuality qualityOf(livekit::ConnectionQuality quality)
{
    switch (quality) {
    case livekit::EXCELLENT:
        return SfuConnectionQuality::Excellent;
    case livekit::GOOD:
        return SfuConnectionQuality::Good;
    case livekit::POOR:
        return SfuConnectionQuality::Poor;
    case livekit::LOST:
        return SfuConnectionQuality::Lost;
    // Protobuf can deliver a number this enum has no case for; it reads as Unknown, like a quality
    // not yet measured.
    default:
        break;
    }
    return SfuConnectionQuality::Unknown;
}

SfuParticipantPermission permissionOf(const livekit::ParticipantPermission &permission)
{
    SfuParticipantPermission read;
    read.canSubscribe = permission.can_subscribe();
    read.canPublish = permission.can_publish();
    read.canPublishData = permission.can_publish_data();
    // The cast carries the wire number over, so SfuTrackSource has to keep the protocol's
    // numbering. An unfamiliar number is appended too: skipping it could leave the list empty, and
    // an empty list means no restriction.
    for (int source : permission.can_publish_sources())
        read.canPublishSources.append(SfuTrackSource(source));
    return read;
}

SfuTrackKind kindOf(livekit::TrackType type)
{
    // A two-way choice: whatever is not VIDEO reads as Audio.
    return type == livekit::VIDEO ? SfuTrackKind::Video : SfuTrackKind::Audio;
}

QVariantMap statsArguments(const QString &peerConnectionId, const QString &trackId)
{
    return QVariantMap{{u"peerConnectionId"_s, peerConnectionId}, {u"trackId"_s, trackId}};
}

QList<SfuStatsReport> statsReports(const QVariant &reply)
{
    QList<SfuStatsReport> reports;
    // QVariant conversions do not throw: a null reply or one without "stats" gives an empty list,
    // and a missing field gives an empty string, 0 or an empty map.
    for (const QVariant &item : reply.toMap().value(u"stats"_s).toList()) {
        const QVariantMap map = item.toMap();
        SfuStatsReport report;
        report.id = map.value(u"id"_s).toString();
        report.type = map.value(u"type"_s).toString();
        report.timestamp = map.value(u"timestamp"_s).toDouble();
        report.values = map.value(u"values"_s).toMap();
        reports.append(report);
    }
    return reports;
}

} // namespace

// The local participant merely stores the reference, so *this can be handed over while the room is
// still being built. The transport factory is kept for connect(), which calls it once per attempt.
SfuRoom::SfuRoom(Messenger &media, SfuTransportFactory transports, SfuRoomOptions options, QObject *parent)
    : QObject(parent),
      _media(media),
      _binding(media),
      _transports(std::move(transports)),
      _options(std::move(options)),
      _local(std::make_unique<SfuLocalParticipant>(*this))
{}

SfuRoom::~SfuRoom()
{
    // Silences notifyChanged() before the teardown starts.
    _disposed = true;
    // The captures must not outlive the room: released without it.
    releaseTracks(endSession());
}

// A linear search by identity, null when nobody matches. applyParticipant() keeps one entry per
// identity, so the first match is the one. This side's own participant is not in the list.
std::shared_ptr<SfuRemoteParticipant> SfuRoom::remoteParticipant(const QString &identity) const
{
    for (const auto &participant : _remotes)
        if (participant->identity() == identity)
            return participant;
    return nullptr;
}

// The model's change signal goes through here, so a disposed room stays silent.
void SfuRoom::notifyChanged()
{
    if (!_disposed)
        Q_EMIT changed();
}

// Does not notify: callers first bring the rest of the model in line, then call notifyChanged()
// once, so listeners do not see a half-applied state.
void SfuRoom::setState(ConnectionState state)
{
    _state = state;
}

// ---- Warm-up, connect, disconnect

QCoro::Task<> SfuRoom::prepareConnection(QUrl url)
{
    const std::optional<QUrl> origin = warmUpAddress(url);
    if (!origin)
        throw SfuSignalError(u"The SFU address must use wss"_s);
    QNetworkRequest request(*origin);
    // A redirect already counts as an answer, so it is not followed to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(warmUpTimeoutMs);
    // Its own manager, released with the request: the room may go first.
    auto *network = new QNetworkAccessManager();
    QNetworkReply *reply = network->head(request);
    co_await qCoro(reply).waitForFinished();
    // Any answer warmed the way up; only no answer at all is a failure.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The text is read before the reply is given up, because the exception below needs it.
    const QString failure = reply->errorString();
    reply->deleteLater();
    network->deleteLater();
    if (!answered)
        throw SfuRoomError(u"The SFU did not answer: "_s + failure);
}

QCoro::Task<> SfuRoom::connect(QUrl url, QString token, SfuConnectOptions options)
{
    // The room can be destroyed while the join is awaited. This pointer lives in the coroutine's
    // frame and turns null then, so it is tested before any member is read again.
    QPointer<SfuRoom> self(this);
    if (_disposed)
        throw SfuRoomError(u"The room was disposed"_s);
    if (_state != ConnectionState::Disconnected)
        throw SfuRoomError(u"The room is already connected"_s);
    if (!SfuSignalClient::joinUrl(url, QString()))
        throw SfuSignalError(u"The SFU address must use wss"_s);
    // A transport left from an earlier session or a failed attempt. Its signals are cut first,
    // because deleteLater() leaves it alive until the event loop runs and a late signal would land
    // in the new session.
    if (_transport) {
        QObject::disconnect(_transport, nullptr, this, nullptr);
        _transport->deleteLater();
    }
    SfuTransport *created = _transports(this);
    QPointer<SfuTransport> transport(created);
    _transport = created;
    QObject::connect(created, &SfuTransport::stateChanged, this, &SfuRoom::transportStateChanged);
    QObject::connect(created, &SfuTransport::signalReceived, this, &SfuRoom::signalReceived);
    QObject::connect(created, &SfuTransport::trackReceived, this, &SfuRoom::trackReceived);
    QObject::connect(created, &SfuTransport::dataReceived, this, &SfuRoom::dataMessageReceived);
    // Only a resume keeps the publications the held mutes are about.
    QObject::connect(created, &SfuTransport::resumed, this, [this] {
        // The state comes first: republish() loops only while the room is Connected and would
        // return at once if it were still Reconnecting.
        transportStateChanged(SfuTransport::State::Connected);
        sendHeldMutes();
        // A republish the link dropped goes again on the resumed session.
        if (anyWaiting())
            runInBackground(republish(_session), u"SFU republish"_s);
    });
    QObject::connect(created, &SfuTransport::rejoined, this, &SfuRoom::transportRejoined);
    QObject::connect(created, &SfuTransport::disconnected, this, &SfuRoom::transportDisconnected);
    // The number this attempt belongs to. If connect takes 5 and disconnect() runs during the
    // join, the counter reads 6 when the join returns, and the mismatch below shows that the
    // attempt was abandoned.
    const quint64 session = ++_session;
    setState(ConnectionState::Connecting);
    notifyChanged();

    livekit::JoinResponse join;
    // C++ forbids co_await inside a catch handler, so the failure is kept and dealt with after the
    // block.
    std::exception_ptr failure;
    try {
        join = co_await created->connect(url, token, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _session != session) {
        // Left while joining: a session that opened after all is closed.
        if (!failure && transport)
            co_await transport->disconnect();
        if (failure)
            std::rethrow_exception(failure);
        // An attempt overtaken by disconnect() ends without an error, although the room is not
        // connected; the caller has to look at the state.
        co_return;
    }
    if (failure) {
        // Back to Disconnected, so connect() may be tried again. The queued messages go too, or
        // the next join would replay them into a different session.
        setState(ConnectionState::Disconnected);
        _earlyResponses.clear();
        _earlyReceived.clear();
        notifyChanged();
        std::rethrow_exception(failure);
    }
    applyJoin(join);
    // Set before the replay, because transportDisconnected() ignores a leave request while the
    // room is still Connecting.
    setState(ConnectionState::Connected);
    // What came while the link was still setting up, now that the join
    // gave the room its participants.
    const QList<livekit::SignalResponse> responses = std::exchange(_earlyResponses, {});
    const QList<SfuReceivedTrack> tracks = std::exchange(_earlyReceived, {});
    // Responses go before tracks: a queued update may announce the very publication a queued track
    // belongs to. Their return values are ignored, as one notice follows for the whole join.
    for (const livekit::SignalResponse &response : responses)
        applyResponse(response);
    for (const SfuReceivedTrack &track : tracks)
        applyTrack(track);
    notifyChanged();
}

QCoro::Task<> SfuRoom::disconnect()
{
    // Copied into the frame, since the room and its member may be gone after the first suspension.
    QPointer<SfuTransport> transport = _transport;
    const bool open = _state != ConnectionState::Disconnected;
    // Everything up to the goodbye runs without suspending. A join or republish in progress finds
    // its number outdated, and a disconnected signal caused by the goodbye finds the room already
    // Disconnected and does nothing.
    ++_session;
    const QList<std::shared_ptr<SfuLocalTrack>> tracks = endSession();
    setState(ConnectionState::Disconnected);
    if (open)
        notifyChanged();
    std::exception_ptr failure;
    if (transport && open) {
        try {
            co_await transport->disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Nothing of the room is touched from here: it may be gone.
    for (const auto &track : tracks) {
        // Caught per track, so one failing release does not keep the remaining captures running.
        // The transport's failure is held back until all have been tried.
        try {
            co_await track->dispose();
        } catch (...) {
            logBackgroundFailure(u"SFU track release"_s, std::current_exception());
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SfuRoom::dispose()
{
    QPointer<SfuRoom> self(this);
    std::exception_ptr failure;
    try {
        // Harmless on a room that is not connected: disconnect() then skips the goodbye and the
        // notice.
        co_await disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    // Released even when the goodbye failed.
    if (self) {
        // Final: connect() refuses from now on. The transport's signals are cut before its delayed
        // deletion, and the null pointer makes a second dispose() skip this part.
        _disposed = true;
        if (_transport) {
            QObject::disconnect(_transport, nullptr, this, nullptr);
            _transport->deleteLater();
            _transport = nullptr;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Empties the session's part of the model and hands back the tracks the caller must release. It
// leaves the state and the session number to the caller, and the room's and this side's names and
// ids stay until the next join overwrites them.
QList<std::shared_ptr<SfuLocalTrack>> SfuRoom::endSession()
{
    QList<std::shared_ptr<SfuLocalTrack>> tracks;
    const auto collect = [&tracks](const QList<std::shared_ptr<SfuLocalPublication>> &publications) {
        // A track found in two publications is collected once, so it is not disposed twice.
        for (const auto &publication : publications)
            if (publication->track() && !tracks.contains(publication->track()))
                tracks.append(publication->track());
    };
    collect(_local->_publications);
    _local->_publications.clear();
    _unsentMutes.clear();
    _local->_speaking = false;
    _local->_audioLevel = 0;
    _local->_quality = SfuConnectionQuality::Unknown;
    _remotes.clear();
    _earlyTracks.clear();
    _earlyResponses.clear();
    _earlyReceived.clear();
    // With the option off, the captures are not the room's to stop: the result is empty and
    // whoever still holds the tracks keeps them running.
    if (!_options.stopLocalTrackOnUnpublish)
        tracks.clear();
    return tracks;
}

// Not awaited, so it also serves the destructor and signal handlers, which cannot suspend. Callers
// who need the release finished, like disconnect(), await dispose() themselves.
void SfuRoom::releaseTracks(QList<std::shared_ptr<SfuLocalTrack>> tracks)
{
    for (const auto &track : tracks)
        runInBackground(track->dispose(), u"SFU track release"_s);
}

// ---- Devices, statistics, raw signalling

QCoro::Task<> SfuRoom::setAudioInputDevice(QString deviceId)
{
    return _binding.selectAudioInput(std::move(deviceId));
}

QCoro::Task<> SfuRoom::setAudioOutputDevice(QString deviceId)
{
    return _binding.selectAudioOutput(std::move(deviceId));
}

QCoro::Task<QList<SfuStatsReport>> SfuRoom::stats(QString peerConnectionId, QString trackId)
{
    const QVariantMap arguments = statsArguments(peerConnectionId, trackId);
    const QVariant reply = co_await _binding.call(u"getStats"_s, arguments);
    co_return statsReports(reply);
}

QCoro::Task<QList<SfuStatsReport>> SfuRoom::senderStats(std::shared_ptr<SfuLocalTrack> track)
{
    bool published = false;
    // A waiting publication does not count, because its sender went with the last session. The
    // null test keeps a null track from matching a publication without one.
    for (const auto &publication : _local->_publications)
        published = published || (track && publication->track() == track && !publication->_waiting);
    if (!published || !_transport)
        co_return QList<SfuStatsReport>();
    co_return co_await stats(_transport->publisherConnectionId(), track->trackId());
}

QCoro::Task<QList<SfuStatsReport>> SfuRoom::receiverStats(std::shared_ptr<SfuRemoteTrack> track)
{
    if (!track)
        co_return QList<SfuStatsReport>();
    // A received track carries the id of its own peer connection, whereas a sent one is looked up
    // on the transport's publisher connection.
    co_return co_await stats(track->peerConnectionId(), track->trackId());
}

// False when there is no transport yet or it refuses the message; the caller decides whether to
// hold it, as sendMute() does.
bool SfuRoom::sendSignal(const livekit::SignalRequest &request)
{
    return _transport && _transport->sendSignal(request);
}

// True means the caller has nothing left to do, not that the message went out: it may have been
// sent, held for the resume, or not needed. False is left for a room that is neither Connected nor
// Reconnecting.
bool SfuRoom::sendMute(const std::shared_ptr<SfuLocalPublication> &publication)
{
    // An unpublished track needs no word: the SFU drops its mute with it.
    // One waiting to go up again carries its mute in its request, and the
    // republish tells the SFU of a change made while that was on its way.
    if (!_local->_publications.contains(publication) || publication->_waiting)
        return true;
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(publication->sid().toStdString());
    request.mutable_mute()->set_muted(publication->isMuted());
    if (sendSignal(request)) {
        // This message carried the current state, so an older held one for the same sid is
        // outdated.
        _unsentMutes.remove(publication->sid());
        return true;
    }
    if (_state != ConnectionState::Connected && _state != ConnectionState::Reconnecting)
        return false;
    // The link refuses while it is down, or about to find it is: the word
    // waits for the resume.
    _unsentMutes.insert(publication->sid());
    return true;
}

void SfuRoom::sendHeldMutes()
{
    // The set is emptied before the loop because sendMute() may put a sid back when the link
    // refuses again. A sid whose publication has gone meanwhile finds nothing and is dropped.
    const QSet<QString> held = std::exchange(_unsentMutes, {});
    for (const QString &sid : held)
        if (const auto publication = _local->publication(sid))
            sendMute(publication);
}

// ---- What the link reports

void SfuRoom::transportStateChanged(SfuTransport::State state)
{
    // Counted whatever the room's state, since republish() compares the count to learn whether the
    // link broke while its request was out.
    if (state == SfuTransport::State::Reconnecting)
        ++_linkLosses;
    if (state == SfuTransport::State::Reconnecting && _state == ConnectionState::Connected) {
        setState(ConnectionState::Reconnecting);
        notifyChanged();
    } else if (state == SfuTransport::State::Connected && _state == ConnectionState::Reconnecting) {
        setState(ConnectionState::Connected);
        notifyChanged();
    }
}

// Reached both from the link's own signal and from a leave request. When both arrive, the second
// finds the room Disconnected and returns, so the tracks are released and listeners told once.
void SfuRoom::transportDisconnected(livekit::DisconnectReason)
{
    // While joining, the link's connect fails instead.
    if (_state == ConnectionState::Disconnected || _state == ConnectionState::Connecting)
        return;
    ++_session;
    releaseTracks(endSession());
    setState(ConnectionState::Disconnected);
    notifyChanged();
}

void SfuRoom::transportRejoined(const livekit::JoinResponse &join)
{
    if (_state == ConnectionState::Disconnected)
        return;
    // A new number makes a republish() still running for the old session stop after its current
    // request.
    const quint64 session = ++_session;
    _name = fromProto(join.room().name());
    _sid = fromProto(join.room().sid());
    // Has to be set before the participants are applied: applyParticipant() uses it to recognise
    // this side.
    _local->_sid = fromProto(join.participant().sid());
    _local->_name = fromProto(join.participant().name());
    if (join.participant().has_permission())
        _local->_permission = permissionOf(join.participant().permission());
    // The SFU forgot every subscription: the tracks are gone, and the
    // engine asks again.
    _earlyTracks.clear();
    QSet<QString> present;
    for (const livekit::ParticipantInfo &info : join.other_participants())
        if (info.state() != livekit::ParticipantInfo::DISCONNECTED)
            present.insert(fromProto(info.sid()));
    // Matched by sid, not identity: someone who came back under a new sid is dropped here and
    // added as a new participant below. Those who stayed keep their objects, so pointers held
    // elsewhere remain current.
    _remotes.removeIf([&present](const auto &participant) { return !present.contains(participant->sid()); });
    for (const auto &participant : std::as_const(_remotes))
        for (const auto &publication : std::as_const(participant->_publications)) {
            publication->_track.reset();
            publication->_subscribed = false;
            publication->_preferredQuality.reset();
        }
    for (const livekit::ParticipantInfo &info : join.other_participants())
        applyParticipant(info);
    // This side's tracks go up again as new publications, each with its
    // mute as it then stands; until then the old ones wait in their places.
    for (const auto &publication : std::as_const(_local->_publications))
        publication->_waiting = true;
    // The held mutes name sids of the last session; the republish requests carry the mute state
    // instead.
    _unsentMutes.clear();
    setState(ConnectionState::Connected);
    notifyChanged();
    runInBackground(republish(session), u"SFU republish"_s);
}

// Also counts publications whose request is already out; republish() skips those itself.
bool SfuRoom::anyWaiting() const
{
    return std::any_of(_local->_publications.cbegin(), _local->_publications.cend(),
                       [](const auto &publication) { return publication->_waiting; });
}

QCoro::Task<> SfuRoom::republish(quint64 session)
{
    // Publishes one track per round and searches the list from its start each time, because it may
    // change during the await. The loop ends when nothing is left to send, the session has moved
    // on or the room is no longer Connected.
    QPointer<SfuRoom> self(this);
    while (self && _session == session && _state == ConnectionState::Connected) {
        std::shared_ptr<SfuLocalPublication> previous;
        for (const auto &publication : std::as_const(_local->_publications))
            if (publication->_waiting && !publication->_republishing) {
                previous = publication;
                break;
            }
        QPointer<SfuTransport> transport = _transport;
        if (!previous || !transport)
            co_return;
        const quint64 losses = _linkLosses;
        SfuPublishRequest request = previous->_request;
        // The stored request holds the mute as it was at first publishing, so the present one is
        // written over it.
        request.request.set_muted(previous->isMuted());
        // A resume can start a second republish() while this one is suspended; the flag makes it
        // pass over this publication, which would otherwise go up twice.
        previous->_republishing = true;
        livekit::TrackInfo info;
        std::exception_ptr failure;
        try {
            // Both checks sit inside the try, so a withdrawn permission or an ended capture takes
            // the same path as a refusal by the SFU.
            _local->requirePublishing(previous->source());
            if (previous->track()->isStopped())
                throw SfuRoomError(u"The track has stopped"_s);
            info = co_await transport->publish(request);
        } catch (...) {
            failure = std::current_exception();
        }
        // Cleared before any return: a flag left set would make the next session skip this
        // publication.
        previous->_republishing = false;
        // A newer session publishes what still waits; what went up here
        // went with this session.
        if (!self || _session != session)
            co_return;
        // Looked up after the await, as other publications may have come or gone; -1 means this
        // one was unpublished meanwhile.
        const qsizetype index = _local->_publications.indexOf(previous);
        if (failure) {
            if (index < 0)
                continue;
            // The link dropped the request, not the SFU: the track keeps
            // waiting for the resume or the next full reconnect, or goes
            // again at once when the link is already back.
            if (!transport || transport->state() != SfuTransport::State::Connected)
                co_return;
            // The link broke and is back already, for example 3 losses before the request and 4
            // now. The publication still waits, so the next round picks it up again.
            if (_linkLosses != losses)
                continue;
            logBackgroundFailure(u"SFU republish"_s, failure);
            // The link held throughout, so the refusal is final for this track and it leaves the
            // list; the loop goes on with the others.
            _local->_publications.removeAt(index);
            notifyChanged();
            if (_options.stopLocalTrackOnUnpublish)
                runInBackground(previous->track()->dispose(), u"SFU track release"_s);
            continue;
        }
        if (index < 0) {
            // Unpublished while it went up: it comes off again.
            if (transport)
                runInBackground(transport->unpublish(QString::fromStdString(info.sid())), u"SFU unpublish"_s);
            continue;
        }
        const std::shared_ptr<SfuLocalPublication> publication =
            _local->publicationOf(previous->track(), request, info);
        // Replaced in place, which keeps the order of the list and ends the wait for this track.
        _local->_publications.replace(index, publication);
        // Muted or unmuted while its request was on its way.
        if (publication->_muted != previous->_muted) {
            publication->_muted = previous->_muted;
            sendMute(publication);
        }
        notifyChanged();
    }
}

void SfuRoom::signalReceived(const livekit::SignalResponse &response)
{
    if (_state == ConnectionState::Connecting) {
        // Order is kept, as later messages build on earlier ones; connect() replays them after the
        // join.
        _earlyResponses.append(response);
        return;
    }
    if (_state != ConnectionState::Disconnected && applyResponse(response))
        notifyChanged();
}

// Returns whether the caller should notify. True means a kind of message that touches the model,
// even if this one happened to change nothing.
bool SfuRoom::applyResponse(const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kUpdate:
        for (const livekit::ParticipantInfo &info : response.update().participants())
            applyParticipant(info);
        return true;
    case livekit::SignalResponse::kSpeakersChanged:
        applySpeakers(response.speakers_changed());
        return true;
    case livekit::SignalResponse::kConnectionQuality:
        applyQuality(response.connection_quality());
        return true;
    case livekit::SignalResponse::kSubscriptionPermissionUpdate:
        applyPermissionUpdate(response.subscription_permission_update());
        return true;
    case livekit::SignalResponse::kTrackUnpublished:
        applyLocalUnpublished(fromProto(response.track_unpublished().track_sid()));
        return true;
    case livekit::SignalResponse::kMute:
        applyServerMute(response.mute());
        return true;
    case livekit::SignalResponse::kLeave:
        // Told to go for good; a resume or a reconnect is the link's.
        if (response.leave().action() == livekit::LeaveRequest::DISCONNECT)
            transportDisconnected(response.leave().reason());
        // False because transportDisconnected() has already notified.
        return false;
    default:
        break;
    }
    return false;
}

void SfuRoom::trackReceived(const SfuReceivedTrack &track)
{
    if (_state == ConnectionState::Connecting) {
        _earlyReceived.append(track);
        return;
    }
    if (_state != ConnectionState::Disconnected && applyTrack(track))
        notifyChanged();
}

bool SfuRoom::applyTrack(const SfuReceivedTrack &track)
{
    const std::shared_ptr<SfuRemotePublication> publication = remotePublication(track.participantSid, track.trackSid);
    if (!publication) {
        // Media can arrive ahead of the update that announces it. The track is parked under its
        // sid until applyRemoteTracks() creates the publication; a second arrival with the same
        // sid replaces the first.
        _earlyTracks.insert(track.trackSid, track);
        return false;
    }
    attachTrack(*publication, track);
    return true;
}

void SfuRoom::dataMessageReceived(const SfuDataMessage &message)
{
    SfuDataEvent event;
    event.payload = message.payload;
    event.topic = message.topic;
    event.senderIdentity = message.senderIdentity;
    // The sender is looked up by identity first, then by sid. The event goes out even when neither
    // matches, with a null participant and the identity as received.
    if (!message.senderIdentity.isEmpty())
        event.participant = remoteParticipant(message.senderIdentity);
    if (!event.participant && !message.senderSid.isEmpty())
        for (const auto &participant : std::as_const(_remotes))
            if (participant->sid() == message.senderSid)
                event.participant = participant;
    if (event.participant)
        event.senderIdentity = event.participant->identity();
    Q_EMIT dataReceived(event);
}

// ---- The model

void SfuRoom::applyJoin(const livekit::JoinResponse &join)
{
    _name = fromProto(join.room().name());
    _sid = fromProto(join.room().sid());
    _local->_sid = fromProto(join.participant().sid());
    // This side's sid and identity must stand before the loop below, which relies on them to keep
    // this side out of the remote list.
    _local->_identity = fromProto(join.participant().identity());
    _local->_name = fromProto(join.participant().name());
    // A permission from an earlier session must not outlive it when this join brings none.
    _local->_permission.reset();
    if (join.participant().has_permission())
        _local->_permission = permissionOf(join.participant().permission());
    _remotes.clear();
    _earlyTracks.clear();
    for (const livekit::ParticipantInfo &info : join.other_participants())
        applyParticipant(info);
}

bool SfuRoom::applyParticipant(const livekit::ParticipantInfo &info)
{
    const QString sid = fromProto(info.sid());
    const QString identity = fromProto(info.identity());
    if (sid == _local->_sid || identity == _local->_identity) {
        // This side's identity under another sid is a record of another session. It is ignored, so
        // this side neither changes its name nor shows up among the remotes.
        if (sid != _local->_sid)
            return false;
        _local->_name = fromProto(info.name());
        // An update without a permission says nothing about it, so the last known one stays.
        if (info.has_permission())
            _local->_permission = permissionOf(info.permission());
        return true;
    }
    std::shared_ptr<SfuRemoteParticipant> participant = remoteParticipant(identity);
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        // A late goodbye of a participant that came back under a new sid
        // leaves the new one alone.
        if (!participant || participant->_sid != sid)
            return false;
        _remotes.removeAll(participant);
        // Tracks parked for the one who left would otherwise wait for a publication that is not
        // coming.
        _earlyTracks.removeIf([&sid](const auto &entry) { return entry.value().participantSid == sid; });
        return true;
    }
    // A new object rather than a changed one: whoever still holds the old participant keeps its
    // old sid and publications.
    if (participant && participant->_sid != sid) {
        // The same person joined again: a new participant.
        _remotes.removeAll(participant);
        participant.reset();
    }
    if (!participant) {
        participant = std::make_shared<SfuRemoteParticipant>();
        _remotes.append(participant);
    }
    participant->_sid = sid;
    participant->_identity = identity;
    participant->_name = fromProto(info.name());
    if (info.has_permission())
        participant->_permission = permissionOf(info.permission());
    applyRemoteTracks(*participant, info);
    return true;
}

void SfuRoom::applyRemoteTracks(SfuRemoteParticipant &participant, const livekit::ParticipantInfo &info)
{
    // The update lists all of the participant's tracks, so the list is rebuilt in its order and a
    // track it omits disappears. Known sids reuse their object, which preserves its received
    // track, subscription and preferred quality.
    QList<std::shared_ptr<SfuRemotePublication>> publications;
    for (const livekit::TrackInfo &track : info.tracks()) {
        const QString sid = fromProto(track.sid());
        std::shared_ptr<SfuRemotePublication> publication = participant.publication(sid);
        const bool added = !publication;
        if (added) {
            publication = std::make_shared<SfuRemotePublication>();
            publication->_room = this;
            publication->_sid = sid;
        }
        publication->_participantSid = participant._sid;
        publication->_name = fromProto(track.name());
        publication->_kind = kindOf(track.type());
        publication->_source = SfuTrackSource(int(track.source()));
        publication->_muted = track.muted();
        publication->_streamName = fromProto(track.stream());
        publications.append(publication);
        // Checked for new publications alone; for a known one applyTrack() attaches directly and
        // parks nothing.
        if (added && _earlyTracks.contains(sid))
            attachTrack(*publication, _earlyTracks.take(sid));
    }
    participant._publications = publications;
}

void SfuRoom::attachTrack(SfuRemotePublication &publication, const SfuReceivedTrack &track)
{
    if (!publication._allowed)
        return;
    // An unfamiliar kind string falls back to the kind the publisher announced.
    const SfuTrackKind kind = track.kind == u"video"_s   ? SfuTrackKind::Video
                              : track.kind == u"audio"_s ? SfuTrackKind::Audio
                                                         : publication._kind;
    publication._track = std::make_shared<SfuRemoteTrack>(kind, track.trackSid, track.participantSid, track.trackId,
                                                          track.streamId, track.peerConnectionId, track.receiverId);
}

// The pointer is borrowed from the room's own lists, so use it at once and do not keep it across
// an await or another update.
SfuParticipant *SfuRoom::participantBySid(const QString &sid)
{
    if (sid == _local->_sid)
        return _local.get();
    for (const auto &participant : std::as_const(_remotes))
        if (participant->_sid == sid)
            return participant.get();
    return nullptr;
}

std::shared_ptr<SfuRemotePublication> SfuRoom::remotePublication(const QString &participantSid,
                                                                 const QString &trackSid) const
{
    // The exact pair is tried first; the second pass covers a participant sid that is missing or
    // out of date.
    for (const auto &participant : _remotes)
        if (participant->_sid == participantSid)
            if (auto publication = participant->publication(trackSid))
                return publication;
    // The track's sid alone is enough: the SFU makes them unique.
    for (const auto &participant : _remotes)
        if (auto publication = participant->publication(trackSid))
            return publication;
    return nullptr;
}

void SfuRoom::applySpeakers(const livekit::SpeakersChanged &speakers)
{
    // The message lists changes: a participant not named in it keeps its last values, and an
    // unknown sid is skipped.
    for (const livekit::SpeakerInfo &speaker : speakers.speakers())
        if (SfuParticipant *participant = participantBySid(fromProto(speaker.sid()))) {
            participant->_speaking = speaker.active();
            // An active speaker's level of 1.3 is stored as 1.0, and an inactive one's 0.4 as 0,
            // so a silent participant does not show a level.
            participant->_audioLevel = speaker.active() ? qBound(0.0, double(speaker.level()), 1.0) : 0.0;
        }
}

void SfuRoom::applyQuality(const livekit::ConnectionQualityUpdate &update)
{
    // May name this side as well as remotes; those not listed keep their last quality.
    for (const livekit::ConnectionQualityInfo &info : update.updates())
        if (SfuParticipant *participant = participantBySid(fromProto(info.participant_sid())))
            participant->_quality = qualityOf(info.quality());
}

void SfuRoom::applyPermissionUpdate(const livekit::SubscriptionPermissionUpdate &update)
{
    const auto publication = remotePublication(fromProto(update.participant_sid()), fromProto(update.track_sid()));
    if (!publication)
        return;
    publication->_allowed = update.allowed();
    // Withdrawing drops the track and the subscription at once. Allowing again does not bring them
    // back; it lets attachTrack() accept the next track received.
    if (!update.allowed()) {
        publication->_track.reset();
        publication->_subscribed = false;
    }
}

void SfuRoom::applyLocalUnpublished(const QString &trackSid)
{
    const auto publication = _local->publication(trackSid);
    // A waiting publication's sid is the last session's.
    if (!publication || publication->_waiting)
        return;
    // The local shared pointer keeps the publication, and with it the track, alive for the release
    // below.
    _local->_publications.removeAll(publication);
    if (_options.stopLocalTrackOnUnpublish)
        releaseTracks({publication->track()});
}

void SfuRoom::applyServerMute(const livekit::MuteTrackRequest &mute)
{
    const auto publication = _local->publication(fromProto(mute.sid()));
    // An echo of the state this side already has ends here, so the track is not switched a second
    // time.
    if (!publication || publication->_waiting || publication->_muted == mute.muted())
        return;
    // A stopped capture has nothing to send, so the SFU's unmute is ignored and the publication
    // stays muted.
    if (!mute.muted() && publication->track()->isStopped())
        return;
    // The flag changes at once while the track follows in the background. No mute message goes
    // back, as the SFU asked for this itself.
    publication->_muted = mute.muted();
    runInBackground(publication->track()->setEnabled(!mute.muted()), u"SFU mute"_s);
}

} // namespace plimor

#include "moc_sfu_room.cpp"
