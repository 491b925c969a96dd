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

std::vector<int64_t> spreadChoice(const std::vector<int64_t>& all, size_t count) {
    if (all.size() <= count) return all;
    std::vector<int64_t> chosen;
    chosen.reserve(count);
    for (size_t i = 0; i < count; ++i) chosen.push_back(all[i * (all.size() - 1) / (count - 1)]);
    return chosen;
}

}  // namespace

std::vector<int64_t> risingZeroCrossings(const AudioBuffer& audio, int64_t from, int64_t to) {
    std::vector<int64_t> crossings;
    const int64_t first = std::max<int64_t>(from, 1);
    const int64_t last = std::min(to, audio.frames());
    for (int64_t i = first; i < last; ++i)
        if (audio.at(i - 1, 0) < 0.0f && audio.at(i, 0) >= 0.0f) crossings.push_back(i);
    return crossings;
}

std::optional<int64_t> nearestRisingZeroCrossing(const AudioBuffer& audio, int64_t frame) {
    const int64_t frames = audio.frames();
    for (int64_t distance = 0; distance < frames; ++distance) {
        for (const int64_t i : {frame - distance, frame + distance}) {
            if (i >= 1 && i < frames && audio.at(i - 1, 0) < 0.0f && audio.at(i, 0) >= 0.0f) return i;
        }
    }
    return std::nullopt;
}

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

double seamScore(const AudioBuffer& audio, LoopPoints loop, int64_t window, double referenceRms) {
    double sum = 0.0;
    for (int64_t k = 0; k < window; ++k) {
        for (int c = 0; c < audio.channels; ++c) {
            const double d = double(audio.at(loop.end - window + k, c)) - audio.at(loop.start - window + k, c);
            sum += d * d;
        }
    }
    const double rms = std::sqrt(sum / double(window * audio.channels));
    if (rms == 0.0) return -std::numeric_limits<double>::infinity();
    if (referenceRms <= 0.0) return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(rms / referenceRms);
}

int64_t seamWindowFrames(int32_t sampleRate) { return std::max<int64_t>(1, std::llround(sampleRate * 0.005)); }

namespace {

// The level of the region in 5 ms blocks: which blocks lie below the floor,
// and the sums of squares, both as running totals so that any stretch of
// whole blocks is asked about at once.
class BlockLevels {
public:
    BlockLevels(const AudioBuffer& audio, int64_t from, int64_t to, int64_t window, double floorDb)
        : first(from), size(window) {
        const double floor = rmsOf(audio, 0, audio.frames()) * std::pow(10.0, floorDb / 20.0);
        quietBefore.push_back(0);
        squaresBefore.push_back(0.0);
        for (int64_t start = from; start < to; start += window) {
            const int64_t end = std::min(start + window, to);
            const double rms = rmsOf(audio, start, end);
            quietBefore.push_back(quietBefore.back() + (rms < floor ? 1 : 0));
            squaresBefore.push_back(squaresBefore.back() + rms * rms * double(end - start));
        }
    }
    // Every block that frames [from, to) touch is at or above the floor.
    bool sounding(int64_t from, int64_t to) const {
        const auto [a, b] = blocks(from, to);
        return quietBefore[b] - quietBefore[a] == 0;
    }
    // The RMS of the blocks that frames [from, to) touch.
    double rms(int64_t from, int64_t to) const {
        const auto [a, b] = blocks(from, to);
        const double frames = double(std::min<int64_t>(b * size, to - first) - a * size);
        return frames > 0.0 ? std::sqrt((squaresBefore[b] - squaresBefore[a]) / frames) : 0.0;
    }

private:
    std::pair<size_t, size_t> blocks(int64_t from, int64_t to) const {
        const int64_t count = static_cast<int64_t>(quietBefore.size()) - 1;
        const int64_t a = std::clamp<int64_t>((from - first) / size, 0, count);
        const int64_t b = std::clamp<int64_t>((to - first + size - 1) / size, a, count);
        return {static_cast<size_t>(a), static_cast<size_t>(b)};
    }

    int64_t first;
    int64_t size;
    std::vector<int64_t> quietBefore;   // quiet blocks before block i
    std::vector<double> squaresBefore;  // sum of squares (per channel mean) before block i
};

}  // namespace

LoopSearch findLoop(const AudioBuffer& audio, int64_t from, int64_t to, int64_t minimumFrames, double floorDb) {
    const int64_t window = seamWindowFrames(audio.sampleRate);
    const int64_t searched = std::max<int64_t>(0, from - window);
    const BlockLevels levels(audio, searched, to, window, floorDb);
    std::vector<int64_t> candidates;
    for (const int64_t c : risingZeroCrossings(audio, from, to))
        if (c >= window && levels.sounding(c - window, c)) candidates.push_back(c);
    candidates = spreadChoice(candidates, maxPairedCrossings);

    LoopSearch search;
    for (size_t i = 0; i < candidates.size(); ++i) {
        for (size_t j = candidates.size(); j-- > i + 1;) {
            const LoopPoints loop{candidates[i], candidates[j]};
            if (loop.end - loop.start < minimumFrames) break;  // shorter ones follow
            if (!levels.sounding(loop.start - window, loop.end)) continue;
            search.soundFound = true;
            const double score = seamScore(audio, loop, window, levels.rms(loop.start, loop.end));
            const bool better = !search.best || score < search.best->score ||
                                (score == search.best->score &&
                                 loop.end - loop.start > search.best->loop.end - search.best->loop.start);
            if (better) search.best = FoundLoop{loop, score};
        }
    }
    return search;
}

void crossfadeLoop(AudioBuffer& audio, LoopPoints loop, int64_t frames) {
    for (int64_t k = 0; k < frames; ++k) {
        const double t = (double(k) + 0.5) / double(frames);
        const double fadeOut = std::cos(t * std::numbers::pi / 2.0);
        const double fadeIn = std::sin(t * std::numbers::pi / 2.0);
        for (int c = 0; c < audio.channels; ++c) {
            const size_t tail = static_cast<size_t>((loop.end - frames + k) * audio.channels + c);
            const size_t lead = static_cast<size_t>((loop.start - frames + k) * audio.channels + c);
            audio.samples[tail] = static_cast<float>(audio.samples[tail] * fadeOut + audio.samples[lead] * fadeIn);
        }
    }
}

void pickChannels(std::span<const float> frames, int channels, const std::vector<int>& picked, std::vector<float>& out) {
    out.clear();
    const size_t count = frames.size() / static_cast<size_t>(channels);
    out.reserve(count * picked.size());
    for (size_t i = 0; i < count; ++i)
        for (const int c : picked) out.push_back(frames[i * channels + c]);
}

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
