// RenderStats: what the summary says about a render, gathered as the frames
// pass: the peak per channel, the first and last non-silent frame, the
// jumps of the File Pos output, and a hash of the audio. (The RMS is that of
// the file written: StereoFile.)
//
// The audio hash is FNV-1a (64-bit) over the bits of the output samples as
// they would lie in a raw float32 file: L and R interleaved, each sample's
// four bytes least significant first. The outputs hash does the same with
// all four outputs per sample: L, R, File Pos, Play Length. Equal hashes
// mean bit-identical renders.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tools/render/render_session.h"

namespace quillotron {

struct ChannelStats {
    double peak = 0.0;
};

// FilePosJumps: tells, sample by sample, the File Pos steps that playing
// does not make: a loop wrap, a rewind or a position change. Counted in
// frames of the file, a step is a jump when it goes against the direction
// of play at that sample, or further than the fastest Pitch of the render
// moves in one sample (plus a frame); so the wrap of a loop of a few frames
// counts as much as a rewind over the whole file.
class FilePosJumps {
public:
    explicit FilePosJumps(const RenderPlan& plan);
    // Whether the step to `filePos` at `frame` is a jump; frames come in order.
    bool step(int64_t frame, float filePos);

private:
    double framesPerUnit = 0.0;  // frames of the file per 1.0 of File Pos
    double longestStep = 0.0;    // frames
    std::vector<std::pair<int64_t, bool>> reverseFrom;  // (frame, reverse) at each Direction change
    size_t direction = 0;
    std::optional<float> previous;
};

class RenderStats : public FrameSink {
public:
    explicit RenderStats(const RenderPlan& plan) : jumpRule(plan) {}
    Status take(const OutputFrames& frames) override;

    const ChannelStats& left() const { return channels[0]; }
    const ChannelStats& right() const { return channels[1]; }
    bool silent() const { return !firstSound.has_value(); }
    std::optional<int64_t> firstNonSilent() const { return firstSound; }
    std::optional<int64_t> lastNonSilent() const { return lastSound; }
    int64_t filePosJumps() const { return jumps; }
    uint64_t hash() const { return audioHash; }
    uint64_t outputsHash() const { return allHash; }

private:
    static void hashSample(uint64_t& hash, float sample);

    ChannelStats channels[2];
    std::optional<int64_t> firstSound;
    std::optional<int64_t> lastSound;
    FilePosJumps jumpRule;
    int64_t jumps = 0;
    uint64_t audioHash = 0xcbf29ce484222325ull;
    uint64_t allHash = 0xcbf29ce484222325ull;
};

}  // namespace quillotron
