// How the sample window serves a position, refills itself from the file in
// the direction of play, and meets the end of the data, a read that fails
// and a file that has shrunk.
#include "player/sample_window.h"

#include <new>

namespace {

constexpr int32_t lastEntry = windowFrames - 1;

}  // namespace

SampleWindow::~SampleWindow() {
    delete reader;
    reader = nullptr;
    delete[] windowLeft;
    windowLeft = nullptr;
    delete[] windowRight;
    windowRight = nullptr;
}

void SampleWindow::allocate() {
    windowLeft = new (std::nothrow) float[windowFrames]();
    windowRight = new (std::nothrow) float[windowFrames]();
    if (!allocated()) {
        delete[] windowLeft;
        delete[] windowRight;
        windowLeft = nullptr;
        windowRight = nullptr;
    }
}

void SampleWindow::closeFile() {
    delete reader;
    reader = nullptr;
}

// Nothing is served until the first refill; the arrays keep their contents,
// but nothing of them is carried into the new file.
void SampleWindow::reset() {
    windowFirst = 0;
    windowEnd = 0;
    windowHoldsFrames = false;
    frameCount = 0;
}

WaveReader* SampleWindow::newReader() {
    delete reader;
    reader = new (std::nothrow) WaveReader;
    return reader;
}

SampleWindow::Read SampleWindow::read(double pos, Refill refill, float* left, float* right) {
    // Served from the window.
    if (windowFirst <= pos && pos < windowEnd) {
        const double d = pos - windowFirst;
        const int32_t entry = static_cast<int32_t>(d);  // 0 <= d < 1023
        interpolateEntries(entry, d - entry, left, right);
        return Read::frame;
    }

    // Outside the file (a position that is not a number included), or
    // nothing to read with.
    if (!(pos >= 0.0 && pos < frameCount) || refill == Refill::never || !allocated() || reader == nullptr) {
        *left = 0.0f;
        *right = 0.0f;
        return Read::silent;
    }

    const int32_t frame = static_cast<int32_t>(pos);  // 0 <= pos < frameCount
    const double fraction = pos - frame;
    if (refill == Refill::forward) return refillForward(frame, fraction, left, right);
    return refillBackward(frame, fraction, left, right);
}

// The new window starts at the position's frame. When the position has just
// left the window at its last frame, that frame is carried to entry 0 and only
// the 1023 frames after it are read.
SampleWindow::Read SampleWindow::refillForward(int32_t frame, double fraction, float* left, float* right) {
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
    if (reader->lastReadEnd() != WaveReadEnd::asCounted) {
        const auto fill = [&](int32_t n) { return fillForward(frame, firstRead + n, fraction, left, right); };
        return meetShortfall(frame, {frame + firstRead, firstRead, wanted}, delivered, fill, left, right);
    }
    if (delivered <= 0) return endOfData(frame, left, right);
    if (delivered > wanted) delivered = wanted;
    return fillForward(frame, firstRead + delivered, fraction, left, right);
}

// The window from `frame` on, its entries before `filledEnd` filled.
SampleWindow::Read SampleWindow::fillForward(int32_t frame, int32_t filledEnd, double fraction, float* left,
                                             float* right) {
    clearUnfilledEntries(filledEnd, windowFrames);
    windowFirst = frame;
    windowEnd = frame + filledEnd - 1;  // the last frame delivered
    windowHoldsFrames = true;
    interpolateEntries(0, fraction, left, right);
    return Read::frame;
}

// The new window ends one frame after the position's frame. When the
// position has just left the window below its first frame, that first frame
// is carried to entry 1023 and only the 1023 frames up to the position's
// frame are read.
SampleWindow::Read SampleWindow::refillBackward(int32_t frame, double fraction, float* left, float* right) {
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
    if (reader->lastReadEnd() != WaveReadEnd::asCounted) {
        const auto fill = [&](int32_t n) { return fillBackward(frame, n, wanted, fraction, left, right); };
        return meetShortfall(frame, {windowFirst, 0, wanted}, delivered, fill, left, right);
    }
    if (delivered <= 0) return endOfData(frame, left, right);
    if (delivered > wanted) delivered = wanted;
    return fillBackward(frame, delivered, wanted, fraction, left, right);
}

