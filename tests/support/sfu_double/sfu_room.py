"""The rooms of the SFU double: participants, their two peer connections, the
publications they send and what each one is forwarded.

Media is forwarded with aiortc's MediaRelay. A room decodes and encodes again
by default, which is plenty for tests; a room in the encoded mode forwards
each encoded frame untouched, as a real SFU does, so that frames a client
encrypted end to end reach the others as they were sent. Data packets are
parsed, stamped with their sender and delivered on the receivers' subscriber
data channels."""

import asyncio
import fractions
import json
import math
import secrets
import string
import sys

import av
import numpy

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription, rtcrtpreceiver
from aiortc.codecs import get_decoder
from aiortc.codecs.opus import OpusDecoder
from aiortc.contrib.media import MediaRelay
from aiortc.jitterbuffer import JitterFrame
from aiortc.mediastreams import MediaStreamError
from aiortc.sdp import candidate_from_sdp

import sfu_protocol_pb2 as pb

SOURCE_BY_NAME = {
    "camera": pb.CAMERA,
    "microphone": pb.MICROPHONE,
    "screen_share": pb.SCREEN_SHARE,
    "screen_share_audio": pb.SCREEN_SHARE_AUDIO,
}
NAME_BY_SOURCE = {value: key for key, value in SOURCE_BY_NAME.items()}
NAME_BY_SOURCE[pb.UNKNOWN] = "unknown"

# Normalised RMS of a 100 ms window above which a participant speaks (about
# -40 dBFS), and how many quiet windows end speaking.
SPEAKING_THRESHOLD = 0.01
QUIET_WINDOWS = 3
WINDOW_SECONDS = 0.1

_ALPHABET = string.ascii_letters + string.digits

# How often the ear of an encoded room reports what it hears, and the RMS
# (of 16-bit samples) below which it hears no pitch.
EAR_SECONDS = 1.0
EAR_QUIET_RMS = 100.0


def forwarding_decoder_worker(loop, input_q, output_q):
    """aiortc's receiver decoder thread, with a pass-through decoder for the
    tracks of encoded rooms: each frame goes on as a packet of its bytes,
    which the forwarding senders put into RTP untouched (aiortc's pack for
    pre-encoded packets). Every other track is decoded as aiortc does.

    The receiver hands the thread its track's queue, which the room marks
    when the track arrives, before any of its media."""
    codec_name = None
    decoder = None
    while True:
        task = input_q.get()
        if task is None:
            asyncio.run_coroutine_threadsafe(output_q.put(None), loop)
            break
        codec, encoded_frame = task
        if getattr(output_q, "forward_encoded", False):
            packet = av.Packet(encoded_frame.data)
            packet.pts = encoded_frame.timestamp
            packet.time_base = fractions.Fraction(1, codec.clockRate)
            asyncio.run_coroutine_threadsafe(output_q.put(packet), loop)
            continue
        if codec.name != codec_name:
            decoder = get_decoder(codec)
            codec_name = codec.name
        for frame in decoder.decode(encoded_frame):
            asyncio.run_coroutine_threadsafe(output_q.put(frame), loop)


rtcrtpreceiver.decoder_worker = forwarding_decoder_worker


# The share of a stretch's power that lies within this many hertz of its
# strongest frequency, at least, for that frequency to be a pitch.
PITCH_BAND_HZ = 10.0
PITCH_SHARE = 0.5


def dominant_frequency(samples, rate):
    """The pitch of a stretch of mono samples: its strongest frequency, when
    most of its power lies around it, as a tone's does. Noise spreads its
    power, and its strongest frequency falls anywhere, a tested pitch among
    them: noise has no pitch (None)."""
    windowed = samples * numpy.hanning(len(samples))
    power = numpy.abs(numpy.fft.rfft(windowed)) ** 2
    power[0] = 0
    peak = int(numpy.argmax(power))
    band = max(1, int(PITCH_BAND_HZ * len(samples) / rate))
    total = float(numpy.sum(power))
    if total <= 0 or float(numpy.sum(power[max(0, peak - band):peak + band + 1])) < PITCH_SHARE * total:
        return None
    return float(peak) * rate / len(samples)


class SpeechWindow:
    """The 100 ms window of one publication's audio being measured."""

    def __init__(self):
        self.squares = 0.0
        self.count = 0
        self.elapsed = 0.0
        self.quiet = 0


