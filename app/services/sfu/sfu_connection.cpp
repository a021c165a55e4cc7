/*
 * Joins a session on an SFU over a signal client and keeps two peer connections for it, one for
 * sending and one for receiving, with this side's data channels on the sending one. All that
 * belongs to one join lives in a shared session object: signal, connection and data channel events
 * arrive through weak references to it, and coroutines test after their waits whether it has
 * closed. The publisher is negotiated one offer at a time, while the SFU's offers are answered in
 * a queue. A loss is repaired by resuming the same session on a new signal client or by joining
 * again with a new session.
 */
#include "services/sfu/sfu_connection.h"

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/platform_error.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Log lines name states, labels and counts: never an address, a token, an
// SDP, a candidate or an error text that might quote one.
Q_LOGGING_CATEGORY(sfuConnectionLog, "plimor.sfu.connection", QtWarningMsg)

const QString reliableLabel = u"_reliable"_s;
const QString lossyLabel = u"_lossy"_s;

// The session's signal client can be let go from within one of its own signals: its end leads
// through onSignalEnded to a reconnection that replaces or closes it. Deleting it at once would
// destroy the object whose emission is still on the stack, so the deletion waits for the event
// loop.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

SfuSignalError closedError()
{
    return SfuSignalError(u"The SFU connection was closed"_s);
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// Wraps a Completion in a task, the form in which it is handed to withTimeout. The parameter is a
// copy held in the coroutine's frame. Copies of a Completion share one outcome, which the waits
// here depend on: one place keeps a copy to settle, another awaits its own.
QCoro::Task<> awaitCompletion(Completion<void> completion)
{
    co_await completion;
}

template <typename T>
QCoro::Task<T> awaitValue(Completion<T> completion)
{
    co_return co_await completion;
}

// The candidate as the SFU's trickle carries it.
QString candidateInit(const IceCandidate &candidate)
{
    JsonMap map;
    map.insert(u"candidate"_s, candidate.candidate);
    map.insert(u"sdpMid"_s, candidate.sdpMid);
    map.insert(u"sdpMLineIndex"_s, candidate.sdpMLineIndex);
    return QString::fromUtf8(encodeJson(Json(map)));
}

// Reads the JSON that candidateInit writes, as it comes from the far end. A text that is no JSON
// map, lacks a textual "candidate" or has a field of the wrong type gives nothing. A missing or
// null "sdpMid" becomes an empty string and a missing or null "sdpMLineIndex" becomes 0.
std::optional<IceCandidate> candidateFromInit(const QString &init)
{
    // A candidate line is short; anything far longer is no candidate.
    if (init.size() > 4096)
        return std::nullopt;
    Json value;
    try {
        value = decodeJson(init.toUtf8());
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
    if (!value.isMap())
        return std::nullopt;
    const JsonMap map = value.toMap();
    const Json &line = map[u"candidate"];
    const Json &mid = map[u"sdpMid"];
    const Json &index = map[u"sdpMLineIndex"];
    if (!line.isText() || (!mid.isMissing() && !mid.isNull() && !mid.isText()) ||
        (!index.isMissing() && !index.isNull() && !index.isNumber()))
        return std::nullopt;
    IceCandidate candidate;
    candidate.candidate = line.toText();
    candidate.sdpMid = mid.isText() ? mid.toText() : QString();
    // The range is tested on the 64-bit value, before the conversion to int, so a huge number is
    // turned down instead of wrapping into a plausible index. 0 and 1024 pass; -1 and 1025 do not.
    const std::int64_t lineIndex = index.isNumber() ? truncatedToInteger(index.toNumber()) : 0;
    if (lineIndex < 0 || lineIndex > 1024)
        return std::nullopt;
    candidate.sdpMLineIndex = int(lineIndex);
    return candidate;
}

// webrtcbin offers every section after the first of a bundle as
// "bundle-only", with port 0; an SFU that does not know the attribute reads
// port 0 as a section turned down. Sent as browsers send them: port 9, in
// the bundle group like the rest.
QString offerForSfu(const QString &sdp)
{
    // With "m=video 0 UDP/TLS/RTP/SAVPF 96" and a later "a=bundle-only" in the same section, the
    // first line becomes "m=video 9 UDP/TLS/RTP/SAVPF 96" and the attribute line is dropped. A
    // section with port 0 but without the attribute keeps its 0, since that one really is turned
    // down.
    QStringList lines = sdp.split(u"\r\n"_s);
    qsizetype section = -1;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString &line = lines[index];
        if (line.startsWith(u"m="_s)) {
            section = index;
        } else if (line == u"a=bundle-only"_s && section >= 0) {
            // The attribute stands below the "m=" line it belongs to, so the port is changed by
            // going back to the remembered line. That index stays right after the removal below,
            // because the removed line comes after it.
            QStringList fields = lines[section].split(u' ');
            if (fields.size() > 1 && fields[1] == u"0"_s) {
                fields[1] = u"9"_s;
                lines[section] = fields.join(u' ');
            }
            // The next line moves into the freed place; stepping the index back makes the loop
            // read it instead of skipping it.
            lines.removeAt(index--);
        }
    }
    return lines.join(u"\r\n"_s);
}

// An SFU that adds a section to its offer may give the new section ICE
// credentials of its own although the offer bundles it with the first.
// webrtcbin refuses such an offer; the bundle runs on the first section's
// transport anyway, so the bundled sections are read with its credentials.
QString offerFromSfu(const QString &sdp)
{
    // For "a=group:BUNDLE 0 1", where section 0 has the credentials A and section 1 has B, section
    // 1's two lines are overwritten with those of section 0. Lines are replaced but not added or
    // removed, so the line numbers noted in the first pass still hold in the second. An offer
    // without a usable group or tagged section comes back unchanged.
    QStringList lines = sdp.split(u"\r\n"_s);
    QStringList bundle;
    for (const QString &line : std::as_const(lines))
        if (line.startsWith(u"a=group:BUNDLE "_s))
            bundle = line.mid(15).split(u' ', Qt::SkipEmptyParts);
    if (bundle.size() < 2)
        return sdp;
    // Each section's mid and the lines of its credentials.
    struct Section {
        QString mid;
        qsizetype ufrag = -1;
        qsizetype pwd = -1;
    };
    QList<Section> sections;
    // Lines ahead of the first "m=" belong to the whole session and are passed over. An offer
    // whose credentials stand only there therefore leaves the tagged section without any, and is
    // returned as it came.
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString &line = lines[index];
        if (line.startsWith(u"m="_s))
            sections.append(Section{});
        else if (sections.isEmpty())
            continue;
        else if (line.startsWith(u"a=mid:"_s))
            sections.last().mid = line.mid(6);
        else if (line.startsWith(u"a=ice-ufrag:"_s))
            sections.last().ufrag = index;
        else if (line.startsWith(u"a=ice-pwd:"_s))
            sections.last().pwd = index;
    }
    // The first mid named in the group decides whose transport the bundle uses, whatever the order
    // of the sections in the text.
    const auto tag = std::find_if(sections.cbegin(), sections.cend(),
                                  [&](const Section &section) { return section.mid == bundle.first(); });
    if (tag == sections.cend() || tag->ufrag < 0 || tag->pwd < 0)
        return sdp;
    // Copied out before the loop, which writes into the same list.
    const QString ufrag = lines[tag->ufrag];
    const QString pwd = lines[tag->pwd];
    for (const Section &section : std::as_const(sections)) {
        if (!bundle.contains(section.mid))
            continue;
        if (section.ufrag >= 0)
            lines[section.ufrag] = ufrag;
        if (section.pwd >= 0)
            lines[section.pwd] = pwd;
    }
    return lines.join(u"\r\n"_s);
}

} // namespace

