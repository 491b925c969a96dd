/*
 * Turns the text of option values into numbers, times and schedules, in layers: parseNumber reads
 * plain decimals, parseClock and parseSeconds build times on it, and the list, position and range
 * parsers build on parseSeconds. The text is cut into views of the caller's string, so that string
 * must outlive them; names are copied into the results. The small readers answer false, and the
 * public parsers turn that into an error that quotes the text, with the option's name in front
 * where they are given one. Nothing is kept between calls.
 */
#include "tools/common/value_syntax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillotron {

namespace {

// Takes off spaces but no other white space: a tab stays in the text, and parseNumber then refuses
// it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A finite decimal number that fills the whole text.
bool parseNumber(std::string_view text, double& out) {
    if (text.empty() || text.size() > 64) return false;
    // strtod needs a terminated string, which a view into a longer text does not give.
    const std::string copy(text);
    // Keeps out what strtod would also accept: leading white space, hexadecimal, "inf" and "nan".
    if (copy.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The end test refuses text that is read only in part, such as "1.2.3"; the finite test
    // refuses an overflow such as "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "T=rest": the time and the text after the first '='.
bool splitTimed(std::string_view item, std::string_view& time, std::string_view& rest) {
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    time = trim(item.substr(0, equals));
    rest = trim(item.substr(equals + 1));
    return true;
}

}  // namespace

// The result has at least one piece, so callers may look at the first entry they made from it: ""
// gives one empty piece, and "1s,,2s" gives "1s", "" and "2s".
std::vector<std::string_view> splitList(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) {
            pieces.push_back(trim(text.substr(from)));
            return pieces;
        }
        pieces.push_back(trim(text.substr(from, comma - from)));
        from = comma + 1;
    }
}

namespace {

// False for an empty text, which is how parseClock refuses "1:", ":30" and "1:30.".
bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "m:ss(.fff)" or "h:mm:ss(.fff)": the first part any whole number, every
// later part two digits below 60, the seconds with an optional fraction.
bool parseClock(std::string_view text, double& out) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t colon; (colon = text.find(':', from)) != std::string_view::npos; from = colon + 1) {
        parts.push_back(text.substr(from, colon - from));
    }
    parts.push_back(text.substr(from));
    if (parts.size() < 2 || parts.size() > 3) return false;
    // A reference into `parts`: cutting the fraction off here leaves the loop below whole digits
    // for the seconds.
    std::string_view& secondsPart = parts.back();
    const size_t dot = secondsPart.find('.');
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : secondsPart.substr(dot + 1);
    if (dot != std::string_view::npos && !allDigits(fraction)) return false;
    secondsPart = secondsPart.substr(0, dot);
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!allDigits(parts[i]) || (i > 0 && parts[i].size() != 2)) return false;
        double value = 0.0;
        if (!parseNumber(parts[i], value) || (i > 0 && value >= 60.0)) return false;
        // Each step moves the sum up one unit of 60. "1:02:03.5" goes 1, 62, 3723, and the
        // fraction added at the end makes 3723.5.
        total = total * 60.0 + value;
    }
    double part = 0.0;
    if (!fraction.empty() && !parseNumber("0." + std::string(fraction), part)) return false;
    out = total + part;
    return true;
}

}  // namespace

Outcome<double> parseSeconds(std::string_view text, int32_t frameRate) {
    text = trim(text);
    // Kept before the unit is cut off, so that messages quote the time as it was written.
    const std::string_view given = text;
    const auto notATime = [&] {
        return badOption("not a time: " + quoted(given) + " (use e.g. 2.5s, 250ms, 1:30, 44100smp)");
    };
    double value = 0.0;
    // A clock time takes no unit and no sign: "1:30s" and "-1:30" fail in parseClock, since each
    // part must be digits.
    if (text.find(':') != std::string_view::npos) {
        if (!parseClock(text, value)) return notATime();
        return value;
    }
    double scale = 1.0;
    bool frames = false;
    // "ms" must be tested before "s", which it also ends with: otherwise "250ms" would leave
    // "250m". The text is not trimmed again after the cut, so "2.5 s" is refused.
    if (endsWith(text, "smp")) {
        frames = true;
        text.remove_suffix(3);
    } else if (endsWith(text, "ms")) {
        scale = 0.001;
        text.remove_suffix(2);
    } else if (endsWith(text, "s")) {
        text.remove_suffix(1);
    }
    if (!parseNumber(text, value)) return notATime();
    if (value < 0.0) return badOption("a time cannot be negative: " + quoted(given));
    if (frames) {
        if (frameRate <= 0) return badOption("a time in frames needs the render's rate: " + quoted(given));
        if (value != std::floor(value)) return badOption("a number of frames is whole: " + quoted(given));
        // 22050smp at a rate of 44100 gives 0.5 s.
        return value / frameRate;
    }
    return value * scale;
}

