/*
 * Turns the text of the command-line options, together with the facts read from the input file,
 * into one checked RenderPlan. buildPlan drives the work and returns the first error it meets: it
 * settles paths, format and rate first, then converts seconds to frames and volts to the host's
 * scale, and last checks the result against the render's length. The order matters, because the
 * later steps read what the earlier ones stored in the plan. The plan's inputs and choices point
 * into the static tables of audioInputSpecs and choiceSpecs. resolveChoices is a separate, later
 * step, since it needs the module's own pin descriptions to turn choice names into indices.
 */
#include "tools/render/render_options.h"

#include "tools/common/module_location.h"
#include "tools/common/path_checks.h"
#include "tools/common/player_pins.h"
#include "tools/render/overview_plot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quillotron {

namespace {

std::string lowered(std::string text) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Seconds at the render's rate; times beyond any render are held at a frame
// no render reaches, so that the conversion never overflows and the limit
// check refuses them.
constexpr int64_t beyondAnyRender = INT64_C(1) << 62;

// Rounds to the nearest frame, so 0.5 s at 44100 Hz is frame 22050. The comparison comes before
// llround because a result outside int64_t has no defined value; a NaN fails the comparison too
// and ends at the sentinel.
int64_t toFrame(double seconds, int32_t rate) {
    const double frames = seconds * rate;
    return frames < 0x1p62 ? std::llround(frames) : beyondAnyRender;
}

// The host's scale is a tenth of the voltage: 10 V becomes 1.0 and the default Pitch of 5 V
// becomes 0.5.
float toHostScale(double volts) { return static_cast<float>(volts / 10.0); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// The range check has to come before buildPlan narrows blockSize to int32_t.
Status checkBlock(const RenderOptions& request) {
    if (request.blockSize < 1 || request.blockSize > largestBlock) {
        return badOption("--block must lie between 1 and " + std::to_string(largestBlock) + " samples");
    }
    return {};
}

// --rate, or the input's own rate; 44100 when the input does not play or
// its rate lies beyond what the tool renders.
Status chooseRate(const RenderOptions& request, const InputFacts& facts, RenderPlan& plan) {
    // An explicit --rate outside the range is an error, while an input file's rate outside it
    // falls back to the default below: only the first was asked for by the user.
    if (request.sampleRate) {
        if (*request.sampleRate < lowestRate || *request.sampleRate > highestRate) {
            return badOption("--rate must lie between " + std::to_string(lowestRate) + " and " +
                             std::to_string(highestRate) + " Hz");
        }
        plan.sampleRate = static_cast<int32_t>(*request.sampleRate);
        return {};
    }
    // rateFromInput is set together with the rate, so it stays false when the default rate had to
    // stand in.
    const bool usable = facts.plays && facts.sampleRate >= lowestRate && facts.sampleRate <= highestRate;
    plan.sampleRate = usable ? facts.sampleRate : static_cast<int32_t>(defaultRate);
    plan.rateFromInput = usable;
    return {};
}

// Leaves durationFrames unset when the option is empty; later steps read that as "render until the
// module is idle". Needs plan.sampleRate, so it runs after chooseRate.
Status takeDuration(const RenderOptions& request, RenderPlan& plan) {
    if (request.duration.empty()) return {};
    Outcome<double> seconds = parseSeconds(request.duration, plan.sampleRate);
    if (!seconds) return badOption("--duration: " + seconds.error().message);
    // Checked in seconds, before the conversion, so that toFrame only sees values it can
    // represent.
    if (*seconds > longestDuration) return badOption("--duration is limited to 24 h (86400 s)");
    const int64_t frames = toFrame(*seconds, plan.sampleRate);
    // Tests the rounded frame count: 0.00001 s at 44100 Hz is 0.44 frames, rounds to 0 and is
    // refused.
    if (frames < 1) return badOption("--duration is shorter than one sample");
    plan.durationFrames = frames;
    return {};
}

// The extension chooses the container, --bits the WAVE's sample format.
Status chooseOutput(const RenderOptions& request, RenderPlan& plan) {
    AudioOutput& audio = plan.audio;
    // The bare "-" has no extension to judge, so it is handled first; raw stays unset and the
    // output is a WAVE.
    if (request.outputPath == "-") {
        audio.toStdout = true;
    } else if (endsWithIgnoringCase(request.outputPath, ".f32")) {
        audio.raw = true;
    } else if (!endsWithIgnoringCase(request.outputPath, ".wav")) {
        return badOption("OUT must end in .wav (WAVE) or .f32 (raw float32), or be - for WAVE on standard output: " +
                         request.outputPath);
    }
    if (request.bits == "16") {
        audio.format = WaveSampleFormat::pcm16;
    } else if (request.bits == "24") {
        audio.format = WaveSampleFormat::pcm24;
    } else if (request.bits == "float") {
        audio.format = WaveSampleFormat::float32;
    } else {
        return badOption("--bits must be 16, 24 or float, not \"" + request.bits + "\"");
    }
    // A raw output with a PCM --bits is refused rather than quietly written as float, so the file
    // holds what was asked for.
    if (audio.raw && audio.format != WaveSampleFormat::float32) {
        return badOption("--bits " + request.bits + " is for .wav outputs: .f32 is always 32-bit float");
    }
    audio.dither = request.dither;
    // Dither belongs to the step down to integer samples, which a float32 output does not take.
    if (audio.dither && audio.format == WaveSampleFormat::float32) return badOption("--dither needs --bits 16 or 24");
    return {};
}

// An empty path means that no positions file was asked for. The extension is compared without
// regard to case, and checkWaveSizes later tests for .wav in the same way.
Status checkPositionsPath(const std::string& path) {
    if (path.empty() || endsWithIgnoringCase(path, ".csv")) return {};
    if (endsWithIgnoringCase(path, ".wav")) return {};
    return badOption("--positions must name a .csv or a .wav file");
}

Status checkPlotPath(const std::string& path) {
    if (path.empty()) return {};
    if (!endsWithIgnoringCase(path, ".svg") && !endsWithIgnoringCase(path, ".png")) {
        return badOption("--plot must name a .svg or a .png file: " + path);
    }
    // The extension alone does not settle it: the plot code has the last word on whether it
    // accepts the name.
    return OverviewPlot::checkName(path);
}

// A plain decimal number, with an optional sign, and nothing after it.
std::optional<double> plainNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars does not accept a leading plus sign, so "+7" is read from the 7 onwards.
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    // Each test covers a different input: nothing left to read (empty text or a lone "+"), no
    // number or one out of range, trailing characters as in "7st", and "inf" or "nan", which
    // from_chars does parse.
    if (first == last || error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

// --transpose SEMITONES and --speed RATIO, as volts on the Pitch input.
Status takePitchOffset(const RenderOptions& request, RenderPlan& plan) {
    if (!request.transpose.empty()) {
        const std::optional<double> semitones = plainNumber(request.transpose);
        if (!semitones) return badOption("--transpose " + request.transpose + ": not a number of semitones (such as 7 or -12)");
        // Both options add to the same offset, so they combine: adding volts multiplies speeds, as
        // Pitch runs at 1 V per octave.
        plan.pitchOffsetVolts += semitonesToVolts(*semitones);
    }
    if (!request.speed.empty()) {
        const std::optional<double> ratio = plainNumber(request.speed);
        // The logarithm below needs a ratio above 0; zero and negative ratios have no voltage.
        if (!ratio || !(*ratio > 0.0)) {
            return badOption("--speed " + request.speed + ": not a ratio above 0 (such as 0.5 or 2)");
        }
        // One volt doubles the speed: a ratio of 2 adds 1 V, 0.5 takes 1 V away, and 1 changes
        // nothing.
        plan.pitchOffsetVolts += std::log2(*ratio);
    }
    return {};
}

// A Pitch outside the module's table leaves the speed as it was.
void warnOutsideTable(const std::vector<double>& volts, std::vector<std::string>& warnings) {
    for (const double value : volts) {
        // The lower bound belongs to the table and the upper one does not, so exactly 10 V also
        // draws the warning.
        if (value < lowestTablePitch || value >= tablePitchEnd) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "Pitch %g V lies outside the module's pitch table (-10 V to under 10 V): there the "
                          "speed stays as it was",
                          value);
            warnings.push_back(text);
            // One warning per input is enough: the first value outside the table is named and the
            // rest are not listed.
            return;
        }
    }
}

// `offsetVolts` is added to every value (Pitch: --transpose, --speed).
Outcome<InputPlan> planInput(const AudioInputSpec& spec, const std::string& text, int32_t rate, double offsetVolts,
                             std::vector<double>& volts) {
    // Fills `volts` in step with input.points, but in plain volts with the offset added. The
    // caller uses these for its warnings and for the slowest and fastest pitch, as the points
    // themselves hold only the host's scale.
    InputPlan input;
    // Keeps a pointer, not a copy, so the spec must outlive the plan; the entries of the static
    // table in audioInputSpecs do.
    input.spec = &spec;
    input.ramps = spec.ramps;
    input.givenByUser = !text.empty();
    volts.clear();
    if (text.empty()) {
        // The offset applies to the default too: --speed 2 without --pitch gives 5 + 1 = 6 V,
        // stored as 0.6. The single point at frame 0 also means that points is not empty here,
        // which readers of front() and back() rely on.
        volts.push_back(spec.defaultVolts + offsetVolts);
        input.points.push_back(FramePoint{0, toHostScale(volts.back())});
        return input;
    }
    Outcome<InputSetting> setting = parseInputSetting(spec.option, text, rate);
    if (!setting) return setting.error();
    for (const TimedValue& point : setting->points) {
        volts.push_back(point.volts + offsetVolts);
        input.points.push_back(FramePoint{toFrame(point.seconds, rate), toHostScale(volts.back())});
    }
    return input;
}

Outcome<ChoicePlan> planChoice(const ChoiceSpec& spec, const std::string& text, int32_t rate) {
    // Names are taken over unchecked, because the valid ones are known only from the module's
    // pins; resolveChoices refuses the unknown ones later.
    ChoicePlan choice;
    choice.spec = &spec;
    choice.givenByUser = !text.empty();
    if (text.empty()) {
        choice.changes.push_back(ChoiceChange{0, spec.defaultChoice});
        return choice;
    }
    Outcome<std::vector<TimedName>> schedule = parseChoiceSchedule(spec.option, text, rate);
    if (!schedule) return schedule.error();
    for (const TimedName& change : *schedule) {
        const int64_t frame = toFrame(change.seconds, rate);
        // Frames must strictly rise, which isChoice and checkTimesWithinLimit depend on. Different
        // times can still collide after rounding: 1 s and 1.00001 s at 44100 Hz both give frame
        // 44100.
        if (!choice.changes.empty() && frame <= choice.changes.back().frame) {
            return badOption(std::string(spec.option) + ": two changes fall on the same sample");
        }
        choice.changes.push_back(ChoiceChange{frame, change.name});
    }
    return choice;
}

Status planRewindEdges(const RenderOptions& request, RenderPlan& plan) {
    if (request.rewindAt.empty()) return {};
    // The pointer is used without a null check, so the inputs must already be in the plan when
    // this runs.
    InputPlan* rewind = plan.input(playerPins::rewind.name);
    if (rewind->givenByUser) return badOption("--rewind and --rewind-at cannot be combined");
    Outcome<std::vector<double>> times = parseEdgeTimes("--rewind-at", request.rewindAt, plan.sampleRate);
    if (!times) return times.error();
    for (double seconds : *times) {
        const int64_t frame = toFrame(seconds, plan.sampleRate);
        if (!rewind->edges.empty() && frame <= rewind->edges.back()) {
            return badOption("--rewind-at: two edges fall on the same sample");
        }
        rewind->edges.push_back(frame);
    }
    // Marks the input as set by the user, which keeps applyChoiceRules from adding its own edge at
    // frame 0.
    rewind->givenByUser = true;
    return {};
}

Status checkPaths(const RenderPlan& plan) {
    if (plan.inputPath.empty() || plan.outputPath.empty()) return badOption("render needs IN.wav and OUT.wav");
    if (plan.positionsPath == "-" || plan.plotPath == "-") {
        return badOption("only OUT may be - (standard output)");
    }
    // The host hands the module the name in a buffer of 300 bytes.
    if (plan.inputPath.size() >= longestFileName) {
        return badOption("the module takes file names of at most " + std::to_string(longestFileName - 1) +
                         " bytes; " + plan.inputPath.substr(0, 40) + "... is longer");
    }
    // Compared as the file system resolves them: ./in.wav is in.wav.
    const std::string input = resolvedPath(plan.inputPath);
    const std::vector<std::string> outputs = {plan.outputPath, plan.positionsPath, plan.plotPath};
    std::vector<std::string> resolved;
    // "-" and empty entries are kept as they are, since resolving them would turn them into file
    // paths.
    for (const std::string& output : outputs) resolved.push_back(output.empty() || output == "-" ? output : resolvedPath(output));
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Positions and plot are optional; an empty entry names no file and is not compared.
        if (outputs[i].empty()) continue;
        if (resolved[i] == input) return badOption("an output would overwrite the input " + plan.inputPath);
        // Starting at i + 1 compares each pair of outputs once and no output with itself.
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (resolved[i] == resolved[j]) return badOption("two outputs name the same file " + outputs[i]);
        }
    }
    return {};
}