// The state of one of a session's two peer connections. The fields on negotiation serve the
// publisher alone and the answer queue the subscriber alone; the candidate lists and flags serve
// both.
struct SfuConnection::Peer {
    livekit::SignalTarget target = livekit::PUBLISHER;
    QString id;
    QString connectionState;
    // Set after the first remote description was accepted and not taken back in later rounds.
    // Until then onRemoteCandidate collects candidates instead of passing them to the plugin.
    bool remoteSet = false;
    // The far end's candidates that came before its description.
    QList<IceCandidate> pendingCandidates;
    // This side's candidates wait until its first description has gone out:
    // the SFU places a candidate by the description it belongs to.
    bool descriptionSent = false;
    // Already in the JSON form of candidateInit, ready for sendTrickle.
    QStringList heldCandidates;
    // Owns the connection's event stream; deleted later, since a handler of
    // that very stream may be running.
    std::unique_ptr<QObject> listeners;
    // The publisher's negotiation: the round in flight waits for `answer`,
    // and a renegotiation asked meanwhile is `nextRound`.
    bool offerInFlight = false;
    // The text as the SFU got it, after offerForSfu. It stays after the round has ended: while a
    // round is in flight resume sends it again, and publisherInUse takes a non-empty text as proof
    // that the publisher has been negotiated.
    QString offerSent;
    std::optional<Completion<SessionDescription>> answer;
    std::optional<Completion<void>> nextRound;
    // The subscriber's answers, in the order of the SFU's offers.
    SerialQueue answers;

    ~Peer()
    {
        if (listeners)
            listeners.release()->deleteLater();
    }
};

// Everything that belongs to one join. A resume keeps the session and swaps only its signal
// client; a full reconnection closes it and starts with an empty one. Running coroutines hold it
// by shared pointer, so it can outlive closeSession: after a wait, `closed` tells whether it may
// still be used.
struct SfuConnection::Session {
    std::unique_ptr<SfuSignalClient, DeleteLater> signal;
    livekit::JoinResponse join;
    Peer publisher;
    Peer subscriber;
    bool closed = false;
    // Connected once: a failure from then on is a loss to repair, before
    // that a failed connect.
    bool established = false;
    // Not cleared once set. A session with a failed peer connection is no longer resumed;
    // reconnectLoop replaces it.
    bool peerFailed = false;
    // The join's choice: the subscriber's connection then decides that the
    // session is connected, and the publisher is negotiated only when a
    // track or a message first needs it.
    bool subscriberPrimary = false;
    // Done when both peer connections and the publisher's two data channels exist. Offers, answers
    // and candidates that arrive sooner wait for it, since there is no connection id yet to apply
    // them to.
    Completion<void> connectionsReady;
    // The outcome of the connect that establish waits for. The primary's "connected" state fulfils
    // it; the deadline, a leave, the end of the socket, a failed peer connection, a failed first
    // negotiation or closeSession ends it with an error.
    Completion<void> primaryConnected;
    // The data channels by the plugin's id: the publisher's own, and those
    // the SFU opened on the subscriber.
    QHash<QString, DataChannelHandle> channels;
    // Has the same keys as `channels`. The label alone does not tell the side, because the SFU may
    // open channels on the subscriber under the labels this side uses.
    QHash<QString, livekit::SignalTarget> channelTargets;
    QSet<QString> openChannels;
    // The publisher's own channels by label, done once open.
    QHash<QString, Completion<void>> publisherChannelOpened;
    std::unique_ptr<QObject> dataListeners = std::make_unique<QObject>();
    // Publications waiting for the SFU's TrackPublishedResponse, by cid.
    QHash<QString, Completion<livekit::TrackInfo>> pendingPublications;
    // What this session published, by track sid.
    QHash<QString, Published> published;
    // Track sids this side asked for, and the received tracks' sids by the
    // plugin's track id.
    QSet<QString> subscribed;
    // An entry goes when the plugin reports the track removed. syncState adds these sids to
    // `subscribed`, so tracks that arrived without a request from this side are reported as
    // subscribed too.
    QHash<QString, QString> receivedTracks;

    Peer &peer(livekit::SignalTarget target) { return target == livekit::SUBSCRIBER ? subscriber : publisher; }
    livekit::SignalTarget primary() const { return subscriberPrimary ? livekit::SUBSCRIBER : livekit::PUBLISHER; }
    // Whether the publisher has been negotiated or is being negotiated.
    bool publisherInUse() const
    {
        // A non-empty offerSent covers the time after the first round; offerInFlight covers the
        // time before its offer has gone out.
        return !subscriberPrimary || publisher.offerInFlight || !publisher.offerSent.isEmpty();
    }

    ~Session()
    {
        if (dataListeners)
            dataListeners.release()->deleteLater();
    }
};

// Waits until the session's connections are set up and says whether they can be used. A failed or
// closed session gives false instead of an exception, so the handlers of SFU messages can just
// return.
QCoro::Task<bool> SfuConnection::connectionsReady(SessionPtr session)
{
    try {
        const Completion<void> ready = session->connectionsReady;
        co_await ready;
    } catch (...) {
        co_return false;
    }
    // The session may have closed between the completion and this coroutine's resumption, so a
    // fulfilled wait is not enough.
    co_return !session->closed;
}

SfuConnection::SfuConnection(Messenger &media, Clock &clock, QObject *parent)
    : SfuTransport(parent),
      _binding(media),
      _clock(clock)
{}

SfuConnection::~SfuConnection()
{
    // Raising the life makes a reconnectLoop that wakes later stop instead of opening a new
    // session. closeSession then wakes the waiters with an error and starts the release of the
    // connections, which works on copies and so does not need this object.
    _dying = true;
    ++_life;
    if (_session)
        closeSession(_session);
}

// The latest join that succeeded, by connect or by a full reconnection. It is not cleared on
// disconnect.
const livekit::JoinResponse &SfuConnection::join() const
{
    return _join;
}

QString SfuConnection::publisherConnectionId() const
{
    return _session ? _session->publisher.id : QString();
}

QString SfuConnection::subscriberConnectionId() const
{
    return _session ? _session->subscriber.id : QString();
}

// Empty when there is no session or the sid is not published in it.
QString SfuConnection::publishedSenderId(const QString &trackSid) const
{
    return _session ? _session->published.value(trackSid).senderId : QString();
}

void SfuConnection::setState(State state)
{
    if (_state == state)
        return;
    // Stored before the signal, because a slot may read the state or call back into this object.
    // For the same reason callers bring their other members up to date before they call this.
    _state = state;
    Q_EMIT stateChanged(state);
}

// Builds the plugin's configuration map for both peer connections. Servers from the options
// replace those of the join entirely: an empty list in the options means no ICE servers, while
// absent options mean the join's.
QVariantMap SfuConnection::connectionConfiguration(const std::optional<QVariantList> &optionServers,
                                                   const livekit::JoinResponse &join, bool requireFrameEncryption)
{
    QVariantList servers;
    if (optionServers) {
        servers = *optionServers;
    } else {
        for (const livekit::ICEServer &server : join.ice_servers()) {
            QStringList urls;
            for (const std::string &url : server.urls())
                urls.append(text(url));
            // A server without a URL gives the plugin nothing to use, so it is left out. User name
            // and credential are likewise written only when they are not empty.
            if (urls.isEmpty())
                continue;
            QVariantMap entry{{u"urls"_s, urls}};
            if (!server.username().empty())
                entry.insert(u"username"_s, text(server.username()));
            if (!server.credential().empty())
                entry.insert(u"credential"_s, text(server.credential()));
            servers.append(entry);
        }
    }
    QVariantMap configuration{
        {u"iceServers"_s, servers}, {u"iceTransportPolicy"_s, u"all"_s}, {u"sdpSemantics"_s, u"unified-plan"_s}};
    if (requireFrameEncryption)
        configuration.insert(u"cryptoOptions"_s, QVariantMap{{u"requireFrameEncryption"_s, true}});
    return configuration;
}

// Splits the stream id at its first bar into participant sid and track sid. "P1|T1" gives P1 and
// T1; "P1|" and plain "P1" both give P1 with the plugin's track id in place of the missing sid.
std::pair<QString, QString> SfuConnection::publicationOf(const QString &streamId, const QString &trackId)
{
    const qsizetype bar = streamId.indexOf(u'|');
    if (bar < 0)
        return {streamId, trackId};
    const QString trackSid = streamId.mid(bar + 1);
    return {streamId.left(bar), trackSid.isEmpty() ? trackId : trackSid};
}

// ---- connecting

