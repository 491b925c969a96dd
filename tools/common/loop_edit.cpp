/*
 * Finds loop points whose jump back is hard to hear, and blends, measures and remixes interleaved
 * audio. The search takes rising zero crossings, keeps those preceded by sound, and scores pairs
 * by how closely the audio just before the loop's end matches the audio just before its start. The
 * steps are split into functions that work on block levels and copied windows, so a search can run
 * without the whole audio at hand. Positions are frames and ranges exclude their end; sample
 * indices are frames times channels.
 */
#include "tools/common/loop_edit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quillotron {

namespace {

// Up to this many crossings are paired with each other: about half a
// million pairs, a fraction of a second at 5 ms windows.
constexpr size_t maxPairedCrossings = 1000;

// Returns everything when there are at most `count` entries, otherwise an even spread that keeps
// the first and the last.
std::vector<int64_t> spreadChoice(const std::vector<int64_t>& all, size_t count) {
    std::vector<int64_t> chosen;
    for (const size_t i : spreadIndices(all.size(), count)) chosen.push_back(all[i]);
    return chosen;
}

}  // namespace

std::vector<int64_t> risingZeroCrossings(const AudioBuffer& audio, int64_t from, int64_t to) {
    std::vector<int64_t> crossings;
    // Starts at 1 at the earliest, because each frame is compared with the one before it. Only
    // channel 0 is examined, and the position returned is that of the first sample at or above
    // zero.
    const int64_t first = std::max<int64_t>(from, 1);
    const int64_t last = std::min(to, audio.frames());
    for (int64_t i = first; i < last; ++i)
        if (audio.at(i - 1, 0) < 0.0f && audio.at(i, 0) >= 0.0f) crossings.push_back(i);
    return crossings;
}

// Whether a search that began at `first` can be relied on for the nearest crossing. With only
// `after` known, the same distance on the other side must have been searched too: for target 1000
// and after 1030, `first` 960 covers 970 and is enough, while 980 is not, as 975 might hold a
// nearer crossing.
bool NearestCrossing::coveredFrom(int64_t first) const {
    if (before) return true;
    return after && target - (*after - target) >= first;
}

std::optional<int64_t> NearestCrossing::nearest(int64_t frames) const {
    // A tie goes to the earlier crossing.
    const bool takeBefore = before && (!after || target - *before <= *after - target);
    const std::optional<int64_t> pick = takeBefore ? before : after;
    // The distance must be below `frames`: with 30, a crossing 30 frames away is refused and one
    // 29 away is accepted.
    if (!pick || std::abs(*pick - target) >= frames) return std::nullopt;
    return pick;
}

// One level over all channels together. The range is clamped to the buffer, and an empty one gives
// 0.
double rmsOf(const AudioBuffer& audio, int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, audio.frames());
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (int64_t i = from * audio.channels; i < to * audio.channels; ++i) {
        const double s = audio.samples[static_cast<size_t>(i)];
        sum += s * s;
    }
    return std::sqrt(sum / double((to - from) * audio.channels));
}

// The level in dB of the difference between the two windows, relative to `referenceRms`; lower is
// better. A difference of 0.01 RMS against a reference of 0.1 scores -20. Both windows must have
// the same size and not be empty.
double seamScore(std::span<const float> beforeEnd, std::span<const float> beforeStart, double referenceRms) {
    double sum = 0.0;
    for (size_t i = 0; i < beforeEnd.size(); ++i) {
        const double d = double(beforeEnd[i]) - beforeStart[i];
        sum += d * d;
    }
    const double rms = std::sqrt(sum / double(beforeEnd.size()));
    // Tested before the reference, so identical windows score best even where the reference is
    // silent.
    if (rms == 0.0) return -std::numeric_limits<double>::infinity();
    if (referenceRms <= 0.0) return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(rms / referenceRms);
}

// Both windows end just before their loop point, so the loop must start at least `window` frames
// into the audio; a negative offset would wrap in the cast.
double seamScore(const AudioBuffer& audio, LoopPoints loop, int64_t window, double referenceRms) {
    const size_t size = static_cast<size_t>(window * audio.channels);
    const std::span<const float> all(audio.samples);
    return seamScore(all.subspan(static_cast<size_t>((loop.end - window) * audio.channels), size),
                     all.subspan(static_cast<size_t>((loop.start - window) * audio.channels), size), referenceRms);
}