class Ear:
    """What the double itself makes of one forwarded audio track of an
    encoded room: it decodes the packets it forwards, as anyone on the path
    could, and tells the pitch it hears once a second. Cipher text decodes
    to noise or not at all: no pitch."""

    def __init__(self, room, publication):
        self.room = room
        self.publication = publication
        self.decoder = OpusDecoder()
        self.samples = []
        self.elapsed = 0.0

    def decode(self, packet):
        try:
            return self.decoder.decode(JitterFrame(bytes(packet), packet.pts or 0))
        except Exception:  # noqa: BLE001 - what does not decode is not heard
            return []

    def hear(self, frame):
        data = frame.to_ndarray().astype(numpy.float64).reshape(-1)
        channels = len(frame.layout.channels)
        if channels > 1:
            data = data.reshape(-1, channels).mean(axis=1)
        self.samples.append(data)
        self.elapsed += frame.samples / float(frame.sample_rate or 48000)
        if self.elapsed < EAR_SECONDS:
            return
        heard = numpy.concatenate(self.samples)
        self.samples, self.elapsed = [], 0.0
        rms = float(numpy.sqrt(numpy.mean(heard * heard))) if heard.size else 0.0
        pitch = dominant_frequency(heard, frame.sample_rate or 48000) if rms >= EAR_QUIET_RMS else None
        self.room.double.event({"event": "heard", "identity": self.publication.owner.identity,
                                "sid": self.publication.sid, "hz": None if pitch is None else round(pitch),
                                "rms": round(rms, 1)})


def new_sid(prefix):
    return prefix + "".join(secrets.choice(_ALPHABET) for _ in range(12))


def log(*parts):
    print("sfu_double:", *parts, file=sys.stderr, flush=True)


def no_ice_servers():
    # aiortc asks a public STUN server unless told otherwise; the double never
    # leaves the loopback.
    return RTCConfiguration(iceServers=[])


def parse_candidate(init_text):
    init = json.loads(init_text)
    text = init.get("candidate") or ""
    if not text:
        return None
    if text.startswith("candidate:"):
        text = text[len("candidate:"):]
    candidate = candidate_from_sdp(text)
    if candidate.ip.endswith(".local"):
        # Resolving it would open a multicast DNS socket beyond the loopback.
        return None
    candidate.sdpMid = init.get("sdpMid")
    candidate.sdpMLineIndex = init.get("sdpMLineIndex")
    return candidate


def media_sections(sdp):
    """mid -> {"track": msid track id, "direction", "port"} of each media
    section of an SDP.

    aiortc reads a track id from the msid only when the session names its
    stream in "a=msid-semantic", which neither webrtcbin nor libwebrtc always
    write; the section's own lines (media or ssrc level) are what counts."""
    sections = {}
    current = None
    for line in sdp.splitlines():
        if line.startswith("m="):
            fields = line[2:].split()
            current = {"track": None, "direction": "sendrecv", "port": int(fields[1]) if len(fields) > 1 else 0,
                       "mid": None}
            sections[id(current)] = current
        elif current is None:
            continue
        elif line.startswith("a=mid:"):
            current["mid"] = line[len("a=mid:"):].strip()
        elif line.startswith("a=msid:"):
            parts = line[len("a=msid:"):].split()
            if len(parts) >= 2 and current["track"] is None:
                current["track"] = parts[1]
        elif line.startswith("a=ssrc:") and " msid:" in line:
            parts = line.split(" msid:", 1)[1].split()
            if len(parts) >= 2 and current["track"] is None:
                current["track"] = parts[1]
        elif line[2:] in ("sendrecv", "sendonly", "recvonly", "inactive") and line.startswith("a="):
            current["direction"] = line[2:]
    return {section["mid"]: section for section in sections.values() if section["mid"] is not None}


async def start_media(connection):
    """Starts the senders and receivers that aiortc skipped.

    aiortc starts a transceiver's RTP only when a negotiation completes on a
    connected transport: a track negotiated while the connection still
    connects would never flow. Both calls do nothing for what already runs."""
    for transceiver in connection.getTransceivers():
        transport = transceiver._transport
        if transport is None or transport.state != "connected" or transceiver.stopped:
            continue
        direction = transceiver.currentDirection
        try:
            if direction in ("sendonly", "sendrecv") and transceiver.sender.track is not None:
                await transceiver.sender.send(connection._RTCPeerConnection__localRtp(transceiver))
            if direction in ("recvonly", "sendrecv"):
                await transceiver.receiver.receive(connection._RTCPeerConnection__remoteRtp(transceiver))
        except Exception as error:  # noqa: BLE001
            log("start media", error)