QCoro::Task<livekit::JoinResponse> SfuConnection::connect(QUrl url, QString token, SfuConnectOptions options)
{
    // Allowed only from Disconnected, so one object runs at most one connect or reconnection at a
    // time. Failures reach the caller as SfuSignalError, and by then the state is Disconnected
    // again unless someone else has changed it in the meantime.
    if (_state != State::Disconnected)
        throw SfuSignalError(u"The SFU connection is already open"_s);
    // This object may be destroyed during any co_await. The guard is tested before a member is
    // touched again; the session itself is kept by its shared pointer.
    QPointer<SfuConnection> self(this);
    ++_life;
    _url = url;
    _token = token;
    _options = options;
    setState(State::Connecting);
    auto session = std::make_shared<Session>();
    _session = session;
    // The error is carried out of the catch blocks because C++ allows no co_await inside a
    // handler, and the clean-up below has to wait for the release.
    std::optional<SfuSignalError> failure;
    livekit::JoinResponse joined;
    try {
        joined = co_await establish(session);
    } catch (const SfuSignalError &error) {
        failure = error;
    } catch (...) {
        failure = SfuSignalError(u"The SFU connection failed: the connections could not be set up"_s);
    }
    if (!isAlive(self))
        throw closedError();
    // A session that is no longer current was ended by a disconnect during the connect. That call
    // has already closed it and set the state, so neither is done a second time here.
    if (failure || !isCurrent(session)) {
        if (isCurrent(session)) {
            closeSession(session);
            setState(State::Disconnected);
        }
        // Nothing stays open once the connect has failed.
        Completion<void> released = _released;
        co_await released;
        // Without an error of its own the connect was overtaken by a close, and reports that.
        throw failure.value_or(closedError());
    }
    // Kept before the state changes, so a slot of stateChanged already finds the new join.
    _join = joined;
    setState(State::Connected);
    co_return joined;
}

// Brings a new session up to a connected primary, for connect as well as for each full attempt of
// reconnectLoop. The order is signal and join, then connections and channels, then the first offer
// if the publisher is primary, then the wait. On failure it throws and leaves closing the session
// to its caller.
QCoro::Task<livekit::JoinResponse> SfuConnection::establish(SessionPtr session)
{
    QPointer<SfuConnection> self(this);
    auto *client = new SfuSignalClient(_clock);
    session->signal.reset(client);
    // Connected before the socket opens, so a message that follows directly on the join finds its
    // handler.
    watchSignal(session, client);
    SfuSignalOptions signalOptions;
    signalOptions.connectTimeout = _options.connectTimeout;
    signalOptions.autoSubscribe = _options.autoSubscribe;
    const livekit::JoinResponse joined = co_await client->connectTo(_url, _token, signalOptions);
    if (!isAlive(self) || session->closed)
        throw closedError();
    // openConnection takes the ICE servers from here, and a later resume identifies the session by
    // this join.
    session->join = joined;
    session->subscriberPrimary = joined.subscriber_primary();
    qCInfo(sfuConnectionLog) << "joined; setting up the connections, the primary being the"
                             << (session->subscriberPrimary ? "subscriber" : "publisher");

    // From the join on, the connections get as long as the join had.
    std::weak_ptr<Session> weak = session;
    // The timer does no more than settle primaryConnected with an error, so a time-out reaches the
    // caller by the same wait as other failures. It holds the session weakly and does not keep a
    // closed one alive.
    const TimerHandle deadline = _clock.schedule(_options.connectTimeout, [weak] {
        if (const SessionPtr target = weak.lock())
            target->primaryConnected.setError(
                std::make_exception_ptr(SfuSignalError(u"The SFU connection failed: timed out"_s)));
    });
    co_await setUpConnections(session);
    if (!isAlive(self) || session->closed)
        throw closedError();
    // A subscriber primary connects by the SFU's offer alone.
    if (!session->subscriberPrimary) {
        const Completion<void> firstRound = negotiatePublisher(session);
        // Passes a failed first round on to primaryConnected, so the connect fails at once instead
        // of at the deadline. The round is not awaited in establish itself: success is decided by
        // the connection's state. The lambda takes parameters instead of captures because
        // parameters are copied into the coroutine's frame, whereas captures would die with the
        // temporary lambda at the first suspension.
        [](Completion<void> round, std::weak_ptr<Session> target) -> QCoro::Task<> {
            try {
                co_await round;
            } catch (...) {
                if (const SessionPtr failed = target.lock())
                    failed->primaryConnected.setError(std::make_exception_ptr(
                        SfuSignalError(u"The SFU connection failed: the publisher was not negotiated"_s)));
            }
        }(firstRound, weak);
    }
    const Completion<void> connected = session->primaryConnected;
    co_await connected;
    if (!isAlive(self) || session->closed)
        throw closedError();
    // From here on onLeave, onSignalEnded and onConnectionState start a repair or end the session
    // instead of settling primaryConnected.
    session->established = true;
    qCInfo(sfuConnectionLog) << "the primary connection is connected";
    co_return joined;
}

// Makes both peer connections and, on the publisher, the two data channels. The channels exist
// before the first offer is created, so that offer already contains the data section and they need
// no further round.
QCoro::Task<> SfuConnection::setUpConnections(SessionPtr session)
{
    QPointer<SfuConnection> self(this);
    // A copy in the coroutine's frame, so calls after a wait do not go through a member of an
    // object that may be gone.
    WebRtcBinding binding = _binding;
    session->publisher.target = livekit::PUBLISHER;
    // Peer starts out as a publisher. Without this line the subscriber's events would be handled
    // as the publisher's, because watchConnection reads the target from here.
    session->subscriber.target = livekit::SUBSCRIBER;
    co_await openConnection(session, livekit::PUBLISHER);
    co_await openConnection(session, livekit::SUBSCRIBER);
    const QString publisher = session->publisher.id;
    // Filled step by step: g++ 12 miscompiles braced lists in coroutines.
    QVariantMap reliable;
    reliable.insert(u"ordered"_s, true);
    const DataChannelHandle reliableChannel = co_await binding.createDataChannel(publisher, reliableLabel, reliable);
    if (!isAlive(self) || session->closed)
        throw closedError();
    watchDataChannel(session, reliableChannel, livekit::PUBLISHER);
    QVariantMap lossy;
    lossy.insert(u"ordered"_s, true);
    // No resending: a message lost on the way is gone, which is what separates this channel from
    // the reliable one.
    lossy.insert(u"maxRetransmits"_s, 0);
    const DataChannelHandle lossyChannel = co_await binding.createDataChannel(publisher, lossyLabel, lossy);
    if (!isAlive(self) || session->closed)
        throw closedError();
    watchDataChannel(session, lossyChannel, livekit::PUBLISHER);
    // Releases the descriptions and candidates that have been waiting in connectionsReady.
    session->connectionsReady.setDone();
}

QCoro::Task<QString> SfuConnection::openConnection(SessionPtr session, livekit::SignalTarget target)
{
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    const QVariantMap configuration =
        connectionConfiguration(_options.iceServers, session->join, _options.requireFrameEncryption);
    const QString id = co_await binding.createPeerConnection(configuration);
    if (!isAlive(self) || session->closed) {
        // The session went while the connection was made: nothing else
        // will close it.
        QStringList orphan;
        orphan.append(id);
        runInBackground(releaseConnections(binding, QList<DataChannelHandle>(), orphan), u"SFU connection release"_s);
        throw closedError();
    }
    Peer &peer = session->peer(target);
    // Set before the events are watched, since the event stream is looked up by this id.
    // closeSession also finds the connection to release through it.
    peer.id = id;
    watchConnection(session, peer);
    co_return id;
}

// The session owns the client, so the handlers hold the session weakly; a shared pointer in them
// would form a cycle and neither would be freed. A message for a closed session is dropped here.
void SfuConnection::watchSignal(const SessionPtr &session, SfuSignalClient *client)
{
    std::weak_ptr<Session> weak = session;
    QObject::connect(client, &SfuSignalClient::received, this, [this, weak](const livekit::SignalResponse &response) {
        if (const SessionPtr target = weak.lock(); target && !target->closed)
            onResponse(target, response);
    });
    QObject::connect(client, &SfuSignalClient::leaveRequested, this, [this, weak](const livekit::LeaveRequest &leave) {
        if (const SessionPtr target = weak.lock(); target && !target->closed)
            onLeave(target, leave);
    });
    // The client is passed along so that onSignalEnded can tell the current one from one that a
    // resume has replaced.
    QObject::connect(client, &SfuSignalClient::ended, this, [this, weak, client](SfuSignalClient::End) {
        if (const SessionPtr target = weak.lock(); target && !target->closed)
            onSignalEnded(target, client);
    });
}

