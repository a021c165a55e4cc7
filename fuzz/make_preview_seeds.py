#!/usr/bin/env python3
"""Writes the small seed inputs of the attachment preview fuzz targets: a zip
and a workbook for chat_archive (the first byte picks listing or workbook),
a GLB for chat_model. Run once; the files are committed."""

import io
import json
import struct
import zipfile
from pathlib import Path

corpus = Path(__file__).resolve().parent / "corpus"


def zip_of(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def glb():
    positions = [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5]
    indices = [0, 1, 2, 2, 1, 3]
    bin_chunk = struct.pack("<12f", *positions) + struct.pack("<6H", *indices)
    bin_chunk += b"\0" * (-len(bin_chunk) % 4)
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(bin_chunk)}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": 48},
            {"buffer": 0, "byteOffset": 48, "byteLength": 12},
        ],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"},
            {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"},
        ],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
    }
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    total = 28 + len(text) + len(bin_chunk)
    return (b"glTF" + struct.pack("<II", 2, total) + struct.pack("<I", len(text)) + b"JSON" + text +
            struct.pack("<I", len(bin_chunk)) + b"BIN\0" + bin_chunk)


sheet = ('<worksheet><sheetData><row><c t="s"><v>0</v></c><c t="inlineStr"><is><t>b</t></is></c>'
         '<c><v>3</v></c></row><row/></sheetData></worksheet>')
shared = "<sst><si><t>a</t></si></sst>"
seeds = {
    "chat_archive/listing.bin": b"\0" + zip_of([("a.txt", "a"), ("dir/b.txt", "b")]),
    "chat_archive/workbook.bin": b"\1" + zip_of([("xl/sharedStrings.xml", shared),
                                                  ("xl/worksheets/sheet1.xml", sheet)]),
    "chat_archive/empty.bin": b"\0" + zip_of([]),
    "chat_model/quad.glb": glb(),
}
for name, data in seeds.items():
    path = corpus / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
