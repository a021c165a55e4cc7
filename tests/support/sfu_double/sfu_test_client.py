"""A small SFU client on aiortc for the double's own tests: joins over the
signalling WebSocket, publishes tones, answers the server's offers, records
what it hears and the signal messages it gets."""

import asyncio
import fractions
import json
import time

import av
import numpy
import websockets

from aiortc import MediaStreamTrack, RTCConfiguration, RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
from aiortc.mediastreams import MediaStreamError
from av import AudioFrame, VideoFrame

import sfu_protocol_pb2 as pb
from sfu_room import dominant_frequency, start_media, watch_connection

SAMPLE_RATE = 48000
FRAME_SAMPLES = 960


class ToneTrack(MediaStreamTrack):
    """A sine of one pitch, paced in real time, 20 ms a frame."""

    kind = "audio"

    def __init__(self, frequency, amplitude=0.3):
        super().__init__()
        self.frequency = frequency
        self.amplitude = amplitude
        self.silent = False
        self._sent = 0
        self._start = None

    async def recv(self):
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.time()
        else:
            wait = self._start + self._sent / SAMPLE_RATE - time.time()
            if wait > 0:
                await asyncio.sleep(wait)
        indices = numpy.arange(self._sent, self._sent + FRAME_SAMPLES)
        amplitude = 0.0 if self.silent else self.amplitude
        samples = (amplitude * 32767 * numpy.sin(2 * numpy.pi * self.frequency * indices / SAMPLE_RATE))
        frame = AudioFrame.from_ndarray(samples.astype(numpy.int16).reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = SAMPLE_RATE
        frame.pts = self._sent
        frame.time_base = fractions.Fraction(1, SAMPLE_RATE)
        self._sent += FRAME_SAMPLES
        return frame


class PacketTrack(MediaStreamTrack):
    """Audio that is already encoded: opaque packets, 20 ms apart, each
    made of its number and a fixed body, such as a client that encrypts its
    frames sends. aiortc puts them into RTP as they are (its pack)."""

    kind = "audio"

    def __init__(self, body=b"cipher text"):
        super().__init__()
        self.body = body
        self.sent = []
        self._start = None

    def packet_bytes(self, number):
        return bytes([0x78]) + number.to_bytes(4, "big") + self.body

    async def recv(self):
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.time()
        else:
            wait = self._start + len(self.sent) * FRAME_SAMPLES / SAMPLE_RATE - time.time()
            if wait > 0:
                await asyncio.sleep(wait)
        data = self.packet_bytes(len(self.sent))
        packet = av.Packet(data)
        packet.pts = len(self.sent) * FRAME_SAMPLES
        packet.time_base = fractions.Fraction(1, SAMPLE_RATE)
        self.sent.append(data)
        return packet


class SmallPicture(VideoStreamTrack):
    """A small grey picture: enough to see video pass, cheap to encode on a
    loaded machine."""

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        frame = VideoFrame.from_ndarray(numpy.full((120, 160, 3), 128, numpy.uint8), format="bgr24")
        frame.pts = pts
        frame.time_base = time_base
        return frame


class Heard:
    """What arrives on one received track."""

    def __init__(self, track):
        self.track = track
        self.samples = []
        # The frames of a track received without decoding, as they came.
        self.packets = []
        self.rate = SAMPLE_RATE
        self.task = asyncio.ensure_future(self.read())

    async def read(self):
        try:
            while True:
                frame = await self.track.recv()
                if isinstance(frame, av.Packet):
                    self.packets.append(bytes(frame))
                    continue
                if self.track.kind == "video":
                    self.samples.append((frame.width, frame.height))
                    del self.samples[:-10]
                    continue
                data = frame.to_ndarray().astype(numpy.float64).reshape(-1)
                channels = len(frame.layout.channels)
                if channels > 1:
                    data = data.reshape(-1, channels).mean(axis=1)
                self.rate = frame.sample_rate
                self.samples.append(data)
                # Two seconds are plenty.
                while sum(len(chunk) for chunk in self.samples) > 2 * self.rate:
                    self.samples.pop(0)
        except (MediaStreamError, asyncio.CancelledError):
            pass

    def frames(self):
        return len(self.samples)

    def pitch(self):
        if not self.samples:
            return None
        data = numpy.concatenate(self.samples)[-self.rate:]
        if len(data) < self.rate // 4 or numpy.sqrt(numpy.mean(data * data)) < 100:
            return None
        return dominant_frequency(data, self.rate)


class Client:
    def __init__(self, url, token, auto_subscribe=True, decode=True):
        self.url = url
        self.token = token
        self.auto_subscribe = auto_subscribe
        # Without decoding, what it receives is kept as the frames' bytes.
        self.decode = decode
        self.protocol = 9
        self.websocket = None
        self.messages = []
        self.changed = asyncio.Condition()
        self.join = None
        self.publisher = None
        self.subscriber = None
        self.subscriber_offers = []
        self.heard = {}
        self.received_data = []
        self.reader = None
        self.channels = {}
        self.tones = []
        self.answered = asyncio.Event()
        self.answered.set()

    def address(self, resume=False):
        query = "access_token=%s&auto_subscribe=%d&protocol=%d" % (self.token, 1 if self.auto_subscribe else 0,
                                                                   self.protocol)
        if resume:
            query += "&reconnect=1&sid=" + self.join.participant.sid
        return self.url + "/rtc?" + query

    async def connect(self):
        self.websocket = await websockets.connect(self.address(), ping_interval=None)
        self.reader = asyncio.ensure_future(self.read(self.websocket))
        message = await self.wait_for(lambda m: m.WhichOneof("message") == "join")
        self.join = message.join
        self.publisher = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.channels["_reliable"] = self.publisher.createDataChannel("_reliable", ordered=True)
        self.channels["_lossy"] = self.publisher.createDataChannel("_lossy", ordered=True, maxRetransmits=0)
        watch_connection(self.publisher)
        await self.offer()
        return self.join

    async def resume(self):
        self.websocket = await websockets.connect(self.address(resume=True), ping_interval=None)
        self.reader = asyncio.ensure_future(self.read(self.websocket))
        await self.wait_for(lambda m: m.WhichOneof("message") == "reconnect")
        state = pb.SyncState()
        if self.subscriber is not None and self.subscriber.localDescription is not None:
            state.answer.CopyFrom(pb.SessionDescription(type="answer", sdp=self.subscriber.localDescription.sdp))
        await self.send(sync_state=state)

    async def read(self, websocket):
        try:
            async for data in websocket:
                message = pb.SignalResponse()
                message.ParseFromString(data)
                kind = message.WhichOneof("message")
                if kind == "offer":
                    await self.answer(message.offer)
                elif kind == "answer":
                    await self.publisher.setRemoteDescription(
                        RTCSessionDescription(sdp=message.answer.sdp, type="answer"))
                    self.answered.set()
                    await start_media(self.publisher)
                async with self.changed:
                    self.messages.append(message)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def answer(self, offer):
        if self.subscriber is None:
            self.subscriber = RTCPeerConnection(RTCConfiguration(iceServers=[]))
            watch_connection(self.subscriber)

            @self.subscriber.on("track")
            def on_track(track):
                if not self.decode:
                    track._queue.forward_encoded = True
                self.heard[track.id] = Heard(track)

            @self.subscriber.on("datachannel")
            def on_datachannel(channel):
                @channel.on("message")
                def on_message(message):
                    packet = pb.DataPacket()
                    packet.ParseFromString(message)
                    self.received_data.append((channel.label, packet))

        self.subscriber_offers.append(offer.sdp)
        await self.subscriber.setRemoteDescription(RTCSessionDescription(sdp=offer.sdp, type="offer"))
        await self.subscriber.setLocalDescription(await self.subscriber.createAnswer())
        await self.send(answer=pb.SessionDescription(type="answer", sdp=self.subscriber.localDescription.sdp))
        await start_media(self.subscriber)

    async def offer(self, change=None):
        # One negotiation at a time, and changes only between them: aiortc
        # gives an answered section's mid to the newest transceiver without
        # one, so a track added while an offer waits would take it.
        await asyncio.wait_for(self.answered.wait(), 15)
        self.answered.clear()
        if change is not None:
            change()
        await self.publisher.setLocalDescription(await self.publisher.createOffer())
        await self.send(offer=pb.SessionDescription(type="offer", sdp=self.publisher.localDescription.sdp))

    async def send(self, **fields):
        await self.websocket.send(pb.SignalRequest(**fields).SerializeToString())

    async def wait_for(self, test, timeout=15.0, since=0):
        """The first message from the since-th on (received so far or later)
        that passes test."""

        async def find():
            async with self.changed:
                while True:
                    for message in self.messages[since:]:
                        if test(message):
                            return message
                    await self.changed.wait()

        return await asyncio.wait_for(find(), timeout)

    async def until(self, test, timeout=15.0, step=0.1):
        """Waits until test() holds."""
        deadline = time.time() + timeout
        while not test():
            if time.time() > deadline:
                raise AssertionError("timed out waiting")
            await asyncio.sleep(step)

    async def publish_tone(self, frequency):
        tone = ToneTrack(frequency)
        self.tones.append(tone)
        await self.send(add_track=pb.AddTrackRequest(cid=tone.id, name="microphone", type=pb.AUDIO,
                                                     source=pb.MICROPHONE))
        published = await self.wait_for(lambda m: m.WhichOneof("message") == "track_published"
                                        and m.track_published.cid == tone.id)
        await self.offer(lambda: self.publisher.addTrack(tone))
        return published.track_published.track.sid

    async def publish_packets(self):
        """Encoded audio of opaque bytes as a microphone; gives the track
        sid and the track."""
        track = PacketTrack()
        await self.send(add_track=pb.AddTrackRequest(cid=track.id, name="microphone", type=pb.AUDIO,
                                                     source=pb.MICROPHONE))
        published = await self.wait_for(lambda m: m.WhichOneof("message") == "track_published"
                                        and m.track_published.cid == track.id)
        await self.offer(lambda: self.publisher.addTrack(track))
        return published.track_published.track.sid, track

    async def publish_video(self):
        """A small picture as a camera."""
        picture = SmallPicture()
        await self.send(add_track=pb.AddTrackRequest(cid=picture.id, name="camera", type=pb.VIDEO,
                                                     source=pb.CAMERA, width=160, height=120))
        published = await self.wait_for(lambda m: m.WhichOneof("message") == "track_published"
                                        and m.track_published.cid == picture.id)
        await self.offer(lambda: self.publisher.addTrack(picture))
        return published.track_published.track.sid

    async def unpublish(self, tone):
        """Stops sending a track: its section goes inactive."""

        def stop():
            for transceiver in self.publisher.getTransceivers():
                if transceiver.sender.track is tone:
                    transceiver.sender.replaceTrack(None)
                    transceiver.direction = "inactive"

        await self.offer(stop)

    async def subscribe(self, track_sids, subscribe=True):
        await self.send(subscription=pb.UpdateSubscription(track_sids=track_sids, subscribe=subscribe))

    async def mute(self, track_sid, muted):
        await self.send(mute=pb.MuteTrackRequest(sid=track_sid, muted=muted))

    def send_data(self, payload, topic=None, claimed_identity="", destinations=()):
        user = pb.UserPacket(payload=payload, participant_identity=claimed_identity,
                             destination_identities=list(destinations))
        if topic is not None:
            user.topic = topic
        packet = pb.DataPacket(kind=pb.DataPacket.RELIABLE, user=user)
        self.channels["_reliable"].send(packet.SerializeToString())

    def updates(self):
        """Every participant info received in updates, in order."""
        infos = []
        for message in self.messages:
            if message.WhichOneof("message") == "update":
                infos.extend(message.update.participants)
        return infos

    async def close(self, leave=True):
        if self.websocket is not None and leave:
            try:
                await self.send(leave=pb.LeaveRequest(reason=pb.CLIENT_INITIATED))
            except websockets.ConnectionClosed:
                pass
        if self.websocket is not None:
            await self.websocket.close()
        for heard in self.heard.values():
            heard.task.cancel()
        for connection in (self.publisher, self.subscriber):
            if connection is not None:
                await connection.close()
        if self.reader is not None:
            self.reader.cancel()