// The rules that depend on the choices, by their names: Repeat On needs a
// duration, and a render in "Full" rewind mode without a Rewind input gets
// a Rewind edge at 0 s when it would otherwise start outside the play
// range: in reverse (play starts at the end), or forward with Start Adj
// above 0 at 0 s (play starts at Start Adj, not at frame 0).
Status applyChoiceRules(RenderPlan& plan) {
    const ChoicePlan* repeat = plan.choice(playerPins::repeat.name);
    // Looks at the whole schedule, not just the start: a change to On late in the render needs a
    // duration as well.
    const bool repeatsAtSomeTime = std::any_of(repeat->changes.begin(), repeat->changes.end(),
                                               [](const ChoiceChange& c) { return lowered(c.name) == "on"; });
    if (repeatsAtSomeTime && !plan.durationFrames) {
        return badOption("--repeat On plays on without end: give --duration");
    }
    InputPlan* rewind = plan.input(playerPins::rewind.name);
    // Only the state at frame 0 counts here, because the added edge concerns where play starts. A
    // later change to Rev does not bring one about.
    const bool reverse = isChoice(*plan.choice(playerPins::direction.name), 0, "Rev");
    const bool startsLate = plan.input(playerPins::startAdj.name)->points.front().value > 0.0f;
    if (!rewind->givenByUser && (reverse || startsLate) && isChoice(*plan.choice(playerPins::rewindMode.name), 0, "Full")) {
        // The edge list is still empty at this point, since --rewind-at would have set
        // givenByUser, so adding frame 0 keeps the edges in order. givenByUser itself stays false.
        rewind->edges.push_back(0);
    }
    return {};
}