// 5 ms, so 240 frames at 48000 Hz, and never 0, since this is also the step and divisor of the
// block code.
int64_t seamWindowFrames(int32_t sampleRate) { return std::max<int64_t>(1, std::llround(sampleRate * 0.005)); }

LoopSearch findLoop(const AudioBuffer& audio, int64_t from, int64_t to, int64_t minimumFrames, double floorDb) {
    const int64_t window = seamWindowFrames(audio.sampleRate);
    // One window earlier than `from`, so that the first crossings have levels for the audio
    // leading up to them.
    const int64_t searched = std::max<int64_t>(0, from - window);
    const BlockLevels levels(blockLevels(audio, searched, to, window), searched, to, window,
                             floorLevel(rmsOf(audio, 0, audio.frames()), floorDb));
    std::vector<int64_t> candidates;
    // candidate() also ensures a full window before the crossing, which the copies below need to
    // stay inside the buffer.
    for (const int64_t c : risingZeroCrossings(audio, from, to))
        if (levels.candidate(c)) candidates.push_back(c);
    // Thinned only after filtering, so that the places go to usable crossings. Pairing is
    // quadratic: 1000 candidates make at most 499,500 pairs.
    candidates = spreadChoice(candidates, maxPairedCrossings);
    std::vector<std::vector<float>> windows;
    for (const int64_t c : candidates)
        windows.emplace_back(audio.samples.begin() + static_cast<std::ptrdiff_t>((c - window) * audio.channels),
                             audio.samples.begin() + static_cast<std::ptrdiff_t>(c * audio.channels));
    return pairCandidates(levels, candidates, windows, minimumFrames);
}

// The last block may be short: 0 to 1000 in windows of 240 gives five blocks, the last of 40
// frames.
std::vector<double> blockLevels(const AudioBuffer& audio, int64_t from, int64_t to, int64_t window) {
    std::vector<double> levels;
    for (int64_t start = from; start < to; start += window) levels.push_back(rmsOf(audio, start, std::min(start + window, to)));
    return levels;
}

// Turns block levels into running totals, so that a question about a range takes one subtraction
// however long it is. `blockRms` must come from the same `from`, `to` and `window`.
BlockLevels::BlockLevels(const std::vector<double>& blockRms, int64_t from, int64_t to, int64_t window, double floor)
    : first(from), size(window) {
    // Entry n holds the total before block n, hence a leading zero and one entry more than there
    // are blocks.
    quietBefore.push_back(0);
    squaresBefore.push_back(0.0);
    int64_t start = from;
    for (const double rms : blockRms) {
        const int64_t end = std::min(start + window, to);
        quietBefore.push_back(quietBefore.back() + (rms < floor ? 1 : 0));
        // An RMS squared times its length restores the block's sum of squares, so a short last
        // block weighs only what it holds.
        squaresBefore.push_back(squaresBefore.back() + rms * rms * double(end - start));
        start += window;
    }
}

// True when no block touched by the range lies below the floor; one quiet block rules out the
// whole range.
bool BlockLevels::sounding(int64_t from, int64_t to) const {
    const auto [a, b] = blocks(from, to);
    return quietBefore[b] - quietBefore[a] == 0;
}

double BlockLevels::rms(int64_t from, int64_t to) const {
    const auto [a, b] = blocks(from, to);
    const double frames = double(std::min<int64_t>(b * size, to - first) - a * size);
    return frames > 0.0 ? std::sqrt((squaresBefore[b] - squaresBefore[a]) / frames) : 0.0;
}

// The half-open range of blocks that touch the given frames: the start rounds down and the end
// rounds up. With blocks of 240 from frame 0, frames 250 to 500 give blocks 1 and 2, returned as
// {1, 3}. Clamping keeps the indices inside the totals and the range from turning negative.
std::pair<size_t, size_t> BlockLevels::blocks(int64_t from, int64_t to) const {
    const int64_t count = static_cast<int64_t>(quietBefore.size()) - 1;
    const int64_t a = std::clamp<int64_t>((from - first) / size, 0, count);
    const int64_t b = std::clamp<int64_t>((to - first + size - 1) / size, a, count);
    return {static_cast<size_t>(a), static_cast<size_t>(b)};
}

