/*
 * Turns the strings and numbers of a render request into a checked plan in which times are frames
 * and voltages are on the host's scale. buildPlan() works in a fixed order, as the later steps
 * look things up in the plan: the sample rate comes before any time is converted, the inputs
 * before the rewind edges, and the choices before the rules that depend on them. Two static tables
 * describe the audio inputs and the choices, and the plan points into them. Choices stay names
 * until resolveChoices() matches them against the lists of the loaded module. The first problem
 * found is returned as an error.
 */
#include "tools/render_options.h"

#include "tools/module_location.h"
#include "tools/player_pins.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace quillotron {

namespace {

// tolower is undefined for negative values other than EOF, which a plain char can hold for bytes
// above 127; hence the cast to unsigned char.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Rounds to the nearest frame: 0.25 s at 44100 Hz is frame 11025, and 1.00001 s is 44100.441, so
// frame 44100. Two different times can therefore share a frame, which the callers for choices and
// rewind edges check.
int64_t toFrame(double seconds, int32_t rate) { return std::llround(seconds * rate); }

// 10 V is 1.0, so the default Pitch of 5 V becomes 0.5.
float toHostScale(double volts) { return static_cast<float>(volts / 10.0); }

Status checkRateAndBlock(const RenderRequest& request) {
    if (request.sampleRate < lowestRate || request.sampleRate > highestRate) {
        return badOption("--rate must lie between " + std::to_string(lowestRate) + " and " +
                         std::to_string(highestRate) + " Hz");
    }
    if (request.blockSize < 1 || request.blockSize > largestBlock) {
        return badOption("--block must lie between 1 and " + std::to_string(largestBlock) + " samples");
    }
    return {};
}

Status takeDuration(const RenderRequest& request, RenderPlan& plan) {
    // Without --duration the plan's durationFrames stays as it was, which applyChoiceRules() reads
    // as no duration given.
    if (request.duration.empty()) return {};
    Outcome<double> seconds = parseSeconds(request.duration);
    if (!seconds) return badOption("--duration: " + seconds.error().message);
    // Compared in seconds, before the conversion to frames, so that the limit is the same at any
    // sample rate.
    if (*seconds > longestDuration) {
        return badOption("--duration is limited to " + std::to_string(static_cast<int>(longestDuration)) + " s");
    }
    const int64_t frames = toFrame(*seconds, plan.sampleRate);
    // Because of the rounding, this refuses what is below half a sample: at 48000 Hz, 0.00001 s is
    // 0.48 frames and becomes 0.
    if (frames < 1) return badOption("--duration is shorter than one sample");
    plan.durationFrames = frames;
    return {};
}

// An explicit --format wins over the name of the output. Only when it is left out does the ending
// count, and then only .f32 changes the default of float WAVE.
Outcome<AudioFormat> chooseFormat(const RenderRequest& request) {
    AudioFormat format = AudioFormat::float32Wave;
    if (request.format.empty()) {
        if (endsWithIgnoringCase(request.outputPath, ".f32")) format = AudioFormat::rawFloat32;
    } else if (request.format == "float") {
        format = AudioFormat::float32Wave;
    } else if (request.format == "pcm24") {
        format = AudioFormat::pcm24Wave;
    } else if (request.format == "f32") {
        format = AudioFormat::rawFloat32;
    } else {
        return badOption("--format must be float, pcm24 or f32, not \"" + request.format + "\"");
    }
    return format;
}

// The writer picks CSV or WAVE by this ending, so another ending is refused here. An empty path
// means no positions file and passes.
Status checkPositionsPath(const std::string& path) {
    if (path.empty() || endsWithIgnoringCase(path, ".csv")) return {};
    if (endsWithIgnoringCase(path, ".wav")) return {};
    return badOption("--positions must name a .csv or a .wav file");
}

// Gives the input at least its default: an option left out becomes a single point at frame 0, so a
// constant needs no case of its own later.
Outcome<InputPlan> planInput(const AudioInputSpec& spec, const std::string& text, int32_t rate) {
    InputPlan input;
    // Points into the static table of audioInputSpecs(), which lives as long as the program, so
    // the plan may be moved or copied freely.
    input.spec = &spec;
    input.ramps = spec.ramps;
    // An option given with its default value still counts as given. For Rewind this matters:
    // "--rewind 0" keeps applyChoiceRules() from adding its edge.
    input.givenByUser = !text.empty();
    if (text.empty()) {
        input.points.push_back(FramePoint{0, toHostScale(spec.defaultVolts)});
        return input;
    }
    Outcome<InputSetting> setting = parseInputSetting(spec.option, text);
    if (!setting) return setting.error();
    // For example, 0 V at 0 s and 5 V at 1 s become, at 48000 Hz, the points (0, 0.0) and (48000,
    // 0.5).
    for (const TimedValue& point : setting->points) {
        input.points.push_back(FramePoint{toFrame(point.seconds, rate), toHostScale(point.volts)});
    }
    return input;
}

// Makes the changes of one choice in strictly rising frame order, which isChoice() relies on. The
// names are not checked here, as the valid ones are known only from the module.
Outcome<ChoicePlan> planChoice(const ChoiceSpec& spec, const std::string& text, int32_t rate) {
    ChoicePlan choice;
    choice.spec = &spec;
    choice.givenByUser = !text.empty();
    if (text.empty()) {
        choice.changes.push_back(ChoiceChange{0, spec.defaultChoice});
        return choice;
    }
    Outcome<std::vector<TimedName>> schedule = parseChoiceSchedule(spec.option, text);
    if (!schedule) return schedule.error();
    for (const TimedName& change : *schedule) {
        const int64_t frame = toFrame(change.seconds, rate);
        // Times that differ can round to one frame: at 44100 Hz both 1 s and 1.00001 s are frame
        // 44100. One sample cannot hold two values, so the second is refused, as is a change that
        // goes back in time.
        if (!choice.changes.empty() && frame <= choice.changes.back().frame) {
            return badOption(std::string(spec.option) + ": two changes fall on the same sample");
        }
        choice.changes.push_back(ChoiceChange{frame, change.name});
    }
    return choice;
}

Status planRewindEdges(const RenderRequest& request, RenderPlan& plan) {
    if (request.rewindAt.empty()) return {};
    // Looked up by pin name among the inputs already planned, so buildPlan() must have filled them
    // before this call.
    InputPlan* rewind = plan.input(playerPins::rewind.name);
    // Both options describe the same pin, one as voltages and the other as edges.
    if (rewind->givenByUser) return badOption("--rewind and --rewind-at cannot be combined");
    Outcome<std::vector<double>> times = parseEdgeTimes("--rewind-at", request.rewindAt);
    if (!times) return times.error();
    for (double seconds : *times) {
        const int64_t frame = toFrame(seconds, plan.sampleRate);
        if (!rewind->edges.empty() && frame <= rewind->edges.back()) {
            return badOption("--rewind-at: two edges fall on the same sample");
        }
        rewind->edges.push_back(frame);
    }
    // Marks the pin as driven by the user, so that applyChoiceRules() does not put an edge at
    // frame 0 behind the ones listed here, which would break their rising order.
    rewind->givenByUser = true;
    return {};
}

Status checkPaths(const RenderPlan& plan) {
    if (plan.inputPath.empty() || plan.outputPath.empty()) return badOption("render needs IN.wav and OUT.wav");
    // The host hands the module the name in a buffer of 300 bytes.
    if (plan.inputPath.size() >= longestFileName) {
        return badOption("the module takes file names of at most " + std::to_string(longestFileName - 1) +
                         " bytes; " + plan.inputPath.substr(0, 40) + "... is longer");
    }
    const std::vector<std::string> outputs = {plan.outputPath, plan.positionsPath, plan.plotPath};
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Two optional outputs that were both left out are equal as empty strings; skipping the
        // empty ones keeps them from counting as the same file.
        if (outputs[i].empty()) continue;
        if (outputs[i] == plan.inputPath) return badOption("an output would overwrite the input " + plan.inputPath);
        // Starting at i + 1 compares each pair once and no output with itself.
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[i] == outputs[j]) return badOption("two outputs name the same file " + outputs[i]);
        }
    }
    return {};
}