// Without --duration: the file's length at the slowest pitch the plan
// reaches, plus a margin for the idle notice; at most 24 h.
int64_t idleLimit(const RenderPlan& plan, const InputFacts& facts, double slowestVolts) {
    // A file that does not play adds no length, which leaves the margin alone as the limit.
    double seconds = idleMargin;
    if (facts.plays && facts.sampleRate > 0) {
        // The module's pitch table spans -10 V .. 10 V: 2^(volts - 5) times the file's own speed.
        const double volts = std::clamp(slowestVolts, -10.0, 10.0);
        // Dividing by the speed gives the playing time: a 10 s file takes 10 s at 5 V, 20 s at 4 V
        // and 320 s at 0 V. The clamp above keeps the divisor between 2^-15 and 2^5.
        seconds += static_cast<double>(facts.frames) / facts.sampleRate / std::exp2(volts - 5.0);
    }
    return toFrame(std::min(seconds, longestDuration), plan.sampleRate);
}

// A WAVE output holds at most 4 GiB: a render that may run longer is
// refused before it starts, with what would fit.
Status checkWaveSizes(const RenderPlan& plan) {
    // A WAVE on standard output may be a pipe, streamed with the largest
    // sizes the module plays: it holds what those claim.
    const auto longest = [&](WaveSampleFormat format, int32_t rate) {
        return largestWaveFrames(WaveLayout{rate, 2, format}, plan.audio.toStdout);
    };
    const auto wholeSeconds = [&](int64_t frames) {
        // Integer division rounds down, so the duration offered to the user does fit.
        return std::to_string(frames / plan.sampleRate) + "s";
    };
    const std::string length = secondsText(static_cast<double>(plan.frameLimit) / plan.sampleRate) + " (" +
                               (plan.durationFrames ? "--duration" : "the file's length at its slowest pitch, plus 10 s") + ")";
    if (!plan.audio.raw && plan.frameLimit > longest(plan.audio.format, plan.sampleRate)) {
        const int64_t fits = longest(plan.audio.format, plan.sampleRate);
        std::string remedies = "give --duration " + wholeSeconds(fits) + " or less";
        // Tries 24 bits before 16 and stops at the first format that is smaller than the current
        // one and holds the render, so the advice costs the least resolution. Float stereo takes 8
        // bytes a frame, about 12,170 s at 44100 Hz in 4 GiB; a render of 14,000 s is pointed to
        // 24 bits, with 6 bytes a frame and about 16,230 s.
        for (const auto& [format, bits] : {std::pair{WaveSampleFormat::pcm24, "24"}, std::pair{WaveSampleFormat::pcm16, "16"}}) {
            if (bytesPerSample(format) < bytesPerSample(plan.audio.format) && plan.frameLimit <= longest(format, plan.sampleRate)) {
                remedies += ", --bits " + std::string(bits);
                break;
            }
        }
        if (!plan.audio.toStdout) {
            // Cutting four characters removes ".wav": chooseOutput has let no other extension
            // through for an output that is neither raw nor standard output.
            remedies += ", or write " + plan.outputPath.substr(0, plan.outputPath.size() - 4) +
                        ".f32 (raw float32, no size limit)";
        }
        return ToolError{exitOutputProblem,
                         (plan.audio.toStdout ? std::string("standard output") : plan.outputPath) + ": a render of up to " +
                             length + " is more than a WAVE " +
                             (plan.audio.toStdout ? "on standard output holds (2 GiB: " : "file holds (4 GiB: ") +
                             wholeSeconds(fits) + " of " +
                             describe(plan.audio.format) + " stereo at " + std::to_string(plan.sampleRate) +
                             " Hz): " + remedies};
    }
    if (endsWithIgnoringCase(plan.positionsPath, ".wav")) {
        // The extra row is the one at frame 0: a limit of 44100 frames with a row every 512 gives
        // 86 + 1 = 87 rows.
        const int64_t rows = plan.frameLimit / plan.positionsEvery + 1;
        const int64_t fits = largestWaveFrames(WaveLayout{1, 2, WaveSampleFormat::float32});  // a file, never a stream
        if (rows > fits) {
            // The suggested spacing is the quotient plus one, so that the row at frame 0 fits too.
            // With a limit of 1000 frames and room for 100 rows, a spacing of 10 would give 101
            // rows, while the suggested 11 gives 91.
            return ToolError{exitOutputProblem, plan.positionsPath + ": a render of up to " + length + " gives " +
                                                    std::to_string(rows) + " rows, more than a WAVE file holds (" +
                                                    std::to_string(fits) + "): give --positions-every " +
                                                    std::to_string(plan.frameLimit / fits + 1) + " or more, or a .csv"};
        }
    }
    return {};
}

