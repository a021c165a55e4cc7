#!/usr/bin/python3
"""The far end of the interoperability test: an aiortc peer connection on
127.0.0.1, signalled over stdin and stdout with one JSON object a line.

It echoes every data-channel message it receives ("echo:" before text,
b"pong:" before bytes) and reports what it received on stdout. With the
second argument "video" it answers an offer that asks for video with
aiortc's test picture (640 by 480)."""

import asyncio
import json
import sys

import aioice.ice

# Debian's aioice leaves the loopback interface out when it gathers host
# candidates; the test runs on loopback alone.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCPeerConnection, RTCSessionDescription, VideoStreamTrack  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def main(role, video):
    connection = RTCPeerConnection()
    channels = []

    def attach(channel):
        channels.append(channel)

        @channel.on("message")
        def on_message(message):
            if isinstance(message, bytes):
                send({"type": "received", "kind": "binary", "data": message.hex()})
                channel.send(b"pong:" + message)
            else:
                send({"type": "received", "kind": "text", "data": message})
                channel.send("echo:" + message)

    @connection.on("datachannel")
    def on_datachannel(channel):
        attach(channel)
        send({"type": "open", "label": channel.label})

    @connection.on("connectionstatechange")
    def on_state():
        send({"type": "state", "state": connection.connectionState})

    if role == "offer":
        channel = connection.createDataChannel("from-aiortc")
        attach(channel)

        @channel.on("open")
        def on_open():
            send({"type": "open", "label": channel.label})

        await connection.setLocalDescription(await connection.createOffer())
        send({"type": "offer", "sdp": connection.localDescription.sdp})

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        kind = message["type"]
        if kind in ("offer", "answer"):
            await connection.setRemoteDescription(RTCSessionDescription(sdp=message["sdp"], type=kind))
            if kind == "offer":
                if video:
                    for transceiver in connection.getTransceivers():
                        if transceiver.kind == "video":
                            transceiver.direction = "sendrecv"
                            transceiver.sender.replaceTrack(VideoStreamTrack())
                await connection.setLocalDescription(await connection.createAnswer())
                send({"type": "answer", "sdp": connection.localDescription.sdp})
        elif kind == "candidate":
            text = message["candidate"]
            if text.startswith("candidate:"):
                text = text[len("candidate:"):]
            candidate = candidate_from_sdp(text)
            candidate.sdpMid = message.get("sdpMid")
            candidate.sdpMLineIndex = message.get("sdpMLineIndex")
            await connection.addIceCandidate(candidate)
        elif kind == "quit":
            break
    await connection.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "answer", "video" in sys.argv[2:]))
