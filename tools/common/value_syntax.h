// The value syntax of the render options: times, volts, breakpoint lists,
// edge lists and choice schedules. Pure text parsing; turning seconds into
// frames happens later, once the sample rate is known.
//
//   time        2.5s | 250ms | 2.5 | 1:30 | 1:02:03.5 | 44100smp
//               (a bare number is seconds; smp counts output frames)
//   volts       6 | -2.5 | 6V
//   breakpoints 0s=10,2.5s=0              (times rising, the first at 0)
//   edges       1.2s,3s                   (any order, no time twice)
//   choice      Rev | 0s=Fwd,3s=Rev       (names as the module lists them)
//   position    100 | any time but a bare number (a whole number is frames)
//   range       START:END                 (positions; the colon between them
//                                          is the one that leaves a position
//                                          on both sides, and only one may)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/tool_result.h"

namespace quillotron {

struct TimedValue {
    double seconds = 0.0;
    double volts = 0.0;
};

struct TimedName {
    double seconds = 0.0;
    std::string name;
};

// An audio input as the user gave it: one constant or a breakpoint list.
struct InputSetting {
    std::vector<TimedValue> points;  // one point at 0 s for a constant
    bool constant() const { return points.size() == 1; }
};

// Seconds; a time in frames (smp) is divided by `frameRate`, and refused
// when it is 0.
Outcome<double> parseSeconds(std::string_view text, int32_t frameRate = 0);
Outcome<double> parseVolts(std::string_view text);
// `option` names the option in error messages, e.g. "--gate".
Outcome<InputSetting> parseInputSetting(std::string_view option, std::string_view text, int32_t frameRate = 0);
Outcome<std::vector<double>> parseEdgeTimes(std::string_view option, std::string_view text, int32_t frameRate = 0);
Outcome<std::vector<TimedName>> parseChoiceSchedule(std::string_view option, std::string_view text,
                                                    int32_t frameRate = 0);

// A position in frames at `frameRate`: a whole number is frames, a time
// (as parseSeconds reads it, but not a bare number of seconds) is rounded
// to the nearest frame.
Outcome<int64_t> parseFramePosition(std::string_view text, int32_t frameRate);

struct FrameRange {
    int64_t start = 0;
    int64_t end = 0;
};
// START:END, START before END. Clock times hold colons of their own: the
// range is split at the colon that leaves a position on both sides; a text
// that can be split at two such colons is refused with its readings written
// without clock times.
Outcome<FrameRange> parseFrameRange(std::string_view option, std::string_view text, int32_t frameRate);

// Splits at every comma; empty pieces are kept so that they can be refused.
std::vector<std::string_view> splitList(std::string_view text);

}  // namespace quillotron
