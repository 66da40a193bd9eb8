#!/usr/bin/env python3
# Plants a hostile history under <XDG data folder>/Kelvaro/Captures: a record of 60 million
# characters of text on one line, one with an unknown key of 3 million small objects, and one
# pending recognition whose original.png is 23000 x 23000 pixels in a small file.
import os, json, uuid, zlib, struct, sys
root = sys.argv[1] + "/Kelvaro/Captures"
os.makedirs(root, exist_ok=True)
def png(w, h):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    rows = b"\0" * (h * (1 + (w + 7) // 8))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
small = png(400, 300)
def plant(text, extra, state, pic):
    i = str(uuid.uuid4()).upper()
    d = root + "/" + i
    os.makedirs(d)
    rec = {"id": i, "createdAt": 700000000.0, "mode": "region", "width": 400, "height": 300, "marks": [], "ocrText": text, "ocrState": state}
    s = json.dumps(rec, separators=(",", ":"), ensure_ascii=False)
    if extra:
        s = '{"cache":' + extra + "," + s[1:]
    open(d + "/record.json", "w").write(s)
    open(d + "/original.png", "wb").write(pic)
    open(d + "/thumbnail.png", "wb").write(small)
plant("a" * 60_000_000, None, "ready", small)
plant("", "[" + '{"k":123456},' * 3_000_000 + "{}]", "ready", small)
plant("", None, "pending", png(23000, 23000))