// The window from windowFirst up to the frame after `frame`, its entries
// before `filled` filled.
SampleWindow::Read SampleWindow::fillBackward(int32_t frame, int32_t filled, int32_t wanted, double fraction,
                                              float* left, float* right) {
    clearUnfilledEntries(filled, wanted);
    windowEnd = frame + 1;
    windowHoldsFrames = true;
    interpolateEntries(frame - windowFirst, fraction, left, right);
    return Read::frame;
}

// A refill whose read failed or was cut short by a file that shrank. `fill`
// sets the window up, in the refill's direction, with a number of frames in
// the read's entries.
template <typename Fill>
SampleWindow::Read SampleWindow::meetShortfall(int32_t frame, ReadBlock block, int32_t delivered, Fill fill,
                                               float* left, float* right) {
    if (reader->lastReadEnd() == WaveReadEnd::failed) {
        // Silence for the frames the read should have delivered; frameCount
        // stays, and the refill past the window reads them again, from the
        // frame at its end on: nothing of the file is there to carry.
        const int32_t missed = framesCounted(block.firstFrame, block.wanted);
        if (missed <= 0) return endOfData(frame, left, right);  // none were counted: the end, as ever
        clearUnfilledEntries(block.firstEntry, block.firstEntry + block.wanted);
        const Read read = fill(missed);
        windowHoldsFrames = false;
        return read;
    }
    if (delivered > block.wanted) delivered = block.wanted;
    if (!lowerToFramesHeld()) {
        // No fewer frames than frameCount: the end of the data as ever.
        if (delivered <= 0) return endOfData(frame, left, right);
        return fill(delivered);
    }
    if (frame >= frameCount) return beyondShrunkFile(left, right);
    // The position's frame is delivered, or carried forward as the last one left.
    fill(delivered);
    return Read::frameOfShrunkFile;
}

// Frames from `from` on, at most `wanted`, that lie before frameCount.
int32_t SampleWindow::framesCounted(int32_t from, int32_t wanted) const {
    if (from >= frameCount) return 0;
    return frameCount - from < wanted ? frameCount - from : wanted;
}

// After a read cut short: frameCount comes down to the frames the file holds
// now. False when it holds no fewer than frameCount.
bool SampleWindow::lowerToFramesHeld() {
    const int32_t held = reader->framesHeld();
    if (held >= frameCount) return false;
    frameCount = held;
    return true;
}

// A refill found no frame: the file ends at the position's frame. The window
// is emptied so that nothing stale is served, and the sample is silent.
SampleWindow::Read SampleWindow::endOfData(int32_t frame, float* left, float* right) {
    frameCount = frame;
    serveNothing(left, right);
    return Read::endOfData;
}

// The position lies beyond the frames a shrunk file holds now.
SampleWindow::Read SampleWindow::beyondShrunkFile(float* left, float* right) {
    serveNothing(left, right);
    return Read::beyondShrunkFile;
}

void SampleWindow::serveNothing(float* left, float* right) {
    windowFirst = 0;
    windowEnd = 0;
    windowHoldsFrames = false;
    *left = 0.0f;
    *right = 0.0f;
}

// Entries that received no frame of the file read as silence.
void SampleWindow::clearUnfilledEntries(int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
        windowLeft[i] = 0.0f;
        windowRight[i] = 0.0f;
    }
}

void SampleWindow::interpolateEntries(int32_t entry, double fraction, float* left, float* right) const {
    *left = engine::interpolateEntry(windowLeft, entry, fraction);
    *right = engine::interpolateEntry(windowRight, entry, fraction);
}
