#!/usr/bin/env python3
"""Writes the seed inputs of the record fuzz targets from records shaped as
the service double sends them: server events, the home feed and pulse, wiki
documents and the tour's progress, notification routing, settings records
and camera backgrounds. Run once; the files are committed."""

import hashlib
import json
import struct
import zlib
from pathlib import Path

corpus = Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / ("seed-" + name)).write_bytes(data)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def events():
    # zone, weeks before the start (signed), span in 8-day steps, limit; then
    # the event record.
    records = {
        "weekly": {"id": "ev1", "name": "Game night", "starts_at": "2026-03-02T22:00:00.000Z",
                   "ends_at": "2026-03-02T23:30:00.000Z", "rrule": "FREQ=WEEKLY"},
        "weekdays": {"id": "ev2", "name": "Standup", "starts_at": "2026-03-02T12:00:00Z",
                     "rrule": "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "exdates": ["2026-03-04T12:00:00Z"]},
        "monthly": {"id": "ev3", "name": "Town hall", "starts_at": "2026-01-15T18:00:00Z",
                    "ends_at": "2026-01-15T19:00:00Z", "rrule": "FREQ=MONTHLY;BYMONTHDAY=31;INTERVAL=2;COUNT=6"},
        "until": {"id": "ev4", "starts_at": "2026-10-31T23:30:00Z",
                  "rrule": "FREQ=DAILY;INTERVAL=3;UNTIL=20261201T000000Z", "exdates": ["2026-11-03T23:30:00Z", 5]},
        "once": {"id": "ev5", "name": "Launch", "starts_at": "2026-06-01T00:00:00-03:00",
                 "ends_at": "2026-06-01T02:00:00-03:00"},
        "damaged": {"id": "ev6", "starts_at": "2026-06-01T10:00:00Z", "rrule": 7},
    }
    heads = {"weekly": b"\x01\xff\x0a\x32", "weekdays": b"\x02\x00\x04\x10", "monthly": b"\x00\xfe\x30\x63",
             "until": b"\x03\x01\x08\x20", "once": b"\x01\x00\x01\x01", "damaged": b"\x00\x00\x01\x05"}
    for name, record in records.items():
        write("event_recurrence", name, heads[name] + compact(record).encode())


def home():
    feed = {
        "rotate_seconds": 8, "hide_days": 7, "ads": {"sponsored": True, "orvane": False},
        "hero": [
            {"id": "spons-forge", "kind": "sponsored", "sponsored": True, "product_key": "entertainment",
             "title": "Pixel Forge game jam", "subtitle": "Build a game in a weekend with makers from everywhere.",
             "image_url": "https://cdn.plimor.test/files/forge.webp?sig=a%2Bb&thumbnail=false&thumbnail=1",
             "animated": True, "guild_id": "g2", "cta": {"type": "guild", "guild_id": "g2"}},
            {"id": "news-tech", "kind": "news", "product_key": "technology", "title": "What is new in Plimor",
             "subtitle_key": "pulseSubtitle", "art": "news",
             "cta": {"type": "url", "url": "https://plimor.app/news"}},
            {"id": "house", "kind": "house", "product_key": "plimor",
             "title": "🇧🇷 Novidades da semana 🇺🇸 This week's news 🇯🇵 今週のお知らせ",
             "subtitle": "Novo por aqui · New around here", "image_url": "/assets/conteudo/home/forge.webp",
             "poster_url": "/assets/conteudo/home/forge-poster.webp", "animated": True},
            {"id": "", "title": "no id"},
        ],
        "news": [
            {"product_name": "Plimor", "guild_id": "g1", "channel_id": "c1", "excerpt": "New roles for moderators",
             "created_at": "2026-03-01T10:00:00.000Z"},
            {"product_name": "Vexlor", "excerpt": "Novos cargos para moderadores | New roles for moderators"},
        ],
    }
    pulse = {
        "ttl": 60, "refreshed_at": "2026-03-01T10:00:00.000Z",
        "stats": {"online": 1200, "active_guilds_24h": 342, "voice_hours_24h": 1530.5, "lives_now": 0},
        "live": [{"id": "l1", "title": "", "viewers": 12,
                  "user": {"id": "u2", "username": "ana", "display_name": "Ana"}}],
        "voice": [
            {"channel_id": "c9", "channel_name": "Lounge", "guild_id": "g1", "guild_name": "Makers",
             "member": True, "count": 2, "streaming": 0,
             "users": [{"id": "u2", "username": "ana"}, {"id": "u3", "username": "bo", "display_name": ""}]},
            {"channel_id": "g2-stage", "channel_name": "Build stream", "guild_id": "g2", "guild_name": "Forge",
             "member": False, "count": 14, "streaming": 1, "users": []},
        ],
        "recent_lives": [{"user": {"id": "u2", "username": "ana"}, "title": "Speedrun practice",
                          "ended_at": "2026-03-01T08:00:00.000Z"}],
        "recent_friends": [{"user": {"id": "u3", "username": "bo"}, "last_seen_at": "2026-03-01T09:50:00.000Z"}],
        "trending": {"guilds": [{"id": "g2", "name": "Forge", "official": True, "member": False, "members": 1600,
                                 "messages_24h": 120, "score": 40.0}],
                     "channels": [{"channel_id": "c1", "channel_name": "general", "guild_id": "g1",
                                   "guild_name": "Makers", "messages_24h": 86, "messages_7d": 240, "score": 20.0}]},
        "events_today": [{"id": "event-1", "guild_id": "g1", "guild_name": "Makers", "channel_id": "c1",
                          "name": "Community game night", "live": False, "starts_at": "2026-03-01T13:00:00.000Z"}],
        "game_events": [{"id": "game-1", "guild_id": "g2", "guild_name": "Forge", "name": "Weekend jam kick-off",
                         "live": True, "starts_at": "2026-03-01T09:50:00.000Z"}],
    }
    write("home_feed", "feed.json", compact(feed))
    write("home_feed", "pulse.json", compact(pulse))
    write("home_feed", "both.json", compact({"feed": {"rotate_seconds": 99999, "hero": feed["hero"][:2]},
                                             "pulse": {"ttl": 1, "live": pulse["live"]}}))


def wiki():
    def sealed(article):
        body = {k: v for k, v in article.items() if k != "checksum"}
        canonical = json.dumps(body, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
        return dict(body, checksum=hashlib.sha256(canonical.encode()).hexdigest())

    index = {"schema_version": 1, "produto": "plimor", "idioma": "en",
             "artigos": [{"slug": "primeiros-passos", "titulo": "First steps", "ordem": 1},
                         {"slug": "trilha-amigos", "titulo": "Friends track", "ordem": 2},
                         {"slug": "so-no-celular", "titulo": "Phone only", "ordem": 1.5, "canais": ["play"]},
                         {"slug": "so-no-mac", "titulo": "Mac only", "plataformas": ["macos"]}],
             "videos": [{"slug": "primeiros-passos", "titulo": "Watch the basics"}, {"id": "trilha-amigos"}]}
    article = {"schema_version": 1, "produto": "plimor", "idioma": "en", "slug": "primeiros-passos",
               "titulo": "First steps",
               "markdown": "See [the phone guide](/plimor/so-no-celular) and [this one](/plimor/primeiros-passos)."
                           "\n\n![a cat](https://example.com/cat.png) ![map](/midia/plimor/mapa.png) {{videos}}",
               "html": "<img src=\"/midia/plimor/0123456789abcdef0123456789abcdef/mapa.png\">"}
    # The first byte: bit 0 article, bits 1-2 the language, bit 3 sealed again.
    write("learning", "index.json", b"\x02" + compact(index).encode())
    write("learning", "article.json", b"\x03" + compact(sealed(article)).encode())
    write("learning", "article-resealed.json", b"\x0b" + compact(dict(article, checksum="0" * 64)).encode())
    write("learning", "progress.json", b"\x00" + compact(
        {"learning": {"profile": "gamer", "invited": True, "active": True, "cursor": 3,
                      "done": ["basic:profile", "basic:server", "gamer:guide"], "skipped": ["basic:call"]}}).encode())
    write("learning", "progress-odd.json", b"\x00" + compact(
        {"profile": "nobody", "cursor": 9999999999, "done": "basic:profile", "active": True}).encode())


def notifications():
    write("notification_payload", "message.json", compact(
        {"kind": "mention", "type": "mention", "channel_id": "c1", "message_id": "m7",
         "author": {"display_name": "Ana <b>"}, "guild_id": "g1", "action": "reply"}))
    write("notification_payload", "call.json", compact({"type": "call", "call_id": "call-3", "code": 12}))
    write("notification_payload", "payload.txt",
          "plimor-json:eyJraW5kIjoiZG0iLCJjaGFubmVsX2lkIjoiYzIiLCJhY3Rpb24iOiJvcGVuIn0")
    write("notification_payload", "plain.txt", "plimor:42:open")


def settings():
    record = {
        "theme": "dark", "notify_golive": False, "status": "dnd",
        "quiet_hours": {"enabled": True, "start": "22:00", "end": "07:30", "tz": "America/Sao_Paulo"},
        "notifications": {"all": True, "dm": False, "events": False, "invite": True},
        "sounds": {"join": True, "leave": False, "message": True, "soundboard": True, "odd": "yes"},
        "scopes": {"g1": {"level": "mentions", "suppress_everyone": True, "notify_golive": False},
                   "c1": {"muted_until": "2099-01-01T00:00:00.000", "level": "all"},
                   "c2": {"muted_forever": True}},
        "learning": {"profile": "gamer", "cursor": 2},
    }
    write("settings_record", "record.json", b"\x00" + b"\x00\x00\x01\x8e\x00\x00\x00\x00" + compact(record).encode())
    write("settings_record", "gateway.json", b"\x01" + b"\x00\x00\x01\x8e\x10\x00\x00\x00" + compact(
        {"settings": {"quiet_hours": {"enabled": True, "start": "09:00", "end": "09:00", "tz": "UTC"},
                      "notifications": {"all": False}}}).encode())


def png(width, height):
    raw = b"".join(b"\x00" + b"".join(bytes([(x * 37) % 256, (y * 53) % 256, 200]) for x in range(width))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def gif(frames):
    # A 2x2 picture of `frames` frames, each 0.2 s, two colours.
    out = b"GIF89a" + struct.pack("<HH", 2, 2) + b"\x80\x00\x00" + b"\xff\x00\x00\x00\x00\xff"
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for index in range(frames):
        out += b"\x21\xf9\x04\x00" + struct.pack("<H", 20) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHH", 0, 0, 2, 2) + b"\x00"
        # LZW minimum code size 2; codes: clear(4), pixels, end(5).
        out += lzw_block(index % 2)
    return out + b"\x3b"


def lzw_block(pixel):
    # Codes of 3 bits: clear, four pixels, end; packed least significant bit first.
    codes = [4, pixel, pixel, pixel, pixel, 5]
    value, bits, data = 0, 0, bytearray()
    for code in codes:
        value |= code << bits
        bits += 3
        while bits >= 8:
            data.append(value & 0xFF)
            value >>= 8
            bits -= 8
    if bits:
        data.append(value & 0xFF)
    return b"\x02" + bytes([len(data)]) + bytes(data) + b"\x00"


def camera():
    # The first byte: bit 0 automatic framing, bit 1 the plan, bit 2 picked.
    write("camera_background", "still.png", b"\x06" + png(12, 8))
    write("camera_background", "still-no-plan.png", b"\x00" + png(3, 5))
    write("camera_background", "animated.gif", b"\x07" + gif(3))
    write("camera_background", "animated-no-plan.gif", b"\x00" + gif(2))
    write("camera_background", "not-a-picture", b"\x06hello, this is text")


events()
home()
wiki()
notifications()
settings()
camera()
