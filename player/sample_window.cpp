// The sample window: 1024 decoded frames per channel, served to the engines
// at fractional positions with linear interpolation, and refilled from the
// file in the direction of play when a position inside the file lies outside
// it. All arithmetic is in double precision; the outputs are rounded to float
// when stored. Runs inside the engines, under their rounding toward zero.
#include <cstdint>

#include "player/engine_steps.h"
#include "player/pitch_table.h"
#include "player/sample_player.h"

namespace {

constexpr int32_t lastEntry = windowFrames - 1;

}  // namespace

void SamplePlayer::readInterpolated(double pos, float* left, float* right) {
    // Served from the window.
    if (windowFirst <= pos && pos < windowEnd) {
        const double d = pos - windowFirst;
        const int32_t entry = static_cast<int32_t>(d);  // 0 <= d < 1023
        interpolateEntries(entry, d - entry, left, right);
        silentCount = 0;
        return;
    }

    // Outside the file (a position that is not a number included), or a
    // player that has nothing to read with.
    if (!(pos >= 0.0 && pos < frameCount) || !canReadFile()) {
        *left = 0.0f;
        *right = 0.0f;
        addSilentSample();
        return;
    }

    const int32_t frame = static_cast<int32_t>(pos);  // 0 <= pos < frameCount
    const double fraction = pos - frame;
    if (increment > 0.0f) {
        refillForward(frame, fraction, left, right);
    } else {
        refillBackward(frame, fraction, left, right);
    }
}

bool SamplePlayer::canReadFile() const {
    return windowLeft != nullptr && windowRight != nullptr && reader != nullptr && pitchTable != nullptr;
}

// The new window starts at the position's frame. When the position has just
// left the window at its last frame, that frame is carried to entry 0 and only
// the 1023 frames after it are read.
void SamplePlayer::refillForward(int32_t frame, double fraction, float* left, float* right) {
    const bool carry = windowHoldsFrames && frame == windowEnd;
    const int32_t firstRead = carry ? 1 : 0;  // the entry the read starts at
    const int32_t wanted = windowFrames - firstRead;
    if (carry) {
        const int32_t held = windowEnd - windowFirst;
        windowLeft[0] = windowLeft[held];
        windowRight[0] = windowRight[held];
    }
    reader->seekFrame(frame + firstRead);
    int32_t delivered = reader->readFrames(windowLeft + firstRead, windowRight + firstRead, wanted);
    if (delivered <= 0) {
        endOfData(frame, left, right);
        return;
    }
    if (delivered > wanted) delivered = wanted;
    const int32_t filledEnd = firstRead + delivered;
    clearUnfilledEntries(filledEnd, windowFrames);

    windowFirst = frame;
    windowEnd = frame + filledEnd - 1;  // the last frame delivered
    windowHoldsFrames = true;
    interpolateEntries(0, fraction, left, right);
    silentCount = 0;
}

// The new window ends one frame after the position's frame. When the
// position has just left the window below its first frame, that first frame
// is carried to entry 1023 and only the 1023 frames up to the position's
// frame are read.
void SamplePlayer::refillBackward(int32_t frame, double fraction, float* left, float* right) {
    const bool carry = windowHoldsFrames && frame == windowFirst - 1;
    int32_t wanted = windowFrames;
    if (carry) {
        windowLeft[lastEntry] = windowLeft[0];
        windowRight[lastEntry] = windowRight[0];
        wanted = windowFrames - 1;
    }
    windowFirst = frame > lastEntry - 1 ? frame - (lastEntry - 1) : 0;
    reader->seekFrame(windowFirst);
    int32_t delivered = reader->readFrames(windowLeft, windowRight, wanted);
    if (delivered <= 0) {
        endOfData(frame, left, right);
        return;
    }
    if (delivered > wanted) delivered = wanted;
    clearUnfilledEntries(delivered, wanted);

    windowEnd = frame + 1;
    windowHoldsFrames = true;
    interpolateEntries(frame - windowFirst, fraction, left, right);
    silentCount = 0;
}

// A refill found no frame: the file ends at the position's frame. The window
// is emptied so that nothing stale is served, and the sample is silent.
void SamplePlayer::endOfData(int32_t frame, float* left, float* right) {
    frameCount = frame;
    posScale = frameCount > 1 ? static_cast<float>(1.0 / static_cast<double>(frameCount - 1)) : 0.0f;
    windowFirst = 0;
    windowEnd = 0;
    windowHoldsFrames = false;
    *left = 0.0f;
    *right = 0.0f;
}

// Entries that received no frame of the file read as silence.
void SamplePlayer::clearUnfilledEntries(int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
        windowLeft[i] = 0.0f;
        windowRight[i] = 0.0f;
    }
}

void SamplePlayer::interpolateEntries(int32_t entry, double fraction, float* left, float* right) const {
    *left = engine::interpolateEntry(windowLeft, entry, fraction);
    *right = engine::interpolateEntry(windowRight, entry, fraction);
}
