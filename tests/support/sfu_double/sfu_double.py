#!/usr/bin/python3
"""A local SFU for tests: the SFU's signalling protocol over a WebSocket on
127.0.0.1, aiortc peer connections, rooms that forward media and data.

Start: /usr/bin/python3 sfu_double.py --protocol-dir <dir of sfu_protocol_pb2.py>
[--grace <seconds a participant whose signal dropped stays, 10>]
[--quality-interval <seconds between connection quality updates, 3>], with the
token signing key in PLIMOR_SFU_KEY. It listens on 127.0.0.1 (an ephemeral
port) and prints {"event": "ready", "url": "ws://127.0.0.1:<port>"} first. It
exits when its stdin closes.

It plays a server of protocol version 9 and later: a join or resume whose
"protocol" is missing or older is answered 400, since a real server would
speak an older protocol to it (without a version, not even protobuf).

Control: one JSON object a line on stdin, {"id": n, "cmd": name, ...}; the
answer is {"id": n, "ok": true, ...} or {"id": n, "ok": false, "error": text}.
  state                      -> {"rooms": [{"name", "sid", "participants": [
                                {"identity", "sid", "name", "permission":
                                {"can_publish", "can_subscribe",
                                "can_publish_data", "sources" (null: all)},
                                "auto_subscribe", "protocol",
                                "subscriber_primary", "signal" (bool),
                                "publisher", "subscriber" (connection states),
                                "speaking", "track_settings", "tracks": [{"sid",
                                "cid", "name", "type", "source", "muted",
                                "stream", "mime_type", "has_media",
                                "subscribed_by" (identities)}]}]}]}
  mint {identity, name, room, can_publish, can_subscribe, can_publish_data,
        sources, ttl}        -> {"token"}   (grants default to true, sources
                                to all, ttl to 3600 s)
  cut_signal {identity}      closes its WebSocket without a leave
  cut_media {identity, notify}  closes its peer connections; with notify
                             also a LeaveRequest RECONNECT
  drop_media {identity, seconds}  the media path of the identity goes for
                             that long: its connections close, it is asked
                             to reconnect in full, and every join it makes
                             meanwhile is sent away again (a LeaveRequest
                             RECONNECT) before any connection forms
  refuse_resume {identity}   closes its WebSocket as cut_signal does, and
                             answers the resume that follows as a server
                             that lost the session: it leaves the room and
                             must join anew
  set_permission {identity, can_publish, can_subscribe, can_publish_data,
        sources}             changes what is given, tells everyone
  allow_subscription {identity, allowed}  the publisher's tracks may (not)
                             be received
  stall_joins {on}           joins wait without a join response while on
  subscriber_primary {on}    joins from now on make the subscriber primary:
                             the client counts as connected by its
                             subscriber, and offers its publisher only when
                             it has something to send
  refuse_tokens {on}         every handshake answers 401 while on
  send_data {room, topic, payload_hex, destination_identities, lossy}
                             a packet without a sender
  leave {identity, action}   "disconnect" (also removes it), "resume",
                             "reconnect"
  set_quality {identity, quality}  "excellent", "good", "poor", "lost" or
                             null (back to what the connections show)
  room_mode {room, mode}     "decoded" (the default: media is decoded and
                             encoded again) or "encoded" (each encoded frame
                             is forwarded untouched, as a real SFU does);
                             set before anyone joins the room
Other lines carry "event": ready, joined, left, resumed, signal_lost,
track_added, track_published, track_unpublished, muted, speaking, connection
(each with "identity" and its own members), and in an encoded room heard
{identity, sid, hz (null: no pitch), rms}: once a second, what the double
itself hears of each audio track it forwards."""

import argparse
import asyncio
import http
import json
import os
import sys
import time
from urllib.parse import parse_qs, urlsplit

import aioice.ice