// Every breakpoint, edge and change must lie within the render.
Status checkTimesWithinLimit(const RenderPlan& plan, bool rewindAtGiven) {
    const auto beyond = [&](const std::string& option, int64_t frame) {
        // Times no render reaches were held at a sentinel frame: name them so.
        const std::string at = frame >= beyondAnyRender
                                   ? std::string("beyond any render")
                                   : secondsText(static_cast<double>(frame) / plan.sampleRate);
        return badOption(option + ": a time lies beyond the render's end at " +
                         secondsText(static_cast<double>(plan.frameLimit) / plan.sampleRate) + " (" +
                         (plan.durationFrames ? "--duration" : "the file's length at its slowest pitch, plus 10 s") +
                         "): " + at);
    };
    for (const InputPlan& input : plan.inputs) {
        // Looking at the last entry is enough as long as times are in ascending order. A time
        // exactly at the limit is accepted.
        if (input.points.back().frame > plan.frameLimit) return beyond(input.spec->option, input.points.back().frame);
        if (!input.edges.empty() && input.edges.back() > plan.frameLimit) {
            // The edges may come from --rewind-at, which has no spec of its own; the message then
            // names the option the user typed instead of --rewind.
            return beyond(rewindAtGiven ? "--rewind-at" : input.spec->option, input.edges.back());
        }
    }
    for (const ChoicePlan& choice : plan.choices) {
        if (choice.changes.back().frame > plan.frameLimit) return beyond(choice.spec->option, choice.changes.back().frame);
    }
    return {};
}

