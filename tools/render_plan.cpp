#include "tools/render_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace quillotron {

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int64_t toFrame(double seconds, int32_t rate) { return std::llround(seconds * rate); }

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
    if (request.duration.empty()) return {};
    Outcome<double> seconds = parseSeconds(request.duration);
    if (!seconds) return badOption("--duration: " + seconds.error().message);
    if (*seconds > longestDuration) {
        return badOption("--duration is limited to " + std::to_string(static_cast<int>(longestDuration)) + " s");
    }
    const int64_t frames = toFrame(*seconds, plan.sampleRate);
    if (frames < 1) return badOption("--duration is shorter than one sample");
    plan.durationFrames = frames;
    return {};
}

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

Status checkPositionsPath(const std::string& path) {
    if (path.empty() || endsWithIgnoringCase(path, ".csv")) return {};
    if (endsWithIgnoringCase(path, ".wav")) return {};
    return badOption("--positions must name a .csv or a .wav file");
}

Outcome<InputPlan> planInput(const AudioInputSpec& spec, const std::string& text, int32_t rate) {
    InputPlan input;
    input.spec = &spec;
    input.ramps = spec.ramps;
    input.givenByUser = !text.empty();
    if (text.empty()) {
        input.points.push_back(FramePoint{0, toHostScale(spec.defaultVolts)});
        return input;
    }
    Outcome<InputSetting> setting = parseInputSetting(spec.option, text);
    if (!setting) return setting.error();
    for (const TimedValue& point : setting->points) {
        input.points.push_back(FramePoint{toFrame(point.seconds, rate), toHostScale(point.volts)});
    }
    return input;
}

Outcome<ChoicePlan> planChoice(const ChoiceSpec& spec, const std::string& text, int32_t rate) {
    ChoicePlan choice;
    choice.spec = &spec;
    choice.givenByUser = !text.empty();
    if (text.empty()) {
        choice.changes.push_back(ChoiceChange{0, spec.defaultChoice, 0});
        return choice;
    }
    Outcome<std::vector<TimedName>> schedule = parseChoiceSchedule(spec.option, text);
    if (!schedule) return schedule.error();
    for (const TimedName& change : *schedule) {
        const int64_t frame = toFrame(change.seconds, rate);
        if (!choice.changes.empty() && frame <= choice.changes.back().frame) {
            return badOption(std::string(spec.option) + ": two changes fall on the same sample");
        }
        choice.changes.push_back(ChoiceChange{frame, change.name, 0});
    }
    return choice;
}

Status planRewindEdges(const RenderRequest& request, RenderPlan& plan) {
    if (request.rewindAt.empty()) return {};
    InputPlan* rewind = plan.input("Rewind");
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
        if (outputs[i].empty()) continue;
        if (outputs[i] == plan.inputPath) return badOption("an output would overwrite the input " + plan.inputPath);
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[i] == outputs[j]) return badOption("two outputs name the same file " + outputs[i]);
        }
    }
    return {};
}

bool isChoice(const ChoicePlan& choice, int64_t frame, const char* name) {
    const ChoiceChange* current = &choice.changes.front();
    for (const ChoiceChange& change : choice.changes) {
        if (change.frame <= frame) current = &change;
    }
    return lowered(current->name) == lowered(name);
}

}  // namespace

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && lowered(text.substr(text.size() - suffix.size())) == suffix;
}

const std::vector<AudioInputSpec>& audioInputSpecs() {
    static const std::vector<AudioInputSpec> specs = {
        {"--gate", "Gate", 10.0, false, "Gate in volts, or steps TIME=V,... (default 10)"},
        {"--rewind", "Rewind", 0.0, false, "Rewind in volts, or steps TIME=V,... (default 0)"},
        {"--file-pos", "File Pos", 0.0, false, "File Pos input, 0..10 V over the file, or steps (default 0)"},
        {"--start-adj", "Start Adj", 0.0, true, "Start Adj, 0..10 V over the file, or ramps TIME=V,... (default 0)"},
        {"--end-adj", "End Adj", 10.0, true, "End Adj, 0..10 V over the file, or ramps TIME=V,... (default 10)"},
        {"--pitch", "Pitch", 5.0, true, "Pitch, 1 V/octave, 5 V as recorded, or ramps TIME=V,... (default 5)"},
    };
    return specs;
}

const std::vector<ChoiceSpec>& choiceSpecs() {
    static const std::vector<ChoiceSpec> specs = {
        {"--direction", "Direction", "Fwd", "Fwd or Rev, or changes TIME=NAME,... (default Fwd)"},
        {"--repeat", "Repeat", "Off", "Off or On; On needs --duration (default Off)"},
        {"--use-file-loop", "Use File Loop", "Off", "Off or On: repeat the file's own loop (default Off)"},
        {"--rewind-mode", "Rewind Mode", "Full", "\"Full\" or \"File Pos\" (default Full)"},
        {"--gate-mode", "Gate Mode", "Off/On", "\"Off/On\" or \"Trigger\" (default Off/On)"},
    };
    return specs;
}