bool BlockLevels::candidate(int64_t crossing) const { return crossing >= size && sounding(crossing - size, crossing); }

size_t pairedCrossingsAtMost() { return maxPairedCrossings; }

// `floorDb` is relative to the whole audio's level: -40 puts the floor at a hundredth of it.
double floorLevel(double wholeRms, double floorDb) { return wholeRms * std::pow(10.0, floorDb / 20.0); }

std::vector<size_t> spreadIndices(size_t count, size_t chosen) {
    std::vector<size_t> indices;
    if (count <= chosen) {
        for (size_t i = 0; i < count; ++i) indices.push_back(i);
        return indices;
    }
    // Includes both ends: 4 out of 10 gives 0, 3, 6 and 9.
    for (size_t i = 0; i < chosen; ++i) indices.push_back(i * (count - 1) / (chosen - 1));
    return indices;
}

// Tries each start with the ends after it, farthest first. `candidates` must ascend, and
// `windows[i]` must hold the audio just before `candidates[i]`. With candidates 1000, 2000 and
// 5000 and a minimum of 2500, the loops 1000-5000 and 2000-5000 are considered, while 1000-2000
// stops the inner loop.
LoopSearch pairCandidates(const BlockLevels& levels, const std::vector<int64_t>& candidates,
                          const std::vector<std::vector<float>>& windows, int64_t minimumFrames) {
    const int64_t window = levels.window();
    LoopSearch search;
    for (size_t i = 0; i < candidates.size(); ++i) {
        for (size_t j = candidates.size(); j-- > i + 1;) {
            const LoopPoints loop{candidates[i], candidates[j]};
            if (loop.end - loop.start < minimumFrames) break;  // shorter ones follow
            // The window before the start is included, because the seam is compared against it.
            if (!levels.sounding(loop.start - window, loop.end)) continue;
            search.soundFound = true;
            const double score = seamScore(windows[j], windows[i], levels.rms(loop.start, loop.end));
            // Equal scores go to the longer loop. This also settles several exact matches, whose
            // scores are all minus infinity.
            const bool better = !search.best || score < search.best->score ||
                                (score == search.best->score &&
                                 loop.end - loop.start > search.best->loop.end - search.best->loop.start);
            if (better) search.best = FoundLoop{loop, score};
        }
    }
    return search;
}

// Returns the first shared frame and the number of shared frames: a block of 50 from frame 100
// against 120 to 320 gives {120, 30}. When the count is 0, the start means nothing.
std::pair<int64_t, int64_t> overlapOf(int64_t first, int64_t count, int64_t from, int64_t to) {
    const int64_t a = std::max(first, from), b = std::min(first + count, to);
    return {a, std::max<int64_t>(0, b - a)};
}

// Blends the last `frames` frames before the loop's end into `lead`, touching only those that fall
// in this block, so a long fade can be spread over several calls. `lead` begins at the first frame
// blended in this block, not at the start of the fade.
void crossfadeBlock(std::span<float> block, int64_t first, int channels, LoopPoints loop, int64_t frames,
                    std::span<const float> lead) {
    const int64_t count = static_cast<int64_t>(block.size()) / channels;
    const auto [from, blended] = overlapOf(first, count, loop.end - frames, loop.end);
    for (int64_t f = from; f < from + blended; ++f) {
        const int64_t k = f - (loop.end - frames);
        // Half a frame in, so the fade is symmetric: 4 frames give 0.125, 0.375, 0.625 and 0.875.
        // The squares of the two gains add up to 1, which keeps the power of unrelated signals
        // steady.
        const double t = (double(k) + 0.5) / double(frames);
        const double fadeOut = std::cos(t * std::numbers::pi / 2.0);
        const double fadeIn = std::sin(t * std::numbers::pi / 2.0);
        for (int c = 0; c < channels; ++c) {
            float& tail = block[static_cast<size_t>((f - first) * channels + c)];
            const float leading = lead[static_cast<size_t>((f - from) * channels + c)];
            tail = static_cast<float>(tail * fadeOut + leading * fadeIn);
        }
    }
}

SeamMeter::SeamMeter(LoopPoints loop, int channels, int64_t window)
    : loop(loop), channels(channels), window(window), beforeStart(static_cast<size_t>(window * channels)),
      beforeEnd(static_cast<size_t>(window * channels)) {}

