/*
 * Turns the text of options into numbers, timed voltages, pulse times and timed choice names. The
 * list parsers cut their text with splitList, split timed items at the equals sign and pass the
 * parts to parseSeconds and parseVolts, whose errors they prefix with the option's name. Parsing
 * stops at the first bad item, so a caller gets a whole result or one error. Times stay in seconds
 * here.
 */
#include "tools/render_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quillotron {

namespace {

// Strips blanks only; a tab stays and makes a number fail to parse.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A finite decimal number that fills the whole text.
bool parseNumber(std::string_view text, double& out) {
    // The length cap bounds the copy, which strtod needs because a string_view need not end in a
    // zero.
    if (text.empty() || text.size() > 64) return false;
    const std::string copy(text);
    // Keeps out forms strtod would accept: leading white space, hexadecimal, "inf" and "nan".
    if (copy.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The end check rejects leftovers such as the second point in "1.2.3"; isfinite rejects
    // overflow such as "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "T=rest": the time and the text after the first '='.
bool splitTimed(std::string_view item, std::string_view& time, std::string_view& rest) {
    // Only the first '=' splits, so "1s=a=b" gives "1s" and "a=b".
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    time = trim(item.substr(0, equals));
    rest = trim(item.substr(equals + 1));
    return true;
}

}  // namespace

// The result has at least one piece: empty text gives one empty piece, and "a,,b" gives three with
// the middle one empty, which lets callers report a stray comma. The pieces are views, so the text
// must outlive them.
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

Outcome<double> parseSeconds(std::string_view text) {
    text = trim(text);
    double scale = 1.0;
    // "ms" must be tested before "s", since "250ms" ends in both; here it becomes 250 * 0.001 =
    // 0.25. Without a unit the number counts as seconds.
    if (endsWith(text, "ms")) {
        scale = 0.001;
        text.remove_suffix(2);
    } else if (endsWith(text, "s")) {
        text.remove_suffix(1);
    }
    double value = 0.0;
    if (!parseNumber(text, value)) return badOption("not a time: " + quoted(text) + " (use e.g. 2.5s or 250ms)");
    if (value < 0.0) return badOption("a time cannot be negative: " + quoted(text));
    return value * scale;
}

// The unit is optional and no range is checked: "5V", "5v" and "5" all give 5.
Outcome<double> parseVolts(std::string_view text) {
    text = trim(text);
    if (endsWith(text, "V") || endsWith(text, "v")) text.remove_suffix(1);
    double value = 0.0;
    if (!parseNumber(text, value)) return badOption("not a voltage: " + quoted(text));
    return value;
}

Outcome<InputSetting> parseInputSetting(std::string_view option, std::string_view text) {
    const std::string name(option);
    InputSetting setting;
    // Without '=' the whole text is one voltage, held from time 0; "2,3" therefore fails as a
    // number instead of being read as a list.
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
        Outcome<double> seconds = parseSeconds(time);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        Outcome<double> volts = parseVolts(value);
        if (!volts) return badOption(name + ": " + volts.error().message);
        // Equal times pass, so "0s=0,1s=0,1s=5" keeps both points at 1s in the order given. Choice
        // changes are stricter.
        if (!setting.points.empty() && *seconds < setting.points.back().seconds) {
            return badOption(name + ": breakpoint times must rise, " + quoted(time) + " comes too late");
        }
        setting.points.push_back(TimedValue{*seconds, *volts});
    }
    // front() is valid because splitList returned at least one item and each one added a point.
    if (setting.points.front().seconds != 0.0) {
        return badOption(name + ": the first breakpoint must be at 0s");
    }
    return setting;
}

Outcome<std::vector<double>> parseEdgeTimes(std::string_view option, std::string_view text) {
    const std::string name(option);
    std::vector<double> times;
    for (std::string_view item : splitList(text)) {
        Outcome<double> seconds = parseSeconds(item);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        times.push_back(*seconds);
    }
    // Edges may be given in any order. Sorting also brings equal times together, which the
    // duplicate test needs: "2s,1s,2s" becomes 1, 2, 2 and is refused.
    std::sort(times.begin(), times.end());
    if (std::adjacent_find(times.begin(), times.end()) != times.end()) {
        return badOption(name + ": a time is given twice");
    }
    return times;
}

Outcome<std::vector<TimedName>> parseChoiceSchedule(std::string_view option, std::string_view text) {
    const std::string name(option);
    std::vector<TimedName> schedule;
    if (text.find('=') == std::string_view::npos) {
        const std::string_view choice = trim(text);
        // A comma without '=' is a list lacking its times, so it is refused rather than taken as
        // part of a name.
        if (choice.empty() || choice.find(',') != std::string_view::npos) {
            return badOption(name + ": give one choice, or TIME=CHOICE,...");
        }
        schedule.push_back(TimedName{0.0, std::string(choice)});
        return schedule;
    }
    for (std::string_view item : splitList(text)) {
        std::string_view time, choice;
        if (!splitTimed(item, time, choice) || choice.empty()) {
            return badOption(name + ": change " + quoted(item) + " is not TIME=CHOICE");
        }
        Outcome<double> seconds = parseSeconds(time);
        if (!seconds) return badOption(name + ": " + seconds.error().message);
        // Two changes at the same time are refused, unlike breakpoints, so each time has one
        // choice.
        if (!schedule.empty() && *seconds <= schedule.back().seconds) {
            return badOption(name + ": change times must rise, " + quoted(time) + " comes too late");
        }
        schedule.push_back(TimedName{*seconds, std::string(choice)});
    }
    if (schedule.front().seconds != 0.0) return badOption(name + ": the first change must be at 0s");
    return schedule;
}

}  // namespace quillotron