// Start Adj, End Adj and File Pos span the file over 0 .. 10 V; the module
// takes other values, but they rarely do what is meant.
void warnOutsideFile(const AudioInputSpec& spec, const std::vector<double>& volts, std::vector<std::string>& warnings) {
    for (const double value : volts) {
        // Both ends belong to the span, so exactly 0 V and 10 V pass without a warning. As with
        // Pitch, only the first value outside is reported.
        if (value < 0.0 || value > 10.0) {
            char text[160];
            std::snprintf(text, sizeof text, "%s %g V lies outside 0..10 V, the span of the file", spec.option, value);
            warnings.push_back(text);
            return;
        }
    }
}

// --positions-every: a whole number of frames from 1 to the render's length
// (at most `limit` frames), so that every row lies within the render.
Outcome<int64_t> takeRowSpacing(const std::string& text, int64_t limit) {
    const std::string range = "from 1 to the render's length, " + std::to_string(limit) + " frames";
    // These tests let std::stoll run without throwing: the text is all digits, and 18 digits stay
    // below the largest int64_t. Signs, spaces and fractions are refused here as well.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return badOption("--positions-every takes a whole number of frames " + range + ", not \"" + text + "\"");
    }
    const int64_t every = std::stoll(text);
    if (every < 1 || every > limit) return badOption("--positions-every must lie " + range);
    return every;
}

}  // namespace

