// The steps both playback engines take for every sample before they decide
// whether it plays: the play range, the Rewind edge and the Gate, and the
// rate update that turns a changed Pitch into an increment; and the frame of
// a process call that takes each sample to its engine's steps. Each float
// operand is taken into double precision and the result rounded to float
// where it is stored; `position` stays a double throughout.
#pragma once

#include <cmath>
#include <cstdint>

#include "player/double_bits.h"
#include "player/engine_rounding.h"
#include "player/pitch_table.h"
#include "player/sample_player.h"
#include "player/steady_play.h"

namespace engine {

inline double wide(float value) { return static_cast<double>(value); }

// |x| from the bits: the sign cleared. std::fabs is an x87 instruction with
// mingw's headers, and the engines run none (see readHostWords in
// host/float_state.h).
inline double magnitude(double x) { return doubleOfBits(bitsOfDouble(x) & ~(uint64_t{1} << 63)); }

// The smallest double above x, as std::nextafter(x, +infinity) gives it, from
// the bits alone: no floating-point operation, so no call into the C library
// and no slow path for the tiny results near zero. NaN and +infinity come
// back as they are; either zero gives the smallest positive number.
inline double nextUp(double x) {
    uint64_t bits = bitsOfDouble(x);
    const uint64_t magnitude = bits & ~(uint64_t{1} << 63);
    if (magnitude > 0x7FF0000000000000u || bits == 0x7FF0000000000000u) return x;
    if (magnitude == 0) {
        bits = 1;
    } else if (bits == magnitude) {
        ++bits;  // positive: one step away from zero
    } else {
        --bits;  // negative: one step toward zero (-infinity goes to the lowest finite)
    }
    return doubleOfBits(bits);
}

// Start Adj and End Adj map 0 ... 1 onto frames 0 ... lastFrame; the start is
// never below 0, the end never above lastFrame.
inline void updatePlayRange(SamplePlayer& p, int32_t k) {
    p.range.startPos = static_cast<float>(wide(p.streams.startAdjIn[k]) * wide(p.file.lastFrame));
    if (p.range.startPos < 0.0f) p.range.startPos = 0.0f;
    p.range.endPos = static_cast<float>(wide(p.streams.endAdjIn[k]) * wide(p.file.lastFrame));
    if (p.range.endPos > p.file.lastFrame) p.range.endPos = p.file.lastFrame;
    p.range.playLength = static_cast<float>((wide(p.range.endPos) - wide(p.range.startPos)) * wide(p.play.lengthScale));
}

// A non-zero Rewind sample after one of exactly 0.0 moves the position to the
// start of the range, to the File Pos point, or in reverse to the end.
inline void handleRewind(SamplePlayer& p, int32_t k) {
    const float rewind = p.streams.rewindIn[k];
    if (rewind != 0.0f && p.play.prevRewind == 0.0f) {
        p.play.position = p.range.startPos;
        if (p.choices.rewindMode == rewindToFilePos) {
            p.play.position = wide(p.streams.filePosIn[k]) * wide(p.file.lastFrame);
        } else if (p.choices.direction == directionReverse) {
            p.play.position = p.range.endPos;
        }
    }
    p.play.prevRewind = rewind;
}

// "Off/On": play follows the gate. "Trigger": a rising gate starts play and
// nothing in the gate stops it.
inline void handleGate(SamplePlayer& p, int32_t k) {
    const float gate = p.streams.gateIn[k];
    if (gate != 0.0f) {
        if (p.play.prevGate == 0.0f || p.choices.gateMode == gateOffOn) p.play.playing = true;
    } else if (p.choices.gateMode == gateOffOn) {
        p.play.playing = false;
    }
    p.play.prevGate = gate;
}

// Where a Pitch value reads the table: x = (Pitch + 1) * 256, and the entry
// below it. Valid only while the entry lies in 0 ... 511; x between -1 and 0
// gives entry 0 and a negative fraction.
struct TablePoint {
    bool valid;
    int32_t entry;
    float fraction;
};

inline TablePoint tablePointOf(float pitch) {
    const float x = static_cast<float>((wide(pitch) + 1.0) * 256.0);
    // Truncation gives 0 ... 511 exactly for x in (-1, 512); NaN fails both tests.
    if (!(x > -1.0f && x < 512.0f)) return {false, 0, 0.0f};
    const int32_t n = static_cast<int32_t>(x);
    return {true, n, static_cast<float>(wide(x) - n)};
}

// True when a played sample must run the rate update first: its Pitch
// differs from the one of the last update, or a load has made the rate stale.
inline bool rateUpdateDue(const SamplePlayer& p, int32_t k) {
    return p.streams.pitchIn[k] != p.play.prevPitch || p.play.rateStale;
}

inline bool sameBits(float a, float b) { return bitsOfFloat(a) == bitsOfFloat(b); }

// True when sample k, with inputs that the samples after it repeat, leaves
// the Rewind, Gate, File Pos and Pitch state as it finds it: its Rewind and
// Gate samples hold the bits of the previous ones, play is on and stays on,
// File Pos has not moved and Pitch asks for no rate update.
inline bool playsSteadily(const SamplePlayer& p, int32_t k) {
    const float gate = p.streams.gateIn[k];
    return p.play.playing && sameBits(p.streams.rewindIn[k], p.play.prevRewind) && sameBits(gate, p.play.prevGate) &&
           (gate != 0.0f || p.choices.gateMode != gateOffOn) && p.streams.filePosIn[k] == p.play.prevFilePos &&
           !rateUpdateDue(p, k);
}

// A changed Pitch (or a stale rate) sets the increment, the Play Length
// factor and the Play Length; a Pitch outside the table leaves all three as
// they were, and the rate counts as up to date all the same.
inline void updateRate(SamplePlayer& p, int32_t k) {
    p.play.rateStale = false;
    const float pitch = p.streams.pitchIn[k];
    p.play.prevPitch = pitch;
    const TablePoint at = tablePointOf(pitch);
    if (!at.valid || pitchTable == nullptr) return;

    const double below = pitchTable->entry[at.entry];
    const double above = pitchTable->entry[at.entry + 1];
    const double rate = (below + (above - below) * wide(at.fraction)) * wide(p.file.rateRatio);
    p.play.increment = static_cast<float>(rate);
    const double scale = 100.0 / (rate * wide(p.atOpen.hostRate));
    p.play.lengthScale = static_cast<float>(scale);
    p.range.playLength = static_cast<float>((wide(p.range.endPos) - wide(p.range.startPos)) * scale);
    if (p.choices.direction == directionReverse) p.play.increment = -p.play.increment;
}

// The File Pos output at a position. A position that is not a finite number
// (a jump to a File Pos or a range bound that is not one) lies nowhere in the
// file; the File Pos output then reads 0.
inline float filePosOutput(double posScale, double position) {
    const float filePos = static_cast<float>(posScale * position);
    return std::isfinite(filePos) ? filePos : 0.0f;
}

// The Play Length output: the playLength field when it is a finite number,
// else 0 (a denormal host rate or an infinite range bound makes it none). The
// field itself keeps its value.
inline float playLengthOutput(float playLength) { return std::isfinite(playLength) ? playLength : 0.0f; }

// The File Pos and Play Length outputs of every sample.
inline void writePositionOutputs(SamplePlayer& p, int32_t k) {
    p.streams.filePosOut[k] = filePosOutput(wide(p.file.posScale), p.play.position);
    p.streams.playLengthOut[k] = playLengthOutput(p.range.playLength);
}

// A sample in which nothing plays.
inline void writeSilence(SamplePlayer& p, int32_t k) {
    p.streams.outR[k] = 0.0f;
    p.streams.outL[k] = 0.0f;
    p.countSilentSample();
}

// One process call of an engine: nothing while a stream is unconnected;
// otherwise, under the engines' rounding, the samples [startOffset,
// startOffset + sampleCount). From the sample on which the inputs hold steady
// to the end of the block, `playSteady` plays what it can in one run and
// returns how many samples that was; every other sample goes through
// `playSample`, the engine's full steps. Both are known here at compile time,
// so each engine gets its own loop with both calls inlined.
template <void (*playSample)(SamplePlayer&, int32_t), int32_t (*playSteady)(SamplePlayer&, int32_t, int32_t)>
inline void processSamples(SamplePlayer& player, int32_t startOffset, int32_t sampleCount) {
    if (!player.streamsConnected()) return;
    EngineRoundingScope rounding(player);
    const int32_t end = startOffset + sampleCount;
    const int32_t steadyFrom = steadyInputsFrom(player, startOffset, end);
    for (int32_t k = startOffset; k < end;) {
        if (k >= steadyFrom) {
            k += playSteady(player, k, end - k);
            if (k == end) break;
        }
        playSample(player, k++);
    }
}

}  // namespace engine
