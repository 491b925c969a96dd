// The render's options: the inputs and choices the tool drives, the text of
// the options as parsed (RenderRequest), the limits of a render, and how
// the options become a RenderPlan.
//
// The module's own pin table decides the choice names: a plan is built from
// the text of the options, and a session resolves its choice names against
// the lists the module describes (resolveChoices).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_abi.h"
#include "tools/render_plan.h"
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

// Limits of a render.
constexpr int64_t lowestRate = 1000;
constexpr int64_t highestRate = 768000;
constexpr int64_t largestBlock = 65536;
constexpr double longestDuration = 3600.0;       // seconds, with --duration
constexpr double longestUntilIdle = 600.0;       // seconds, without it
constexpr size_t longestFileName = 300;           // bytes with the terminating zero

// Checks the options and turns times into frames; choice names stay text.
// Without --module the plan names the module of this tool's build.
Outcome<RenderPlan> buildPlan(const RenderRequest& request);

// The index of every choice change in the list of the module's pin of that
// name (case does not matter): indices[c][k] for plan.choices[c].changes[k].
using ChoiceIndices = std::vector<std::vector<int16_t>>;
Outcome<ChoiceIndices> resolveChoices(const RenderPlan& plan, const std::vector<PinDescription>& descriptions);

// The entries of a comma-separated choice list.
std::vector<std::string> choiceList(const char* list);

}  // namespace quillotron