def bundle_with_the_rest(connection, transceiver):
    """Puts a transceiver added after the first negotiation on the transport
    its connection already runs.

    aiortc gives a new transceiver a transport of its own and joins it to
    the bundle only when the answer comes; its offer would carry other ICE
    credentials in the same bundle, which webrtcbin (rightly) refuses."""
    if connection.remoteDescription is None:
        # The first offer: aiortc bundles everything itself at its answer.
        return
    sctp = connection._RTCPeerConnection__sctp
    master = sctp.transport if sctp is not None and sctp.mid is not None else None
    if master is None:
        master = next((t._transport for t in connection.getTransceivers()
                       if t is not transceiver and t.mid is not None), None)
    fresh = transceiver._transport
    if master is None or fresh is master:
        return
    transceiver._transport = master
    transceiver.sender.setTransport(master)
    transceiver.receiver.setTransport(master)
    transceiver._bundled = True
    connection._RTCPeerConnection__dtlsTransports.discard(fresh)
    connection._RTCPeerConnection__iceTransports.discard(fresh.transport)


def watch_connection(connection, on_state=None):
    @connection.on("connectionstatechange")
    def on_change():
        if connection.connectionState == "connected":
            asyncio.ensure_future(start_media(connection))
        if on_state is not None:
            on_state(connection.connectionState)


class Publication:
    def __init__(self, owner, request):
        self.owner = owner
        self.sid = new_sid("TR_")
        self.cid = request.cid
        self.name = request.name
        self.type = request.type
        self.source = request.source
        self.muted = request.muted
        self.width = request.width
        self.height = request.height
        self.stream = request.stream
        self.mime_type = ""
        self.mid = ""
        # The incoming track once media arrived; None before (and after a
        # media cut).
        self.track = None
        self.transceiver = None
        self.monitor = None
        # Subscriber participant sid -> Forward.
        self.forwards = {}
        # The msid track id of the section the media came in on.
        self.section_track = None
        self.level = 0.0
        self.speaking = False

    def info(self):
        info = pb.TrackInfo(sid=self.sid, type=self.type, name=self.name, muted=self.muted, width=self.width,
                            height=self.height, source=self.source, mime_type=self.mime_type, mid=self.mid,
                            stream=self.stream)
        return info

    def state(self):
        return {
            "sid": self.sid,
            "cid": self.cid,
            "name": self.name,
            "type": "audio" if self.type == pb.AUDIO else "video" if self.type == pb.VIDEO else "data",
            "source": NAME_BY_SOURCE.get(self.source, "unknown"),
            "muted": self.muted,
            "stream": self.stream,
            "mime_type": self.mime_type,
            "has_media": self.track is not None,
            "subscribed_by": sorted(forward.subscriber.identity for forward in self.forwards.values()),
        }


class Forward:
    """One publication sent to one subscriber; its transceiver and relay
    proxy come with the next subscriber offer."""

    def __init__(self, publication, subscriber):
        self.publication = publication
        self.subscriber = subscriber
        self.transceiver = None
        self.proxy = None