# Debian's aioice leaves the loopback interface out when it gathers host
# candidates. The double offers the loopback for the probes, which gather
# there alone, and the machine's own addresses for the program, whose engine
# leaves the loopback out as a browser does: a reply from the loopback never
# reaches an address of another interface. Its signalling stays on the
# loopback.
_machine_addresses = aioice.ice.get_host_addresses
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] + [
    address for address in _machine_addresses(use_ipv4, use_ipv6) if address != "127.0.0.1"]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--protocol-dir", required=True, help="the directory of sfu_protocol_pb2.py")
    parser.add_argument("--grace", type=float, default=10.0,
                        help="seconds a participant whose signal dropped stays before it counts as left")
    parser.add_argument("--quality-interval", type=float, default=3.0,
                        help="seconds between connection quality updates")
    return parser.parse_args()


ARGUMENTS = parse_arguments() if __name__ == "__main__" else None
if ARGUMENTS is not None:
    sys.path.insert(0, ARGUMENTS.protocol_dir)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import websockets  # noqa: E402
from websockets.datastructures import Headers  # noqa: E402
from aiortc.contrib.media import MediaRelay  # noqa: E402

import sfu_protocol_pb2 as pb  # noqa: E402
import sfu_tokens  # noqa: E402
from sfu_room import SOURCE_BY_NAME, Participant, Room, log  # noqa: E402

# The oldest protocol whose rules the double follows: protobuf messages,
# packed stream ids "<participant sid>|<track sid>", speaker changes as
# deltas, subscriber-primary joins, unpublish responses and disconnected
# participants in updates.
OLDEST_PROTOCOL = 9

LEAVE_ACTIONS = {
    "disconnect": pb.LeaveRequest.DISCONNECT,
    "resume": pb.LeaveRequest.RESUME,
    "reconnect": pb.LeaveRequest.RECONNECT,
}


def query_of(path):
    query = parse_qs(urlsplit(path).query)
    return {key: values[-1] for key, values in query.items()}


def protocol_of(path):
    try:
        return int(query_of(path).get("protocol", ""))
    except ValueError:
        return -1


def flag(value, default):
    if value is None:
        return default
    return value.lower() not in ("0", "false", "no")


