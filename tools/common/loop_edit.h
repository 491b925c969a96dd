// Loop work on decoded audio, in this module's terms: a loop is START and
// END, where END is the frame at which the module wraps; it repeats frames
// START ... END - 1.
//
// Audio is interleaved, full scale ±1.0, held whole (AudioBuffer) or met a
// block at a time by those that stream it. Everything here is plain
// arithmetic, the same on every build and for every division into blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillotron {

struct AudioBuffer {
    int32_t sampleRate = 44100;
    int channels = 1;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
    float at(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

struct LoopPoints {
    int64_t start = 0;
    int64_t end = 0;  // the frame where the module wraps
};

// Frames i (1 <= i < frames) of the first channel where it rises through
// zero: sample i - 1 below 0, sample i at or above 0.
std::vector<int64_t> risingZeroCrossings(const AudioBuffer& audio, int64_t from, int64_t to);
// The rising zero crossing nearest to a frame, of those seen in order: the
// earlier one of two at the same distance.
class NearestCrossing {
public:
    explicit NearestCrossing(int64_t target) : target(target) {}
    void see(int64_t crossing) {
        if (crossing <= target) before = crossing;
        else if (!after) after = crossing;
    }
    // True once no crossing after `frame` can be nearer than one seen.
    bool settledAt(int64_t frame) const { return after || (before && frame + 1 - target >= target - *before); }
    // True when the crossings seen from `first` on hold the nearest: every
    // frame at least as near as the best seen lies at or after `first`.
    bool coveredFrom(int64_t first) const;
    // The nearest in audio `frames` long (within fewer than `frames` of
    // the target); none when no crossing was seen there.
    std::optional<int64_t> nearest(int64_t frames) const;

private:
    int64_t target;
    std::optional<int64_t> before;  // the last at or before the target
    std::optional<int64_t> after;   // the first after it
};

// The seam score of a loop: the RMS difference between the `window` frames
// just before END and the `window` frames just before START, all channels,
// in dB relative to `referenceRms`. Lower is better; -inf for a seam whose
// two sides are identical. The caller keeps window <= start.
double seamScore(const AudioBuffer& audio, LoopPoints loop, int64_t window, double referenceRms);
// The same on the two windows themselves (interleaved, of one size).
double seamScore(std::span<const float> beforeEnd, std::span<const float> beforeStart, double referenceRms);
// RMS of all channels over frames [from, to).
double rmsOf(const AudioBuffer& audio, int64_t from, int64_t to);

// The 5 ms seam window at the audio's rate (at least one frame).
int64_t seamWindowFrames(int32_t sampleRate);

struct FoundLoop {
    LoopPoints loop;
    double score = 0.0;  // seamScore against the loop's RMS (of its 5 ms blocks)
};

struct LoopSearch {
    std::optional<FoundLoop> best;  // none: no pair of crossings qualifies
    bool soundFound = false;        // some stretch of minimumFrames lies above the floor
};

// The best loop within frames [from, to): both ends rising zero crossings
// of the first channel, at least `minimumFrames` long, on sound (every
// 5 ms block of it, and of the seam window before its start, at or above
// `floorDb` relative to the RMS of the whole audio), scored by seamScore
// with the 5 ms window against the loop's own level. Of equal scores the
// longer loop wins. When the region holds more crossings than can be
// paired quickly, an evenly spread choice of them is tried.
LoopSearch findLoop(const AudioBuffer& audio, int64_t from, int64_t to, int64_t minimumFrames, double floorDb);

// findLoop in the parts a caller that streams the audio gives it, so that
// it keeps the levels, the candidates and their windows, not the audio.
// The RMS of each 5 ms block of frames [from, to) (the last may be shorter):
std::vector<double> blockLevels(const AudioBuffer& audio, int64_t from, int64_t to, int64_t window);
// The level of the search's frames in 5 ms blocks from `from` (one window
// before its range): which blocks lie below the floor, and the sums of
// squares, both as running totals so that any stretch of whole blocks is
// asked about at once.
class BlockLevels {
public:
    BlockLevels(const std::vector<double>& blockRms, int64_t from, int64_t to, int64_t window, double floor);
    // Every block that frames [from, to) touch is at or above the floor.
    bool sounding(int64_t from, int64_t to) const;
    // The RMS of the blocks that frames [from, to) touch.
    double rms(int64_t from, int64_t to) const;
    // A rising zero crossing findLoop pairs: the window before it on sound.
    bool candidate(int64_t crossing) const;
    int64_t window() const { return size; }

private:
    std::pair<size_t, size_t> blocks(int64_t from, int64_t to) const;
    int64_t first;
    int64_t size;
    std::vector<int64_t> quietBefore;   // quiet blocks before block i
    std::vector<double> squaresBefore;  // sum of squares (per channel mean) before block i
};
// The floor --find-floor's dB stand for against the whole audio's RMS.
double floorLevel(double wholeRms, double floorDb);
// How many candidates are paired at most (an evenly spread choice).
size_t pairedCrossingsAtMost();
// The indices of an evenly spread choice of `chosen` among `count` (all when fewer).
std::vector<size_t> spreadIndices(size_t count, size_t chosen);
// The best pair of the chosen candidates; `windows[i]` holds the window of
// frames before candidates[i].
LoopSearch pairCandidates(const BlockLevels& levels, const std::vector<int64_t>& candidates,
                          const std::vector<std::vector<float>>& windows, int64_t minimumFrames);

// Blends the `frames` frames before END with the `frames` frames before
// START, equal-power (cosine out, sine in), so that play arriving at END
// already sounds like the audio leading into START; every other sample is
// left as it was. The caller keeps frames <= start and frames <= end - start.
// `block` holds frames from `first` of the stream, interleaved; `lead` the
// frames END - START earlier than those of the block that are blended.
void crossfadeBlock(std::span<float> block, int64_t first, int channels, LoopPoints loop, int64_t frames,
                    std::span<const float> lead);
// The frames of [from, to) that a block of `count` frames from `first`
// holds, as a first frame and a count (0 when none).
std::pair<int64_t, int64_t> overlapOf(int64_t first, int64_t count, int64_t from, int64_t to);

// The seam score of a loop (as seamScore with its window, against the
// loop's RMS as rmsOf gives it) from the frames of a stream as they pass
// in order, keeping the two windows and a sum.
class SeamMeter {
public:
    SeamMeter(LoopPoints loop, int channels, int64_t window);
    void see(std::span<const float> frames, int64_t first);
    // Once the frames up to END have been seen.
    double score() const;

private:
    LoopPoints loop;
    int channels;
    int64_t window;
    std::vector<float> beforeStart, beforeEnd;
    double squares = 0.0;
};

// Channels by number (0-based), in the given order.
AudioBuffer pickChannels(const AudioBuffer& audio, const std::vector<int>& channels);
// Every channel averaged into one (mono), or the odd-numbered channels
// (1, 3, 5, ... counted from 1) averaged to the left and the even-numbered
// ones to the right (stereo; a mono source goes to both sides).
AudioBuffer downmix(const AudioBuffer& audio, int outputChannels);
// Stereo from every channel by its gains into the left and the right.
AudioBuffer downmixByMatrix(const AudioBuffer& audio, const std::vector<std::array<float, 2>>& gains);

// The same three on interleaved frames of `channels` channels, a block at a
// time, into `out` (replaced): every frame on its own, so that any division
// into blocks gives the same samples.
void pickChannels(std::span<const float> frames, int channels, const std::vector<int>& picked, std::vector<float>& out);
void downmix(std::span<const float> frames, int channels, int outputChannels, std::vector<float>& out);
void downmixByMatrix(std::span<const float> frames, int channels, const std::vector<std::array<float, 2>>& gains,
                     std::vector<float>& out);

}  // namespace quillotron
