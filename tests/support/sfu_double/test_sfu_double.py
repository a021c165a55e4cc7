#!/usr/bin/python3
"""The SFU double against two aiortc clients written for this test: media,
data, tokens, subscriptions, resuming and mute updates.

Run: test_sfu_double.py --protocol-dir <dir of sfu_protocol_pb2.py> [unittest arguments]"""

import argparse
import asyncio
import json
import os
import secrets
import sys
import unittest
import urllib.error
import urllib.request

import aioice.ice

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--protocol-dir", required=True)
    ARGUMENTS, REST = parser.parse_known_args()
    sys.path.insert(0, ARGUMENTS.protocol_dir)
    PROTOCOL_DIR = ARGUMENTS.protocol_dir
sys.path.insert(0, HERE)

import websockets  # noqa: E402

import sfu_protocol_pb2 as pb  # noqa: E402
import sfu_tokens  # noqa: E402
from sfu_test_client import Client  # noqa: E402

# Generous: two loaded cores decode and encode every forwarded track.
TIMEOUT = 30.0


class DoubleProcess:
    def __init__(self, key):
        self.key = key
        self.process = None
        self.url = None
        self.replies = {}
        self.events = []
        self.next_id = 0
        self.reader = None
        self.changed = asyncio.Condition()

    async def start(self, *extra):
        environment = dict(os.environ, PLIMOR_SFU_KEY=self.key)
        self.process = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", os.path.join(HERE, "sfu_double.py"), "--protocol-dir", PROTOCOL_DIR, *extra,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, env=environment)
        # Loading aiortc takes a while on a busy machine.
        line = await asyncio.wait_for(self.process.stdout.readline(), 2 * TIMEOUT)
        ready = json.loads(line)
        assert ready["event"] == "ready", ready
        self.url = ready["url"]
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        while True:
            line = await self.process.stdout.readline()
            if not line:
                return
            message = json.loads(line)
            async with self.changed:
                if "event" in message:
                    self.events.append(message)
                else:
                    self.replies[message.get("id")] = message
                self.changed.notify_all()

    async def command(self, name, **fields):
        self.next_id += 1
        number = self.next_id
        self.process.stdin.write((json.dumps(dict(fields, id=number, cmd=name)) + "\n").encode())
        await self.process.stdin.drain()

        async def reply():
            async with self.changed:
                while number not in self.replies:
                    await self.changed.wait()
                return self.replies.pop(number)

        return await asyncio.wait_for(reply(), TIMEOUT)

    async def stop(self):
        """Closes its stdin; the double must exit by itself, cleanly."""
        self.process.stdin.close()
        try:
            status = await asyncio.wait_for(self.process.wait(), 10)
        except asyncio.TimeoutError:
            self.process.kill()
            await self.process.wait()
            raise AssertionError("the double outlived its stdin")
        assert status == 0, status
        if self.reader is not None:
            self.reader.cancel()


def kind(message):
    return message.WhichOneof("message")


def ice_credentials(sdp):
    """The distinct ICE user fragments of an SDP's sections."""
    return {line.split(":", 1)[1].strip() for line in sdp.splitlines() if line.startswith("a=ice-ufrag:")}


class SfuDoubleTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.key = secrets.token_hex(16)
        self.double = DoubleProcess(self.key)
        await self.double.start("--grace", "20")
        self.clients = []

    async def asyncTearDown(self):
        for client in self.clients:
            try:
                await asyncio.wait_for(client.close(), 10)
            except Exception:  # noqa: BLE001 - the double goes anyway
                pass
        await self.double.stop()

    def token(self, identity, room="room-1", **grants):
        return sfu_tokens.mint(self.key, identity, identity.capitalize(), room, **grants)

    async def client(self, identity, auto_subscribe=True, decode=True, **grants):
        client = Client(self.double.url, self.token(identity, **grants), auto_subscribe, decode)
        self.clients.append(client)
        await asyncio.wait_for(client.connect(), TIMEOUT)
        return client

    async def test_two_clients_hear_each_others_pitch(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        bob_track = await bob.publish_tone(660)
        await alice.until(lambda: bob_track in alice.heard and alice.heard[bob_track].pitch() is not None, TIMEOUT)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        self.assertAlmostEqual(alice.heard[bob_track].pitch(), 660, delta=15)
        self.assertAlmostEqual(bob.heard[alice_track].pitch(), 440, delta=15)
        # Each hears only the other, never itself.
        self.assertEqual(set(alice.heard), {bob_track})
        self.assertEqual(set(bob.heard), {alice_track})
        # The subscriber connection names the publisher and the track.
        alice_sid = alice.join.participant.sid
        self.assertIn("a=msid:%s|%s %s" % (alice_sid, alice_track, alice_track), bob.subscriber_offers[-1])
        # Every offer keeps one set of ICE credentials for its one bundle
        # (webrtcbin refuses an offer that does not).
        for offer in bob.subscriber_offers + alice.subscriber_offers:
            self.assertEqual(len(ice_credentials(offer)), 1, offer)
        # Both tones are loud: each speaker is announced.
        message = await bob.wait_for(lambda m: kind(m) == "speakers_changed" and any(
            s.sid == alice_sid and s.active and s.level > 0.05 for s in m.speakers_changed.speakers), TIMEOUT)
        self.assertTrue(message.speakers_changed.speakers[0].active)
        state = await self.double.command("state")
        participants = {p["identity"]: p for p in state["rooms"][0]["participants"]}
        self.assertEqual(participants["alice"]["tracks"][0]["subscribed_by"], ["bob"])
        self.assertEqual(participants["alice"]["tracks"][0]["source"], "microphone")

    async def test_data_reaches_the_others_stamped_with_the_sender(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        carol = await self.client("carol")
        for each in (bob, carol):
            await each.until(lambda: each.subscriber is not None and each.subscriber.connectionState == "connected",
                             TIMEOUT)
        await alice.until(lambda: alice.channels["_reliable"].readyState == "open", TIMEOUT)
        # A forged identity is overwritten by the real one.
        alice.send_data(b"hello", topic="chat", claimed_identity="mallory")
        alice.send_data(b"for carol", topic="private", destinations=["carol"])
        await bob.until(lambda: bob.received_data, TIMEOUT)
        await carol.until(lambda: len(carol.received_data) == 2, TIMEOUT)
        label, packet = bob.received_data[0]
        self.assertEqual(label, "_reliable")
        self.assertEqual(packet.user.payload, b"hello")
        self.assertEqual(packet.user.topic, "chat")
        self.assertEqual(packet.user.participant_identity, "alice")
        self.assertEqual(packet.user.participant_sid, alice.join.participant.sid)
        self.assertEqual([p.user.topic for _, p in carol.received_data], ["chat", "private"])
        self.assertEqual(alice.received_data, [])
        # A packet of the server has no sender.
        reply = await self.double.command("send_data", room="room-1", topic="notice", payload_hex=b"srv".hex())
        self.assertTrue(reply["ok"])
        await alice.until(lambda: alice.received_data, TIMEOUT)
        packet = alice.received_data[0][1]
        self.assertEqual((packet.user.payload, packet.user.topic, packet.user.participant_sid), (b"srv", "notice", ""))
        await asyncio.sleep(0.5)
        self.assertEqual(len(bob.received_data), 2)

    async def test_refused_tokens_open_nothing(self):
        cases = [
            ("another key", sfu_tokens.mint("not-the-key", "alice", "Alice", "room-1")),
            ("expired", sfu_tokens.mint(self.key, "alice", "Alice", "room-1", ttl=-60)),
            ("tampered", self.token("alice")[:-4] + "AAAA"),
            ("garbage", "abc"),
        ]
        for name, token in cases:
            with self.subTest(name):
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    await websockets.connect("%s/rtc?access_token=%s" % (self.double.url, token))
                self.assertEqual(caught.exception.status_code, 401)
        reply = await self.double.command("refuse_tokens", on=True)
        self.assertTrue(reply["ok"])
        with self.assertRaises(websockets.InvalidStatusCode):
            await websockets.connect("%s/rtc?access_token=%s" % (self.double.url, self.token("alice")))
        state = await self.double.command("state")
        self.assertEqual(state["rooms"], [])
        await self.double.command("refuse_tokens", on=False)
        await self.client("alice")
        # The real client's ways: the token as a bearer header, and the
        # validation it asks for after a failed connect.
        socket = await websockets.connect(self.double.url + "/rtc?auto_subscribe=0&protocol=9",
                                          extra_headers={"Authorization": "Bearer " + self.token("bob")})
        await socket.close()
        base = self.double.url.replace("ws://", "http://") + "/rtc/validate?access_token="

        def status(token):
            try:
                with urllib.request.urlopen(base + token, timeout=TIMEOUT) as reply:
                    return reply.status
            except urllib.error.HTTPError as error:
                return error.code

        statuses = await asyncio.get_running_loop().run_in_executor(
            None, lambda: [status(self.token("carol")), status("abc")])
        self.assertEqual(statuses, [200, 401])

    async def test_a_join_of_an_older_protocol_is_refused(self):
        address = "%s/rtc?access_token=%s" % (self.double.url, self.token("alice"))
        for name, query in [("none", ""), ("older", "&protocol=8"), ("not a number", "&protocol=x")]:
            with self.subTest(name):
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    await websockets.connect(address + query)
                self.assertEqual(caught.exception.status_code, 400)
        self.assertEqual((await self.double.command("state"))["rooms"], [])
        client = Client(self.double.url, self.token("alice"))
        client.protocol = 12
        self.clients.append(client)
        await asyncio.wait_for(client.connect(), TIMEOUT)
        state = await self.double.command("state")
        self.assertEqual(state["rooms"][0]["participants"][0]["protocol"], 12)

    async def test_a_subscriber_primary_join_says_so(self):
        alice = await self.client("alice")
        self.assertFalse(alice.join.subscriber_primary)
        await self.double.command("subscriber_primary", on=True)
        bob = await self.client("bob")
        self.assertTrue(bob.join.subscriber_primary)
        state = await self.double.command("state")
        primary = {p["identity"]: p["subscriber_primary"] for p in state["rooms"][0]["participants"]}
        self.assertEqual(primary, {"alice": False, "bob": True})

    async def test_without_auto_subscribe_nothing_flows_until_subscribed(self):
        alice = await self.client("alice")
        bob = await self.client("bob", auto_subscribe=False)
        alice_track = await alice.publish_tone(440)
        update = await bob.wait_for(lambda m: kind(m) == "update" and any(
            t.sid == alice_track for p in m.update.participants for t in p.tracks), TIMEOUT)
        self.assertEqual(update.update.participants[0].identity, "alice")
        await asyncio.sleep(1.5)
        self.assertEqual(bob.heard, {})
        await bob.subscribe([alice_track])
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        self.assertAlmostEqual(bob.heard[alice_track].pitch(), 440, delta=15)
        # Unsubscribing stops the forwarding: the server offers again.
        offers = len(bob.subscriber_offers)
        await bob.subscribe([alice_track], subscribe=False)
        await bob.until(lambda: len(bob.subscriber_offers) > offers, TIMEOUT)
        state = await self.double.command("state")
        alice_state = next(p for p in state["rooms"][0]["participants"] if p["identity"] == "alice")
        self.assertEqual(alice_state["tracks"][0]["subscribed_by"], [])

    async def test_a_cut_signal_resumes_the_same_session(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        sid = bob.join.participant.sid
        reply = await self.double.command("cut_signal", identity="bob")
        self.assertTrue(reply["ok"])
        await bob.until(lambda: bob.reader.done(), TIMEOUT)
        # Alice mutes while bob has no signal: bob learns it once resumed.
        await alice.mute(alice_track, True)
        await bob.resume()
        await bob.wait_for(lambda m: kind(m) == "update" and any(
            t.sid == alice_track and t.muted for p in m.update.participants for t in p.tracks), TIMEOUT)
        state = await self.double.command("state")
        bob_state = next(p for p in state["rooms"][0]["participants"] if p["identity"] == "bob")
        self.assertEqual(bob_state["sid"], sid)
        self.assertTrue(bob_state["signal"])
        self.assertFalse(any(kind(m) == "update" and any(p.identity == "bob" and p.state == pb.ParticipantInfo.DISCONNECTED
                                                          for p in m.update.participants) for m in alice.messages))
        # The media kept flowing through the cut.
        self.assertIsNotNone(bob.heard[alice_track].pitch())

    async def test_mute_reaches_the_other_as_an_update(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        alice_sid = alice.join.participant.sid

        def speaking(active):
            return lambda m: kind(m) == "speakers_changed" and any(
                s.sid == alice_sid and s.active == active for s in m.speakers_changed.speakers)

        await bob.wait_for(lambda m: kind(m) == "update" and any(
            t.sid == alice_track and not t.muted for p in m.update.participants for t in p.tracks), TIMEOUT)
        await bob.wait_for(speaking(True), TIMEOUT)
        since = len(bob.messages)
        await alice.mute(alice_track, True)
        await bob.wait_for(lambda m: kind(m) == "update" and any(
            t.sid == alice_track and t.muted for p in m.update.participants for t in p.tracks), TIMEOUT, since)
        # A muted track speaks no more.
        await bob.wait_for(speaking(False), TIMEOUT, since)
        since = len(bob.messages)
        await alice.mute(alice_track, False)
        await bob.wait_for(lambda m: kind(m) == "update" and any(
            t.sid == alice_track and not t.muted for p in m.update.participants for t in p.tracks), TIMEOUT, since)
        await bob.wait_for(speaking(True), TIMEOUT, since)
        # Silence ends speaking too, after a few quiet windows.
        since = len(bob.messages)
        alice.tones[0].silent = True
        message = await bob.wait_for(speaking(False), TIMEOUT, since)
        self.assertLess(message.speakers_changed.speakers[0].level, 0.01)

    async def test_a_participant_whose_signal_stays_away_leaves_after_the_grace(self):
        await self.double.stop()
        self.double = DoubleProcess(self.key)
        await self.double.start("--grace", "1")
        alice = await self.client("alice")
        bob = await self.client("bob")
        await self.double.command("cut_signal", identity="bob")
        await alice.wait_for(lambda m: kind(m) == "update" and any(
            p.identity == "bob" and p.state == pb.ParticipantInfo.DISCONNECTED for p in m.update.participants),
            TIMEOUT)
        # Too late to resume: the client is told to join anew.
        await bob.until(lambda: bob.reader.done(), TIMEOUT)
        bob.websocket = await websockets.connect(bob.address(resume=True), ping_interval=None)
        bob.reader = asyncio.ensure_future(bob.read(bob.websocket))
        leave = await bob.wait_for(lambda m: kind(m) == "leave", TIMEOUT)
        self.assertEqual(leave.leave.action, pb.LeaveRequest.RECONNECT)

    async def test_a_newcomer_learns_who_speaks(self):
        alice = await self.client("alice")
        await alice.publish_tone(440)
        await alice.wait_for(lambda m: kind(m) == "speakers_changed", TIMEOUT)
        bob = await self.client("bob")
        message = await bob.wait_for(lambda m: kind(m) == "speakers_changed", TIMEOUT)
        self.assertEqual([(s.sid, s.active) for s in message.speakers_changed.speakers],
                         [(alice.join.participant.sid, True)])
        self.assertGreater(message.speakers_changed.speakers[0].level, 0.05)

    async def test_pings_are_answered(self):
        alice = await self.client("alice")
        await alice.send(ping=1234)
        await alice.send(ping_req=pb.Ping(timestamp=5678, rtt=3))
        pong = await alice.wait_for(lambda m: kind(m) == "pong", TIMEOUT)
        self.assertEqual(pong.pong, 1234)
        answer = await alice.wait_for(lambda m: kind(m) == "pong_resp", TIMEOUT)
        self.assertEqual(answer.pong_resp.last_ping_timestamp, 5678)
        self.assertGreater(answer.pong_resp.timestamp, 0)

    async def test_leaving_and_replacing_tell_the_others(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        first_sid = bob.join.participant.sid
        self.assertEqual([p.identity for p in bob.join.other_participants], ["alice"])
        # The same identity joining again replaces its old self.
        again = await self.client("bob")
        self.assertNotEqual(again.join.participant.sid, first_sid)
        await alice.wait_for(lambda m: kind(m) == "update" and any(
            p.sid == first_sid and p.state == pb.ParticipantInfo.DISCONNECTED for p in m.update.participants), TIMEOUT)
        await bob.wait_for(lambda m: kind(m) == "leave" and m.leave.reason == pb.DUPLICATE_IDENTITY, TIMEOUT)
        await again.close()
        await alice.wait_for(lambda m: kind(m) == "update" and any(
            p.sid == again.join.participant.sid and p.state == pb.ParticipantInfo.DISCONNECTED
            for p in m.update.participants), TIMEOUT)


    async def test_a_disallowed_subscription_stops_and_resumes(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        reply = await self.double.command("allow_subscription", identity="alice", allowed=False)
        self.assertTrue(reply["ok"])
        update = await bob.wait_for(lambda m: kind(m) == "subscription_permission_update", TIMEOUT)
        self.assertEqual((update.subscription_permission_update.participant_sid,
                          update.subscription_permission_update.track_sid,
                          update.subscription_permission_update.allowed),
                         (alice.join.participant.sid, alice_track, False))
        state = await self.double.command("state")
        self.assertEqual(state["rooms"][0]["participants"][0]["tracks"][0]["subscribed_by"], [])
        since = len(bob.messages)
        first = bob.heard[alice_track]
        await self.double.command("allow_subscription", identity="alice", allowed=True)
        await bob.wait_for(lambda m: kind(m) == "subscription_permission_update"
                           and m.subscription_permission_update.allowed, TIMEOUT, since)
        # Forwarded again: a new track on a new section.
        await bob.until(lambda: bob.heard[alice_track] is not first and bob.heard[alice_track].pitch() is not None,
                        TIMEOUT)
        self.assertAlmostEqual(bob.heard[alice_track].pitch(), 440, delta=15)

    async def test_a_media_cut_is_mended_by_a_full_reconnect(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        old_sid = bob.join.participant.sid
        reply = await self.double.command("cut_media", identity="bob", notify=True)
        self.assertTrue(reply["ok"])
        leave = await bob.wait_for(lambda m: kind(m) == "leave", TIMEOUT)
        self.assertEqual(leave.leave.action, pb.LeaveRequest.RECONNECT)
        state = await self.double.command("state")
        bob_state = next(p for p in state["rooms"][0]["participants"] if p["identity"] == "bob")
        self.assertEqual((bob_state["publisher"], bob_state["subscriber"]), ("closed", "closed"))
        self.assertTrue(bob_state["signal"])
        # The client joins anew with the same token: the old bob leaves.
        again = Client(self.double.url, bob.token)
        self.clients.append(again)
        await again.connect()
        self.assertNotEqual(again.join.participant.sid, old_sid)
        await again.until(lambda: alice_track in again.heard and again.heard[alice_track].pitch() is not None,
                          TIMEOUT)
        # A track there at the join comes in an offer after the first, one
        # bundle with one set of credentials all along.
        for offer in again.subscriber_offers:
            self.assertEqual(len(ice_credentials(offer)), 1, offer)
        await alice.wait_for(lambda m: kind(m) == "update" and any(
            p.sid == old_sid and p.state == pb.ParticipantInfo.DISCONNECTED for p in m.update.participants), TIMEOUT)

    async def test_a_stalled_join_waits_for_the_stall_to_end(self):
        await self.double.command("stall_joins", on=True)
        client = Client(self.double.url, self.token("alice"))
        self.clients.append(client)
        joining = asyncio.ensure_future(client.connect())
        await asyncio.sleep(1.5)
        self.assertFalse(joining.done())
        self.assertEqual((await self.double.command("state"))["rooms"], [])
        await self.double.command("stall_joins", on=False)
        join = await asyncio.wait_for(joining, TIMEOUT)
        self.assertEqual(join.participant.identity, "alice")

    async def test_unpublishing_and_permissions_reach_everyone(self):
        alice = await self.client("alice", sources=["microphone"])
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        # A source the token does not grant is never published.
        await alice.send(add_track=pb.AddTrackRequest(cid="screen-1", name="screen", type=pb.VIDEO,
                                                      source=pb.SCREEN_SHARE))
        await alice.unpublish(alice.tones[0])
        unpublished = await alice.wait_for(lambda m: kind(m) == "track_unpublished", TIMEOUT)
        self.assertEqual(unpublished.track_unpublished.track_sid, alice_track)
        self.assertFalse(any(kind(m) == "track_published" and m.track_published.cid == "screen-1"
                             for m in alice.messages))
        await bob.wait_for(lambda m: kind(m) == "update" and any(
            p.identity == "alice" and not p.tracks for p in m.update.participants), TIMEOUT)
        # A permission change reaches the participant as an update of itself.
        since = len(bob.messages)
        reply = await self.double.command("set_permission", identity="bob", can_publish=False, sources=["camera"])
        self.assertTrue(reply["ok"])
        own = await bob.wait_for(lambda m: kind(m) == "update" and any(
            p.sid == bob.join.participant.sid for p in m.update.participants), TIMEOUT, since)
        permission = own.update.participants[0].permission
        self.assertFalse(permission.can_publish)
        self.assertEqual(list(permission.can_publish_sources), [pb.CAMERA])
        # The server's leave ends the session for everyone.
        await self.double.command("leave", identity="bob", action="disconnect")
        leave = await bob.wait_for(lambda m: kind(m) == "leave", TIMEOUT)
        self.assertEqual(leave.leave.action, pb.LeaveRequest.DISCONNECT)
        await alice.wait_for(lambda m: kind(m) == "update" and any(
            p.identity == "bob" and p.state == pb.ParticipantInfo.DISCONNECTED for p in m.update.participants),
            TIMEOUT)

    async def test_video_is_forwarded(self):
        alice = await self.client("alice")
        bob = await self.client("bob")
        camera = await alice.publish_video()
        await bob.until(lambda: camera in bob.heard and bob.heard[camera].frames() >= 5, TIMEOUT)
        self.assertEqual(bob.heard[camera].samples[-1], (160, 120))
        state = await self.double.command("state")
        track = state["rooms"][0]["participants"][0]["tracks"][0]
        self.assertEqual((track["type"], track["source"], track["mime_type"]), ("video", "camera", "video/VP8"))

    async def heard_by_the_double(self, sid, hz):
        """Waits until the double's own ear tells this pitch of a track."""

        async def find():
            while True:
                async with self.double.changed:
                    if any(e["event"] == "heard" and e["sid"] == sid and e["hz"] is not None
                           and abs(e["hz"] - hz) <= 15 for e in self.double.events):
                        return
                    await self.double.changed.wait()

        await asyncio.wait_for(find(), TIMEOUT)

    async def test_an_encoded_room_forwards_the_frames_and_its_ear_hears_them(self):
        reply = await self.double.command("room_mode", room="room-1", mode="encoded")
        self.assertTrue(reply["ok"], reply)
        alice = await self.client("alice")
        bob = await self.client("bob")
        alice_track = await alice.publish_tone(440)
        bob_track = await bob.publish_tone(660)
        await alice.until(lambda: bob_track in alice.heard and alice.heard[bob_track].pitch() is not None, TIMEOUT)
        await bob.until(lambda: alice_track in bob.heard and bob.heard[alice_track].pitch() is not None, TIMEOUT)
        self.assertAlmostEqual(alice.heard[bob_track].pitch(), 660, delta=15)
        self.assertAlmostEqual(bob.heard[alice_track].pitch(), 440, delta=15)
        await self.heard_by_the_double(alice_track, 440)
        await self.heard_by_the_double(bob_track, 660)
        # Speaking is still measured from what the ear decodes.
        await bob.wait_for(lambda m: kind(m) == "speakers_changed" and any(
            s.sid == alice.join.participant.sid and s.active for s in m.speakers_changed.speakers), TIMEOUT)
        state = await self.double.command("state")
        self.assertEqual(state["rooms"][0]["mode"], "encoded")
        # Once someone is in, the mode stays.
        refused = await self.double.command("room_mode", room="room-1", mode="decoded")
        self.assertFalse(refused["ok"])

    async def test_an_encoded_room_forwards_bytes_no_decoder_reads(self):
        await self.double.command("room_mode", room="room-1", mode="encoded")
        alice = await self.client("alice")
        bob = await self.client("bob", decode=False)
        sid, track = await alice.publish_packets()
        await bob.until(lambda: sid in bob.heard and len(bob.heard[sid].packets) >= 20, TIMEOUT)
        received = bob.heard[sid].packets
        # Byte for byte what was sent, in order, from wherever Bob came in.
        first = track.sent.index(received[0])
        self.assertEqual(received, track.sent[first:first + len(received)])

    async def test_an_encoded_room_forwards_video(self):
        await self.double.command("room_mode", room="room-1", mode="encoded")
        alice = await self.client("alice")
        bob = await self.client("bob")
        camera = await alice.publish_video()
        await bob.until(lambda: camera in bob.heard and bob.heard[camera].frames() >= 5, TIMEOUT)
        self.assertEqual(bob.heard[camera].samples[-1], (160, 120))

    async def test_a_room_mode_must_be_one_it_knows(self):
        reply = await self.double.command("room_mode", room="room-1", mode="scrambled")
        self.assertFalse(reply["ok"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + REST, verbosity=2)