// The listeners object is both the parent of the event stream and the context of the connection,
// so letting it go ends the delivery and frees the stream together.
void SfuConnection::watchConnection(const SessionPtr &session, Peer &peer)
{
    if (peer.listeners)
        peer.listeners.release()->deleteLater();
    peer.listeners = std::make_unique<QObject>();
    EventStream *events = _binding.peerConnectionEvents(peer.id, peer.listeners.get());
    QPointer<SfuConnection> self(this);
    std::weak_ptr<Session> weak = session;
    const livekit::SignalTarget target = peer.target;
    QObject::connect(events, &EventStream::received, peer.listeners.get(), [self, weak, target](const QVariant &value) {
        const SessionPtr current = weak.lock();
        if (isAlive(self) && current && !current->closed)
            self->onConnectionEvent(current, target, value.toMap());
    });
}

void SfuConnection::watchDataChannel(const SessionPtr &session, const DataChannelHandle &channel,
                                     livekit::SignalTarget target)
{
    // Registered before the events are connected, because onDataEvent looks up the label, the
    // target and the open state by this plugin id.
    session->channels.insert(channel.pluginId, channel);
    session->channelTargets.insert(channel.pluginId, target);
    if (target == livekit::PUBLISHER)
        session->publisherChannelOpened.insert(channel.label, Completion<void>());
    EventStream *events = _binding.dataChannelEvents(channel, session->dataListeners.get());
    QPointer<SfuConnection> self(this);
    std::weak_ptr<Session> weak = session;
    const QString pluginId = channel.pluginId;
    QObject::connect(events, &EventStream::received, session->dataListeners.get(),
                     [self, weak, pluginId](const QVariant &value) {
                         const SessionPtr current = weak.lock();
                         if (isAlive(self) && current && !current->closed)
                             self->onDataEvent(current, pluginId, value.toMap());
                     });
}

// ---- what the SFU sends

void SfuConnection::onResponse(const SessionPtr &session, const livekit::SignalResponse &response)
{
    // Answers, offers, candidates, late reconnect responses and the confirmations of this side's
    // own pending publications are dealt with here. What is left goes out through signalReceived.
    // The steps that must wait run in the background, so this handler returns to the signal client
    // at once.
    switch (response.message_case()) {
    case livekit::SignalResponse::kAnswer: {
        SessionDescription answer;
        answer.type = u"answer"_s;
        answer.sdp = text(response.answer().sdp());
        runInBackground(onRemoteDescription(session, livekit::PUBLISHER, answer), u"SFU answer"_s);
        return;
    }
    case livekit::SignalResponse::kOffer: {
        SessionDescription offer;
        offer.type = u"offer"_s;
        offer.sdp = offerFromSfu(text(response.offer().sdp()));
        runInBackground(onRemoteDescription(session, livekit::SUBSCRIBER, offer), u"SFU offer"_s);
        return;
    }
    case livekit::SignalResponse::kTrickle: {
        // Any target other than the subscriber counts as the publisher.
        const livekit::SignalTarget target =
            response.trickle().target() == livekit::SUBSCRIBER ? livekit::SUBSCRIBER : livekit::PUBLISHER;
        runInBackground(onRemoteCandidate(session, target, text(response.trickle().candidateinit())),
                        u"SFU candidate"_s);
        return;
    }
    case livekit::SignalResponse::kTrackPublished: {
        const QString cid = text(response.track_published().cid());
        // The cid is the local track id that publish registered. A confirmation nobody waits for,
        // such as one that comes after the time-out, is passed on as an ordinary signal.
        if (session->pendingPublications.contains(cid)) {
            Completion<livekit::TrackInfo> pending = session->pendingPublications.take(cid);
            pending.setValue(response.track_published().track());
            return;
        }
        break;
    }
    case livekit::SignalResponse::kReconnect:
        // A late answer to a resume that has been dealt with.
        return;
    default:
        break;
    }
    Q_EMIT signalReceived(response);
}

// Before the session is established a leave just fails the connect, whatever its action.
// Afterwards RECONNECT brings a new join, RESUME a resume on the same session, and any other
// action ends the session with the reason given.
void SfuConnection::onLeave(const SessionPtr &session, const livekit::LeaveRequest &leave)
{
    qCInfo(sfuConnectionLog) << "the SFU asks to leave, action" << int(leave.action()) << "reason"
                             << int(leave.reason());
    if (!session->established) {
        session->primaryConnected.setError(
            std::make_exception_ptr(SfuSignalError(u"The SFU connection failed: the server asked to leave"_s)));
        return;
    }
    if (!isCurrent(session))
        return;
    switch (leave.action()) {
    case livekit::LeaveRequest::RECONNECT:
        startReconnect(true, leave.reason());
        return;
    case livekit::LeaveRequest::RESUME:
        startReconnect(false, leave.reason());
        return;
    default:
        endSession(leave.reason());
    }
}

void SfuConnection::onSignalEnded(const SessionPtr &session, SfuSignalClient *client)
{
    // The end of a client that has been replaced in the meantime must not start another
    // reconnection.
    if (session->signal.get() != client)
        return;
    if (!session->established) {
        session->primaryConnected.setError(
            std::make_exception_ptr(SfuSignalError(u"The SFU connection failed: the socket closed"_s)));
        return;
    }
    if (!isCurrent(session))
        return;
    // A publisher that a subscriber-primary session never needed has
    // nothing to lose.
    const bool publisherHealthy = !session->publisherInUse() || session->publisher.connectionState == u"connected";
    // Only the signal may be lost for a resume: both connections must still stand. With a
    // subscriber primary, no offer sent yet and the subscriber "connected", the session is
    // resumed; had the publisher been offered and still be "connecting", it would be joined anew.
    const bool healthy =
        publisherHealthy && session->subscriber.connectionState == u"connected" && !session->peerFailed;
    qCInfo(sfuConnectionLog) << "the signal connection ended;" << (healthy ? "resuming" : "reconnecting in full");
    startReconnect(!healthy, livekit::SIGNAL_CLOSE);
}

QCoro::Task<> SfuConnection::onRemoteDescription(SessionPtr session, livekit::SignalTarget target,
                                                 SessionDescription description)
{
    if (!co_await connectionsReady(session))
        co_return;
    if (target == livekit::PUBLISHER) {
        Peer &publisher = session->publisher;
        // The answer goes to the round in flight, where runPublisherRound is suspended on it.
        // Applying it there keeps the steps of a round in one place.
        if (publisher.answer)
            publisher.answer->setValue(description);
        else
            qCDebug(sfuConnectionLog) << "skipped an answer with no offer in flight";
        co_return;
    }
    QPointer<SfuConnection> self(this);
    // This lambda is no coroutine: it returns the task of a function that takes its arguments by
    // value, so its captures need not outlive the call. The test runs when the queue reaches the
    // step, by which time the session may have closed.
    std::function<QCoro::Task<>()> step = [self, session, description]() -> QCoro::Task<> {
        if (!isAlive(self) || session->closed)
            return []() -> QCoro::Task<> { co_return; }();
        return self->answerSubscriber(session, description);
    };
    // Each answer takes several waits. Without the queue a second offer could set its remote
    // description between the first offer's description and its answer.
    QCoro::Task<> queued = session->subscriber.answers.run(std::move(step));
    co_await std::move(queued);
}

// Answers one offer of the SFU in the order WebRTC demands: remote description, answer, local
// description. After each wait it stops quietly if the session has closed.
QCoro::Task<> SfuConnection::answerSubscriber(SessionPtr session, SessionDescription offer)
{
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    Peer &subscriber = session->subscriber;
    co_await binding.setRemoteDescription(subscriber.id, offer);
    if (!isAlive(self) || session->closed)
        co_return;
    // Set before the waiting candidates are applied. One that arrives during that wait then goes
    // straight to the plugin; otherwise it would land in the list applyCandidates has already
    // emptied and stay there.
    subscriber.remoteSet = true;
    co_await applyCandidates(session, livekit::SUBSCRIBER);
    if (!isAlive(self) || session->closed)
        co_return;
    const SessionDescription answer = co_await binding.createAnswer(subscriber.id);
    if (!isAlive(self) || session->closed)
        co_return;
    co_await binding.setLocalDescription(subscriber.id, answer);
    if (!isAlive(self) || session->closed)
        co_return;
    // Without a signal connection the answer waits for the resume's
    // sync_state, which carries it.
    if (session->signal)
        session->signal->sendAnswer(answer.sdp);
    // After the answer, so the SFU knows the description that these candidates belong to.
    sendHeldCandidates(session, livekit::SUBSCRIBER);
}

