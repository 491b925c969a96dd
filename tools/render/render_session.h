// RenderSession: one module instance driven through the stand-in host as a
// render plan says, block by block, handing every processed run of samples
// to a FrameSink.
//
// The host's order: open the instance at the plan's rate and block size,
// name the input file on "Wave File in", write every choice, then announce
// each input pin in index order (the file pin and constant inputs with a
// one-off status, automated inputs as streaming). A choice that changes at a
// frame splits the block there: the samples before it are processed, the new
// choice is written and announced with a one-off status, then the block goes
// on from that offset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/common/tool_result.h"
#include "tools/render/input_automation.h"
#include "tools/render/render_options.h"

namespace quillotron {

// One processed run of samples of the four outputs, all of the same length.
struct OutputFrames {
    int64_t firstFrame = 0;
    std::span<const float> left;
    std::span<const float> right;
    std::span<const float> filePos;
    std::span<const float> playLength;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual Status take(const OutputFrames& frames) = 0;
};

struct RenderCounts {
    int64_t frames = 0;
    size_t processSwitches = 0;   // calls whose process entry differed from the call before
    size_t processNotices = 0;    // host operation 22
    size_t idleNotices = 0;       // host operation 10
    bool endedAtIdle = false;
};

class RenderSession {
public:
    RenderSession(const RenderPlan& plan, const hostsim::ModuleLibrary& library);

    // Opens the instance, resolves the plan's choice names against the
    // module's lists, and sends the first values and statuses.
    Status start();
    // Renders until the duration or the idle notice; `progress` hears the
    // number of frames done after every block.
    Outcome<RenderCounts> run(FrameSink& sink, const std::function<void(int64_t)>& progress);

private:
    struct DrivenInput {
        int32_t pin = -1;
        InputAutomation automation;
        std::vector<float> scratch;
        bool automated = false;
    };
    struct ScheduledChoice {
        int64_t frame = 0;
        int32_t pin = -1;
        int16_t index = 0;
    };

    Status findPins(const ChoiceIndices& indices);
    Status announce();
    Status applyChoicesAt(int64_t frame);
    int64_t nextChoiceAfter(int64_t frame) const;
    Status processRun(int64_t frame, int32_t offset, int32_t count, FrameSink& sink);
    ToolError hostError(const char* what, hostsim::HostResult result) const;

    const RenderPlan& plan;
    const hostsim::ModuleLibrary& library;
    std::unique_ptr<hostsim::HostInstance> instance;
    std::vector<DrivenInput> inputs;
    std::vector<ScheduledChoice> schedule;  // changes after frame 0, by frame
    size_t nextScheduled = 0;
    int32_t filePin = -1;
    int32_t outputPins[4] = {-1, -1, -1, -1};  // L, R, File Pos, Play Length
};

}  // namespace quillotron
