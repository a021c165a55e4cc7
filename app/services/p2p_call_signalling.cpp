// How the peers of a call agree on their connections: offers, answers and
// candidates posted over REST and received as gateway events, the polite
// peer that yields when both sides offer at once, and the description of
// each side's media in the SDP and on the "plimor" data channel.
//
// Signals carry session descriptions and ICE credentials: nothing here
// writes them, or an error that may quote them, to a log line.

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/platform_error.h"
#include "data/http/http_api.h"
#include "services/p2p_call_engine.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const QString sourcesPrefix = u"a=x-plimor-sources:"_s;
// Counted in characters: it bounds the SDP line with its prefix, and also a text message on the
// data channel.
constexpr qsizetype maxSourcesText = 4096;
constexpr qsizetype maxTrackIdLength = 128;

int linesStartingWith(const QString &sdp, QStringView prefix)
{
    int count = 0;
    for (const QStringView line : QStringView(sdp).split(u'\n'))
        if (line.trimmed().startsWith(prefix))
            ++count;
    return count;
}

// Strict form with padding required: "ab==" passes, while "ab" fails on its length, "a=b=" on a
// letter after padding and "a===" on three padding signs. Empty text passes.
bool isBase64Url(QStringView text)
{
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text[index];
        if (c == u'=') {
            ++padding;
            continue;
        }
        if (padding > 0)
            return false;
        const bool alphabet =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (!alphabet)
            return false;
    }
    return padding <= 2;
}

// The first ICE user fragment of an SDP, empty when it names none.
QString iceUfrag(const QString &sdp)
{
    static const QString prefix = u"a=ice-ufrag:"_s;
    for (const QStringView raw : QStringView(sdp).split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.startsWith(prefix))
            return line.sliced(prefix.size()).toString();
    }
    return {};
}

} // namespace

// Each side calls this with the ids swapped, so for two different ids exactly one side yields. The
// ids are compared as numbers of any length: 9 is polite towards 10, though as text "10" would
// sort first. An id that is no number counts as zero, and "07" against "7" is settled by the text
// comparison.
bool P2PCallEngine::politePeer(const QString &ownId, const QString &remoteId)
{
    const UnboundedInteger zero;
    const UnboundedInteger own = readUnboundedInteger(ownId).value_or(zero);
    const UnboundedInteger remote = readUnboundedInteger(remoteId).value_or(zero);
    const int order = compareUnbounded(own, remote);
    if (order != 0)
        return order < 0;
    // Equal as numbers (or no numbers at all): without a second rule both
    // sides would keep their offers and the call would never connect.
    return ownId < remoteId;
}

// The line ends with its own CRLF, so it can be inserted in front of another line without joining
// it.
QString P2PCallEngine::sourcesLine(const JsonMap &document)
{
    const QByteArray encoded = encodeJson(document).toBase64(QByteArray::Base64UrlEncoding);
    return sourcesPrefix + QString::fromLatin1(encoded) + u"\r\n"_s;
}

// The line goes before the first media section, which makes it a session-level attribute. In
// "v=0\r\nm=audio ..." the newline is found at index 4 and the line is inserted at 5. An SDP
// without media sections gets it at the end, after an added line break.
QString P2PCallEngine::sdpWithSourcesLine(const QString &sdp, const QString &line)
{
    qsizetype at = sdp.startsWith(u"m="_s) ? 0 : -1;
    if (at < 0) {
        const qsizetype found = sdp.indexOf(u"\nm="_s);
        if (found >= 0)
            at = found + 1;
    }
    if (at < 0)
        return sdp + u"\r\n"_s + line;
    QString result = sdp;
    result.insert(at, line);
    return result;
}

