/*
 * Gathers what the call screen shows into one plain value and reduces parts of it to comparable
 * strings. The reading starts with the call record and the user, goes through the participants,
 * and asks the engine for media only when the call is running. A relay room and a direct call fill
 * the same two lists, stream items and tiles, from different sources. In a direct call the items
 * must come first, because a tile carries video only for a person who has no item. Volume reading
 * and writing at the end choose their target by the same order of checks.
 */
#include "ui/voice/call_page_read.h"

#include "core/json/readers.h"
#include "services/connection_stats.h"
#include "services/p2p_call.h"
#include "services/screen_preview.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_page.h"

#include <QStringList>

namespace plimor {

using namespace Qt::StringLiterals;

QString CallTileRead::key() const
{
    // Speaking, level and the user object are left out, so a change in those alone gives the same
    // key. Absent values still take a slot as empty strings, which keeps the eleven parts in fixed
    // positions.
    return QStringList{id,
                       name,
                       avatarUrl,
                       quality,
                       QString::number(int(media)),
                       stream,
                       trackId.value_or(QString()),
                       screen ? u"s"_s : QString(),
                       local ? u"l"_s : QString(),
                       muted ? u"m"_s : QString(),
                       person.cameraTrack ? person.cameraTrack->trackId : QString()}
        .join(u'\x1f');
}

namespace {

QString participantName(const JsonMap &user)
{
    // An empty display name counts as missing and falls back to the username.
    const QString display = string(user[u"display_name"]);
    return display.isEmpty() ? string(user[u"username"]) : display;
}

// A relay room's publication, framed: a screen starts whole, the user's
// own camera may be mirrored.
QWidget *publicationFrame(PlimorContext &context, const VoicePublication &publication, bool own)
{
    // The track is held by value because the builder can run after the publication is gone. The
    // context is captured as a bare pointer and has to outlive the frame.
    const MediaTrackRef track = publication.track;
    PlimorContext *plimor = &context;
    CallVideoFrame::Options options;
    options.fitLabel = context.t(u"videoFit"_s);
    options.fillLabel = context.t(u"videoFill"_s);
    options.mirrorLabel = context.t(u"videoMirror"_s);
    options.contain = publication.screen;
    options.mirrorable = own;
    options.builder = [plimor, track](VideoFit fit, QWidget *previous) -> QWidget * {
        // When the previous widget is already a renderer, it only gets the new fit and is handed
        // back, so switching between fit and fill does not create a second renderer for the track.
        if (auto *renderer = qobject_cast<ProcessedVideoRenderer *>(previous)) {
            renderer->setFit(fit);
            return renderer;
        }
        return new ProcessedVideoRenderer(*plimor, track, fit, ProcessedVideoRenderer::MirrorMode::automatic);
    };
    return new CallVideoFrame(context, std::move(options));
}

// Lists the user's own camera and screen first, then the others' videos in the order of the call
// record, not in the engine's peer order.
QList<StreamItem> peerItems(PlimorContext &context, const CallPageRead &read, P2PCall &engine)
{
    PlimorContext *plimor = &context;
    QList<StreamItem> items;
    const auto own = [&](const QString &kind, const QString &stream, bool screen) {
        StreamItem item;
        // Own ids end in the kind and the others' in the track id: user 7 sharing a screen gives
        // "7:screen", while track abc of user 9 gives "9:abc".
        item.id = read.ownId + u':' + kind;
        item.personId = read.ownId;
        item.name = read.ownName;
        item.screen = screen;
        item.own = true;
        item.audio = true;
        item.subscribed = true;
        item.builder = [plimor, stream, screen] {
            return new RtcCallMedia(*plimor, stream, std::nullopt, screen, true);
        };
        items.append(item);
    };
    if (const std::optional<QString> camera = engine.cameraStream())
        own(u"camera"_s, *camera, false);
    if (const std::optional<QString> screen = engine.screenStream())
        own(u"screen"_s, *screen, true);

    const QList<CallPeer> peers = engine.peers();
    const QSet<QString> watched = engine.watchedScreens();
    for (const CallOther &other : read.others) {
        const auto peer =
            std::find_if(peers.begin(), peers.end(), [&](const CallPeer &entry) { return entry.userId == other.id; });
        // Someone in the record whom the engine does not list as a peer gets no items, though
        // peerTiles still gives them a tile.
        if (peer == peers.end())
            continue;
        // Screen sound is known per peer, not per track: one "screen_audio" source marks every
        // screen of that peer as having audio.
        const bool screenAudio = std::any_of(peer->mediaSources.begin(), peer->mediaSources.end(),
                                             [](const QString &kind) { return kind == u"screen_audio"; });
        for (const auto &[trackId, stream] : peer->videoStreams) {
            const auto source = peer->mediaSources.constFind(trackId);
            // A video whose source was not announced cannot be told apart as camera or screen, so
            // it makes no item here. If the peer ends up with no items at all, peerTiles can show
            // the video instead.
            if (source == peer->mediaSources.constEnd())
                continue;
            StreamItem item;
            item.id = other.id + u':' + trackId;
            item.personId = other.id;
            item.name = other.name;
            item.screen = *source == u"screen";
            item.own = false;
            item.audio = !item.screen || screenAudio;
            item.sourceId = trackId;
            item.watched = watched.contains(trackId);
            item.preview = engine.screenPreviews().get(other.id, trackId);
            item.subscribed = true;
            // The builder may be called after this loop and the local peer list are gone, so it
            // captures copies instead of references into them.
            const bool screen = item.screen;
            const QString streamId = stream;
            const QString track = trackId;
            item.builder = [plimor, streamId, track, screen] {
                return new RtcCallMedia(*plimor, streamId, track, screen, false);
            };
            items.append(item);
        }
    }
    return items;
}

QList<StreamItem> relayItems(PlimorContext &context, const CallPageRead &read, const QList<VoicePerson> &people)
{
    PlimorContext *plimor = &context;
    // Both builders keep their own copy of the id, so they do not depend on the lifetime of the
    // read they were made from.
    const QString ownId = read.ownId;
    return voiceStreamItems(
        people,
        [plimor, ownId](const VoicePerson &person, bool screen) -> QWidget * {
            return new ParticipantMedia(*plimor, person, screen, person.id == ownId);
        },
        ownId,
        [plimor, ownId](const VoicePerson &person, const VoicePublication &publication) -> QWidget * {
            return publicationFrame(*plimor, publication, person.id == ownId);
        });
}

// The user's tile always comes first, even when nobody else is in the call. Needs `read.items` to
// be filled already. A participant without a peer keeps the quality "unknown" and no media.
QList<CallTileRead> peerTiles(PlimorState &state, const CallPageRead &read, P2PCall &engine)
{
    QList<CallTileRead> tiles;
    CallTileRead own;
    own.id = read.ownId;
    own.name = read.ownName;
    own.speaking = engine.speaking();
    own.level = engine.level();
    own.muted = read.muted;
    own.quality = u"unknown"_s;
    own.user = read.own;
    tiles.append(own);
    const QList<CallPeer> peers = engine.peers();
    for (const CallOther &other : read.others) {
        CallTileRead tile;
        tile.id = other.id;
        tile.name = other.name;
        tile.avatarUrl = other.avatarUrl;
        tile.user = other.user;
        tile.quality = u"unknown"_s;
        const auto peer =
            std::find_if(peers.begin(), peers.end(), [&](const CallPeer &entry) { return entry.userId == other.id; });
        if (peer != peers.end()) {
            tile.speaking = peer->speaking;
            tile.level = peer->level;
            tile.quality = peer->quality;
            // A peer that announced its sources shows them as stream items;
            // one that did not shows its video here.
            if (peer->stream && peer->videoTrackId &&
                !std::any_of(read.items.begin(), read.items.end(),
                             [&](const StreamItem &item) { return item.personId == other.id; })) {
                tile.media = CallTileRead::Media::stream;
                tile.stream = *peer->stream;
                tile.trackId = peer->videoTrackId;
                // With no stream item to tell a camera from a screen, the answer comes from the
                // voice state.
                tile.screen = state.voice().participantSharing(other.id);
            }
        }
        tiles.append(tile);
    }
    return tiles;
}

// Makes one tile per person in the order of the room's list, without moving the user's own tile to
// the front. The list comes from the room, not from `read.others`.
QList<CallTileRead> relayTiles(PlimorState &state, const CallPageRead &read, const QList<VoicePerson> &people)
{
    QList<CallTileRead> tiles;
    for (const VoicePerson &person : people) {
        CallTileRead tile;
        tile.id = person.id;
        tile.name = person.name;
        tile.speaking = person.speaking;
        tile.level = person.level;
        tile.muted = person.muted;
        tile.quality = normalizeVoiceQuality(person.quality);
        tile.user = userFor(state, person);
        // The camera is put on the tile only while `hasCamera` is false for that person, so it is
        // not shown twice. `person` is set only in this case.
        if (person.cameraTrack && !read.hasCamera(person.id)) {
            tile.media = CallTileRead::Media::participant;
            tile.person = person;
            tile.local = person.id == read.ownId;
        }
        tiles.append(tile);
    }
    return tiles;
}

} // namespace

// Returns early in stages, leaving later fields at their defaults: without state nothing is
// filled, without a call only the language revision, and while ringing or without an engine
// everything but the media.
CallPageRead readCall(PlimorContext &context, bool incoming)
{
    CallPageRead read;
    PlimorState *state = context.app();
    if (!state)
        return read;
    read.languageRevision = state->texts().languageRevision();
    read.record = incoming ? state->calls().incomingCall() : state->calls().activeCall();
    if (!read.record)
        return read;
    read.own = state->session().user();
    read.ownId = read.own ? read.own->id() : QString();
    read.ownName = read.own ? read.own->name() : QString();
    read.video = (*read.record)[u"video"].isTrue();
    read.channelId = string((*read.record)[u"channel_id"]);
    QStringList names;
    for (const Json &entry : (*read.record)[u"participants"].toList()) {
        const JsonMap participant = entry.toMap();
        const QString standing = string(participant[u"state"]);
        // Only these three standings drop a participant; any other value keeps them in the list.
        if (standing == u"left" || standing == u"declined" || standing == u"missed")
            continue;
        const JsonMap user = participant[u"user"].toMap();
        CallOther other{string(user[u"id"]), participantName(user), string(user[u"avatar_url"]), User(user)};
        // The empty check stops a participant without an id from being taken for a user who is not
        // loaded yet. While the own id is unknown, nobody is skipped here.
        if (!read.ownId.isEmpty() && other.id == read.ownId) {
            // A session that has not loaded its profile yet still has a
            // name in the call.
            if (read.ownName.isEmpty())
                read.ownName = other.name;
            continue;
        }
        names.append(other.user.name());
        read.others.append(other);
    }
    read.names = names.join(u", "_s);
    read.videoAllowed = state->voice().videoAllowed();

    P2PCall *engine = state->services().callEngine.get();
    if (incoming || !engine)
        return read;
    read.relay = engine->mode() == u"sfu";
    read.started = engine->started();
    read.muted = engine->microphoneMuted();
    read.cameraOn = engine->cameraOn();
    read.sharing = engine->sharing();
    read.mediaError = engine->mediaError().has_value();
    read.connectedAt = engine->connectedAt();
    read.quality = engine->quality();
    read.pathLabel = engine->pathLabel();
    // The room's people are fetched once, so items and tiles describe the same list. Without a
    // voice service that list is empty and a relay call has no tiles, not even the user's own.
    if (read.relay) {
        const QList<VoicePerson> people =
            state->services().voice ? state->services().voice->participants() : QList<VoicePerson>();
        read.items = relayItems(context, read, people);
        read.tiles = relayTiles(*state, read, people);
    } else {
        read.items = peerItems(context, read, *engine);
        read.tiles = peerTiles(*state, read, *engine);
    }
    return read;
}

// The most specific target wins: a separate audio publication, then the person's screen, then the
// person. The setter must test in the same order, or a slider would show one volume and change
// another.
double callItemVolume(PlimorState &state, const StreamItem &item)
{
    if (item.audioPublicationId)
        return state.voice().participantScreenPublicationVolume(item.personId, *item.audioPublicationId);
    if (item.screen)
        return state.voice().participantScreenVolume(item.personId);
    return state.voice().participantVolume(item.personId);
}

// The item is taken by value because the coroutine can be suspended after the caller's copy is
// gone. `state` stays a reference and must outlive the task.
QCoro::Task<> setCallItemVolume(PlimorState &state, StreamItem item, double value)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    QString person = item.personId;
    if (item.audioPublicationId) {
        QString publication = *item.audioPublicationId;
        co_await state.voice().setParticipantScreenPublicationVolume(std::move(person), std::move(publication), value);
    } else if (item.screen) {
        co_await state.voice().setParticipantScreenVolume(std::move(person), value);
    } else {
        co_await state.voice().setParticipantVolume(std::move(person), value);
    }
}

// The order of items counts, so the same items rearranged give a different key. An empty list
// gives an empty string.
QString callItemsKey(const QList<StreamItem> &items)
{
    QStringList keys;
    for (const StreamItem &item : items)
        keys.append(item.contentKey());
    return keys.join(u'\x1e');
}

// Tiles are joined with U+001E because U+001F already separates the parts inside each tile's key;
// two tiles give one U+001E between two groups of eleven parts.
QString callTilesKey(const QList<CallTileRead> &tiles)
{
    QStringList keys;
    for (const CallTileRead &tile : tiles)
        keys.append(tile.key());
    return keys.join(u'\x1e');
}

} // namespace plimor