class Double:
    def __init__(self, key, grace, quality_interval):
        self.key = key
        self.grace = grace
        self.quality_interval = quality_interval
        self.rooms = {}
        self.relay = MediaRelay()
        self.stall_joins = False
        self.stall_released = asyncio.Event()
        self.refuse_tokens = False
        self.subscriber_primary = False
        # Identities whose media path is down, and until when (the loop's
        # clock).
        self.media_down = {}
        self.url = ""

    # ---- Output

    def event(self, message):
        write_line(message)

    # ---- Lookup

    def participant(self, identity, room=None):
        for name, each in self.rooms.items():
            if room and name != room:
                continue
            found = each.by_identity(identity)
            if found is not None:
                return found
        return None

    def by_sid(self, sid):
        for room in self.rooms.values():
            if sid in room.participants:
                return room.participants[sid]
        return None

    # ---- The WebSocket handshake

    def grant_of(self, path, headers):
        if self.refuse_tokens:
            raise sfu_tokens.TokenError("refused")
        # The token comes in the query, or, from the real client, as a bearer
        # token in the Authorization header.
        token = query_of(path).get("access_token")
        if token is None:
            authorization = headers.get("Authorization", "")
            if authorization.startswith("Bearer "):
                token = authorization[len("Bearer "):].strip()
        return sfu_tokens.verify(self.key, token)

    async def process_request(self, path, headers):
        route = urlsplit(path).path.rstrip("/")
        if route == "/rtc/validate":
            # The real client asks here, over plain HTTP, why a join it made
            # was refused, and reports the answer.
            try:
                self.grant_of(path, headers)
            except sfu_tokens.TokenError as error:
                return http.HTTPStatus.UNAUTHORIZED, Headers([("Content-Type", "text/plain")]), \
                    ("invalid token: %s\n" % error).encode()
            return http.HTTPStatus.OK, Headers([("Content-Type", "text/plain")]), b"success\n"
        if route != "/rtc":
            return http.HTTPStatus.NOT_FOUND, Headers([("Content-Type", "text/plain")]), b"not found\n"
        try:
            self.grant_of(path, headers)
        except sfu_tokens.TokenError as error:
            log("token refused:", error)
            return http.HTTPStatus.UNAUTHORIZED, Headers([("Content-Type", "text/plain")]), b"invalid token\n"
        if protocol_of(path) < OLDEST_PROTOCOL:
            log("protocol refused:", query_of(path).get("protocol"))
            return http.HTTPStatus.BAD_REQUEST, Headers([("Content-Type", "text/plain")]), \
                b"unsupported protocol version\n"
        if route == "/rtc/validate":
            # What a client asks after a failed connect, to tell why.
            return http.HTTPStatus.OK, Headers([("Content-Type", "text/plain")]), b"success\n"
        return None

    # ---- Signalling

    async def serve(self, websocket):
        path = websocket.path
        try:
            grant = self.grant_of(path, websocket.request_headers)
        except sfu_tokens.TokenError:
            await websocket.close(code=4001)
            return
        query = query_of(path)
        participant = None
        if flag(query.get("reconnect"), False) and query.get("sid"):
            participant = await self.resume(websocket, grant, query["sid"])
            if participant is None:
                return
        else:
            participant = await self.join(websocket, grant, flag(query.get("auto_subscribe"), True),
                                          protocol_of(path))
            if participant is None:
                return
        try:
            async for message in websocket:
                if isinstance(message, str):
                    continue
                request = pb.SignalRequest()
                try:
                    request.ParseFromString(message)
                except Exception:  # noqa: BLE001 - an unreadable request is skipped
                    continue
                if participant.left:
                    break
                try:
                    await self.handle(participant, request)
                except Exception as error:  # noqa: BLE001 - one bad request never ends the double
                    log("request", request.WhichOneof("message"), "failed:", repr(error))
        except websockets.ConnectionClosed:
            pass
        finally:
            if participant.websocket is websocket:
                participant.websocket = None
                if not participant.left:
                    self.event({"event": "signal_lost", "identity": participant.identity, "sid": participant.sid})
                    participant.grace_task = asyncio.ensure_future(self.expire(participant))

    async def expire(self, participant):
        try:
            await asyncio.sleep(self.grace)
        except asyncio.CancelledError:
            return
        if participant.websocket is None and not participant.left:
            participant.grace_task = None
            await participant.room.remove(participant)

    def media_is_down(self, identity):
        until = self.media_down.get(identity)
        if until is None:
            return False
        if asyncio.get_running_loop().time() >= until:
            del self.media_down[identity]
            return False
        return True

    async def join(self, websocket, grant, auto_subscribe, protocol):
        if self.media_is_down(grant.identity):
            # No connection could form: the join is sent away at once, as a
            # server that gave up on its connections would.
            response = pb.SignalResponse(leave=pb.LeaveRequest(can_reconnect=True, reason=pb.UNKNOWN_REASON,
                                                               action=pb.LeaveRequest.RECONNECT))
            self.event({"event": "join_refused", "identity": grant.identity})
            try:
                await websocket.send(response.SerializeToString())
                await websocket.close()
            except websockets.ConnectionClosed:
                pass
            return None
        while self.stall_joins:
            # A stalled join waits for the stall to end or for its client to
            # give up.
            waiter = asyncio.ensure_future(self.stall_released.wait())
            closed = asyncio.ensure_future(websocket.wait_closed())
            await asyncio.wait([waiter, closed], return_when=asyncio.FIRST_COMPLETED)
            waiter.cancel()
            closed.cancel()
            if websocket.closed:
                return None
        room = self.rooms.get(grant.room)
        if room is None:
            room = self.rooms[grant.room] = Room(self, grant.room)
        previous = room.by_identity(grant.identity)
        if previous is not None:
            # The same identity joining again replaces its old self: the
            # full reconnect of a client whose connections failed.
            previous.send(leave=pb.LeaveRequest(can_reconnect=False, reason=pb.DUPLICATE_IDENTITY,
                                                action=pb.LeaveRequest.DISCONNECT))
            await room.remove(previous)
        participant = Participant(room, grant, auto_subscribe)
        participant.websocket = websocket
        participant.protocol = protocol
        participant.subscriber_primary = self.subscriber_primary
        others = [other.info() for other in room.participants.values()]
        join = pb.JoinResponse(room=room.info(), participant=participant.info(own=True), other_participants=others,
                               server_version="1.5.0", subscriber_primary=participant.subscriber_primary,
                               ping_interval=5, ping_timeout=15)
        participant.send(join=join)
        room.add(participant)
        # A newcomer learns who already speaks; the others hear only of
        # changes.
        if any(other.speaking for other in room.others(participant)):
            participant.send(speakers_changed=room.speakers())
        self.event({"event": "joined", "identity": participant.identity, "sid": participant.sid,
                    "room": room.name})
        await participant.open_connections()
        for other in room.others(participant):
            for publication in other.publications.values():
                room.reconcile(publication)
        return participant

    async def resume(self, websocket, grant, sid):
        participant = self.by_sid(sid)
        if participant is not None and participant.refuse_resume and not participant.left:
            # The session is gone on this side: the participant leaves, and
            # its resume is answered as one with nothing to resume.
            await participant.room.remove(participant)
            self.event({"event": "resume_refused", "identity": participant.identity, "sid": participant.sid})
        if participant is None or participant.left or participant.identity != grant.identity:
            # Nothing to resume: the client must join anew.
            response = pb.SignalResponse(leave=pb.LeaveRequest(can_reconnect=True, reason=pb.STATE_MISMATCH,
                                                               action=pb.LeaveRequest.RECONNECT))
            try:
                await websocket.send(response.SerializeToString())
                await websocket.close()
            except websockets.ConnectionClosed:
                pass
            return None
        if participant.grace_task is not None:
            participant.grace_task.cancel()
            participant.grace_task = None
        old = participant.websocket
        participant.websocket = websocket
        if old is not None:
            asyncio.ensure_future(old.close())
        participant.send(reconnect=pb.ReconnectResponse())
        participant.flush_held()
        # The room as it is now: the real client drops, after a resume, every
        # remote participant that this update does not name again.
        others = [other.info() for other in participant.room.others(participant)]
        if others:
            participant.send(update=pb.ParticipantUpdate(participants=others))
        self.event({"event": "resumed", "identity": participant.identity, "sid": participant.sid})
        # An offer that was lost with the old socket is sent again; one that
        # was held back goes now.
        subscriber = participant.subscriber
        if subscriber is not None and participant.offer_outstanding and subscriber.localDescription is not None:
            participant.send(offer=pb.SessionDescription(type="offer", sdp=subscriber.localDescription.sdp))
        return participant

    async def handle(self, participant, request):
        kind = request.WhichOneof("message")
        if kind == "offer":
            await participant.on_publisher_offer(request.offer)
        elif kind == "answer":
            await participant.on_subscriber_answer(request.answer)
        elif kind == "trickle":
            await participant.on_trickle(request.trickle)
        elif kind == "add_track":
            participant.add_track(request.add_track)
        elif kind == "mute":
            participant.mute(request.mute)
        elif kind == "subscription":
            participant.update_subscription(request.subscription)
        elif kind == "track_setting":
            participant.track_setting(request.track_setting)
        elif kind == "leave":
            await participant.room.remove(participant)
        elif kind == "sync_state":
            await self.sync(participant, request.sync_state)
        elif kind == "ping":
            participant.send(pong=request.ping)
        elif kind == "ping_req":
            now = int(time.time() * 1000)
            participant.send(pong_resp=pb.Pong(last_ping_timestamp=request.ping_req.timestamp, timestamp=now))

    async def sync(self, participant, state):
        subscriber = participant.subscriber
        if state.HasField("answer") and subscriber is not None and subscriber.signalingState == "have-local-offer" \
                and state.answer.sdp:
            await participant.on_subscriber_answer(state.answer)
        if state.HasField("subscription"):
            participant.update_subscription(state.subscription)

    # ---- Control

    async def command(self, message):
        name = message.get("cmd")
        handler = getattr(self, "cmd_" + str(name), None)
        if handler is None:
            raise ValueError("unknown command " + str(name))
        return await handler(message) or {}

    def named(self, message):
        participant = self.participant(message.get("identity", ""), message.get("room"))
        if participant is None:
            raise ValueError("no participant " + str(message.get("identity")))
        return participant

    async def cmd_state(self, message):
        return {"rooms": [{"name": room.name, "sid": room.sid, "mode": "encoded" if room.encoded else "decoded",
                           "participants": [p.state() for p in room.participants.values()]}
                          for room in self.rooms.values()]}

    async def cmd_mint(self, message):
        sources = message.get("sources")
        token = sfu_tokens.mint(self.key, message["identity"], message.get("name", message["identity"]),
                                message["room"], message.get("can_publish", True), message.get("can_subscribe", True),
                                message.get("can_publish_data", True), sources, message.get("ttl", 3600))
        return {"token": token}

    async def cmd_cut_signal(self, message):
        participant = self.named(message)
        websocket = participant.websocket
        if websocket is not None:
            await websocket.close(code=1001)
        return {}

    async def cmd_cut_media(self, message):
        participant = self.named(message)
        participant.media_cut = True
        await participant.close_connections()
        if message.get("notify"):
            # For clients that cannot see a closed connection fail (no ICE
            # consent checks): the server asks for the full reconnect.
            participant.send(leave=pb.LeaveRequest(can_reconnect=True, reason=pb.UNKNOWN_REASON,
                                                   action=pb.LeaveRequest.RECONNECT))
        return {}

    async def cmd_drop_media(self, message):
        participant = self.named(message)
        seconds = float(message.get("seconds", 0))
        self.media_down[participant.identity] = asyncio.get_running_loop().time() + max(0.0, seconds)
        participant.media_cut = True
        await participant.close_connections()
        participant.send(leave=pb.LeaveRequest(can_reconnect=True, reason=pb.UNKNOWN_REASON,
                                               action=pb.LeaveRequest.RECONNECT))
        return {}

    async def cmd_refuse_resume(self, message):
        participant = self.named(message)
        participant.refuse_resume = True
        websocket = participant.websocket
        if websocket is not None:
            await websocket.close(code=1001)
        return {}

    async def cmd_set_permission(self, message):
        participant = self.named(message)
        for field in ("can_publish", "can_subscribe", "can_publish_data"):
            if field in message:
                setattr(participant, field, bool(message[field]))
        if "sources" in message:
            sources = message["sources"]
            participant.sources = None if sources is None else [s for s in sources if s in SOURCE_BY_NAME]
        room = participant.room
        for publication in list(participant.publications.values()):
            if not participant.may_publish(publication.source):
                room.unpublish(publication)
        for other in room.others(participant):
            for publication in other.publications.values():
                room.reconcile(publication)
        room.broadcast_update(participant, include_self=True)
        return {}

    async def cmd_allow_subscription(self, message):
        publisher = self.named(message)
        room = publisher.room
        allowed = bool(message.get("allowed", True))
        if allowed:
            room.disallowed.discard(publisher.identity)
        else:
            room.disallowed.add(publisher.identity)
        for publication in publisher.publications.values():
            for other in room.others(publisher):
                if other.wants(publication):
                    other.send(subscription_permission_update=pb.SubscriptionPermissionUpdate(
                        participant_sid=publisher.sid, track_sid=publication.sid, allowed=allowed))
            room.reconcile(publication)
        return {}

    async def cmd_stall_joins(self, message):
        self.stall_joins = bool(message.get("on", True))
        if self.stall_joins:
            self.stall_released.clear()
        else:
            self.stall_released.set()
        return {}

    async def cmd_subscriber_primary(self, message):
        self.subscriber_primary = bool(message.get("on", True))
        return {}

    async def cmd_refuse_tokens(self, message):
        self.refuse_tokens = bool(message.get("on", True))
        return {}

    async def cmd_send_data(self, message):
        room = self.rooms.get(message.get("room", ""))
        if room is None:
            raise ValueError("no room " + str(message.get("room")))
        user = pb.UserPacket(payload=bytes.fromhex(message.get("payload_hex", "")))
        if message.get("topic") is not None:
            user.topic = message["topic"]
        kind = pb.DataPacket.LOSSY if message.get("lossy") else pb.DataPacket.RELIABLE
        packet = pb.DataPacket(kind=kind, user=user)
        room.deliver(packet, "_lossy" if message.get("lossy") else "_reliable",
                     list(message.get("destination_identities") or []))
        return {}

    async def cmd_leave(self, message):
        participant = self.named(message)
        action = LEAVE_ACTIONS.get(message.get("action", "disconnect"))
        if action is None:
            raise ValueError("unknown action " + str(message.get("action")))
        participant.send(leave=pb.LeaveRequest(can_reconnect=action != pb.LeaveRequest.DISCONNECT,
                                               reason=pb.PARTICIPANT_REMOVED if action == pb.LeaveRequest.DISCONNECT
                                               else pb.UNKNOWN_REASON, action=action))
        if action == pb.LeaveRequest.DISCONNECT:
            # Let the leave reach the client before the socket closes.
            await asyncio.sleep(0.05)
            await participant.room.remove(participant)
        return {}

    async def cmd_set_quality(self, message):
        participant = self.named(message)
        quality = message.get("quality")
        names = {"excellent": pb.EXCELLENT, "good": pb.GOOD, "poor": pb.POOR, "lost": pb.LOST}
        participant.quality_override = None if quality is None else names[quality]
        participant.room.send_quality()
        return {}

    async def cmd_room_mode(self, message):
        name = message.get("room", "")
        mode = message.get("mode", "decoded")
        if mode not in ("decoded", "encoded"):
            raise ValueError("unknown mode " + str(mode))
        room = self.rooms.get(name)
        if room is None:
            room = self.rooms[name] = Room(self, name)
        elif room.participants and room.encoded != (mode == "encoded"):
            # The tracks already received decode, or not, as they began.
            raise ValueError("room " + name + " has participants")
        room.encoded = mode == "encoded"
        return {}

    async def send_quality(self):
        while True:
            await asyncio.sleep(self.quality_interval)
            for room in list(self.rooms.values()):
                room.send_quality()


