// RenderStats: what the summary says about a render, gathered as the frames
// pass: peak and RMS per channel, the first and last non-silent frame, the
// jumps of the File Pos output, and a hash of the audio.
//
// The audio hash is FNV-1a (64-bit) over the bits of the output samples as
// they would lie in a raw float32 file: L and R interleaved, each sample's
// four bytes least significant first. The outputs hash does the same with
// all four outputs per sample: L, R, File Pos, Play Length. Equal hashes
// mean bit-identical renders.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/render/render_session.h"

namespace quillotron {

struct ChannelStats {
    double peak = 0.0;
    double sumOfSquares = 0.0;
};

// A File Pos step larger than this (on the host scale: 2% of the file) is a
// jump: a loop wrap, a rewind or a position change, never plain playing.
constexpr float filePosJump = 0.02f;

class RenderStats : public FrameSink {
public:
    Status take(const OutputFrames& frames) override;

    const ChannelStats& left() const { return channels[0]; }
    const ChannelStats& right() const { return channels[1]; }
    double rms(const ChannelStats& channel) const;
    bool silent() const { return !firstSound.has_value(); }
    std::optional<int64_t> firstNonSilent() const { return firstSound; }
    std::optional<int64_t> lastNonSilent() const { return lastSound; }
    int64_t filePosJumps() const { return jumps; }
    uint64_t hash() const { return audioHash; }
    uint64_t outputsHash() const { return allHash; }

private:
    static void hashSample(uint64_t& hash, float sample);

    ChannelStats channels[2];
    int64_t frameCount = 0;  // for the RMS
    std::optional<int64_t> firstSound;
    std::optional<int64_t> lastSound;
    std::optional<float> lastFilePos;
    int64_t jumps = 0;
    uint64_t audioHash = 0xcbf29ce484222325ull;
    uint64_t allHash = 0xcbf29ce484222325ull;
};

}  // namespace quillotron
