// The render's options: the inputs and choices the tool drives, the text of
// the options as parsed (RenderOptions), the limits of a render, and how
// the options become a RenderPlan.
//
// The module's own pin table decides the choice names: a plan is built from
// the text of the options, and a session resolves its choice names against
// the lists the module describes (resolveChoices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module_abi.h"
#include "tools/common/tool_result.h"
#include "tools/common/value_syntax.h"
#include "tools/render/render_plan.h"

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

// Whether `choice` stands at `name` (in any case) at `frame`.
bool isChoice(const ChoicePlan& choice, int64_t frame, const char* name);

// What the render needs to know of its input file before it starts.
struct InputFacts {
    bool plays = false;      // the module's reader accepts the file
    int32_t sampleRate = 0;  // the file's rate, when it plays
    int64_t frames = 0;      // the file's frames, when it plays
};

// The Pitch the module's table spans, in volts: from -10 V up to, but not
// including, 10 V. Outside it a Pitch change leaves the speed as it was.
constexpr double lowestTablePitch = -10.0;
constexpr double tablePitchEnd = 10.0;

// Text of the options, as parsed from the command line.
struct RenderOptions {
    std::string inputPath;
    std::string outputPath;      // .wav, .f32 or - (WAVE on standard output)
    std::string modulePath;      // empty: the default module
    std::optional<int64_t> sampleRate;  // none: the input's rate (44100 when the file is refused)
    int64_t blockSize = 64;
    std::string duration;        // empty: until the module reports idle
    std::vector<std::string> inputs = std::vector<std::string>(audioInputSpecs().size());
    std::vector<std::string> choices = std::vector<std::string>(choiceSpecs().size());
    std::string rewindAt;
    std::string bits = "float";  // WAVE output: 16, 24 or float
    bool dither = false;
    std::string transpose;       // semitones added to Pitch; empty: none
    std::string speed;           // a rate ratio added to Pitch; empty: none
    bool keepTail = false;
    std::string positionsPath;
    std::string positionsEvery;  // frames per row; empty: one row per block
    std::string plotPath;
    bool quiet = false;
    bool allowSilence = false;
    bool force = false;          // replace outputs that exist
    bool json = false;           // the summary as JSON
};

// Limits of a render.
constexpr int64_t lowestRate = 1000;
constexpr int64_t highestRate = 768000;
constexpr int64_t defaultRate = 44100;            // when the input does not play
constexpr int64_t largestBlock = 65536;
constexpr double longestDuration = 24 * 3600.0;  // seconds of audio, with or without --duration
constexpr double idleMargin = 10.0;              // seconds beyond the slowest play of the file
constexpr size_t longestFileName = 300;           // bytes with the terminating zero

// The host's scale: 1.0 is 10 V. Pitch is 1 V per octave.
inline double semitonesToVolts(double semitones) { return semitones / 12.0; }

// Checks the options and turns times into frames; choice names stay text.
// Without --module the plan names the module of this tool's build.
Outcome<RenderPlan> buildPlan(const RenderOptions& request, const InputFacts& input = {});

// The index of every choice change in the list of the module's pin of that
// name (case does not matter): indices[c][k] for plan.choices[c].changes[k].
using ChoiceIndices = std::vector<std::vector<int16_t>>;
Outcome<ChoiceIndices> resolveChoices(const RenderPlan& plan, const std::vector<PinDescription>& descriptions);

// The entries of a comma-separated choice list.
std::vector<std::string> choiceList(const char* list);

}  // namespace quillotron
