/*
 * Draws progress on stderr, each redraw opening with a carriage return so that it overwrites the
 * one before. update() takes the running count and decides by the clock whether to draw; finish()
 * blanks the line, and the destructor calls it too. Whether to draw at all is the flag given to
 * the constructor: the class does not ask stderrIsTerminal() itself.
 */
#include "tools/common/progress_bar.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillotron {

namespace {
constexpr auto firstDraw = std::chrono::seconds(1);
constexpr auto redraw = std::chrono::milliseconds(100);
constexpr int barWidth = 30;
}  // namespace

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(bool on, std::optional<int64_t> frames, int32_t sampleRate)
    : enabled(on), total(frames), rate(sampleRate), started(Clock::now()), lastDrawn(started) {}

ProgressBar::ProgressBar(bool on, int64_t items, const char* itemName)
    : enabled(on), total(items), rate(1), unit(itemName), started(Clock::now()), lastDrawn(started) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int64_t framesDone) {
    if (!enabled) return;
    const Clock::time_point now = Clock::now();
    // lastDrawn matters only once something has been drawn; the first draw waits for the full
    // second since construction.
    if (now - started < firstDraw || (drawn && now - lastDrawn < redraw)) return;
    lastDrawn = now;
    drawn = true;
    const double seconds = static_cast<double>(framesDone) / rate;
    if (total && *total > 0) {
        const double share = static_cast<double>(framesDone) / static_cast<double>(*total);
        const int filled = static_cast<int>(share * barWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        // Pads with dots or, for a count past the total, cuts back to barWidth: 45 of 60 gives 22
        // marks and 8 dots.
        bar.resize(barWidth, '.');
        if (unit != nullptr)
            std::fprintf(stderr, "\r[%s] %3d%%  %lld of %lld %s ", bar.c_str(), static_cast<int>(share * 100),
                         static_cast<long long>(framesDone), static_cast<long long>(*total), unit);
        else
            std::fprintf(stderr, "\r[%s] %3d%%  %.1f s of %.1f s ", bar.c_str(), static_cast<int>(share * 100), seconds,
                         static_cast<double>(*total) / rate);
    } else {
        std::fprintf(stderr, "\rrendering: %.1f s, waiting for the idle notice ", seconds);
    }
    std::fflush(stderr);
}

void ProgressBar::finish() {
    // Only a drawn line is cleared, so a second call, such as the destructor's, writes nothing.
    if (!drawn) return;
    std::fprintf(stderr, "\r%70s\r", "");
    std::fflush(stderr);
    drawn = false;
}

}  // namespace quillotron