// Opens the way for this side's candidates and sends those gathered so far, in their order. It
// runs after every offer and answer; from the second time on the list is empty, since
// onConnectionEvent then sends candidates directly.
void SfuConnection::sendHeldCandidates(const SessionPtr &session, livekit::SignalTarget target)
{
    Peer &peer = session->peer(target);
    peer.descriptionSent = true;
    const QStringList held = std::exchange(peer.heldCandidates, {});
    if (session->signal)
        for (const QString &candidate : held)
            session->signal->sendTrickle(candidate, target);
}

// Applies one trickled candidate, or keeps it while the far end's description is missing. The text
// is parsed before the wait, so an unreadable one ends here without holding anything up.
QCoro::Task<> SfuConnection::onRemoteCandidate(SessionPtr session, livekit::SignalTarget target, QString init)
{
    const std::optional<IceCandidate> candidate = candidateFromInit(init);
    if (!candidate) {
        qCDebug(sfuConnectionLog) << "skipped an unreadable candidate of" << init.size() << "characters";
        co_return;
    }
    if (!co_await connectionsReady(session))
        co_return;
    Peer &peer = session->peer(target);
    if (!peer.remoteSet) {
        peer.pendingCandidates.append(*candidate);
        co_return;
    }
    WebRtcBinding binding = _binding;
    try {
        // A refused candidate is only logged. Others may still give a working path, so it does not
        // fail the connection.
        co_await binding.addCandidate(peer.id, *candidate);
    } catch (...) {
        qCDebug(sfuConnectionLog) << "a candidate of the SFU was refused";
    }
}

QCoro::Task<> SfuConnection::applyCandidates(SessionPtr session, livekit::SignalTarget target)
{
    WebRtcBinding binding = _binding;
    Peer &peer = session->peer(target);
    // Taken off the peer before the first wait, because the loop suspends and must not walk a list
    // that other code can change.
    const QList<IceCandidate> pending = std::exchange(peer.pendingCandidates, {});
    for (const IceCandidate &candidate : pending) {
        if (session->closed)
            co_return;
        try {
            co_await binding.addCandidate(peer.id, candidate);
        } catch (...) {
            qCDebug(sfuConnectionLog) << "a candidate of the SFU was refused";
        }
    }
}

// ---- connection and data channel events

void SfuConnection::onConnectionEvent(const SessionPtr &session, livekit::SignalTarget target, const QVariantMap &event)
{
    // Sorts the plugin's events by name and ignores those not listed. Tracks count on the
    // subscriber alone, while candidates, states and opened data channels are handled for both
    // connections.
    const QString name = event.value(u"event"_s).toString();
    if (name == u"onCandidate") {
        const IceCandidate candidate = WebRtcBinding::candidateFromEvent(event);
        Peer &peer = session->peer(target);
        // An empty candidate marks the end of gathering in WebRTC; it is not sent on.
        if (candidate.candidate.isEmpty())
            return;
        if (!peer.descriptionSent)
            peer.heldCandidates.append(candidateInit(candidate));
        else if (session->signal)
            session->signal->sendTrickle(candidateInit(candidate), target);
    } else if (name == u"peerConnectionState") {
        onConnectionState(session, target, event.value(u"state"_s).toString());
    } else if (name == u"onTrack" && target == livekit::SUBSCRIBER) {
        const QVariantMap track = event.value(u"track"_s).toMap();
        const QVariantList streams = event.value(u"streams"_s).toList();
        SfuReceivedTrack received;
        received.trackId = track.value(u"id"_s).toString();
        received.kind = track.value(u"kind"_s).toString();
        // Only the first stream is read; publicationOf takes the participant and track sids out of
        // its id. A track without a stream gives an empty participant sid and its own track id as
        // the track sid.
        received.streamId = streams.isEmpty() ? QString() : streams.first().toMap().value(u"streamId"_s).toString();
        received.peerConnectionId = session->subscriber.id;
        received.receiverId = event.value(u"receiver"_s).toMap().value(u"receiverId"_s).toString();
        std::tie(received.participantSid, received.trackSid) = publicationOf(received.streamId, received.trackId);
        // Kept under the plugin's track id because the removal event names the track by that id
        // alone. It is stored before the signal, so a slot already finds the session up to date.
        session->receivedTracks.insert(received.trackId, received.trackSid);
        Q_EMIT trackReceived(received);
    } else if (name == u"onRemoveTrack" && target == livekit::SUBSCRIBER) {
        session->receivedTracks.remove(event.value(u"trackId"_s).toString());
    } else if (name == u"didOpenDataChannel") {
        const DataChannelHandle channel = WebRtcBinding::dataChannelFromEvent(session->peer(target).id, event);
        // This side's own channels are registered on creation; one already known must not get a
        // second listener.
        if (channel.pluginId.isEmpty() || session->channels.contains(channel.pluginId))
            return;
        watchDataChannel(session, channel, target);
        // Counted as open from its announcement on. onDataEvent needs that to recognise a later
        // close as a loss.
        session->openChannels.insert(channel.pluginId);
    }
}

// Records a connection's new state and acts on two cases: the primary's "connected" fulfils the
// connect, and "failed" or "closed" on either connection is a loss. A mere "disconnected" is
// recorded without a reaction, as ICE can recover from it.
void SfuConnection::onConnectionState(const SessionPtr &session, livekit::SignalTarget target, const QString &state)
{
    session->peer(target).connectionState = state;
    qCInfo(sfuConnectionLog).noquote() << (target == livekit::PUBLISHER ? "publisher" : "subscriber") << state;
    if (target == session->primary() && state == u"connected")
        session->primaryConnected.setDone();
    // libnice may never report a far end that went; a connection closed
    // under the session counts as failed too.
    if (state != u"failed" && state != u"closed")
        return;
    // Set even while a reconnection is running. No second one is started then, but reconnectLoop
    // reads the flag after its resume and goes on to a new join.
    session->peerFailed = true;
    if (!session->established) {
        session->primaryConnected.setError(
            std::make_exception_ptr(SfuSignalError(u"The SFU connection failed: a peer connection failed"_s)));
        return;
    }
    if (isCurrent(session) && _state == State::Connected)
        startReconnect(true, livekit::UNKNOWN_REASON);
}

void SfuConnection::onDataEvent(const SessionPtr &session, const QString &pluginId, const QVariantMap &event)
{
    const QString name = event.value(u"event"_s).toString();
    if (name == u"dataChannelStateChanged") {
        const QString state = event.value(u"state"_s).toString();
        const QVariant id = event.value(u"id"_s);
        // The id is negotiated with the far end and may be unknown at creation. It is stored as
        // soon as an event brings a valid one, because syncState reports it to the SFU.
        if (id.isValid() && id.toInt() >= 0 && session->channels.contains(pluginId))
            session->channels[pluginId].id = id.toInt();
        if (state == u"open") {
            session->openChannels.insert(pluginId);
            // Wakes the sendData calls that wait for this side's channel to open.
            if (session->channelTargets.value(pluginId) == livekit::PUBLISHER)
                session->publisherChannelOpened[session->channels.value(pluginId).label].setDone();
        } else if (state == u"closing" || state == u"closed") {
            // remove tells whether the channel was still counted as open, so "closing" followed by
            // "closed" is treated as one loss.
            const bool wasOpen = session->openChannels.remove(pluginId);
            // webrtcbin may never report a far end that closed its
            // connection, but the far end's close reaches the data channels:
            // a reliable channel closed under the session is a lost
            // connection.
            const DataChannelHandle channel = session->channels.value(pluginId);
            // Handled as a failure of the connection that carries the channel. A closed lossy
            // channel is only taken out of the open ones.
            if (wasOpen && channel.label == reliableLabel)
                onConnectionState(session, session->channelTargets.value(pluginId), u"failed"_s);
        }
        return;
    }
    if (name != u"dataChannelReceiveMessage" || event.value(u"type"_s).toString() != u"binary")
        return;
    const QByteArray bytes = event.value(u"data"_s).toByteArray();
    livekit::DataPacket packet;
    // Packets that do not parse and packets that carry no user message are skipped. Only the size
    // is logged, not the content.
    if (!packet.ParseFromArray(bytes.constData(), int(bytes.size())) || !packet.has_user()) {
        qCDebug(sfuConnectionLog) << "skipped a data packet of" << bytes.size() << "bytes";
        return;
    }
    const livekit::UserPacket &user = packet.user();
    SfuDataMessage message;
    message.payload = QByteArray(user.payload().data(), qsizetype(user.payload().size()));
    message.topic = text(user.topic());
    message.senderSid = text(user.participant_sid());
    // The sender's identity may stand in the user message or on the packet around it; the user
    // message's wins when it is not empty.
    message.senderIdentity =
        text(user.participant_identity().empty() ? packet.participant_identity() : user.participant_identity());
    message.reliable = packet.kind() == livekit::DataPacket::RELIABLE;
    Q_EMIT dataReceived(message);
}

