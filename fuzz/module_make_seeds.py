#!/usr/bin/env python3
"""Writes the seed inputs of the whole-module fuzz target into module_corpus/.

Each seed spells out a WAVE section and a short script of host actions in the
input layout that module_driver.cpp reads; together they reach both engines,
both directions, the file loop, refills and the idle notice from the start.
Run from the repository root:  python3 fuzz/module_make_seeds.py
"""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(ROOT, "module_corpus")

# Actions (first byte modulo 20) and their arguments.
OPEN, LOAD, CHOICE, STATUS, EVENT, CONST, STREAM, PROCESS, BLOCKS, SETTING, DISPATCH, CHANGE, RESTART, TYPE2, ALL = (
    0, 1, 3, 4, 5, 6, 8, 9, 12, 14, 15, 16, 17, 18, 19)
# Sample value picks (index into the driver's table).
V0, V1, VM1, VHALF, V01, V06, V04 = 0, 2, 3, 4, 5, 6, 7
CHOICE_PINS = {7: 0, 8: 1, 9: 2, 10: 3, 11: 4}
INPUTS = {0: 0, 1: 1, 3: 2, 4: 3, 5: 4, 6: 5}


def generated(shape, frames, loop_start=(0,), loop_end=(0,), pattern=0, claimed=0, rate_pick=0):
    body = bytes([0, shape, rate_pick]) + struct.pack("<H", frames)
    body += bytes(loop_start) + bytes(loop_end)
    body += struct.pack("<b", claimed) + bytes([pattern]) + struct.pack("<I", 0x1234567)
    return body


def raw(path):
    data = open(path, "rb").read()[:4000]
    return bytes([1]) + struct.pack("<H", len(data)) + data


def setup(rate_pick=0, block=1023, pins_pick=0):
    return bytes([rate_pick]) + struct.pack("<H", block) + bytes([pins_pick])


def load():
    return bytes([LOAD, 0, 1])


def choice(pin, value):
    return bytes([CHOICE, CHOICE_PINS[pin], value, 1])


def const(pin, pick):
    return bytes([CONST, INPUTS[pin], pick])


def stream_all():
    return bytes([ALL]) + bytes([1] * 12)


def blocks(n):
    return bytes([BLOCKS, n])


def seed(name, *parts):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(b"".join(parts))


def main():
    os.makedirs(OUT, exist_ok=True)
    play = const(0, V1) + stream_all()
    seed("oneshot_fwd_stereo16", b"\0", generated(1, 3000), setup(), load(), choice(8, 0), play, blocks(8))
    seed("oneshot_rev_mono24", b"\0", generated(2, 2500), setup(), load(), choice(8, 0), choice(7, 1),
         const(1, V0), play, const(1, V1), blocks(8))
    seed("repeat_file_loop", b"\0", generated(1 | 0x10, 4000, (1, 0x10, 0x02), (1, 0x40, 0x0B)), setup(),
         load(), choice(9, 1), play, blocks(12), choice(7, 1), blocks(12))
    seed("repeat_filepos_rewind", b"\0", generated(3, 2100), setup(), load(), choice(10, 1), const(3, V06),
         play, const(1, V1), blocks(6), const(3, V04), blocks(6))
    seed("full_scale_extensible", b"\0", generated(1 | 4, 1500, pattern=1), setup(), load(), play,
         const(6, VHALF), blocks(6))
    seed("claims_more_than_it_holds", b"\0", generated(1, 1200, claimed=40), setup(), load(), play, blocks(6))
    seed("pitch_sweep_split_calls", b"\0", generated(1, 5000, pattern=2), setup(block=511), load(), play,
         bytes([STREAM, INPUTS[6], 8, V01, VHALF, V1, VM1, V04, V06, 9, 10]),
         bytes([PROCESS, 7, 0, 200, 100, 0]), blocks(4))
    seed("idle_after_silence", b"\0", generated(0, 100), setup(), load(), blocks(6))
    seed("few_pins", b"\0", generated(1, 800), setup(pins_pick=7), load(), play, blocks(3))
    seed("shrinking_file", b"\0", generated(1, 6000), setup(), load(), play, blocks(2),
         bytes([CHANGE, 0, 0x10, 0x00]), blocks(6), bytes([CHANGE, 1, 0, 0x40]), blocks(6))
    data_dir = os.path.join(ROOT, "..", "tests", "data")
    for name in ("sndfile_s24_stereo_loop.wav", "sox_s16_stereo.wav"):
        path = os.path.join(data_dir, name)
        if os.path.exists(path):
            seed("raw_" + name.replace(".wav", ""), b"\0", raw(path), setup(), load(), play, blocks(10))


if __name__ == "__main__":
    main()
