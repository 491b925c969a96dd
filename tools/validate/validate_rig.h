// ValidationRig: one module instance driven the way every validator check
// drives it, knowing nothing of the module but its pin descriptions.
//
// Every process call goes through processGuarded, which fills the output
// buffers with a sentinel first and afterwards fails when the module wrote
// a sample outside the call's range, changed an input buffer, or left an
// output sample that is not finite or is a denormal. The time spent inside
// process calls is added to the run's CallTiming.
//
// The scene is what a check feeds a module it knows nothing of: every text
// input names the good file, every choice input takes one entry, and every
// audio input steps through the values of one table, each pin at a pace of
// its own, so that edges and changes fall inside blocks and at different
// places for each pin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/common/tool_result.h"

namespace quillotron {

// What went wrong when the rig drove the module: the check that drove it
// fails with the message.
inline Status rigFailure(std::string message) { return ToolError{exitChecksFailed, std::move(message)}; }

// Process calls and the time they took, summed over a check.
struct CallTiming {
    int64_t calls = 0;
    double seconds = 0.0;
};
void resetCallTiming();
const CallTiming& callTiming();

hostsim::HostConfig configWith(float rate, int32_t block);

class ValidationRig {
public:
    ValidationRig(const hostsim::ModuleLibrary& library, hostsim::HostConfig config)
        : host(library, std::move(config)) {}

    // Opens the instance.
    Status start();

    // Feeds the scene for `frames` frames (longer runs hold the last
    // values) with every choice input at `choice` (or its last entry when
    // the list is shorter), then announces every input with a status event.
    void feedScene(const std::string& file, int64_t frames, int16_t choice = 0);
    // Announces every described input with a one-off status event.
    void announceInputs();

    // One guarded process call; the audio outputs of the call's samples are
    // appended to `out`, interleaved in pin order.
    Status processGuarded(int32_t offset, int32_t count, std::vector<float>& out);
    // `frames` frames in calls that fill the buffer from `startOffset` on.
    Status render(int64_t frames, int32_t startOffset, std::vector<float>& out);

    size_t audioOutputs() const { return outputs.size(); }

    hostsim::HostInstance host;

private:
    void collectPins();

    std::vector<int32_t> inputs;   // audio inputs, in pin order
    std::vector<int32_t> outputs;  // audio outputs, in pin order
    std::vector<std::vector<float>> streams;
    std::vector<float> inputBefore;
};

// The scene's render of the good file at this rate and block size: the
// reference other ways of driving the module are compared with.
Status renderScene(const hostsim::ModuleLibrary& library, const std::string& file, hostsim::HostConfig config,
                   int64_t frames, int32_t startOffset, std::vector<float>& out);

bool sameBits(const std::vector<float>& a, const std::vector<float>& b);
// Where two interleaved renders of `channels` outputs first differ.
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t channels);

}  // namespace quillotron