// Whether the choice stands at this name at the given frame, whatever the case of the letters.
// Needs at least one change, in rising order of frames.
bool isChoice(const ChoicePlan& choice, int64_t frame, const char* name) {
    const ChoiceChange* current = &choice.changes.front();
    for (const ChoiceChange& change : choice.changes) {
        // The last change at or before the frame wins. With Fwd at 0 and Rev at 44100, frame 44099
        // gives Fwd and frame 44100 gives Rev. Before the first change, the first name is taken.
        if (change.frame <= frame) current = &change;
    }
    return lowered(current->name) == lowered(name);
}

// The rules that depend on the choices, by their names: Repeat On needs a
// duration, and a render that starts in reverse in "Full" rewind mode
// without a Rewind input gets a Rewind edge at 0 s so that it plays from
// the end.
Status applyChoiceRules(RenderPlan& plan) {
    const ChoicePlan* repeat = plan.choice(playerPins::repeat.name);
    // One change to On anywhere in the schedule is enough, even if a later one turns it Off again.
    const bool repeatsAtSomeTime = std::any_of(repeat->changes.begin(), repeat->changes.end(),
                                               [](const ChoiceChange& c) { return lowered(c.name) == "on"; });
    if (repeatsAtSomeTime && !plan.durationFrames) {
        return badOption("--repeat On plays on without end: give --duration");
    }
    InputPlan* rewind = plan.input(playerPins::rewind.name);
    // Only the choices in force at frame 0 matter: a render that turns to Rev later gets no edge
    // from this rule.
    if (!rewind->givenByUser && isChoice(*plan.choice(playerPins::direction.name), 0, "Rev") &&
        isChoice(*plan.choice(playerPins::rewindMode.name), 0, "Full")) {
        rewind->edges.push_back(0);
    }
    return {};
}

}  // namespace

