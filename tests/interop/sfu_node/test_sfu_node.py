#!/usr/bin/python3
"""The SFU double against the real SFU client (@livekit/rtc-node): two node
clients singing 440 Hz and 660 Hz join one room through the double, each
tells the other's pitch apart, each gets the other's message on a topic, one
comes back after its signal connection is cut, and both leave. Then one node
client and one of ours (the probe program, 880 Hz) hear each other and
exchange messages on a topic. All of it twice: with the publisher primary,
then with the subscriber primary.

Run inside tests/interop/run_in_netns.sh (libwebrtc gathers nothing on the
loopback alone):
  test_sfu_node.py --protocol-dir <dir of sfu_protocol_pb2.py>
                   --module-dir <third_party/npm/node_modules>
                   --probe <our probe client program>
Exits 77 (skipped) when the client's native part cannot run here."""

import argparse
import json
import os
import queue
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
DOUBLE = os.path.join(ROOT, "tests", "support", "sfu_double", "sfu_double.py")
CLIENT = os.path.join(HERE, "client.mjs")
SKIPPED = 77

# Generous: on two loaded cores the double decodes and encodes every
# forwarded track, and libwebrtc's first connection takes a few seconds.
TIMEOUT = 90.0
# Opus and the double's forwarding move a tone by well under a percent; 440
# and 660 are 50 % apart.
PITCH_SHARE = 0.03
ROOM = "interop"
# A message crosses a working connection in well under a second.
DATA_TIMEOUT = 30.0
# A starved double can fail a publisher connection before the tone gets
# through; the client's recovery (a resume, then a full reconnect) takes
# about a minute more there.
HEAR_TIMEOUT = 180.0


STARTED = time.monotonic()


class Failure(Exception):
    pass