const char* describe(AudioFormat format) {
    switch (format) {
    case AudioFormat::float32Wave: return "32-bit float WAVE";
    case AudioFormat::pcm24Wave: return "24-bit PCM WAVE";
    case AudioFormat::rawFloat32: return "raw float32, interleaved L R";
    }
    return "unknown format";
}

int64_t InputPlan::lastEventFrame() const {
    int64_t last = points.back().frame;
    if (!edges.empty()) last = std::max(last, edges.back());
    return last;
}

int64_t RenderPlan::lastEventFrame() const {
    int64_t last = 0;
    for (const InputPlan& input : inputs) last = std::max(last, input.lastEventFrame());
    for (const ChoicePlan& choice : choices) last = std::max(last, choice.changes.back().frame);
    return last;
}

InputPlan* RenderPlan::input(const std::string& pinName) {
    for (InputPlan& input : inputs) {
        if (pinName == input.spec->pinName) return &input;
    }
    return nullptr;
}

ChoicePlan* RenderPlan::choice(const std::string& pinName) {
    for (ChoicePlan& choice : choices) {
        if (pinName == choice.spec->pinName) return &choice;
    }
    return nullptr;
}

Outcome<RenderPlan> buildPlan(const RenderRequest& request) {
    RenderPlan plan;
    plan.inputPath = request.inputPath;
    plan.outputPath = request.outputPath;
    plan.modulePath = request.modulePath;
    plan.positionsPath = request.positionsPath;
    plan.plotPath = request.plotPath;
    plan.quiet = request.quiet;
    plan.allowSilence = request.allowSilence;

    if (Status status = checkPaths(plan); !status) return status.error();
    if (Status status = checkRateAndBlock(request); !status) return status.error();
    plan.sampleRate = static_cast<int32_t>(request.sampleRate);
    plan.blockSize = static_cast<int32_t>(request.blockSize);
    if (Status status = takeDuration(request, plan); !status) return status.error();

    Outcome<AudioFormat> format = chooseFormat(request);
    if (!format) return format.error();
    plan.format = *format;
    if (Status status = checkPositionsPath(plan.positionsPath); !status) return status.error();

    const std::vector<AudioInputSpec>& inputSpecs = audioInputSpecs();
    for (size_t i = 0; i < inputSpecs.size(); ++i) {
        const std::string& text = i < request.inputs.size() ? request.inputs[i] : std::string();
        Outcome<InputPlan> input = planInput(inputSpecs[i], text, plan.sampleRate);
        if (!input) return input.error();
        plan.inputs.push_back(std::move(*input));
    }
    if (Status status = planRewindEdges(request, plan); !status) return status.error();

    const std::vector<ChoiceSpec>& specs = choiceSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string& text = i < request.choices.size() ? request.choices[i] : std::string();
        Outcome<ChoicePlan> choice = planChoice(specs[i], text, plan.sampleRate);
        if (!choice) return choice.error();
        plan.choices.push_back(std::move(*choice));
    }
    return plan;
}

std::vector<std::string> choiceList(const char* list) {
    std::vector<std::string> entries;
    if (list == nullptr) return entries;
    for (std::string_view entry : splitList(list)) entries.emplace_back(entry);
    return entries;
}

Status resolveChoices(RenderPlan& plan, const std::vector<PinDescription>& descriptions) {
    for (ChoicePlan& choice : plan.choices) {
        const PinDescription* pin = nullptr;
        for (const PinDescription& desc : descriptions) {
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
        for (ChoiceChange& change : choice.changes) {
            auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                return lowered(name) == lowered(change.name);
            });
            if (found == names.end()) {
                std::string listed;
                for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
                return badOption(std::string(choice.spec->option) + ": \"" + change.name + "\" is not one of " +
                                 listed);
            }
            change.index = static_cast<int16_t>(found - names.begin());
        }
    }

    const ChoicePlan* repeat = plan.choice("Repeat");
    const bool repeatsAtSomeTime = std::any_of(repeat->changes.begin(), repeat->changes.end(),
                                               [](const ChoiceChange& c) { return lowered(c.name) == "on"; });
    if (repeatsAtSomeTime && !plan.durationFrames) {
        return badOption("--repeat On plays on without end: give --duration");
    }

    InputPlan* rewind = plan.input("Rewind");
    if (!rewind->givenByUser && isChoice(*plan.choice("Direction"), 0, "Rev") &&
        isChoice(*plan.choice("Rewind Mode"), 0, "Full")) {
        rewind->edges.push_back(0);
    }
    return {};
}

}  // namespace quillotron