// The last change at or before `frame` decides, which needs the changes in ascending order and at
// least one of them. With Fwd at 0 and Rev at 44100, frame 44099 is still Fwd and frame 44100 is
// Rev. If the first change comes after `frame`, its name is used. Case is ignored.
bool isChoice(const ChoicePlan& choice, int64_t frame, const char* name) {
    const ChoiceChange* current = &choice.changes.front();
    for (const ChoiceChange& change : choice.changes) {
        if (change.frame <= frame) current = &change;
    }
    return lowered(current->name) == lowered(name);
}

// The position in this table is part of the interface: buildPlan matches request.inputs to it by
// index, so reordering or inserting an entry means changing whatever fills that list. The table is
// static because each InputPlan keeps a pointer to its entry.
const std::vector<AudioInputSpec>& audioInputSpecs() {
    static const std::vector<AudioInputSpec> specs = {
        {"--gate", playerPins::gate.name, 10.0, false, "Gate in volts, or steps TIME=V,... (default 10)"},
        {"--rewind", playerPins::rewind.name, 0.0, false, "Rewind in volts, or steps TIME=V,... (default 0)"},
        {"--file-pos", playerPins::filePos.name, 0.0, false, "File Pos input, 0..10 V over the file, or steps (default 0)"},
        {"--start-adj", playerPins::startAdj.name, 0.0, true, "Start Adj, 0..10 V over the file, or ramps TIME=V,... (default 0)"},
        {"--end-adj", playerPins::endAdj.name, 10.0, true, "End Adj, 0..10 V over the file, or ramps TIME=V,... (default 10)"},
        {"--pitch", playerPins::pitch.name, 5.0, true, "Pitch, 1 V/octave, 5 V as recorded, or ramps TIME=V,... (default 5)"},
    };
    return specs;
}