class Process:
    """A child speaking one JSON object a line on stdout; lines that are not
    such objects (a client's SDK logs JSON of its own) are only logged. The
    log (stdout and stderr) goes into the failure report."""

    def __init__(self, name, command, environment=None):
        self.name = name
        self.messages = queue.Queue()
        self.seen = []
        self.lines = []
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        env=environment, text=True, bufsize=1)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                message = None
            self.lines.append("%6.1f %s" % (time.monotonic() - STARTED, line))
            if isinstance(message, dict) and ("event" in message or "id" in message):
                self.messages.put(message)
        self.messages.put(None)

    def write(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()

    def wait_for(self, what, matches, timeout=TIMEOUT, since=0):
        """The first message (seen before, from index since on, or arriving
        now) that matches."""
        for message in self.seen[since:]:
            if matches(message):
                return message
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("%s: no %s within %d s; it said %s" % (self.name, what, timeout, self.seen[-12:]))
            try:
                message = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if message is None:
                # Keep the end for any later wait.
                self.messages.put(None)
                raise Failure("%s: ended (status %s) before %s; it said %s"
                              % (self.name, self.process.poll(), what, self.seen[-12:]))
            self.seen.append(message)
            if message.get("event") == "error":
                raise Failure("%s: %s" % (self.name, message))
            if matches(message):
                return message

    def close(self, timeout=TIMEOUT):
        """Closes stdin, which ends the child; its exit status."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def count(self, event):
        """How many of that event it has said so far (whether waited for or not)."""
        while True:
            try:
                message = self.messages.get_nowait()
            except queue.Empty:
                break
            if message is None:
                self.messages.put(None)
                break
            self.seen.append(message)
        return sum(1 for message in self.seen if message.get("event") == event)

    def tail(self, lines=60):
        self.log.seek(0)
        return "".join(self.lines[-lines:]) + "".join(self.log.readlines()[-lines:])


class Double(Process):
    def __init__(self, protocol_dir):
        environment = dict(os.environ, PLIMOR_SFU_KEY=secrets.token_hex(32))
        super().__init__("double", ["/usr/bin/python3", DOUBLE, "--protocol-dir", protocol_dir], environment)
        self.url = self.wait_for("ready", lambda m: m.get("event") == "ready")["url"]
        self.next_id = 0

    def command(self, command, **fields):
        self.next_id += 1
        number = self.next_id
        self.write(dict(fields, id=number, cmd=command))
        reply = self.wait_for("answer to " + command, lambda m: m.get("id") == number)
        if not reply.get("ok"):
            raise Failure("double: %s failed: %s" % (command, reply.get("error")))
        return reply


class Client(Process):
    def __init__(self, module_dir, url, token, identity, pitch):
        super().__init__(identity, ["node", CLIENT, "--module-dir", module_dir, "--url", url, "--token", token,
                                    "--pitch", str(pitch), "--send-on", "never", "--duration", str(int(TIMEOUT * 3))])
        self.identity = identity
        self.pitch = pitch

    def event(self, name, timeout=TIMEOUT, since=0, **fields):
        def matches(message):
            return message.get("event") == name and all(message.get(k) == v for k, v in fields.items())
        return self.wait_for("%s %s" % (name, fields or ""), matches, timeout, since)


def probe(module_dir):
    """None when the real client runs here, else why not."""
    if shutil.which("node") is None:
        return "node is missing"
    if not os.path.isdir(os.path.join(module_dir, "@livekit", "rtc-node")):
        return "@livekit/rtc-node is not in %s (scripts/setup installs it)" % module_dir
    try:
        result = subprocess.run(["node", CLIENT, "--probe", "--module-dir", module_dir], capture_output=True,
                                text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "its native client did not answer within 60 s"
    for line in result.stdout.splitlines():
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if isinstance(message, dict) and message.get("event") == "probe" and message.get("ok"):
            return None
        if isinstance(message, dict) and message.get("event") == "error":
            return "its native client does not run here: " + message.get("message", "")
    return "its native client does not run here (status %d): %s" % (result.returncode, result.stderr[-500:])


def deliver(sender, receiver, topic, payload):
    """The receiver's data event of a message the sender sends. A message
    sent while one of them is losing its connection goes with it: sent again
    once both have recovered, and said so."""
    for attempt in range(3):
        recoveries = sender.count("reconnecting") + receiver.count("reconnecting")
        since = len(sender.seen)
        sender.write({"cmd": "send", "topic": topic, "payload": payload})
        sender.event("sent", since=since, payload=payload)
        try:
            return receiver.event("data", timeout=DATA_TIMEOUT, identity=sender.identity, topic=topic,
                                  payload=payload)
        except Failure:
            if sender.count("reconnecting") + receiver.count("reconnecting") == recoveries:
                raise
        for each in (sender, receiver):
            deadline = time.monotonic() + TIMEOUT
            while each.count("reconnected") < each.count("reconnecting"):
                if time.monotonic() > deadline:
                    raise Failure("%s did not recover from its reconnect" % each.name)
                time.sleep(0.2)
        print("%s or %s reconnected: the message goes again" % (sender.name, receiver.name))
    raise Failure("%s's message never reached %s" % (sender.name, receiver.name))


def near(heard, pitch):
    return abs(heard - pitch) <= pitch * PITCH_SHARE


def report(double, clients):
    """Every process's last lines, for a failure's report."""
    for each in clients + [double]:
        sys.stderr.write("---- %s's log (last lines)\n%s" % (each.name, each.tail()))


def close_all(double, clients):
    for each in clients:
        each.close(timeout=15)
    double.close(timeout=15)


def start_double(arguments, subscriber_primary):
    double = Double(arguments.protocol_dir)
    try:
        if subscriber_primary:
            double.command("subscriber_primary", on=True)
    except Failure:
        double.close()
        raise
    print("the double makes the %s primary" % ("subscriber" if subscriber_primary else "publisher"))
    return double


def run(arguments, subscriber_primary):
    double = start_double(arguments, subscriber_primary)
    clients = []
    try:
        tokens = {identity: double.command("mint", identity=identity, name=identity.title(), room=ROOM)["token"]
                  for identity in ("alice", "bob")}
        alice = Client(arguments.module_dir, double.url, tokens["alice"], "alice", 440)
        clients.append(alice)
        joined = alice.event("joined", identity="alice", room=ROOM)
        if joined["others"]:
            raise Failure("alice joined an empty room but saw %s" % joined["others"])
        alice.event("publishing")

        bob = Client(arguments.module_dir, double.url, tokens["bob"], "bob", 660)
        clients.append(bob)
        joined = bob.event("joined", identity="bob", room=ROOM)
        if joined["others"] != ["alice"]:
            raise Failure("bob joined after alice but saw %s" % joined["others"])
        alice.event("participant", identity="bob")

        # Each hears the other's tone: the pitch tells whose it is. A starved
        # machine can drop audio on the way and the first steady reading be
        # off; the right pitch must come all the same.
        for listener, singer in ((alice, bob), (bob, alice)):
            heard = listener.wait_for(
                "%s's %d Hz" % (singer.name, singer.pitch),
                lambda m: m.get("event") == "heard" and m.get("identity") == singer.identity
                and near(m["hz"], singer.pitch), HEAR_TIMEOUT)
            print("%s heard %s at %s Hz (sent %d Hz)" % (listener.name, singer.name, heard["hz"], singer.pitch))

        # A message on a topic each way, stamped with its sender.
        for sender, receiver in ((alice, bob), (bob, alice)):
            payload = "from %s: \u00e9t\u00e9 \u266a" % sender.identity
            data = deliver(sender, receiver, "interop-topic", payload)
            if data["topic"] != "interop-topic" or data["payload"] != payload:
                raise Failure("%s got %s from %s, not topic interop-topic payload %r"
                              % (receiver.name, data, sender.name, payload))
            print("%s got %s's message on %s" % (receiver.name, sender.name, data["topic"]))

        # A lost signal connection: alice comes back (the client resumes) and
        # still knows bob; messages cross both ways again.
        since = len(alice.seen)
        double.command("cut_signal", identity="alice")
        alice.event("reconnected", since=since)
        for sender, receiver in ((alice, bob), (bob, alice)):
            payload = "%s again after the cut" % sender.identity
            deliver(sender, receiver, "after-cut", payload)
        membership = [m for m in alice.seen if m.get("identity") == "bob"
                      and m.get("event") in ("participant", "participant_left")]
        if membership[-1]["event"] != "participant":
            raise Failure("alice lost bob when her signal came back: %s" % membership)
        print("alice came back after her signal was cut and still has bob")

        # Leaving: alice goes, bob sees it, then bob goes; the room empties.
        status = alice.close()
        alice.event("left")
        if status != 0:
            raise Failure("alice exited with status %s" % status)
        bob.event("participant_left", identity="alice")
        status = bob.close()
        bob.event("left")
        if status != 0:
            raise Failure("bob exited with status %s" % status)
        deadline = time.monotonic() + TIMEOUT
        while True:
            rooms = double.command("state")["rooms"]
            if all(not room["participants"] for room in rooms):
                break
            if time.monotonic() > deadline:
                raise Failure("the double still holds %s after both left" % rooms)
            time.sleep(0.2)
        print("both left; the double's room is empty")
    except Failure:
        report(double, clients)
        raise
    finally:
        close_all(double, clients)


class OurClient(Process):
    """Our room client as the probe program: it reports the pitches it hears
    (no identity) and the messages it gets (with their sender)."""

    def __init__(self, program, url, token, identity, pitch):
        super().__init__(identity, [program, "--url", url, "--token", token, "--tone", str(pitch),
                                    "--seconds", str(int(TIMEOUT * 3))])
        self.identity = identity
        self.pitch = pitch


def run_with_ours(arguments, subscriber_primary):
    double = start_double(arguments, subscriber_primary)
    clients = []
    try:
        tokens = {identity: double.command("mint", identity=identity, name=identity.title(), room=ROOM)["token"]
                  for identity in ("nora", "ours")}
        nora = Client(arguments.module_dir, double.url, tokens["nora"], "nora", 660)
        clients.append(nora)
        nora.event("joined", identity="nora", room=ROOM)
        ours = OurClient(arguments.probe, double.url, tokens["ours"], "ours", 880)
        clients.append(ours)
        ours.wait_for("its join", lambda m: m.get("event") == "joined")
        nora.event("participant", identity="ours")

        heard = nora.wait_for("our 880 Hz", lambda m: m.get("event") == "heard" and m.get("identity") == "ours"
                              and near(m["hz"], 880), HEAR_TIMEOUT)
        print("nora heard our client at %s Hz (sent 880 Hz)" % heard["hz"])
        heard = ours.wait_for("nora's 660 Hz", lambda m: m.get("event") == "heard"
                              and any(near(hz, 660) for hz in m["hz"]), HEAR_TIMEOUT)
        print("our client heard nora at %s Hz (sent 660 Hz)" % heard["hz"])

        payload = "from ours: \u00e9t\u00e9 \u266a"
        ours.write({"cmd": "send", "topic": "from-plimor", "payload": payload})
        data = nora.event("data", timeout=DATA_TIMEOUT, identity="ours", topic="from-plimor", payload=payload)
        print("nora got our client's message on %s" % data["topic"])
        payload = "from nora to ours"
        nora.write({"cmd": "send", "topic": "to-plimor", "payload": payload})
        data = ours.wait_for("nora's message", lambda m: m.get("event") == "data" and m.get("topic") == "to-plimor",
                             DATA_TIMEOUT)
        if data["sender"] != "nora" or data["payload"] != payload:
            raise Failure("our client got %s, not nora's %r" % (data, payload))
        print("our client got nora's message on %s" % data["topic"])

        ours.close()
        ours.wait_for("its leave", lambda m: m.get("event") == "left")
        nora.event("participant_left", identity="ours")
        print("our client left and nora saw it go")
    except Failure:
        report(double, clients)
        raise
    finally:
        close_all(double, clients)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--protocol-dir", required=True)
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--probe", required=True)
    arguments = parser.parse_args()
    why = probe(arguments.module_dir)
    if why is not None:
        print("skipped: the real SFU client (@livekit/rtc-node 1.1.0) cannot run: " + why)
        return SKIPPED
    try:
        # Both choices a server may make at a join, the second also
        # checking the double's subscriber-primary mode against the real
        # client.
        for subscriber_primary in (False, True):
            run(arguments, subscriber_primary)
            run_with_ours(arguments, subscriber_primary)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
