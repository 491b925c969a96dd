// ProgressBar: a one-line bar on stderr for renders that take longer than a
// second. It draws only on a terminal, at most ten times a second, and
// clears its line when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillotron {

class ProgressBar {
public:
    // `total` frames, or none when the render ends at the idle notice.
    ProgressBar(bool enabled, std::optional<int64_t> total, int32_t sampleRate);
    // A bar over `total` items named `unit` ("files"), drawn as "3 of 10 files".
    ProgressBar(bool enabled, int64_t total, const char* unit);
    ~ProgressBar();
    void update(int64_t framesDone);
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled;
    std::optional<int64_t> total;
    int32_t rate;
    const char* unit = nullptr;  // counted items instead of frames
    Clock::time_point started;
    Clock::time_point lastDrawn;
    bool drawn = false;
};

// True when stderr is a terminal.
bool stderrIsTerminal();

}  // namespace quillotron