// ---- negotiation

Completion<void> SfuConnection::negotiatePublisher(const SessionPtr &session)
{
    // Runs at most one offer at a time. Requests during a round share the next one: if three
    // tracks are added while an offer is out, all three callers get the same completion, and one
    // further round covers them, since its offer is created after their changes.
    Peer &publisher = session->publisher;
    if (publisher.offerInFlight) {
        if (!publisher.nextRound)
            publisher.nextRound = Completion<void>();
        return *publisher.nextRound;
    }
    Completion<void> round;
    // Raised before the round starts, because a QCoro task runs at once up to its first suspension
    // and further requests must already see a round in flight.
    publisher.offerInFlight = true;
    runInBackground(runPublisherRound(session, round), u"SFU publisher negotiation"_s);
    return round;
}

// One offer and answer exchange on the publisher. `round` is settled at the end with its outcome;
// a round requested meanwhile is started even if this one failed, because its offer is made afresh
// from the connection's present state.
QCoro::Task<> SfuConnection::runPublisherRound(SessionPtr session, Completion<void> round)
{
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    Peer &publisher = session->publisher;
    std::exception_ptr failure;
    try {
        const SessionDescription offer = co_await binding.createOffer(publisher.id);
        if (!isAlive(self) || session->closed)
            throw closedError();
        co_await binding.setLocalDescription(publisher.id, offer);
        if (!isAlive(self) || session->closed)
            throw closedError();
        Completion<SessionDescription> answered;
        // In place before the offer goes out. An answer that found no completion here would be
        // skipped by onRemoteDescription, and the round would wait for one that does not come
        // again.
        publisher.answer = answered;
        // The plugin keeps its own description unchanged; just the copy for the SFU is rewritten.
        publisher.offerSent = offerForSfu(offer.sdp);
        // Without a signal connection the offer goes again once resumed.
        if (session->signal)
            session->signal->sendOffer(publisher.offerSent);
        sendHeldCandidates(session, livekit::PUBLISHER);
        // Ends when onRemoteDescription delivers the answer, or with an error when the session
        // closes. There is no time limit here: awaitRound limits the wait of its callers, not the
        // round.
        const SessionDescription answer = co_await answered;
        if (!isAlive(self) || session->closed)
            throw closedError();
        co_await binding.setRemoteDescription(publisher.id, answer);
        if (!isAlive(self) || session->closed)
            throw closedError();
        // As with the subscriber, set before the waiting candidates are applied, so later ones are
        // not left in the list.
        publisher.remoteSet = true;
        co_await applyCandidates(session, livekit::PUBLISHER);
    } catch (...) {
        failure = std::current_exception();
    }
    publisher.offerInFlight = false;
    publisher.answer.reset();
    // Taken out before the next round starts, so that a request made during that round gets a
    // fresh completion.
    std::optional<Completion<void>> next = std::exchange(publisher.nextRound, std::nullopt);
    if (next) {
        if (session->closed || !isAlive(self)) {
            next->setError(std::make_exception_ptr(closedError()));
        } else {
            publisher.offerInFlight = true;
            runInBackground(runPublisherRound(session, *next), u"SFU publisher negotiation"_s);
        }
    }
    // Last: a waiter may ask for the next round at once.
    if (failure)
        round.setError(failure);
    else
        round.setDone();
}

// Waits for a round on behalf of a public call and turns its failures into SfuSignalError. After a
// time-out the round itself stays in flight, and a resume still sends its offer again.
QCoro::Task<> SfuConnection::awaitRound(SessionPtr session, Completion<void> round)
{
    try {
        co_await withTimeout(awaitCompletion(round), _options.connectTimeout, _clock);
    } catch (const TimeoutError &) {
        throw SfuSignalError(u"The SFU did not answer the publisher's offer"_s);
    } catch (const SfuSignalError &) {
        throw;
    } catch (...) {
        throw SfuSignalError(u"The publisher could not be negotiated"_s);
    }
    if (session->closed)
        throw closedError();
}

// ---- publishing and data

QCoro::Task<livekit::TrackInfo> SfuConnection::publish(SfuPublishRequest request)
{
    // Publishes a local track in a fixed order: announce it to the SFU, wait for its sid, add the
    // sender, apply the encoding, negotiate. The caller gets the track's info only after the SFU
    // has answered an offer that contains the sender.
    const SessionPtr session = _session;
    if (_state != State::Connected || !session || !session->signal)
        throw SfuSignalError(u"The SFU connection is not connected"_s);
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    const QString cid = request.trackId;
    // The cid is the key under which the confirmation is matched. A second request with the same
    // cid would replace the first one's completion and leave its caller waiting.
    if (cid.isEmpty() || session->pendingPublications.contains(cid))
        throw SfuSignalError(u"The track is already being published"_s);
    livekit::AddTrackRequest add = request.request;
    add.set_cid(cid.toStdString());
    // The request's own stream wins; the general stream name fills in only when it is empty.
    if (add.stream().empty())
        add.set_stream(request.streamName.toStdString());
    Completion<livekit::TrackInfo> published;
    // Registered before the request is sent, so the confirmation finds it however soon it comes.
    session->pendingPublications.insert(cid, published);
    if (!session->signal->sendAddTrack(add)) {
        session->pendingPublications.remove(cid);
        throw SfuSignalError(u"The SFU connection is not connected"_s);
    }
    livekit::TrackInfo info;
    try {
        info = co_await withTimeout(awaitValue(published), _options.connectTimeout, _clock);
    } catch (const TimeoutError &) {
        // Failed, not dropped: the wait the time-out left behind ends too.
        Completion<livekit::TrackInfo> pending = session->pendingPublications.take(cid);
        const SfuSignalError error(u"The SFU did not publish the track"_s);
        pending.setError(std::make_exception_ptr(error));
        throw error;
    } catch (...) {
        // Apart from the time-out, what ends this wait with an error is closeSession.
        throw closedError();
    }
    if (!isAlive(self) || session->closed)
        throw closedError();
    // No stream name: the plugin writes "-", a track of no stream.
    QStringList streams;
    if (!request.streamName.isEmpty())
        streams.append(request.streamName);
    const QVariantMap sender = co_await binding.addTrack(session->publisher.id, request.trackId, streams);
    if (!isAlive(self) || session->closed)
        throw closedError();
    Published record;
    record.response.set_cid(cid.toStdString());
    *record.response.mutable_track() = info;
    record.senderId = sender.value(u"senderId"_s).toString();
    // Recorded before the negotiation. Should the signal be lost during the round, the resume's
    // sync already names this track as published.
    session->published.insert(text(info.sid()), record);
    if (!request.encoding.isEmpty()) {
        QVariantList encodings;
        encodings.append(request.encoding);
        QVariantMap parameters;
        parameters.insert(u"encodings"_s, encodings);
        const bool applied = co_await binding.setSenderParameters(session->publisher.id, record.senderId, parameters);
        if (!isAlive(self) || session->closed)
            throw closedError();
        if (!applied) {
            // At the plugin's default bitrate the track would ignore the
            // room's cap: the publication fails, and its sender goes again.
            session->published.remove(text(info.sid()));
            co_await takeSenderOff(binding, session->publisher.id, record.senderId);
            if (!isAlive(self) || session->closed)
                throw closedError();
            // A round under way may have offered the sender: the next one
            // takes it off.
            if (session->publisher.offerInFlight)
                negotiatePublisher(session);
            throw SfuSignalError(u"The track's encoding could not be applied"_s);
        }
    }
    co_await awaitRound(session, negotiatePublisher(session));
    co_return info;
}

