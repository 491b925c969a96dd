// SampleWindow: the stretch of the loaded file that the player reads from.
//
// It owns the file's reader, two arrays of 1024 decoded frames (left and
// right), the span of frames they hold, and the file's frame count. Entry i
// of both arrays holds frame windowFirst + i. Positions from windowFirst up
// to, but not including, windowEnd are served from memory, the frame at the
// position's integer part and the one after it linearly interpolated. Any
// other position inside the file refills the window through the reader in
// the direction of play: forward, the new stretch starts at the position's
// frame; backward, it ends one frame after it. When the position has just
// left the window at one of its ends, the frame the two stretches share is
// carried over and only the 1023 others are read, so steady play reads each
// frame from the file once.
//
// Who owns what: the window owns `frameCount`. A load sets it from the file;
// a refill that finds no more data (the end of the data) lowers it to the
// position's frame, and the read that does so says so (Read::endOfData). The
// player owns `posScale`, the File Pos factor derived from the count, and
// recomputes it then; `lastFrame` and the play range stay as the load set them.
//
// Two reads are not the end of the data. A read the file fails gives silence
// for the frames it should have delivered: they are served as zeros, and the
// refill at the window's end reads the file again. A read cut short before
// the data the load counted (the file has shrunk since) lowers `frameCount`
// to the whole frames the file holds now, and says so (Read::frameOfShrunkFile,
// Read::beyondShrunkFile): the player then plays the file as it is now.
//
// All arithmetic is in double precision and the outputs are rounded to float
// when stored. Reads run inside the engines, under their rounding toward zero.
#pragma once

#include <cstdint>

#include "wave/wave_reader.h"

constexpr int32_t windowFrames = 1024;

namespace engine {

// One channel of the window read at entry + fraction: entry[j] + (entry[j + 1]
// - entry[j]) * fraction, in double precision, rounded to float.
inline float interpolateEntry(const float* entries, int32_t entry, double fraction) {
    const double a = entries[entry];
    const double b = entries[entry + 1];
    return static_cast<float>(a + (b - a) * fraction);
}

}  // namespace engine

class SampleWindow {
public:
    // How a read went.
    enum class Read {
        frame,      // the outputs hold the interpolated frame
        silent,     // outside the file, or nothing to read with: the outputs are 0
        endOfData,  // a refill found no frame: frameCount is lowered, the outputs are 0
        // A refill found the file shorter than counted: frameCount is
        // lowered to the frames it holds now, and the outputs hold the
        // interpolated frame...
        frameOfShrunkFile,
        // ...or, when the position lies beyond those frames, are 0.
        beyondShrunkFile,
    };
    // Which way a position outside the window refills it.
    enum class Refill { forward, backward, never };
    // Frames [first, end): the positions served without a refill.
    struct Span {
        int32_t first;
        int32_t end;
    };

    SampleWindow() = default;
    ~SampleWindow();
    SampleWindow(const SampleWindow&) = delete;
    SampleWindow& operator=(const SampleWindow&) = delete;

    // At open: both arrays, filled with 0.0. Without both the window holds
    // nothing and every read is silent.
    void allocate();

    // A new load: the reader of the last file goes (closing it), the window
    // serves nothing and the file has no frames until the new count is set.
    void closeFile();
    void reset();
    // A new reader for the file to load, owned by the window; null when it
    // cannot be allocated.
    WaveReader* newReader();
    void setFrameCount(int32_t frames) { frameCount = frames; }

    // The frame at `position`: served, refilled the way `refill` says, or
    // silent outside the file.
    Read read(double position, Refill refill, float* left, float* right);

    // The positions served without a refill; empty while nothing is served.
    Span served() const {
        if (windowLeft == nullptr || windowRight == nullptr || windowEnd <= windowFirst) return {0, 0};
        return {windowFirst, windowEnd};
    }
    // The entries of the served span: entry i holds frame served().first + i.
    const float* leftEntries() const { return windowLeft; }
    const float* rightEntries() const { return windowRight; }

    int32_t frames() const { return frameCount; }
    WaveReader* fileReader() const { return reader; }
    bool allocated() const { return windowLeft != nullptr && windowRight != nullptr; }

private:
    // What a refill's read asked for: frames from `firstFrame` into the
    // entries from `firstEntry` on, `wanted` of them.
    struct ReadBlock {
        int32_t firstFrame;
        int32_t firstEntry;
        int32_t wanted;
    };

    Read refillForward(int32_t frame, double fraction, float* left, float* right);
    Read fillForward(int32_t frame, int32_t filledEnd, double fraction, float* left, float* right);
    Read refillBackward(int32_t frame, double fraction, float* left, float* right);
    Read fillBackward(int32_t frame, int32_t filled, int32_t wanted, double fraction, float* left, float* right);
    template <typename Fill>
    Read meetShortfall(int32_t frame, ReadBlock block, int32_t delivered, Fill fill, float* left, float* right);
    int32_t framesCounted(int32_t from, int32_t wanted) const;
    bool lowerToFramesHeld();
    Read endOfData(int32_t frame, float* left, float* right);
    Read beyondShrunkFile(float* left, float* right);
    void serveNothing(float* left, float* right);
    void clearUnfilledEntries(int32_t from, int32_t to);
    void interpolateEntries(int32_t entry, double fraction, float* left, float* right) const;

    WaveReader* reader = nullptr;
    float* windowLeft = nullptr;
    float* windowRight = nullptr;
    int32_t windowFirst = 0;
    int32_t windowEnd = 0;
    bool windowHoldsFrames = false;  // false until a refill of this file delivered frames
    int32_t frameCount = 0;
};
