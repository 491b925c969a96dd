"""Writes the two files made with Python's wave module. Their samples follow
formulas that the tests recompute, so they can be checked on every build."""
import wave


def write(name, channels, width, rate, frames, sample):
    with wave.open(name, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for k in range(frames):
            for c in range(channels):
                data += sample(k, c).to_bytes(width, "little", signed=True)
        w.writeframes(bytes(data))


# 16-bit mono, 8000 Hz, 101 frames: both extremes first, then a ramp.
write("python_s16_mono.wav", 1, 2, 8000, 101,
      lambda k, c: [32767, -32768][k] if k < 2 else (k * 655) % 65536 - 32768)
# 24-bit stereo, 96000 Hz, 67 frames: left climbs, right falls, extremes first.
write("python_s24_stereo.wav", 2, 3, 96000, 67,
      lambda k, c: [[8388607, -8388608], [-8388608, 8388607]][k][c] if k < 2
      else ((k * 125003 + c * 4000037) % 16777216) - 8388608)