Outcome<int64_t> parseFramePosition(std::string_view text, int32_t frameRate) {
    text = trim(text);
    const auto notAPosition = [&] {
        return badOption("not a position: " + quoted(text) + " (frames, or a time: 2.5s, 250ms, 1:30, 1:02:03.5)");
    };
    if (allDigits(text)) {
        // The limit of 12 digits keeps std::stoll within its range, where it would otherwise
        // throw.
        if (text.size() > 12) return notAPosition();
        return static_cast<int64_t>(std::stoll(std::string(text)));
    }
    // A bare number with a fraction would be seconds to render and a frame
    // to nobody: a time here carries its unit or its colons.
    double bare = 0.0;
    if (parseNumber(text, bare)) return notAPosition();
    Outcome<double> seconds = parseSeconds(text, frameRate);
    if (!seconds) return notAPosition();
    // Rounding also brings a time given in frames back to its whole number after the division in
    // parseSeconds. At 48000, 1:30 gives 4320000.
    const double frames = std::round(*seconds * frameRate);
    // Must stand before the cast, which is undefined for a double outside int64_t; a product that
    // overflows to infinity stops here too.
    if (!(frames < 1e15)) return notAPosition();
    return static_cast<int64_t>(frames);
}

namespace {

// A position written without a clock: frames stay frames, a time becomes
// seconds (2.5s), for a message that shows a reading that cannot be misread.
std::string plainPosition(std::string_view text, int32_t frameRate) {
    text = trim(text);
    if (allDigits(text) || text.find(':') == std::string_view::npos) return std::string(text);
    Outcome<double> seconds = parseSeconds(text, frameRate);
    char written[40];
    // parseFrameRange passes only halves that parseFramePosition has already accepted, so the 0.0
    // is a mere fallback.
    std::snprintf(written, sizeof written, "%.9gs", seconds ? *seconds : 0.0);
    return written;
}

}  // namespace

Outcome<FrameRange> parseFrameRange(std::string_view option, std::string_view text, int32_t frameRate) {
    const std::string name(option);
    std::vector<size_t> splits;
    FrameRange range;
    // Every colon is tried, even after a split that works, because a second one makes the text
    // ambiguous. "1:30:2:00" splits only at its middle colon: the others leave "30:2:00" or
    // "1:30:2", which have a part of one digit after a colon.
    for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        Outcome<int64_t> start = parseFramePosition(text.substr(0, colon), frameRate);
        Outcome<int64_t> end = parseFramePosition(text.substr(colon + 1), frameRate);
        if (!start || !end) continue;
        splits.push_back(colon);
        // Holds the last split that worked, so it counts only once the checks below have shown
        // that there was just one.
        range = FrameRange{*start, *end};
    }
    if (splits.empty()) {
        return badOption(name + ": " + quoted(text) + " is not START:END (frames, 2.5s, 250ms, 1:30 or 1:02:03.5)");
    }
    // "1:30:45" can be frame 1 to 30:45 or 1:30 to frame 45, and the message offers "1:1845s or
    // 90s:45". The order of START and END is not weighed here, so a reading that runs backwards
    // still counts.
    if (splits.size() > 1) {
        std::string readings;
        for (size_t colon : splits) {
            if (!readings.empty()) readings += " or ";
            readings += plainPosition(text.substr(0, colon), frameRate) + ":" +
                        plainPosition(text.substr(colon + 1), frameRate);
        }
        return badOption(name + ": " + quoted(text) + " can be read more than one way: write " + readings +
                         " (positions with a unit hold no colon)");
    }
    if (range.start >= range.end) return badOption(name + ": START must come before END in " + quoted(text));
    return range;
}

