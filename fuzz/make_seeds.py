"""Writes the byte-built seeds of the fuzz corpus: chunk orders and sizes the
tool-written files in tests/data do not show. Run in fuzz/corpus."""
import struct


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", size & 0xFFFFFFFF) + body + pad


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(channels, bits, rate=44100, align=None, extensible=False):
    align = channels * bits // 8 if align is None else align
    tag = 0xFFFE if extensible else 1
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extensible:
        body += struct.pack("<HHI", 22, bits, 3)
        body += bytes.fromhex("0100000000001000800000aa00389b71")
    return chunk(b"fmt ", body)


def smpl(loops, start, end, size=60):
    body = struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, loops, 0)
    body += struct.pack("<6I", 0, 0, start, end, 0, 0)
    return chunk(b"smpl", body[:size].ljust(size, b"\0"))


def frames(count, width):
    return b"".join(((k * 7919) % 65536 - 32768).to_bytes(2, "little", signed=True)[:width]
                    .ljust(width, b"\x40") for k in range(count))


seeds = {
    "stereo16_odd_chunk_smpl_after.wav":
        riff(fmt(2, 16, extensible=True), chunk(b"junk", b"abc"), chunk(b"data", frames(64, 2)),
             smpl(1, 3, 40)),
    "mono24_two_data_chunks.wav":
        riff(fmt(1, 24), chunk(b"data", frames(11, 3)), chunk(b"LIST", b"INFOx"),
             chunk(b"data", frames(30, 3))),
    "stereo24_claims_more.wav": riff(fmt(2, 24), chunk(b"data", frames(40, 3), declared=100000)),
    # More than one block of 1024 frames, so that reads go on past the first.
    "stereo16_1100_frames.wav": riff(fmt(2, 16), chunk(b"data", frames(2200, 2)), smpl(1, 0, 1099)),
    "stereo16_align5_1100_frames.wav": riff(fmt(2, 16, align=5), chunk(b"data", frames(1100 * 5, 1))),
    "stereo16_align5_short_smpl.wav":
        riff(smpl(0, 9, 9, size=36), fmt(2, 16, align=5), chunk(b"data", frames(33, 2))),
}
for name, content in seeds.items():
    with open(name, "wb") as out:
        out.write(content)