def write_line(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def main(arguments):
    key = os.environ.get("PLIMOR_SFU_KEY", "")
    if not key:
        log("PLIMOR_SFU_KEY is not set")
        return 2
    double = Double(key, arguments.grace, arguments.quality_interval)
    server = await websockets.serve(double.serve, "127.0.0.1", 0, process_request=double.process_request,
                                    max_size=4 * 1024 * 1024, ping_interval=None)
    port = server.sockets[0].getsockname()[1]
    double.url = "ws://127.0.0.1:%d" % port
    quality = asyncio.ensure_future(double.send_quality())
    write_line({"event": "ready", "url": double.url})

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader(limit=1024 * 1024)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            message = json.loads(line)
        except ValueError:
            write_line({"ok": False, "error": "not JSON"})
            continue
        if not isinstance(message, dict):
            write_line({"ok": False, "error": "not an object"})
            continue
        reply = {"id": message.get("id")}
        try:
            reply.update(await double.command(message))
            reply["ok"] = True
        except Exception as error:  # noqa: BLE001 - the test reads the error
            reply = {"id": message.get("id"), "ok": False, "error": str(error) or repr(error)}
        write_line(reply)

    quality.cancel()
    server.close()
    for room in list(double.rooms.values()):
        for participant in list(room.participants.values()):
            try:
                await asyncio.wait_for(room.remove(participant, notify=False), 2)
            except (asyncio.TimeoutError, Exception):  # noqa: BLE001 - exiting anyway
                pass
    return 0


if __name__ == "__main__":
    status = asyncio.run(main(ARGUMENTS))
    sys.stdout.flush()
    # aiortc's threads (codecs) must not keep a finished double alive.
    os._exit(status)