class Participant:
    def __init__(self, room, grant, auto_subscribe):
        self.room = room
        self.double = room.double
        self.sid = new_sid("PA_")
        self.identity = grant.identity
        self.name = grant.name
        self.can_publish = grant.can_publish
        self.can_subscribe = grant.can_subscribe
        self.can_publish_data = grant.can_publish_data
        self.sources = grant.sources
        self.auto_subscribe = auto_subscribe
        self.protocol = 0
        self.subscriber_primary = False
        self.joined_state = pb.ParticipantInfo.JOINED
        self.websocket = None
        self.left = False
        self.publisher = None
        self.subscriber = None
        self.subscriber_channels = {}
        self.data_backlog = {}
        self.publications = {}
        # Explicit subscription choices: track sid -> bool; without one the
        # auto-subscribe setting decides.
        self.choices = {}
        # Track settings as the client sent them: track sid -> dict.
        self.track_settings = {}
        # Messages held while the signal connection is down.
        self.held = []
        self.outgoing = asyncio.Queue()
        self.writer = None
        # The subscriber's negotiations, one at a time: a wish for a new
        # offer, the task that makes them, and whether the last offer still
        # waits for its answer.
        self.offer_wanted = asyncio.Event()
        self.answered = asyncio.Event()
        self.negotiator = None
        self.offer_outstanding = False
        self.grace_task = None
        self.speaking = False
        self.quality_override = None
        self.media_cut = False
        # The next resume is refused and the participant leaves.
        self.refuse_resume = False
        # The media sections of the client's last publisher offer, by mid.
        self.publisher_sections = {}

    # ---- Describing

    def permission(self):
        permission = pb.ParticipantPermission(can_subscribe=self.can_subscribe, can_publish=self.can_publish,
                                              can_publish_data=self.can_publish_data)
        if self.sources is not None:
            permission.can_publish_sources.extend(SOURCE_BY_NAME[name] for name in self.sources)
        return permission

    def info(self, own=False):
        info = pb.ParticipantInfo(sid=self.sid, identity=self.identity, name=self.name,
                                  state=pb.ParticipantInfo.DISCONNECTED if self.left else self.joined_state,
                                  permission=self.permission())
        for publication in self.publications.values():
            if own or publication.track is not None:
                info.tracks.append(publication.info())
        return info

    def state(self):
        return {
            "identity": self.identity,
            "sid": self.sid,
            "name": self.name,
            "permission": {
                "can_publish": self.can_publish,
                "can_subscribe": self.can_subscribe,
                "can_publish_data": self.can_publish_data,
                "sources": self.sources,
            },
            "auto_subscribe": self.auto_subscribe,
            "protocol": self.protocol,
            "subscriber_primary": self.subscriber_primary,
            "signal": self.websocket is not None,
            "publisher": self.publisher.connectionState if self.publisher else "closed",
            "subscriber": self.subscriber.connectionState if self.subscriber else "closed",
            "speaking": self.speaking,
            "tracks": [publication.state() for publication in self.publications.values()],
            "track_settings": self.track_settings,
        }

    # ---- Signal

    def send(self, **fields):
        response = pb.SignalResponse(**fields)
        if self.websocket is None:
            if len(self.held) < 1000:
                self.held.append(response)
            return
        self._write(response)

    def _write(self, response):
        # One writer per socket keeps the messages in the order they were
        # sent.
        self.outgoing.put_nowait((self.websocket, response))
        if self.writer is None or self.writer.done():
            self.writer = asyncio.ensure_future(self._drain())

    async def _drain(self):
        while not self.outgoing.empty():
            websocket, response = self.outgoing.get_nowait()
            try:
                await websocket.send(response.SerializeToString())
            except Exception:  # noqa: BLE001 - a closed socket ends the connection elsewhere
                pass

    def flush_held(self):
        held, self.held = self.held, []
        for response in held:
            self._write(response)

    # ---- Peer connections

    async def open_connections(self):
        self.media_cut = False
        self.publisher = RTCPeerConnection(no_ice_servers())
        self.subscriber = RTCPeerConnection(no_ice_servers())
        publisher = self.publisher

        @publisher.on("datachannel")
        def on_datachannel(channel):
            @channel.on("message")
            def on_message(message):
                if isinstance(message, str):
                    message = message.encode()
                self.room.relay_data(self, message, channel.label)

        @publisher.on("track")
        def on_track(track):
            if self.room.encoded:
                track._queue.forward_encoded = True
            self.track_arrived(publisher, track)

        watch_connection(publisher, lambda state: self.double.event(
            {"event": "connection", "identity": self.identity, "target": "publisher", "state": state}))
        subscriber = self.subscriber
        watch_connection(subscriber, lambda state: self.double.event(
            {"event": "connection", "identity": self.identity, "target": "subscriber", "state": state}))

        self.subscriber_channels = {
            "_reliable": subscriber.createDataChannel("_reliable", ordered=True),
            "_lossy": subscriber.createDataChannel("_lossy", ordered=True, maxRetransmits=0),
        }
        self.data_backlog = {}
        for label, channel in self.subscriber_channels.items():
            channel.on("open", lambda label=label: self.flush_data(label))
        self.renegotiate()

    async def close_connections(self):
        for publication in self.publications.values():
            self.room.media_ended(publication)
        for forward in list(self.incoming_forwards()):
            self.room.stop_forward(forward, renegotiate=False)
        connections = [self.publisher, self.subscriber]
        self.subscriber_channels = {}
        if self.negotiator is not None:
            self.negotiator.cancel()
            self.negotiator = None
        self.offer_wanted.clear()
        self.offer_outstanding = False
        for connection in connections:
            if connection is not None:
                try:
                    await connection.close()
                except Exception as error:  # noqa: BLE001
                    log("close", error)

    def deliver_data(self, label, data):
        """Sends a packet on a subscriber data channel; one that still opens
        keeps what it is sent until it is open (a few hundred at most)."""
        channel = self.subscriber_channels.get(label)
        if channel is None:
            return
        if channel.readyState == "open":
            channel.send(data)
        elif channel.readyState == "connecting":
            backlog = self.data_backlog.setdefault(label, [])
            if len(backlog) < 500:
                backlog.append(data)

    def flush_data(self, label):
        channel = self.subscriber_channels.get(label)
        for data in self.data_backlog.pop(label, []):
            if channel is not None and channel.readyState == "open":
                channel.send(data)

    def incoming_forwards(self):
        for participant in self.room.participants.values():
            for publication in participant.publications.values():
                forward = publication.forwards.get(self.sid)
                if forward is not None:
                    yield forward

    def renegotiate(self):
        """Asks for a new server offer on the subscriber connection."""
        if self.subscriber is None or self.media_cut or self.left:
            return
        self.offer_wanted.set()
        if self.negotiator is None or self.negotiator.done():
            self.negotiator = asyncio.ensure_future(self.negotiate())

    async def negotiate(self):
        subscriber = self.subscriber
        try:
            while subscriber is self.subscriber and not self.left:
                await self.offer_wanted.wait()
                # While the signal is down the offer waits (the grace period
                # bounds it).
                while self.websocket is None and not self.left:
                    await asyncio.sleep(0.05)
                if self.left:
                    return
                self.offer_wanted.clear()
                self.attach_forwards()
                await subscriber.setLocalDescription(await subscriber.createOffer())
                self.answered.clear()
                self.offer_outstanding = True
                self.send(offer=pb.SessionDescription(type="offer", sdp=subscriber.localDescription.sdp))
                await self.answered.wait()
                if any(forward.transceiver is None for forward in self.incoming_forwards()):
                    self.offer_wanted.set()
        except asyncio.CancelledError:
            pass
        except Exception as error:  # noqa: BLE001
            log("subscriber offer", repr(error))

    def attach_forwards(self):
        """Puts the forwards that wait for a negotiation on the connection.

        Only here, right before an offer: aiortc gives the mid of an
        answered section to the newest transceiver of that kind without one,
        so a transceiver added while an offer waits for its answer would
        take over the mid of another track. Not in the first offer either:
        aiortc gives each of its sections a transport of its own there, which
        webrtcbin refuses in one bundle; that offer carries the data channels
        alone and the tracks follow in the next."""
        if self.subscriber is None or self.subscriber.remoteDescription is None:
            return
        for forward in list(self.incoming_forwards()):
            if forward.transceiver is None:
                self.room.attach_forward(forward)

    async def on_subscriber_answer(self, description):
        subscriber = self.subscriber
        if subscriber is None or subscriber.signalingState != "have-local-offer":
            return
        try:
            await subscriber.setRemoteDescription(RTCSessionDescription(sdp=description.sdp, type="answer"))
        except Exception as error:  # noqa: BLE001
            log("subscriber answer", repr(error))
        self.offer_outstanding = False
        self.answered.set()
        await start_media(subscriber)

    async def on_publisher_offer(self, description):
        publisher = self.publisher
        if publisher is None:
            return
        self.publisher_sections = media_sections(description.sdp)
        await publisher.setRemoteDescription(RTCSessionDescription(sdp=description.sdp, type="offer"))
        await publisher.setLocalDescription(await publisher.createAnswer())
        self.send(answer=pb.SessionDescription(type="answer", sdp=publisher.localDescription.sdp))
        await start_media(publisher)
        self.check_unpublished()

    async def on_trickle(self, trickle):
        connection = self.publisher if trickle.target == pb.PUBLISHER else self.subscriber
        if connection is None:
            return
        try:
            candidate = parse_candidate(trickle.candidateInit)
            if candidate is not None:
                await connection.addIceCandidate(candidate)
        except Exception as error:  # noqa: BLE001 - a candidate aiortc cannot use is skipped
            log("candidate", error)

    # ---- Publishing

    def may_publish(self, source):
        if not self.can_publish:
            return False
        if self.sources is None or source == pb.UNKNOWN:
            return True
        return NAME_BY_SOURCE.get(source) in self.sources

    def add_track(self, request):
        if not self.may_publish(request.source):
            log("add_track refused for", self.identity)
            return
        for publication in self.publications.values():
            if publication.cid == request.cid:
                self.send(track_published=pb.TrackPublishedResponse(cid=request.cid, track=publication.info()))
                return
        publication = Publication(self, request)
        self.publications[publication.sid] = publication
        self.send(track_published=pb.TrackPublishedResponse(cid=request.cid, track=publication.info()))
        self.double.event({"event": "track_added", "identity": self.identity, "sid": publication.sid,
                           "cid": publication.cid})

    def track_arrived(self, connection, track):
        transceiver = next((t for t in connection.getTransceivers() if t.receiver.track is track), None)
        kind = pb.AUDIO if track.kind == "audio" else pb.VIDEO
        section = self.publisher_sections.get(transceiver.mid if transceiver is not None else None) or {}
        cid = section.get("track") or track.id
        publication = next((p for p in self.publications.values() if p.cid == cid and p.track is None), None)
        if publication is None:
            # The sender's mid as the fallback: the oldest publication of
            # that kind still waiting for its media.
            publication = next((p for p in self.publications.values() if p.track is None and p.type == kind
                                and p.transceiver is None), None)
        if publication is None:
            log("a track without a publication from", self.identity)
            return
        publication.track = track
        publication.transceiver = transceiver
        publication.section_track = section.get("track")
        if transceiver is not None:
            publication.mid = transceiver.mid or ""
            codecs = getattr(transceiver, "_codecs", None)
            if codecs:
                publication.mime_type = codecs[0].mimeType
        self.room.media_arrived(publication)

    def check_unpublished(self):
        """A publication whose section the client's offer no longer sends
        (another direction, or another track) ends."""
        for publication in list(self.publications.values()):
            transceiver = publication.transceiver
            if transceiver is None:
                continue
            section = self.publisher_sections.get(transceiver.mid)
            # No port check: webrtcbin writes port 0 on its bundle-only sections.
            if section is None or section["direction"] not in ("sendonly", "sendrecv") \
                    or (section["track"] is not None and publication.section_track is not None
                        and section["track"] != publication.section_track):
                self.room.unpublish(publication)

    def mute(self, request):
        publication = self.publications.get(request.sid)
        if publication is None or publication.muted == request.muted:
            return
        publication.muted = request.muted
        self.room.broadcast_update(self)
        self.room.update_speaking(self)
        self.double.event({"event": "muted", "identity": self.identity, "sid": publication.sid,
                           "muted": publication.muted})

    # ---- Subscribing

    def wants(self, publication):
        if not self.can_subscribe:
            return False
        return self.choices.get(publication.sid, self.auto_subscribe)

    def update_subscription(self, request):
        sids = list(request.track_sids)
        for tracks in request.participant_tracks:
            sids.extend(tracks.track_sids)
        for sid in sids:
            self.choices[sid] = request.subscribe
        for sid in sids:
            publication = self.room.publication(sid)
            if publication is not None:
                self.room.reconcile(publication)

    def track_setting(self, request):
        for sid in request.track_sids:
            self.track_settings[sid] = {"disabled": request.disabled, "quality": request.quality,
                                        "width": request.width, "height": request.height}


