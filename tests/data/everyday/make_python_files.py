"""Writes the hand-made files of this folder: chunk layouts that everyday
writers produce now and then, built byte by byte."""
import struct


def chunk(cid, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return cid + struct.pack("<I", len(payload)) + payload + pad


def fmt_pcm(channels, bits, rate):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits))


def fmt_extensible(channels, bits, valid, rate):
    align = channels * bits // 8
    guid = bytes.fromhex("0100000000001000800000aa00389b71")
    return chunk(b"fmt ", struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, bits, 22,
                                      valid, 0) + guid)


def samples16(frames, channels):
    return b"".join(struct.pack("<h", (k * 997 + c * 5003) % 20000 - 10000)
                    for k in range(frames) for c in range(channels))


def smpl(start, last):
    # One forward loop; its end is stored as the loop's last frame.
    return chunk(b"smpl", struct.pack("<9I", 0, 0, 45351, 60, 0, 0, 0, 1, 0) +
                 struct.pack("<6I", 0, 0, start, last, 0, 0))


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


write("empty.wav", b"")
write("python_data_before_fmt.wav", riff(chunk(b"data", samples16(220, 1)), fmt_pcm(1, 16, 22050)))
# A writer's placeholder chunk that was never filled in.
write("python_zero_size_chunk.wav", riff(fmt_pcm(1, 16, 22050), b"JUNK" + struct.pack("<I", 0),
                                         chunk(b"data", samples16(220, 1))))
write("python_rate_0.wav", riff(fmt_pcm(1, 16, 0), chunk(b"data", samples16(220, 1))))
write("python_valid_bits_20.wav", riff(fmt_extensible(1, 24, 20, 22050),
                                       chunk(b"data", b"".join(struct.pack("<i", (k * 4096) % 2**20)[:3]
                                                               for k in range(220)))))
# The module's walk ends at the chunk of size 0, before the "smpl" chunk.
write("python_smpl_unreached.wav", riff(fmt_pcm(1, 16, 22050), chunk(b"data", samples16(2000, 1)),
                                        b"JUNK" + struct.pack("<I", 0), smpl(100, 899)))
write("python_loop_backwards.wav", riff(fmt_pcm(1, 16, 22050), smpl(900, 100), chunk(b"data", samples16(2000, 1))))
# 32-bit float, 100 frames: every fourth sample beyond full scale (±1.5).
write("python_f32_loud.wav", riff(chunk(b"fmt ", struct.pack("<HHIIHHH", 3, 1, 22050, 22050 * 4, 4, 32, 0)),
                                  chunk(b"fact", struct.pack("<I", 100)),
                                  chunk(b"data", b"".join(struct.pack("<f", (1.5 if k % 8 == 0 else -1.5) if k % 4 == 0
                                                                      else 0.25) for k in range(100)))))
# A recorder stopped before it wrote any audio: a format chunk and no data.
write("python_no_data.wav", riff(fmt_pcm(1, 16, 22050)))
# The old 14-byte format chunk, without the sample size.
write("python_short_fmt.wav", riff(chunk(b"fmt ", struct.pack("<HHIIH", 1, 1, 22050, 44100, 2)),
                                   chunk(b"data", samples16(220, 1))))
# A download cut short in the metadata before the audio.
write("python_cut_before_data.wav", riff(fmt_pcm(1, 16, 22050), chunk(b"LIST", b"INFOICMT" + bytes(992)),
                                         chunk(b"data", samples16(220, 1)))[:100])
# A sampler's float export with its loop: refused for the float, loop and all.
write("python_f32_loop.wav", riff(chunk(b"fmt ", struct.pack("<HHIIHHH", 3, 1, 22050, 22050 * 4, 4, 32, 0)),
                                  chunk(b"fact", struct.pack("<I", 1000)), smpl(100, 899),
                                  chunk(b"data", b"".join(struct.pack("<f", ((k * 997) % 2000 - 1000) / 2000.0)
                                                          for k in range(1000)))))
write("python_loop_end_beyond.wav", riff(fmt_pcm(1, 16, 22050), smpl(100, 2999), chunk(b"data", samples16(2000, 1))))


def rf64(*chunks):
    # Sizes in the ds64 chunk; the 32-bit fields hold 0xFFFFFFFF.
    data = next(c for c in chunks if c[:4] == b"data")
    body = b"".join(chunks)
    riff_size = 4 + 36 + len(body)
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, riff_size, len(data) - 8, 0, 0)
    marked = b"".join(c[:4] + struct.pack("<I", 0xFFFFFFFF) + c[8:] if c[:4] == b"data" else c for c in chunks)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + marked


write("python_rf64_loop.wav", rf64(fmt_pcm(2, 16, 22050), chunk(b"data", samples16(2000, 2)), smpl(100, 899)))
