"""Access tokens of the SFU double: HS256 JSON web tokens whose "video" claim
grants a room, as the SFU's own tokens do.

The key is never a literal here: the double reads it from its environment and
the tests mint with the key they handed it."""

import base64
import hashlib
import hmac
import json
import time

SOURCE_NAMES = ("camera", "microphone", "screen_share", "screen_share_audio")

# A little leeway for clocks that read "now" a moment apart (the service
# double mints, the double checks a few milliseconds later).
LEEWAY_SECONDS = 5


class TokenError(Exception):
    pass


def _b64encode(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _b64decode(text):
    padded = text + "=" * (-len(text) % 4)
    return base64.urlsafe_b64decode(padded.encode("ascii"))


def mint(key, identity, name, room, can_publish=True, can_subscribe=True, can_publish_data=True,
         sources=None, ttl=3600, now=None):
    """A token for one identity in one room; sources None grants every source."""
    issued = int(now if now is not None else time.time())
    video = {
        "room": room,
        "roomJoin": True,
        "canPublish": bool(can_publish),
        "canSubscribe": bool(can_subscribe),
        "canPublishData": bool(can_publish_data),
    }
    if sources is not None:
        video["canPublishSources"] = list(sources)
    claims = {"iss": "plimor-test", "sub": identity, "name": name, "nbf": issued, "exp": issued + int(ttl),
              "video": video}
    header = {"alg": "HS256", "typ": "JWT"}
    signing_input = _b64encode(json.dumps(header, separators=(",", ":")).encode()) + "." + _b64encode(
        json.dumps(claims, separators=(",", ":")).encode())
    signature = hmac.new(key.encode(), signing_input.encode("ascii"), hashlib.sha256).digest()
    return signing_input + "." + _b64encode(signature)


class Grant:
    """What a checked token allows."""

    def __init__(self, claims):
        video = claims.get("video") or {}
        self.identity = claims["sub"]
        self.name = claims.get("name") or ""
        self.room = video["room"]
        self.can_publish = video.get("canPublish", True) is not False
        self.can_subscribe = video.get("canSubscribe", True) is not False
        self.can_publish_data = video.get("canPublishData", True) is not False
        sources = video.get("canPublishSources")
        # None: every source.
        self.sources = None if sources is None else [s for s in sources if s in SOURCE_NAMES]


def verify(key, token, now=None):
    """The grant of a token signed with key; TokenError for anything else."""
    if not key:
        raise TokenError("no key")
    parts = (token or "").split(".")
    if len(parts) != 3:
        raise TokenError("malformed")
    try:
        header = json.loads(_b64decode(parts[0]))
        claims = json.loads(_b64decode(parts[1]))
        signature = _b64decode(parts[2])
    except (ValueError, UnicodeDecodeError):
        raise TokenError("malformed")
    if not isinstance(header, dict) or header.get("alg") != "HS256":
        raise TokenError("algorithm")
    expected = hmac.new(key.encode(), (parts[0] + "." + parts[1]).encode("ascii"), hashlib.sha256).digest()
    if not hmac.compare_digest(expected, signature):
        raise TokenError("signature")
    if not isinstance(claims, dict):
        raise TokenError("claims")
    moment = now if now is not None else time.time()
    try:
        if "exp" in claims and moment > float(claims["exp"]) + LEEWAY_SECONDS:
            raise TokenError("expired")
        if "nbf" in claims and moment + LEEWAY_SECONDS < float(claims["nbf"]):
            raise TokenError("not yet valid")
    except (TypeError, ValueError):
        raise TokenError("times")
    video = claims.get("video")
    if not isinstance(video, dict) or not video.get("roomJoin") or not isinstance(video.get("room"), str) \
            or not video["room"]:
        raise TokenError("no room grant")
    if not isinstance(claims.get("sub"), str) or not claims["sub"]:
        raise TokenError("no identity")
    return Grant(claims)