// Takes a published track off the publisher and negotiates its removal. A sid that is not
// published in the current session is ignored.
QCoro::Task<> SfuConnection::unpublish(QString trackSid)
{
    const SessionPtr session = _session;
    if (!session || session->closed || !session->published.contains(trackSid))
        co_return;
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    // The record leaves the map before the first wait, so a second call for the same sid returns
    // at once instead of removing the sender twice.
    const Published record = session->published.take(trackSid);
    const bool removed = co_await takeSenderOff(binding, session->publisher.id, record.senderId);
    if (!isAlive(self) || session->closed)
        co_return;
    if (!removed)
        throw SfuSignalError(u"The track's sender could not be taken off the connection"_s);
    const Completion<void> round = negotiatePublisher(session);
    // While reconnecting the round waits for the resume, which sends it.
    if (_state == State::Connected)
        co_await awaitRound(session, round);
}

// Sends one message on this side's channel of the wanted kind. Failures give false, not an
// exception. True means that the plugin took the message, not that a receiver has it.
QCoro::Task<bool> SfuConnection::sendData(QByteArray payload, QString topic, QStringList destinationIdentities,
                                          bool reliable)
{
    const SessionPtr session = _session;
    if (_state != State::Connected || !session)
        co_return false;
    QPointer<SfuConnection> self(this);
    const QString label = reliable ? reliableLabel : lossyLabel;
    // Looks for an open channel with the label on the publisher; the same label on the subscriber
    // is the SFU's channel and is not written to. It captures by reference, which is fine as it is
    // no coroutine and is called only while this frame exists.
    const auto openChannel = [&]() -> std::optional<DataChannelHandle> {
        for (auto it = session->channels.cbegin(); it != session->channels.cend(); ++it)
            if (it.value().label == label && session->channelTargets.value(it.key()) == livekit::PUBLISHER &&
                session->openChannels.contains(it.key()))
                return it.value();
        return std::nullopt;
    };
    std::optional<DataChannelHandle> channel = openChannel();
    // Only a session with a subscriber primary may have a publisher that was not yet offered. In
    // the other case a channel that is not open is a plain failure, without waiting.
    if (!channel && session->subscriberPrimary && session->publisherChannelOpened.contains(label)) {
        // The first message of a session that has published nothing
        // negotiates the publisher, which carries this side's channels.
        const Completion<void> opened = session->publisherChannelOpened.value(label);
        // Several first messages may come at once: the first starts the round, and the others find
        // the publisher in use and wait for the same opening.
        if (!session->publisherInUse())
            negotiatePublisher(session);
        try {
            co_await withTimeout(awaitCompletion(opened), _options.connectTimeout, _clock);
        } catch (...) {
            co_return false;
        }
        if (!isAlive(self) || session->closed)
            co_return false;
        // Looked up again instead of taken for granted: the channel may have closed between its
        // opening and this point.
        channel = openChannel();
    }
    if (!channel)
        co_return false;
    livekit::DataPacket packet;
    packet.set_kind(reliable ? livekit::DataPacket::RELIABLE : livekit::DataPacket::LOSSY);
    livekit::UserPacket *user = packet.mutable_user();
    user->set_payload(payload.constData(), size_t(payload.size()));
    if (!topic.isEmpty())
        user->set_topic(topic.toStdString());
    for (const QString &identity : destinationIdentities) {
        // The receivers are written both on the user message and on the packet around it, so a
        // reader of either field finds them. An empty list names no receiver in either place.
        user->add_destination_identities(identity.toStdString());
        packet.add_destination_identities(identity.toStdString());
    }
    const std::string encoded = packet.SerializeAsString();
    WebRtcBinding binding = _binding;
    try {
        co_await binding.sendBinary(*channel, QByteArray(encoded.data(), qsizetype(encoded.size())));
    } catch (...) {
        co_return false;
    }
    co_return true;
}

// Removes a sender and returns true only then. When the removal fails, the sender's track is
// replaced by none and the result is still false, as the sender itself remains on the connection.
QCoro::Task<bool> SfuConnection::takeSenderOff(WebRtcBinding binding, QString connectionId, QString senderId)
{
    bool removed = false;
    try {
        removed = co_await binding.removeTrack(connectionId, senderId);
    } catch (...) {}
    if (removed)
        co_return true;
    // One that will not go is emptied: it sends nothing and holds no
    // capture open.
    try {
        co_await binding.replaceTrack(connectionId, senderId, QString());
    } catch (...) {
        qCInfo(sfuConnectionLog) << "a sender could be neither removed nor emptied";
    }
    co_return false;
}

// Sends a request as it is, after noting what a later resume must repeat. The result tells whether
// it went out now: a mute during a reconnection returns false, yet is reported by syncState if the
// session is resumed.
bool SfuConnection::sendSignal(const livekit::SignalRequest &request)
{
    if (!_session)
        return false;
    // Kept even when it cannot go now: a resume's sync tells the SFU every
    // track's mute and subscription as they stand.
    if (request.has_mute()) {
        // A mute for a track this session did not publish changes nothing here but is still sent.
        const auto published = _session->published.find(text(request.mute().sid()));
        if (published != _session->published.end())
            published->response.mutable_track()->set_muted(request.mute().muted());
    }
    if (request.has_subscription()) {
        const livekit::UpdateSubscription &update = request.subscription();
        // An update may name tracks directly or grouped by participant; both are brought into one
        // list so that `subscribed` follows either form.
        QStringList sids;
        for (const std::string &sid : update.track_sids())
            sids.append(text(sid));
        for (const livekit::ParticipantTracks &tracks : update.participant_tracks())
            for (const std::string &sid : tracks.track_sids())
                sids.append(text(sid));
        for (const QString &sid : sids) {
            if (update.subscribe())
                _session->subscribed.insert(sid);
            else
                _session->subscribed.remove(sid);
        }
    }
    if (_state != State::Connected || !_session->signal)
        return false;
    return _session->signal->send(request);
}

// ---- losses

void SfuConnection::startReconnect(bool full, livekit::DisconnectReason reason)
{
    // A running reconnection takes care of further losses itself, so a second loop is not started.
    // The flag is raised before the state changes, since a slot of stateChanged may cause another
    // loss.
    if (_reconnecting)
        return;
    _reconnecting = true;
    setState(State::Reconnecting);
    runInBackground(reconnectLoop(full, reason), u"SFU reconnection"_s);
}

// Tries a resume first unless a full join is needed, and full joins from then on. The reason is
// used only if all attempts fail, when it goes out with the end of the session.
QCoro::Task<> SfuConnection::reconnectLoop(bool full, livekit::DisconnectReason reason)
{
    QPointer<SfuConnection> self(this);
    // disconnect, endSession and the destructor raise _life. A different value after a wait means
    // that the connection was ended or begun anew meanwhile, and this loop must not touch it.
    const quint64 life = _life;
    const auto stopped = [&] { return !isAlive(self) || _life != life; };
    bool needFull = full;
    Milliseconds wait = _options.reconnectDelay;
    // At least one attempt is made, even if the options say zero or less.
    const int attempts = std::max(1, _options.reconnectAttempts);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            co_await sleepFor(_clock, wait);
            if (stopped())
                co_return;
            // The first attempt starts at once, and the pause doubles after that: with a delay of
            // 500 ms and four attempts the pauses are 500, 1000 and 2000 ms.
            wait *= 2;
        }
        SessionPtr session = _session;
        // A failed attempt leaves no session behind, and one with a failed peer connection cannot
        // be resumed.
        if (!session || session->peerFailed)
            needFull = true;
        qCInfo(sfuConnectionLog) << "reconnection attempt" << attempt + 1 << "of" << attempts
                                 << (needFull ? "in full" : "as a resume");
        if (!needFull) {
            bool resumedNow = false;
            try {
                co_await resume(session);
                resumedNow = true;
            } catch (...) {}
            if (stopped())
                co_return;
            // A peer connection may have failed while the signal was being resumed;
            // onConnectionState only notes that during a reconnection, so it is tested here.
            if (resumedNow && !session->peerFailed && isCurrent(session)) {
                // Lowered before the signals below, so a loss that one of their slots brings about
                // can start a new reconnection.
                _reconnecting = false;
                setState(State::Connected);
                Q_EMIT resumed();
                co_return;
            }
            // The server may no longer hold the session: a new join next.
            needFull = true;
            // The failed resume has used up an attempt, so the new join comes after the pause, and
            // not at all if this was the last attempt.
            continue;
        }
        if (session)
            closeSession(session);
        // Nothing of the old session is carried over: its publications and subscriptions are gone,
        // and a listener of `rejoined` has to set them up again.
        auto fresh = std::make_shared<Session>();
        _session = fresh;
        std::optional<livekit::JoinResponse> joined;
        try {
            joined = co_await establish(fresh);
        } catch (...) {}
        if (stopped())
            co_return;
        if (joined && isCurrent(fresh)) {
            _join = *joined;
            _reconnecting = false;
            setState(State::Connected);
            Q_EMIT rejoined(*joined);
            co_return;
        }
        // Also resets _session, so the next attempt starts without one.
        closeSession(fresh);
    }
    qCInfo(sfuConnectionLog) << "gave up reconnecting after" << attempts << "attempts";
    endSession(reason);
}

