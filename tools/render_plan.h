// RenderPlan: everything a render does, in frames at the render's rate,
// built from the options the user gave (RenderRequest).
//
// The module's own pin table decides the choice names: a plan is first built
// from the text of the options, then its choices are resolved against the
// lists the module describes (resolveChoices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module_abi.h"
#include "tools/render_values.h"
#include "tools/tool_result.h"

namespace quillotron {

// An audio input the tool drives: its option, its pin and its default.
struct AudioInputSpec {
    const char* option;     // "--gate"
    const char* pinName;    // "Gate"
    double defaultVolts;    // what a plain render feeds it
    bool ramps;             // breakpoints ramp (true) or step (false)
    const char* help;
};

// A choice input: its option, its pin and the choice a plain render makes.
struct ChoiceSpec {
    const char* option;
    const char* pinName;
    const char* defaultChoice;
    const char* help;
};

const std::vector<AudioInputSpec>& audioInputSpecs();
const std::vector<ChoiceSpec>& choiceSpecs();

enum class AudioFormat {
    float32Wave,  // 32-bit float WAVE
    pcm24Wave,    // 24-bit PCM WAVE, rounded and clipped
    rawFloat32,   // interleaved little-endian float32, no header
};

const char* describe(AudioFormat format);

// Whether `text` ends in `suffix` (given in lower case), in any case: how
// output names choose their format.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix);

// Text of the options, as parsed from the command line.
struct RenderRequest {
    std::string inputPath;
    std::string outputPath;
    std::string modulePath;      // empty: the default module
    int64_t sampleRate = 44100;
    int64_t blockSize = 64;
    std::string duration;        // empty: until the module reports idle
    std::vector<std::string> inputs = std::vector<std::string>(audioInputSpecs().size());
    std::vector<std::string> choices = std::vector<std::string>(choiceSpecs().size());
    std::string rewindAt;
    std::string format;          // empty: from the output's name
    std::string positionsPath;
    std::string plotPath;
    bool quiet = false;
    bool allowSilence = false;
    bool force = false;          // replace outputs that exist
};

struct FramePoint {
    int64_t frame = 0;
    float value = 0.0f;  // host scale: 1.0 is 10 V
};

struct InputPlan {
    const AudioInputSpec* spec = nullptr;
    std::vector<FramePoint> points;  // at least one, the first at frame 0
    std::vector<int64_t> edges;      // one-sample pulses of 10 V, rising frames
    bool ramps = false;
    bool givenByUser = false;

    bool automated() const { return points.size() > 1 || !edges.empty(); }
    int64_t lastEventFrame() const;
};

struct ChoiceChange {
    int64_t frame = 0;
    std::string name;   // as the user wrote it
    int16_t index = 0;  // in the module's list, set by resolveChoices
};

struct ChoicePlan {
    const ChoiceSpec* spec = nullptr;
    std::vector<ChoiceChange> changes;  // the first at frame 0
    bool givenByUser = false;
};

struct RenderPlan {
    std::string inputPath;
    std::string outputPath;
    std::string modulePath;
    int32_t sampleRate = 44100;
    int32_t blockSize = 64;
    std::optional<int64_t> durationFrames;
    std::vector<InputPlan> inputs;    // in the order of audioInputSpecs()
    std::vector<ChoicePlan> choices;  // in the order of choiceSpecs()
    AudioFormat format = AudioFormat::float32Wave;
    std::string positionsPath;
    std::string plotPath;
    bool quiet = false;
    bool allowSilence = false;

    // The frame of the last breakpoint, edge or choice change.
    int64_t lastEventFrame() const;
    InputPlan* input(const std::string& pinName);
    ChoicePlan* choice(const std::string& pinName);
};

// Limits of a render.
constexpr int64_t lowestRate = 1000;
constexpr int64_t highestRate = 768000;
constexpr int64_t largestBlock = 65536;
constexpr double longestDuration = 3600.0;       // seconds, with --duration
constexpr double longestUntilIdle = 600.0;       // seconds, without it
constexpr size_t longestFileName = 300;           // bytes with the terminating zero

// Checks the options and turns times into frames; choice names stay text.
Outcome<RenderPlan> buildPlan(const RenderRequest& request);

// Looks each choice name up in the list of the module's pin of that name
// (case does not matter), then applies the rules that depend on the choices:
// Repeat On needs a duration; a render that starts in reverse in "Full"
// rewind mode without a Rewind input gets a Rewind edge at 0 s so that it
// plays from the end.
Status resolveChoices(RenderPlan& plan, const std::vector<PinDescription>& descriptions);

// The entries of a comma-separated choice list.
std::vector<std::string> choiceList(const char* list);

}  // namespace quillotron