// Matched by index with request.choices, under the same rules as the input table. The order also
// carries over to plan.choices and from there to the result of resolveChoices.
const std::vector<ChoiceSpec>& choiceSpecs() {
    static const std::vector<ChoiceSpec> specs = {
        {"--direction", playerPins::direction.name, "Fwd", "Fwd or Rev, or changes TIME=NAME,... (default Fwd)"},
        {"--repeat", playerPins::repeat.name, "Off", "Off or On; On needs --duration (default Off)"},
        {"--use-file-loop", playerPins::useFileLoop.name, "Off", "Off or On: repeat the file's own loop (default Off)"},
        {"--rewind-mode", playerPins::rewindMode.name, "Full", "\"Full\" or \"File Pos\" (default Full)"},
        {"--gate-mode", playerPins::gateMode.name, "Off/On", "\"Off/On\" or \"Trigger\" (default Off/On)"},
    };
    return specs;
}

Outcome<RenderPlan> buildPlan(const RenderOptions& request, const InputFacts& facts) {
    RenderPlan plan;
    plan.inputPath = request.inputPath;
    plan.outputPath = request.outputPath;
    plan.modulePath = request.modulePath.empty() ? defaultModulePath() : request.modulePath;
    plan.positionsPath = request.positionsPath;
    plan.plotPath = request.plotPath;
    plan.quiet = request.quiet;
    plan.allowSilence = request.allowSilence;
    plan.keepTail = request.keepTail;
    plan.json = request.json;

    // Nothing is opened for writing while the plan is built; a refused request ends here with its
    // error.
    if (Status status = checkPaths(plan); !status) return status.error();
    if (Status status = chooseOutput(request, plan); !status) return status.error();
    // The rate must stand before the first time is converted, as durations, breakpoints, edges and
    // changes all become frames at plan.sampleRate.
    if (Status status = chooseRate(request, facts, plan); !status) return status.error();
    if (facts.plays) {
        plan.fileFrames = facts.frames;
        plan.fileRate = facts.sampleRate;
    }
    if (Status status = checkBlock(request); !status) return status.error();
    plan.blockSize = static_cast<int32_t>(request.blockSize);
    if (Status status = takeDuration(request, plan); !status) return status.error();
    if (Status status = checkPositionsPath(plan.positionsPath); !status) return status.error();
    if (Status status = checkPlotPath(plan.plotPath); !status) return status.error();
    // One row per block is the default. --positions-every can replace it only further down,
    // because its upper bound is the frame limit, not yet known here.
    plan.positionsEvery = plan.blockSize;
    // Must come before the loop over the inputs, which adds the offset to the Pitch values.
    if (Status status = takePitchOffset(request, plan); !status) return status.error();

    // A starting value only: the Pitch entry of the table replaces it, whether or not --pitch was
    // given.
    double slowestPitch = 10.0;
    const std::vector<AudioInputSpec>& inputSpecs = audioInputSpecs();
    for (size_t i = 0; i < inputSpecs.size(); ++i) {
        const AudioInputSpec& spec = inputSpecs[i];
        // A request with fewer entries than the table is fine: a missing text counts as empty and
        // selects the default.
        const std::string& text = i < request.inputs.size() ? request.inputs[i] : std::string();
        const bool pitch = std::strcmp(spec.pinName, playerPins::pitch.name) == 0;
        std::vector<double> volts;
        Outcome<InputPlan> input = planInput(spec, text, plan.sampleRate, pitch ? plan.pitchOffsetVolts : 0.0, volts);
        if (!input) return input.error();
        if (pitch) {
            // Taken after the offset was added, so --transpose and --speed lengthen or shorten the
            // idle limit as --pitch does.
            slowestPitch = *std::min_element(volts.begin(), volts.end());
            plan.fastestPitchVolts = *std::max_element(volts.begin(), volts.end());
            warnOutsideTable(volts, plan.warnings);
        }
        if (std::strcmp(spec.pinName, playerPins::startAdj.name) == 0 ||
            std::strcmp(spec.pinName, playerPins::endAdj.name) == 0 ||
            std::strcmp(spec.pinName, playerPins::filePos.name) == 0) {
            warnOutsideFile(spec, volts, plan.warnings);
        }
        plan.inputs.push_back(std::move(*input));
    }
    // Needs every input in the plan, as it looks up Rewind there and adds the edges to it.
    if (Status status = planRewindEdges(request, plan); !status) return status.error();

    const std::vector<ChoiceSpec>& specs = choiceSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string& text = i < request.choices.size() ? request.choices[i] : std::string();
        Outcome<ChoicePlan> choice = planChoice(specs[i], text, plan.sampleRate);
        if (!choice) return choice.error();
        plan.choices.push_back(std::move(*choice));
    }
    // An explicit duration wins over the estimate. The three checks after this one depend on the
    // limit, and checkWaveSizes also needs the final row spacing.
    plan.frameLimit = plan.durationFrames.value_or(idleLimit(plan, facts, slowestPitch));
    if (!request.positionsEvery.empty()) {
        Outcome<int64_t> every = takeRowSpacing(request.positionsEvery, plan.frameLimit);
        if (!every) return every.error();
        plan.positionsEvery = *every;
    }
    if (Status status = checkWaveSizes(plan); !status) return status.error();
    if (Status status = checkTimesWithinLimit(plan, !request.rewindAt.empty()); !status) return status.error();
    // Runs once all inputs and choices are planned, since it weighs Repeat, Direction, Rewind
    // Mode, Start Adj and Rewind together.
    if (Status status = applyChoiceRules(plan); !status) return status.error();
    return plan;
}