// Puts a new signal client under the existing session and tells the SFU how things stand, while
// the peer connections keep running. It throws on any failure, and reconnectLoop then joins anew.
QCoro::Task<> SfuConnection::resume(SessionPtr session)
{
    QPointer<SfuConnection> self(this);
    if (session->signal) {
        // Cut off before it is closed, so its end does not reach onSignalEnded.
        session->signal->QObject::disconnect(this);
        session->signal->close();
    }
    auto *client = new SfuSignalClient(_clock);
    session->signal.reset(client);
    watchSignal(session, client);
    SfuSignalOptions signalOptions;
    signalOptions.connectTimeout = _options.connectTimeout;
    signalOptions.autoSubscribe = _options.autoSubscribe;
    co_await client->resumeTo(_url, _token, session->join, signalOptions);
    // Besides the usual tests, the client must still be the session's own; another may have taken
    // its place during the wait.
    if (!isAlive(self) || session->closed || session->signal.get() != client)
        throw closedError();
    const livekit::SyncState sync = co_await syncState(session);
    if (!isAlive(self) || session->closed || session->signal.get() != client)
        throw closedError();
    if (!client->sendSyncState(sync))
        throw closedError();
    // An offer that went out while the signal was down, or whose answer was
    // lost with it, goes again.
    if (session->publisher.offerInFlight && !session->publisher.offerSent.isEmpty())
        client->sendOffer(session->publisher.offerSent);
    qCInfo(sfuConnectionLog) << "resumed the session";
}

// Gathers what the SFU needs to take the session up again: both local descriptions, the
// subscriptions, the published tracks with their mute state and the data channels.
QCoro::Task<livekit::SyncState> SfuConnection::syncState(SessionPtr session)
{
    QPointer<SfuConnection> self(this);
    WebRtcBinding binding = _binding;
    livekit::SyncState sync;
    const std::optional<SessionDescription> answer = co_await binding.localDescription(session->subscriber.id);
    if (!isAlive(self) || session->closed)
        throw closedError();
    if (answer) {
        sync.mutable_answer()->set_type(answer->type.toStdString());
        sync.mutable_answer()->set_sdp(answer->sdp.toStdString());
    }
    const std::optional<SessionDescription> offer = co_await binding.localDescription(session->publisher.id);
    if (!isAlive(self) || session->closed)
        throw closedError();
    if (offer) {
        sync.mutable_offer()->set_type(offer->type.toStdString());
        // The plugin's description still has webrtcbin's port 0 and "bundle-only", so it is
        // rewritten just as the offer was when it was sent.
        sync.mutable_offer()->set_sdp(offerForSfu(offer->sdp).toStdString());
    }
    QSet<QString> subscribed = session->subscribed;
    for (const QString &sid : std::as_const(session->receivedTracks))
        subscribed.insert(sid);
    livekit::UpdateSubscription *subscription = sync.mutable_subscription();
    subscription->set_subscribe(true);
    QStringList sids(subscribed.begin(), subscribed.end());
    // A QSet has no dependable order; sorting makes the message the same for the same
    // subscriptions.
    sids.sort();
    for (const QString &sid : std::as_const(sids))
        subscription->add_track_sids(sid.toStdString());
    for (const Published &published : std::as_const(session->published))
        *sync.add_publish_tracks() = published.response;
    for (auto it = session->channels.cbegin(); it != session->channels.cend(); ++it) {
        livekit::DataChannelInfo *info = sync.add_data_channels();
        info->set_label(it.value().label.toStdString());
        // An id still unknown is negative and is sent as 0. Converted directly, -1 would become
        // 4294967295.
        info->set_id(quint32(std::max(0, it.value().id)));
        info->set_target(session->channelTargets.value(it.key()));
    }
    co_return sync;
}

// Ends the session for good from the SFU's side or after the last failed attempt. Unlike
// disconnect, it sends no leave and emits `disconnected` with the reason, after the change of
// state.
void SfuConnection::endSession(livekit::DisconnectReason reason)
{
    ++_life;
    _reconnecting = false;
    if (_session)
        closeSession(_session);
    setState(State::Disconnected);
    Q_EMIT disconnected(reason);
}

QCoro::Task<> SfuConnection::disconnect()
{
    ++_life;
    _reconnecting = false;
    const SessionPtr session = _session;
    // The leave must go out before closeSession, which closes the signal client. Without a
    // connected client there is no one to tell.
    if (session && session->signal && session->signal->isConnected())
        session->signal->sendLeave(livekit::CLIENT_INITIATED);
    if (session)
        closeSession(session);
    setState(State::Disconnected);
    // A copy, because this object may be destroyed while the connections are being released. With
    // no session open, this waits for the release of an earlier one.
    const Completion<void> released = _released;
    co_await released;
}

// The one place where a session is taken apart. A second call for the same session does nothing.
// Afterwards nobody is left waiting on it: pending publications, rounds, channel openings and the
// connect itself end with an error.
void SfuConnection::closeSession(SessionPtr session)
{
    // By value: the caller may pass the member that is reset below.
    if (_session == session)
        _session.reset();
    if (!session || session->closed)
        return;
    // Set before anything is woken or released, so coroutines that resume from here on see a
    // closed session and stop.
    session->closed = true;
    // Everything is taken off the session first: waking a waiter below may
    // run code that looks at it.
    std::unique_ptr<SfuSignalClient, DeleteLater> signal = std::move(session->signal);
    if (session->publisher.listeners)
        session->publisher.listeners.release()->deleteLater();
    if (session->subscriber.listeners)
        session->subscriber.listeners.release()->deleteLater();
    if (session->dataListeners)
        session->dataListeners.release()->deleteLater();
    const QList<DataChannelHandle> channels = session->channels.values();
    QStringList connections;
    for (const QString &id : {session->publisher.id, session->subscriber.id})
        if (!id.isEmpty())
            connections.append(id);
    QList<Completion<livekit::TrackInfo>> publications = session->pendingPublications.values();
    session->pendingPublications.clear();
    QList<Completion<void>> channelsOpened = session->publisherChannelOpened.values();
    session->publisherChannelOpened.clear();
    std::optional<Completion<SessionDescription>> answer = std::exchange(session->publisher.answer, std::nullopt);
    std::optional<Completion<void>> nextRound = std::exchange(session->publisher.nextRound, std::nullopt);
    // Started before the waiters are woken: connect and disconnect wait for _released after a
    // close and must find this session's release there, not an earlier one.
    _released = share(releaseConnections(_binding, channels, connections));

    if (signal) {
        signal->QObject::disconnect(this);
        signal->close();
    }
    const auto error = std::make_exception_ptr(closedError());
    for (Completion<livekit::TrackInfo> &publication : publications)
        publication.setError(error);
    if (answer)
        answer->setError(error);
    if (nextRound)
        nextRound->setError(error);
    Completion<void> ready = session->connectionsReady;
    // For an established session this completion and primaryConnected were fulfilled long ago; the
    // error is meant for a session closed while it was still being set up.
    ready.setError(error);
    Completion<void> connected = session->primaryConnected;
    connected.setError(error);
    for (Completion<void> &opened : channelsOpened)
        opened.setError(error);
}

// Closes the data channels first, then closes and disposes the connections that carried them. Each
// step has its own try, so one refusal does not keep the others open. All arguments are values,
// because this goes on after the session, and perhaps the SfuConnection, is gone.
QCoro::Task<> SfuConnection::releaseConnections(WebRtcBinding binding, QList<DataChannelHandle> channels,
                                                QStringList connections)
{
    for (const DataChannelHandle &channel : channels) {
        try {
            co_await binding.closeDataChannel(channel);
        } catch (...) {}
    }
    for (const QString &id : connections) {
        try {
            co_await binding.closePeerConnection(id);
        } catch (...) {}
        try {
            co_await binding.disposePeerConnection(id);
        } catch (...) {}
    }
}

} // namespace plimor

#include "moc_sfu_connection.cpp"