// Takes a sign and one "V" or "v" directly after the number; any finite value passes, as no range
// is checked here.
Outcome<double> parseVolts(std::string_view text) {
    text = trim(text);
    if (endsWith(text, "V") || endsWith(text, "v")) text.remove_suffix(1);
    double value = 0.0;
    if (!parseNumber(text, value)) return badOption("not a voltage: " + quoted(text));
    return value;
}

Outcome<InputSetting> parseInputSetting(std::string_view option, std::string_view text, int32_t frameRate) {
    const std::string name(option);
    InputSetting setting;
    // Without '=' the whole text is one voltage, stored as a single point at 0 s, which is what
    // InputSetting::constant looks for.
    if (text.find('=') == std::string_view::npos) {
        Outcome<double> volts = parseVolts(text);
        if (!volts) return badOption(name + ": " + volts.error().message);
        setting.points.push_back(TimedValue{0.0, *volts});
        return setting;
    }
    for (std::string_view item : splitList(text)) {
        std::string_view time, value;
        if (!splitTimed(item, time, value)) {
            return badOption(name + ": breakpoint " + quoted(item) + " is not TIME=VOLTS");
        }
        Outcome<double> seconds = parseSeconds(time, frameRate);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        Outcome<double> volts = parseVolts(value);
        if (!volts) return badOption(name + ": " + volts.error().message);
        // Equal times pass: "0s=10,2s=10,2s=0" keeps both points at 2 s, in the order given.
        if (!setting.points.empty() && *seconds < setting.points.back().seconds) {
            return badOption(name + ": breakpoint times must rise, " + quoted(time) + " comes too late");
        }
        setting.points.push_back(TimedValue{*seconds, *volts});
    }
    // The list is not empty here, since each piece has either added a point or returned an error.
    if (setting.points.front().seconds != 0.0) {
        return badOption(name + ": the first breakpoint must be at 0s");
    }
    return setting;
}

Outcome<std::vector<double>> parseEdgeTimes(std::string_view option, std::string_view text, int32_t frameRate) {
    const std::string name(option);
    std::vector<double> times;
    for (std::string_view item : splitList(text)) {
        Outcome<double> seconds = parseSeconds(item, frameRate);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        times.push_back(*seconds);
    }
    // Sorting puts equal times side by side, which adjacent_find needs. They are compared as
    // seconds, so "1:30,90s" is refused as a repeat.
    std::sort(times.begin(), times.end());
    if (std::adjacent_find(times.begin(), times.end()) != times.end()) {
        return badOption(name + ": a time is given twice");
    }
    return times;
}

Outcome<std::vector<TimedName>> parseChoiceSchedule(std::string_view option, std::string_view text,
                                                    int32_t frameRate) {
    const std::string name(option);
    std::vector<TimedName> schedule;
    if (text.find('=') == std::string_view::npos) {
        const std::string_view choice = trim(text);
        // A comma without any '=' is a list that lacks its times, such as "Fwd,Rev", not a name.
        if (choice.empty() || choice.find(',') != std::string_view::npos) {
            return badOption(name + ": give one choice, or TIME=CHOICE,...");
        }
        schedule.push_back(TimedName{0.0, std::string(choice)});
        return schedule;
    }
    for (std::string_view item : splitList(text)) {
        std::string_view time, choice;
        // The cut is at the first '=', so a later one stays part of the choice. Names are not
        // checked against any list here.
        if (!splitTimed(item, time, choice) || choice.empty()) {
            return badOption(name + ": change " + quoted(item) + " is not TIME=CHOICE");
        }
        Outcome<double> seconds = parseSeconds(time, frameRate);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        // Stricter than the breakpoints of parseInputSetting: an equal time is refused too, so
        // each moment has one choice.
        if (!schedule.empty() && *seconds <= schedule.back().seconds) {
            return badOption(name + ": change times must rise, " + quoted(time) + " comes too late");
        }
        schedule.push_back(TimedName{*seconds, std::string(choice)});
    }
    if (schedule.front().seconds != 0.0) return badOption(name + ": the first change must be at 0s");
    return schedule;
}

}  // namespace quillotron