class Room:
    def __init__(self, double, name):
        self.double = double
        self.name = name
        self.sid = new_sid("RM_")
        # By sid, in the order they joined.
        self.participants = {}
        # Publisher identities whose tracks nobody may receive.
        self.disallowed = set()
        # Encoded frames are forwarded untouched (set before anyone joins).
        self.encoded = False

    def info(self):
        return pb.Room(sid=self.sid, name=self.name)

    def by_identity(self, identity):
        return next((p for p in self.participants.values() if p.identity == identity), None)

    def others(self, participant):
        return [p for p in self.participants.values() if p is not participant]

    def publication(self, sid):
        for participant in self.participants.values():
            if sid in participant.publications:
                return participant.publications[sid]
        return None

    def broadcast_update(self, participant, include_self=False):
        info = participant.info()
        for other in self.participants.values():
            if other is participant and not include_self:
                continue
            if other is participant:
                other.send(update=pb.ParticipantUpdate(participants=[participant.info(own=True)]))
            else:
                other.send(update=pb.ParticipantUpdate(participants=[info]))

    # ---- Media

    def media_arrived(self, publication):
        publication.monitor = asyncio.ensure_future(self.watch(publication))
        self.broadcast_update(publication.owner)
        self.double.event({"event": "track_published", "identity": publication.owner.identity,
                           "sid": publication.sid})
        self.reconcile(publication)

    def media_ended(self, publication):
        for forward in list(publication.forwards.values()):
            self.stop_forward(forward)
        if publication.monitor is not None:
            publication.monitor.cancel()
            publication.monitor = None
        publication.track = None
        publication.transceiver = None
        publication.speaking = False

    def unpublish(self, publication):
        owner = publication.owner
        self.media_ended(publication)
        owner.publications.pop(publication.sid, None)
        owner.send(track_unpublished=pb.TrackUnpublishedResponse(track_sid=publication.sid))
        self.broadcast_update(owner)
        self.double.event({"event": "track_unpublished", "identity": owner.identity, "sid": publication.sid})
        if publication.type == pb.AUDIO:
            self.update_speaking(owner)

    async def watch(self, publication):
        """Reads the incoming track (so that its queue never grows) and, for
        audio, measures who speaks; in an encoded room the ear decodes what
        is forwarded and tells its pitch."""
        proxy = self.double.relay.subscribe(publication.track)
        ear = Ear(self, publication) if self.encoded and publication.type == pb.AUDIO else None
        window = SpeechWindow()
        try:
            while True:
                received = await proxy.recv()
                if publication.type != pb.AUDIO:
                    continue
                frames = ear.decode(received) if isinstance(received, av.Packet) else [received]
                for frame in frames:
                    if ear is not None:
                        ear.hear(frame)
                    self.measure(publication, window, frame)
        except (MediaStreamError, asyncio.CancelledError):
            pass
        finally:
            proxy.stop()

    def measure(self, publication, window, frame):
        """Who speaks, from 100 ms windows of a publication's audio."""
        samples = frame.to_ndarray().astype(numpy.float64) / 32768.0
        window.squares += float(numpy.sum(samples * samples))
        window.count += samples.size
        window.elapsed += frame.samples / float(frame.sample_rate or 48000)
        if window.elapsed < WINDOW_SECONDS:
            return
        level = math.sqrt(window.squares / window.count) if window.count else 0.0
        window.squares, window.count, window.elapsed = 0.0, 0, 0.0
        publication.level = 0.0 if publication.muted else min(1.0, level)
        if publication.level > SPEAKING_THRESHOLD:
            window.quiet = 0
            publication.speaking = True
        else:
            window.quiet += 1
            # A few quiet windows end speaking, so that the pauses of a
            # voice do not flip it on and off.
            if window.quiet >= QUIET_WINDOWS:
                publication.speaking = False
        self.update_speaking(publication.owner)

    def update_speaking(self, participant):
        sounding = [p for p in participant.publications.values() if p.type == pb.AUDIO and p.track is not None
                    and not p.muted and p.speaking]
        speaking = bool(sounding)
        if speaking == participant.speaking:
            return
        participant.speaking = speaking
        for other in self.participants.values():
            other.send(speakers_changed=self.speakers(changed=participant))
        self.double.event({"event": "speaking", "identity": participant.identity, "active": speaking,
                           "level": self.speaking_level(participant)})

    @staticmethod
    def speaking_level(participant):
        return max((p.level for p in participant.publications.values() if p.speaking and not p.muted), default=0.0)

    def speakers(self, changed=None):
        """Everyone who speaks now, and the participant whose speaking just
        changed: the real client takes an update as the list of active
        speakers, ours merges it by sid; both read this one alike."""
        infos = [pb.SpeakerInfo(sid=p.sid, level=self.speaking_level(p), active=True)
                 for p in self.participants.values() if p.speaking]
        if changed is not None and not changed.speaking:
            infos.append(pb.SpeakerInfo(sid=changed.sid, level=0.0, active=False))
        return pb.SpeakersChanged(speakers=infos)

    def allowed(self, publication):
        return publication.owner.identity not in self.disallowed

    def reconcile(self, publication):
        """Forwards a publication to exactly those who want it and may have it."""
        if publication.track is None:
            return
        for participant in self.participants.values():
            if participant is publication.owner or participant.left or participant.media_cut:
                continue
            should = participant.wants(publication) and self.allowed(publication)
            forward = publication.forwards.get(participant.sid)
            if should and forward is None:
                self.start_forward(publication, participant)
            elif not should and forward is not None:
                self.stop_forward(forward)

    def start_forward(self, publication, subscriber):
        if subscriber.subscriber is None:
            return
        publication.forwards[subscriber.sid] = Forward(publication, subscriber)
        subscriber.renegotiate()

    def attach_forward(self, forward):
        publication = forward.publication
        forward.proxy = self.double.relay.subscribe(publication.track)
        connection = forward.subscriber.subscriber
        transceiver = connection.addTransceiver(forward.proxy, direction="sendonly")
        bundle_with_the_rest(connection, transceiver)
        # aiortc writes "a=msid:<sender stream id> <sender track id>".
        transceiver.sender._stream_id = publication.owner.sid + "|" + publication.sid
        transceiver.sender._track_id = publication.sid
        forward.transceiver = transceiver

    def stop_forward(self, forward, renegotiate=True):
        publication = forward.publication
        publication.forwards.pop(forward.subscriber.sid, None)
        if forward.transceiver is None:
            return
        forward.proxy.stop()
        try:
            forward.transceiver.sender.replaceTrack(None)
            forward.transceiver.direction = "inactive"
        except Exception as error:  # noqa: BLE001
            log("stop forward", error)
        if renegotiate:
            forward.subscriber.renegotiate()

    # ---- Joining and leaving

    def add(self, participant):
        self.participants[participant.sid] = participant
        for other in self.others(participant):
            other.send(update=pb.ParticipantUpdate(participants=[participant.info()]))

    async def remove(self, participant, notify=True):
        if participant.left:
            return
        participant.left = True
        if participant.grace_task is not None:
            participant.grace_task.cancel()
            participant.grace_task = None
        for publication in participant.publications.values():
            self.media_ended(publication)
        self.participants.pop(participant.sid, None)
        await participant.close_connections()
        websocket = participant.websocket
        participant.websocket = None
        if websocket is not None:
            asyncio.ensure_future(websocket.close())
        if notify:
            info = participant.info()
            for other in self.participants.values():
                other.send(update=pb.ParticipantUpdate(participants=[info]))
            if participant.speaking:
                participant.speaking = False
                for other in self.participants.values():
                    other.send(speakers_changed=self.speakers(changed=participant))
        self.double.event({"event": "left", "identity": participant.identity, "sid": participant.sid,
                           "room": self.name})

    # ---- Data

    def relay_data(self, sender, message, label):
        if not sender.can_publish_data or sender.left:
            return
        packet = pb.DataPacket()
        try:
            packet.ParseFromString(message)
        except Exception:  # noqa: BLE001 - a packet that does not parse is dropped
            return
        if packet.WhichOneof("value") != "user":
            return
        user = packet.user
        destinations = list(user.destination_identities) or list(packet.destination_identities)
        user.participant_sid = sender.sid
        user.participant_identity = sender.identity
        packet.participant_identity = sender.identity
        del user.destination_identities[:]
        del packet.destination_identities[:]
        self.deliver(packet, label, destinations, exclude=sender)

    def deliver(self, packet, label, destinations, exclude=None):
        data = packet.SerializeToString()
        for participant in self.participants.values():
            if participant is exclude:
                continue
            if destinations and participant.identity not in destinations:
                continue
            participant.deliver_data(label if label in ("_reliable", "_lossy") else "_reliable", data)

    # ---- Quality

    def quality_of(self, participant):
        if participant.quality_override is not None:
            return participant.quality_override
        publisher = participant.publisher.connectionState if participant.publisher else "closed"
        subscriber = participant.subscriber.connectionState if participant.subscriber else "closed"
        # A publisher that a subscriber-primary client has not needed yet
        # is no sign of a bad connection.
        unused = participant.subscriber_primary and publisher == "new"
        states = (subscriber,) if unused else (publisher, subscriber)
        if "failed" in states or "closed" in states:
            return pb.LOST
        if all(state == "connected" for state in states):
            return pb.EXCELLENT
        return pb.GOOD

    def send_quality(self):
        scores = {pb.EXCELLENT: 5.0, pb.GOOD: 3.5, pb.POOR: 2.0, pb.LOST: 0.0}
        infos = []
        for participant in self.participants.values():
            quality = self.quality_of(participant)
            infos.append(pb.ConnectionQualityInfo(participant_sid=participant.sid, quality=quality,
                                                  score=scores[quality]))
        update = pb.ConnectionQualityUpdate(updates=infos)
        for participant in self.participants.values():
            if participant.websocket is not None:
                participant.send(connection_quality=update)