// The first line with the prefix decides: if it is too long or does not decode, the result is
// empty and later lines are not tried. JSON that is valid but no map gives an empty map, which
// acceptableMediaSources then refuses because it has no media_sources.
std::optional<JsonMap> P2PCallEngine::sourcesFromSdpLine(const QString &sdp)
{
    for (const QStringView raw : QStringView(sdp).split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (!line.startsWith(sourcesPrefix))
            continue;
        if (line.size() > maxSourcesText)
            return std::nullopt;
        const QStringView encoded = line.sliced(sourcesPrefix.size());
        if (!isBase64Url(encoded))
            return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(
            encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        // Stateless decoding reports a sequence cut off at the end as an error, where a stateful
        // decoder would wait for the rest of it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(*decoded);
        if (utf8.hasError())
            return std::nullopt;
        try {
            const Json value = decodeJson(text.toUtf8());
            return value.isMap() ? value.toMap() : JsonMap();
        } catch (const JsonDecodeError &) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Both the plain and the ssrc form of msid are read, and the second word is the track: "a=msid:s1
// t1" and "a=ssrc:42 msid:s1 t1" both give t1. The set removes the repeats that several ssrc lines
// of one track produce.
QSet<QString> P2PCallEngine::msidTracksOfFirstAudio(const QString &sdp)
{
    static const QRegularExpression msid(u"^a=(?:ssrc:\\d+ )?msid:[^\\s]+ ([^\\s]+)"_s);
    QSet<QString> tracks;
    bool inAudio = false;
    bool seenAudio = false;
    for (const QStringView raw : QStringView(sdp).split(u'\n')) {
        const QString line = raw.trimmed().toString();
        if (line.startsWith(u"m="_s)) {
            // The section after the first audio one ends the search, so tracks of a second audio
            // section are not taken for the microphone. Sections before the first audio one are
            // passed over.
            if (seenAudio)
                break;
            inAudio = line.startsWith(u"m=audio "_s);
            seenAudio = inAudio;
            continue;
        }
        if (!inAudio)
            continue;
        const QRegularExpressionMatch match = msid.match(line);
        if (match.hasMatch())
            tracks.insert(match.captured(1));
    }
    return tracks;
}

// One bad entry refuses the whole document, so a caller never has to deal with half of it. Up to 8
// sources of the three known kinds and up to 2 microphones are accepted, with ids of 1 to 128
// characters.
bool P2PCallEngine::acceptableMediaSources(const JsonMap &document)
{
    const JsonMap *sources = document[u"media_sources"].asMap();
    if (!sources || sources->size() > 8)
        return false;
    static const QSet<QString> kinds{u"camera"_s, u"screen"_s, u"screen_audio"_s};
    for (const JsonEntry &entry : *sources)
        if (entry.key.isEmpty() || entry.key.size() > maxTrackIdLength || !entry.value.isText() ||
            !kinds.contains(entry.value.toText()))
            return false;
    // The list may be left out, and acceptMediaSources then keeps the microphone tracks it already
    // knew. A list that is present but empty clears them.
    const Json &microphones = document[u"microphone_tracks"];
    if (microphones.isMissing())
        return true;
    const JsonList *list = microphones.asList();
    if (!list || list->size() > 2)
        return false;
    for (const Json &track : *list)
        if (!track.isText() || track.toText().isEmpty() || track.toText().size() > maxTrackIdLength)
            return false;
    return true;
}

// ---- receiving

QCoro::Task<> P2PCallEngine::handleSignal(JsonMap message)
{
    if (_inactive || string(message[u"call_id"]) != id() || mode() == u"sfu")
        co_return;
    // Signals that come before the call is ready are kept in their order of arrival, since
    // candidates make sense only together with the description they belong to.
    if (!_ready) {
        _pendingSignals.append(message);
        co_return;
    }
    const QString from = string(message[u"from"]);
    if (from.isEmpty() || from == _selfId)
        co_return;
    const QString ownership = string(message[u"media_ownership_id"]);
    // A late signal from media that was already replaced must not bring its connection back.
    if (!ownership.isEmpty() && _retiredOwnership.value(from).contains(ownership))
        co_return;

    QPointer<P2PCallEngine> self(this);
    PeerPtr peer = co_await peerFor(from);
    if (!self || _inactive)
        co_return;
    if (!ownership.isEmpty()) {
        // A peer with a known ownership is outdated when the signal names another one. A peer
        // without one is outdated when this very id was recorded as pending for the user;
        // otherwise it simply takes the id over below.
        const bool stale =
            peer->mediaOwnershipId ? *peer->mediaOwnershipId != ownership : _pendingOwnership.value(from) == ownership;
        if (stale) {
            if (peer->mediaOwnershipId)
                _retiredOwnership[from].append(*peer->mediaOwnershipId);
            PeerPtr old = peer;
            {
                // The removal waits in the old peer's own queue, behind the work already there, so
                // it does not pull the connection away from a step in progress.
                std::function<QCoro::Task<>()> action =
                    whileAlive([old](P2PCallEngine &engine) { return engine.removePeer(old, false); });
                QCoro::Task<> queued = old->serial(std::move(action));
                co_await std::move(queued);
            }
            if (!self || _inactive)
                co_return;
            peer = co_await peerFor(from);
            if (!self || _inactive)
                co_return;
        }
        _pendingOwnership.remove(from);
        // Set before the signal is queued: processSignal compares this id with the successor's if
        // the peer is replaced while the signal waits.
        peer->mediaOwnershipId = ownership;
    }
    {
        // One queue per peer keeps its signals from interleaving at the suspensions of
        // processDescription, where a second description could otherwise meet a half-applied first
        // one.
        std::function<QCoro::Task<>()> action =
            whileAlive([peer, message](P2PCallEngine &engine) { return engine.processSignal(peer, message); });
        QCoro::Task<> queued = peer->serial(std::move(action));
        co_await std::move(queued);
    }
}

QCoro::Task<> P2PCallEngine::processSignal(PeerPtr peer, JsonMap message)
{
    if (_inactive || mode() == u"sfu")
        co_return;
    QPointer<P2PCallEngine> self(this);
    if (!isCurrent(peer)) {
        // The peer was replaced while this signal waited behind it. The
        // same device's signals belong to the new connection; a peer that
        // was removed, or another device's media, has nothing to do with
        // them.
        PeerPtr successor = peer->successor.lock();
        // The peer may have been replaced more than once during the wait, so the chain is followed
        // to the link that is current. It ends with nothing when a successor is already gone.
        while (successor && !isCurrent(successor))
            successor = successor->successor.lock();
        if (!successor || successor->mediaOwnershipId != peer->mediaOwnershipId)
            co_return;
        std::function<QCoro::Task<>()> action = whileAlive(
            [successor, message](P2PCallEngine &engine) { return engine.processSignal(successor, message); });
        QCoro::Task<> queued = successor->serial(std::move(action));
        co_await std::move(queued);
        co_return;
    }
    const QString type = string(message[u"type"]);
    if (type == u"ice") {
        // These candidates belong to the offer this side refused and do not fit the connection
        // that goes on.
        if (peer->ignoreOffer)
            co_return;
        const JsonMap candidate = object(message[u"candidate"]);
        const Json &mid = candidate[u"sdpMid"];
        const Json &index = candidate[u"sdpMLineIndex"];
        // Either field may be missing, but one of the wrong type refuses the candidate. A missing
        // index becomes 0 below.
        if ((!mid.isMissing() && !mid.isText()) || (!index.isMissing() && !index.isNumber()))
            throw PlatformError(u"invalid_candidate"_s, u"The candidate is malformed"_s);
        IceCandidate ice;
        ice.candidate = string(candidate[u"candidate"]);
        ice.sdpMid = mid.toText();
        ice.sdpMLineIndex = index.isNumber() ? int(truncatedToInteger(index.toNumber())) : 0;
        // WebRTC takes candidates only once a remote description is set. Earlier ones wait in the
        // peer until processDescription adds them.
        if (peer->remoteDescriptionSet)
            co_await _binding.addCandidate(peer->connection, ice);
        else
            peer->pendingCandidates.append(ice);
    } else if (type == u"offer" || type == u"answer") {
        co_await processDescription(peer, message);
    } else if (type == u"restart") {
        co_await refreshIce();
        if (self)
            co_await offer(peer, true);
    } else if (type == u"bye") {
        co_await removePeer(peer, true);
    }
}

// Gives the same user a new connection that keeps the media ownership. The caller must go on with
// the returned peer, because the old one is no longer current. A failed removal does not prevent
// the replacement, but a call that ended meanwhile makes this throw.
QCoro::Task<P2PCallEngine::PeerPtr> P2PCallEngine::replacePeer(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    const std::optional<QString> ownership = peer->mediaOwnershipId;
    try {
        co_await removePeer(peer, false);
    } catch (...) {}
    if (!self || _inactive)
        throw CallStateError("Call ended");
    PeerPtr fresh = co_await peerFor(peer->userId);
    if (!self || _inactive)
        throw CallStateError("Call ended");
    fresh->mediaOwnershipId = ownership;
    // Lets processSignal pass on signals that were still queued behind the old peer.
    peer->successor = fresh;
    // A restart that has not connected yet goes on in the replacement: it
    // escalates when the restart would have, and its own watchdog would
    // only cut that short.
    if (peer->restartTried && !fresh->restartTried) {
        fresh->restartTried = true;
        fresh->restartDeadline = peer->restartDeadline;
        fresh->watchdog.cancel();
        fresh->watchdogSet = true;
        armEscalation(fresh);
    }
    co_return fresh;
}

QCoro::Task<> P2PCallEngine::processDescription(PeerPtr peer, JsonMap message)
{
    QPointer<P2PCallEngine> self(this);
    // Tested after each suspension, since the call can end, move to the relay or replace the peer
    // meanwhile. The peer is captured by reference, so after replacePeer this tests the new link.
    const auto gone = [&] { return !self || _inactive || mode() == u"sfu" || !isCurrent(peer); };
    const QString type = string(message[u"type"]);
    const QString sdp = string(message[u"sdp"]);

    const QString state = co_await _binding.signalingState(peer->connection);
    if (gone())
        co_return;
    // Both sides have offered when an offer arrives while this side is not stable. An empty state,
    // which names no negotiation, does not count as a collision.
    const bool collision = type == u"offer" && !state.isEmpty() && state != u"stable";
    // The impolite side drops the incoming offer and waits for an answer to its own; the polite
    // side withdraws its offer below. The flag also makes processSignal drop the candidates that
    // follow the refused offer.
    peer->ignoreOffer = collision && !politePeer(_selfId, peer->userId);
    if (peer->ignoreOffer) {
        peer->pendingCandidates.clear();
        co_return;
    }
    if (collision) {
        bool rolledBack = false;
        try {
            // The program wants a readable description even for a rollback,
            // so the rollback carries the offer it withdraws.
            QVariantMap which;
            which.insert(u"peerConnectionId"_s, peer->connection);
            const QVariant local = co_await _binding.call(u"getLocalDescription"_s, which);
            if (gone())
                co_return;
            SessionDescription rollback;
            rollback.type = u"rollback"_s;
            rollback.sdp = local.toMap().value(u"sdp"_s).toString();
            co_await _binding.setLocalDescription(peer->connection, rollback);
            rolledBack = true;
        } catch (...) {}
        if (gone())
            co_return;
        // Where the media engine cannot withdraw its own offer, a new
        // connection answers in its place.
        if (!rolledBack) {
            peer = co_await replacePeer(peer);
            if (gone())
                co_return;
        }
    }
    const QString ufrag = iceUfrag(sdp);
    // A changed fragment in an offer means new ICE credentials: with "abcd" remembered, an offer
    // with "wxyz" gets a new connection, while "abcd" again renegotiates this one. The first
    // offer, and one without a fragment, go through unchanged.
    if (type == u"offer" && peer->remoteDescriptionSet && !ufrag.isEmpty() && ufrag != peer->remoteIceUfrag) {
        // The far end offers from a new connection; webrtcbin cannot
        // restart ICE on this one, so a new one answers.
        peer = co_await replacePeer(peer);
        if (gone())
            co_return;
    }
    // Read before the description is applied, because applying it can announce the remote tracks,
    // whose kinds should be known by then.
    readSourcesFromSdp(peer, sdp);
    SessionDescription remote;
    remote.sdp = sdp;
    remote.type = type;
    co_await _binding.setRemoteDescription(peer->connection, remote);
    if (gone())
        co_return;
    // From here on candidates go straight to the connection, and sendScreenDemand may start an
    // offer of its own.
    peer->remoteDescriptionSet = true;
    peer->remoteIceUfrag = ufrag;
    peer->ignoreOffer = false;
    // The list is taken out of the peer first, so the loop runs over its own copy while it
    // suspends.
    for (const IceCandidate &candidate : std::exchange(peer->pendingCandidates, {})) {
        co_await _binding.addCandidate(peer->connection, candidate);
        if (gone())
            co_return;
    }
    if (type != u"offer")
        co_return;
    const SessionDescription answer = co_await _binding.createAnswer(peer->connection);
    if (gone())
        co_return;
    co_await _binding.setLocalDescription(peer->connection, answer);
    if (gone())
        co_return;
    // Tuned beside the answer, not before it: the candidates the local
    // description starts gathering must not overtake it.
    background(tuneSenders(peer));
    JsonMap payload;
    payload.insert(u"sdp"_s, answer.sdp);
    co_await signal(peer->userId, u"answer"_s, payload);
    if (gone())
        co_return;
    // Camera and screen need two video sections, microphone and screen sound two audio ones. An
    // offer with one video and two audio sections falls short, so after answering this side offers
    // too. The flag allows that once per peer; without it two sides could go on offering to each
    // other.
    const bool fewerSlots = linesStartingWith(sdp, u"m=video ") < 2 || linesStartingWith(sdp, u"m=audio ") < 2;
    if (!peer->transceiversRequested && videoAllowed() && sdp.contains(u"m="_s) && fewerSlots) {
        peer->transceiversRequested = true;
        co_await offer(peer);
    }
}

// ---- sending

QCoro::Task<> P2PCallEngine::offer(PeerPtr peer, bool restart)
{
    // Offers come from several places, so the state of the call and the peer is tested here,
    // before the first step and after every suspension.
    QPointer<P2PCallEngine> self(this);
    const auto gone = [&] { return !self || _inactive || mode() == u"sfu" || !isCurrent(peer); };
    if (gone())
        co_return;
    const QString state = co_await _binding.signalingState(peer->connection);
    if (gone())
        co_return;
    // An offer cannot start in the middle of another exchange. It is noted, and onSignalingState
    // makes it up once the connection is stable. Several requests merge into one, which restarts
    // ICE if one of them asked for it.
    if (!state.isEmpty() && state != u"stable") {
        peer->negotiationPending = true;
        peer->pendingRestart = peer->pendingRestart || restart;
        co_return;
    }
    QVariantMap constraints;
    constraints.insert(u"iceRestart"_s, restart);
    const SessionDescription description = co_await _binding.createOffer(peer->connection, constraints);
    if (gone())
        co_return;
    co_await _binding.setLocalDescription(peer->connection, description);
    if (gone())
        co_return;
    // Tuned beside the offer, not before it: the candidates the local
    // description starts gathering must not overtake it.
    background(tuneSenders(peer));
    JsonMap payload;
    payload.insert(u"sdp"_s, description.sdp);
    co_await signal(peer->userId, u"offer"_s, payload);
}

// The payload's fields are placed beside the recipient and type in one flat body, so a payload
// must not use those names itself.
QCoro::Task<> P2PCallEngine::signal(QString to, QString type, JsonMap payload)
{
    if (_inactive)
        co_return;
    JsonMap body;
    body.insert(u"to"_s, to);
    body.insert(u"type"_s, type);
    // The far end's handleSignal uses this id to tell a new connection's signals from late ones of
    // a replaced one.
    const Json ownership = call()[u"media_ownership_id"];
    if (!ownership.isMissing())
        body.insert(u"media_ownership_id"_s, ownership);
    for (const JsonEntry &entry : payload)
        body.insert(entry.key, entry.value);
    // Only the posted copy carries the sources line; the description applied locally stays as the
    // media engine made it. The sources are read at this moment, so they include a stream that
    // changed since the offer was created.
    if ((type == u"offer" || type == u"answer") && body[u"sdp"].isText())
        body.insert(u"sdp"_s, sdpWithSourcesLine(body[u"sdp"].toText(), sourcesLine(mediaSources())));
    co_await _api.request(HttpMethod::Post, endpoint(u"signal"_s), body);
}

void P2PCallEngine::onSignalingState(const PeerPtr &peer, const QString &state)
{
    if (state != u"stable" || !peer->negotiationPending)
        return;
    // Both flags are cleared before the offer is queued. If that offer finds the connection busy
    // again, it sets them anew and the next stable state picks it up.
    const bool restart = std::exchange(peer->pendingRestart, false);
    peer->negotiationPending = false;
    QPointer<P2PCallEngine> self(this);
    background(
        peer->serial(whileAlive([peer, restart](P2PCallEngine &engine) { return engine.offer(peer, restart); })));
}

void P2PCallEngine::onLocalCandidate(const PeerPtr &peer, const IceCandidate &candidate)
{
    // An empty candidate marks the end of gathering and is not passed on.
    if (candidate.candidate.isEmpty())
        return;
    JsonMap line;
    line.insert(u"candidate"_s, candidate.candidate);
    line.insert(u"sdpMid"_s, candidate.sdpMid);
    line.insert(u"sdpMLineIndex"_s, candidate.sdpMLineIndex);
    JsonMap payload;
    payload.insert(u"candidate"_s, line);
    background(signal(peer->userId, u"ice"_s, payload));
}

// ---- media sources

JsonMap P2PCallEngine::mediaSources() const
{
    // Built anew from the current streams at every call. The SDP line and the data channel carry
    // this same document, so the far end reads both through acceptMediaSources.
    JsonList microphones;
    if (_microphoneStream)
        for (const QString &track : _microphoneStream->audioTrackIds)
            microphones.append(track);
    JsonMap sources;
    if (_cameraStream)
        for (const QString &track : _cameraStream->videoTrackIds)
            sources.insert(track, u"camera"_s);
    if (_screenStream) {
        for (const QString &track : _screenStream->videoTrackIds)
            sources.insert(track, u"screen"_s);
        for (const QString &track : _screenStream->audioTrackIds)
            sources.insert(track, u"screen_audio"_s);
    }
    // The screens watched, by their ids: the sharer compares them with its
    // own screen track ids.
    QStringList watched(_watchedScreens.begin(), _watchedScreens.end());
    // A set has no fixed order; sorting gives the same text for the same watched screens.
    watched.sort();
    JsonList watchList;
    for (const QString &screen : std::as_const(watched))
        watchList.append(screen);
    JsonMap document;
    document.insert(u"screen_watch_protocol"_s, 1);
    document.insert(u"screen_watch"_s, watchList);
    document.insert(u"screen_save_data"_s, _settings[u"stream_data_saver"].isTrue());
    document.insert(u"media_sources"_s, sources);
    document.insert(u"microphone_tracks"_s, microphones);
    return document;
}

void P2PCallEngine::readSourcesFromSdp(const PeerPtr &peer, const QString &sdp)
{
    // An accepted document settles the matter. The fallback below learns only the microphone
    // tracks: the kinds of the other tracks and the peer's screen demand stay as they were.
    if (const std::optional<JsonMap> document = sourcesFromSdpLine(sdp))
        if (acceptMediaSources(peer, *document))
            return;
    // A far end that sent no usable line still names its microphone in the
    // msid lines of its first audio section.
    const QSet<QString> tracks = msidTracksOfFirstAudio(sdp);
    // Without msid lines nothing new is known, so what an earlier description told is kept.
    if (tracks.isEmpty())
        return;
    peer->microphoneTracks = tracks;
    peer->sourcesKnown = true;
    changed();
}

// The document is checked before the peer is touched, so a refused one leaves everything as it
// was. The update itself never suspends; work that must wait is sent to the background.
bool P2PCallEngine::acceptMediaSources(const PeerPtr &peer, const JsonMap &document)
{
    if (!acceptableMediaSources(document))
        return false;
    // Read before accept, which can turn it true. sendScreenDemand does nothing until the peer's
    // demand is known, so the first accepted demand is the moment to send this side's own.
    const bool demandKnown = peer->screenDemand.known;
    if (peer->screenDemand.accept(document)) {
        background(peer->serial(whileAlive([peer](P2PCallEngine &engine) { return engine.tuneSenders(peer); })));
        if (!demandKnown)
            background(sendScreenDemand(peer));
    }
    peer->sourcesKnown = true;
    if (const JsonList *microphones = document[u"microphone_tracks"].asList()) {
        QSet<QString> tracks;
        for (const Json &track : *microphones)
            tracks.insert(track.toText());
        peer->microphoneTracks = tracks;
    }
    // The new map replaces the old one whole: a track it no longer names has ended.
    peer->mediaSources = document[u"media_sources"].toMap().copy();
    const QString owner = peer->userId;
    const JsonMap announced = peer->mediaSources;
    // Drops this peer's previews of tracks no longer announced as a screen and keeps those of
    // other users.
    _previews.retain([&](const QString &user, const QString &screen) {
        return user != owner || string(announced[screen]) == u"screen";
    });
    // Must follow the update of mediaSources, where restorePeerScreen looks up whether the watched
    // track is still a screen. When the watch moved to a new track, the sharer has to be told.
    if (restorePeerScreen(peer))
        background(sendScreenDemand(peer));
    background(applyVolume(peer));
    changed();
    return true;
}

void P2PCallEngine::bindData(const PeerPtr &peer, const DataChannelHandle &channel)
{
    // The old listeners are deleted later, so a handler of theirs that is still running can
    // finish.
    if (peer->dataListeners)
        peer->dataListeners.release()->deleteLater();
    peer->dataListeners = std::make_unique<QObject>();
    peer->dataOpen = false;
    EventStream *events = _binding.dataChannelEvents(channel, peer->dataListeners.get());
    QPointer<P2PCallEngine> self(this);
    // The peer owns the listener object that holds this handler. A strong pointer here would close
    // a circle and keep the peer alive for good.
    std::weak_ptr<PeerLink> weak = peer;
    QObject::connect(events, &EventStream::received, peer->dataListeners.get(),
                     [self, weak, channel](const QVariant &value) {
                         const PeerPtr target = weak.lock();
                         if (!self || !target || self->_inactive || !self->isCurrent(target))
                             return;
                         const QVariantMap event = value.toMap();
                         const QString name = event.value(u"event"_s).toString();
                         if (name == u"dataChannelStateChanged") {
                             // The peer counts as open only when the reporting channel is the one
                             // it holds now, not an earlier one.
                             target->dataOpen = event.value(u"state"_s).toString() == u"open" && target->dataChannel &&
                                                target->dataChannel->pluginId == channel.pluginId;
                             // Sources that changed while the channel was closed were not sent, so
                             // the current document goes out on opening.
                             if (target->dataOpen)
                                 self->background(self->sendMediaSources(target));
                             return;
                         }
                         if (name != u"dataChannelReceiveMessage")
                             return;
                         if (event.value(u"type"_s).toString() == u"binary") {
                             self->receivePreview(target, event.value(u"data"_s).toByteArray());
                             return;
                         }
                         if (event.value(u"type"_s).toString() != u"text")
                             return;
                         const QString text = event.value(u"data"_s).toString();
                         // The length is checked before parsing, with the same limit as the SDP
                         // line.
                         if (text.size() > maxSourcesText)
                             return;
                         JsonMap message;
                         try {
                             const Json decoded = decodeJson(text.toUtf8());
                             if (!decoded.isMap())
                                 return;
                             message = decoded.toMap();
                         } catch (const JsonDecodeError &) {
                             return;
                         }
                         // One message may carry sources, a quality or both. A refused document
                         // does not stop the quality from being read, and an unknown quality
                         // leaves the last one standing.
                         if (message[u"media_sources"].isMap())
                             self->acceptMediaSources(target, message);
                         const QString quality = string(message[u"quality"]);
                         if (quality == u"good" || quality == u"medium" || quality == u"bad") {
                             target->quality = quality;
                             self->changed();
                         }
                     });
}

QCoro::Task<> P2PCallEngine::sendMediaSources(PeerPtr peer)
{
    // notifyPeer reads the channel without a test of its own, so it is tested here, with no
    // suspension in between.
    if (_inactive || !isCurrent(peer) || !peer->dataOpen || !peer->dataChannel)
        co_return;
    co_await notifyPeer(peer, QString::fromUtf8(encodeJson(mediaSources())));
}

// Notices on a peer's data channel (the media it may watch, the quality it
// sees) are best effort. One that meets the channel closing under it (the
// peer left, or the call moved to the SFU) says nothing of the call: the
// close is handled by its own event, and a channel that opens again is told
// everything anew.
QCoro::Task<> P2PCallEngine::notifyPeer(PeerPtr peer, QString text)
{
    // Copied because the peer may lose or change its channel while the text is being sent. Only
    // platform errors are swallowed; others reach the caller.
    const auto channel = *peer->dataChannel;
    try {
        co_await _binding.sendText(channel, std::move(text));
    } catch (const PlatformError &) {}
}

} // namespace plimor