// Takes one block of the audio starting at frame `first`. Samples are stored by position, so a
// window may be split across blocks. Each frame of the loop, and of the window before its start,
// should be passed exactly once, as the squares add up.
void SeamMeter::see(std::span<const float> frames, int64_t first) {
    const int64_t count = static_cast<int64_t>(frames.size()) / channels;
    for (auto [windowEnd, kept] : {std::pair{loop.start, &beforeStart}, std::pair{loop.end, &beforeEnd}}) {
        const auto [from, n] = overlapOf(first, count, windowEnd - window, windowEnd);
        std::copy_n(frames.begin() + (from - first) * channels, n * channels,
                    kept->begin() + (from - (windowEnd - window)) * channels);
    }
    const auto [from, n] = overlapOf(first, count, loop.start, loop.end);
    for (int64_t i = (from - first) * channels; i < (from - first + n) * channels; ++i) {
        const double s = frames[static_cast<size_t>(i)];
        squares += s * s;
    }
}

// Call it after all the blocks have been seen; the reference is the RMS of the loop itself, which
// must not be empty.
double SeamMeter::score() const {
    return seamScore(beforeEnd, beforeStart, std::sqrt(squares / double((loop.end - loop.start) * channels)));
}

// `picked` holds 0-based channels in output order, so {1, 0} swaps a stereo pair. `out` is cleared
// first and must not be the storage behind `frames`.
void pickChannels(std::span<const float> frames, int channels, const std::vector<int>& picked, std::vector<float>& out) {
    out.clear();
    const size_t count = frames.size() / static_cast<size_t>(channels);
    out.reserve(count * picked.size());
    for (size_t i = 0; i < count; ++i)
        for (const int c : picked) out.push_back(frames[i * channels + c]);
}

// Each output averages every `outputChannels`-th channel from its own index: five channels to two
// average 0, 2, 4 and 1, 3.
void downmix(std::span<const float> frames, int channels, int outputChannels, std::vector<float>& out) {
    out.clear();
    const size_t count = frames.size() / static_cast<size_t>(channels);
    out.reserve(count * outputChannels);
    for (size_t i = 0; i < count; ++i) {
        for (int o = 0; o < outputChannels; ++o) {
            // Channel c (0-based) is odd-numbered counted from 1 when c is even.
            double sum = 0.0;
            int n = 0;
            for (int c = o; c < channels; c += outputChannels) {
                sum += frames[i * channels + c];
                ++n;
            }
            // A mono source has no even-numbered channel: both sides carry it.
            out.push_back(n > 0 ? static_cast<float>(sum / n) : out.back());
        }
    }
}

// `gains` needs an entry for each source channel, holding its gain for either side. The products
// are summed without averaging or clipping, so the gains alone keep the result in range.
void downmixByMatrix(std::span<const float> frames, int channels, const std::vector<std::array<float, 2>>& gains,
                     std::vector<float>& out) {
    out.clear();
    const size_t count = frames.size() / static_cast<size_t>(channels);
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        for (int side = 0; side < 2; ++side) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                sum += double(gains[static_cast<size_t>(c)][side]) * frames[i * channels + c];
            out.push_back(static_cast<float>(sum));
        }
    }
}

// The buffer forms from here on carry over the sample rate, set the new channel count and leave
// the samples to the span versions.
AudioBuffer pickChannels(const AudioBuffer& audio, const std::vector<int>& channels) {
    AudioBuffer picked;
    picked.sampleRate = audio.sampleRate;
    picked.channels = static_cast<int>(channels.size());
    pickChannels(audio.samples, audio.channels, channels, picked.samples);
    return picked;
}

AudioBuffer downmix(const AudioBuffer& audio, int outputChannels) {
    AudioBuffer mixed;
    mixed.sampleRate = audio.sampleRate;
    mixed.channels = outputChannels;
    downmix(audio.samples, audio.channels, outputChannels, mixed.samples);
    return mixed;
}

AudioBuffer downmixByMatrix(const AudioBuffer& audio, const std::vector<std::array<float, 2>>& gains) {
    AudioBuffer mixed;
    mixed.sampleRate = audio.sampleRate;
    mixed.channels = 2;
    downmixByMatrix(audio.samples, audio.channels, gains, mixed.samples);
    return mixed;
}

}  // namespace quillotron