// Only the text is lowered, so the suffix must be passed in lower case: ".wav" matches "A.WAV",
// while ".WAV" would match nothing.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && lowered(text.substr(text.size() - suffix.size())) == suffix;
}

const std::vector<AudioInputSpec>& audioInputSpecs() {
    // The position of an entry ties it to its slot in the request, and the pin name ties it to the
    // module. Built on the first call and never changed after that, so pointers to entries stay
    // valid.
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

const std::vector<ChoiceSpec>& choiceSpecs() {
    // A default goes through the same lookup as a name from the user, so it has to be in the
    // module's own list. applyChoiceRules() also compares with the names "On", "Rev" and "Full".
    static const std::vector<ChoiceSpec> specs = {
        {"--direction", playerPins::direction.name, "Fwd", "Fwd or Rev, or changes TIME=NAME,... (default Fwd)"},
        {"--repeat", playerPins::repeat.name, "Off", "Off or On; On needs --duration (default Off)"},
        {"--use-file-loop", playerPins::useFileLoop.name, "Off", "Off or On: repeat the file's own loop (default Off)"},
        {"--rewind-mode", playerPins::rewindMode.name, "Full", "\"Full\" or \"File Pos\" (default Full)"},
        {"--gate-mode", playerPins::gateMode.name, "Off/On", "\"Off/On\" or \"Trigger\" (default Off/On)"},
    };
    return specs;
}

Outcome<RenderPlan> buildPlan(const RenderRequest& request) {
    RenderPlan plan;
    plan.inputPath = request.inputPath;
    plan.outputPath = request.outputPath;
    plan.modulePath = request.modulePath.empty() ? defaultModulePath() : request.modulePath;
    plan.positionsPath = request.positionsPath;
    plan.plotPath = request.plotPath;
    plan.quiet = request.quiet;
    plan.allowSilence = request.allowSilence;

    // The paths are checked first, so a missing or clashing name is reported ahead of any fault in
    // the other options.
    if (Status status = checkPaths(plan); !status) return status.error();
    if (Status status = checkRateAndBlock(request); !status) return status.error();
    // Narrowed only after the range check, so an oversized number is refused instead of being cut
    // down to one that looks valid. The frames computed below all depend on this rate.
    plan.sampleRate = static_cast<int32_t>(request.sampleRate);
    plan.blockSize = static_cast<int32_t>(request.blockSize);
    if (Status status = takeDuration(request, plan); !status) return status.error();

    Outcome<AudioFormat> format = chooseFormat(request);
    if (!format) return format.error();
    plan.format = *format;
    if (Status status = checkPositionsPath(plan.positionsPath); !status) return status.error();

    const std::vector<AudioInputSpec>& inputSpecs = audioInputSpecs();
    for (size_t i = 0; i < inputSpecs.size(); ++i) {
        // One branch yields a temporary, so the conditional makes a new string in either case, and
        // binding it to the reference keeps it alive for the whole pass. A request with fewer
        // slots than the table gets the defaults.
        const std::string& text = i < request.inputs.size() ? request.inputs[i] : std::string();
        Outcome<InputPlan> input = planInput(inputSpecs[i], text, plan.sampleRate);
        if (!input) return input.error();
        plan.inputs.push_back(std::move(*input));
    }
    // Follows the loop because it edits the Rewind input made there, and precedes the choice rules
    // because they ask whether Rewind was given.
    if (Status status = planRewindEdges(request, plan); !status) return status.error();

    const std::vector<ChoiceSpec>& specs = choiceSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string& text = i < request.choices.size() ? request.choices[i] : std::string();
        Outcome<ChoicePlan> choice = planChoice(specs[i], text, plan.sampleRate);
        if (!choice) return choice.error();
        plan.choices.push_back(std::move(*choice));
    }
    if (Status status = applyChoiceRules(plan); !status) return status.error();
    return plan;
}