std::vector<std::string> choiceList(const char* list) {
    std::vector<std::string> entries;
    // A pin without a list gives no entries, so resolveChoices then refuses whatever name was
    // asked for.
    if (list == nullptr) return entries;
    for (std::string_view entry : splitList(list)) entries.emplace_back(entry);
    return entries;
}

// The result runs parallel to the plan: indices[i][j] belongs to plan.choices[i].changes[j].
// Anyone reading it must walk both in the same order.
Outcome<ChoiceIndices> resolveChoices(const RenderPlan& plan, const std::vector<PinDescription>& descriptions) {
    ChoiceIndices indices;
    for (const ChoicePlan& choice : plan.choices) {
        const PinDescription* pin = nullptr;
        for (const PinDescription& desc : descriptions) {
            // Direction and type are compared as well as the name, so an output or a non-enum pin
            // of the same name is passed over. The pin name must match exactly, unlike the choice
            // names below.
            if (desc.direction == pinInput && desc.dataType == pinTypeEnum && desc.name != nullptr &&
                std::strcmp(desc.name, choice.spec->pinName) == 0) {
                pin = &desc;
            }
        }
        // Reported as a problem of the module, not as a bad option, since the user's text plays no
        // part in it.
        if (pin == nullptr) {
            return ToolError{exitModuleProblem,
                             std::string("the module has no choice pin \"") + choice.spec->pinName + "\""};
        }
        const std::vector<std::string> names = choiceList(pin->extra);
        std::vector<int16_t>& chosen = indices.emplace_back();
        for (const ChoiceChange& change : choice.changes) {
            auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                return lowered(name) == lowered(change.name);
            });
            if (found == names.end()) {
                std::string listed;
                for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
                return badOption(std::string(choice.spec->option) + ": \"" + change.name + "\" is not one of " +
                                 listed);
            }
            // The value is the name's position in the module's own list: with the names Fwd and
            // Rev in that order, "rev" gives 1.
            chosen.push_back(static_cast<int16_t>(found - names.begin()));
        }
    }
    return indices;
}

}  // namespace quillotron