// The entries are copied into strings of their own, so the result does not depend on the module's
// text staying in memory. A null list gives no entries.
std::vector<std::string> choiceList(const char* list) {
    std::vector<std::string> entries;
    if (list == nullptr) return entries;
    for (std::string_view entry : splitList(list)) entries.emplace_back(entry);
    return entries;
}

// The result runs parallel to the plan: the outer index is that of the choice, the inner one that
// of its change.
Outcome<ChoiceIndices> resolveChoices(const RenderPlan& plan, const std::vector<PinDescription>& descriptions) {
    ChoiceIndices indices;
    for (const ChoicePlan& choice : plan.choices) {
        const PinDescription* pin = nullptr;
        for (const PinDescription& desc : descriptions) {
            // Direction and type are compared as well as the name, so an output or a pin of
            // another type with the same name is passed over. A pin may have no name, which strcmp
            // could not take.
            if (desc.direction == pinInput && desc.dataType == pinTypeEnum && desc.name != nullptr &&
                std::strcmp(desc.name, choice.spec->pinName) == 0) {
                pin = &desc;
            }
        }
        if (pin == nullptr) {
            return ToolError{exitModuleProblem,
                             std::string("the module has no choice pin \"") + choice.spec->pinName + "\""};
        }
        const std::vector<std::string> names = choiceList(pin->extra);
        std::vector<int16_t>& chosen = indices.emplace_back();
        for (const ChoiceChange& change : choice.changes) {
            // The index sent to the module is the position in its own list, starting at 0: for a
            // list of Off and On, "on" gives 1. The order is thus read from the module and not
            // assumed here.
            auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                return lowered(name) == lowered(change.name);
            });
            if (found == names.end()) {
                std::string listed;
                // The error lists the module's own names, so the user sees what this build of the
                // module accepts.
                for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
                return badOption(std::string(choice.spec->option) + ": \"" + change.name + "\" is not one of " +
                                 listed);
            }
            chosen.push_back(static_cast<int16_t>(found - names.begin()));
        }
    }
    return indices;
}

}  // namespace quillotron
