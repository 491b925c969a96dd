/*
 * Drives one hosted module instance through process calls and judges the buffers each call leaves
 * behind. start opens the instance and sorts its audio pins into the two lists that the rest works
 * from; feedScene builds a stream for each audio input, sets the text and choice inputs and
 * announces them; render then cuts the wanted frames into calls to processGuarded, which appends
 * checked output to the caller's vector. The time spent is summed in one total shared by the rigs
 * of the process, so it must be reset before a new measurement.
 */
#include "tools/validate/validate_rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/validate/allocation_counter.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

using hostsim::HostConfig;
using hostsim::HostResult;

constexpr float sentinel = 1.0e30f;  // stands in buffer samples the module must not touch

// The values every audio input steps through, as host values (1.0 is 10 V).
// Pin n of the audio inputs starts at entry n and holds each value for
// 1500 + 250·n frames, so that no two pins change together.
constexpr float sceneValues[] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.6f, 0.25f, 0.0f, 0.55f, 0.8f, 0.0f, 0.3f};
constexpr int64_t sceneStep = 1500;
constexpr int64_t sceneStepPerPin = 250;

CallTiming timing;

// Counts commas plus one, so "Off,On" gives 2 and a null or empty list gives 1. The result is at
// least 1, which keeps the last entry's index in feedScene from going negative, and it stops at
// 1000 to stay within int16_t.
int16_t choiceEntries(const PinDescription& desc) {
    if (desc.extra == nullptr) return 1;
    int16_t entries = 1;
    for (const char* c = desc.extra; *c != '\0' && entries < 1000; ++c) {
        if (*c == ',') ++entries;
    }
    return entries;
}

std::string pinName(const hostsim::HostInstance& host, int32_t index) {
    const hostsim::HostPin* pin = host.pin(index);
    const std::string name = pin != nullptr && pin->desc.name != nullptr ? pin->desc.name : "?";
    return "pin " + std::to_string(index) + " (" + name + ")";
}

}  // namespace

void resetCallTiming() { timing = {}; }
const CallTiming& callTiming() { return timing; }

HostConfig configWith(float rate, int32_t block) {
    HostConfig config;
    config.sampleRate = rate;
    config.blockSize = block;
    config.logCapacity = 64;
    return config;
}

Status ValidationRig::start() {
    const HostResult result = host.start();
    if (result != HostResult::ok)
        return rigFailure(std::string("the instance did not open: ") + hostsim::describe(result));
    collectPins();
    return {};
}

// Rebuilds both lists from scratch, so a second call does not double the pins. Their order fixes
// the channel order of a rendered frame.
void ValidationRig::collectPins() {
    inputs.clear();
    outputs.clear();
    for (const hostsim::HostPin& pin : host.pins()) {
        if (!pin.isAudio()) continue;
        (pin.isInput() ? inputs : outputs).push_back(pin.index);
    }
}

void ValidationRig::feedScene(const std::string& file, int64_t frames, int16_t choice) {
    host.config().fileName = file;
    streams.assign(inputs.size(), {});
    for (size_t n = 0; n < inputs.size(); ++n) {
        std::vector<float>& stream = streams[n];
        // One sample at least, so a request for 0 frames still gives the host a stream that is not
        // empty.
        stream.resize(static_cast<size_t>(std::max<int64_t>(frames, 1)));
        const int64_t hold = sceneStep + sceneStepPerPin * static_cast<int64_t>(n);
        for (size_t k = 0; k < stream.size(); ++k) {
            // For input 2 the hold is 1500 + 2 * 250 = 2000 frames; frame 4100 is in its third
            // hold, so the entry is 2 + 2 = 4, which is 1.0. The remainder wraps long runs back to
            // the table's start.
            const size_t entry = (n + static_cast<size_t>(static_cast<int64_t>(k) / hold)) % std::size(sceneValues);
            stream[k] = sceneValues[entry];
        }
        host.setInputStream(inputs[n], stream);
    }
    for (const hostsim::HostPin& pin : host.pins()) {
        if (pin.description < 0 || !pin.isInput()) continue;
        if (pin.desc.dataType == pinTypeText) host.setText(pin.index, hostPathOf(file));
        if (pin.desc.dataType == pinTypeEnum) {
            host.setChoice(pin.index, std::min<int16_t>(choice, static_cast<int16_t>(choiceEntries(pin.desc) - 1)));
        }
    }
    announceInputs();
}

void ValidationRig::announceInputs() {
    for (const hostsim::HostPin& pin : host.pins()) {
        if (pin.description >= 0 && pin.isInput()) host.sendPinStatus(pin.index, statusOneOff);
    }
}

// Needs offset + count to stay within the block size, since the expected samples are written at
// those places. A failure leaves `out` as it was, because samples are appended only after the
// checks have passed.
Status ValidationRig::processGuarded(int32_t offset, int32_t count, std::vector<float>& out) {
    if (inputs.empty() && outputs.empty()) collectPins();
    const int32_t length = host.config().blockSize;
    for (int32_t pin : outputs) std::fill_n(host.buffer(pin), length, sentinel);
    // What each input must hold after the call: its samples outside the
    // call as they are now, inside it what the host feeds.
    inputBefore.resize(inputs.size() * static_cast<size_t>(length));
    for (size_t i = 0; i < inputs.size(); ++i) {
        const hostsim::HostPin& pin = *host.pin(inputs[i]);
        float* expected = inputBefore.data() + i * static_cast<size_t>(length);
        std::copy_n(host.buffer(inputs[i]), length, expected);
        for (int32_t k = 0; k < count; ++k) {
            const size_t at = pin.streamPosition + static_cast<size_t>(k);
            // With 10 samples left in the stream and a count of 64, the first 10 come from the
            // stream and the other 54 are the pin's constant.
            expected[offset + k] = pin.stream != nullptr && at < pin.streamLength ? pin.stream[at] : pin.constant;
        }
    }

    const auto started = std::chrono::steady_clock::now();
    // Armed just around the call, so that the rig's own vectors and messages are not counted.
    armAllocationCount();
    const HostResult result = host.processBlock(offset, count);
    disarmAllocationCount();
    timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++timing.calls;
    if (result != HostResult::ok) return rigFailure(std::string("process call failed: ") + hostsim::describe(result));

    for (int32_t pin : outputs) {
        const float* buffer = host.buffer(pin);
        for (int32_t k = 0; k < length; ++k) {
            const bool inside = k >= offset && k < offset + count;
            if (!inside) {
                if (buffer[k] == sentinel) continue;
                return rigFailure("a process call of samples " + std::to_string(offset) + ".." +
                                  std::to_string(offset + count - 1) + " wrote sample " + std::to_string(k) + " of " +
                                  pinName(host, pin));
            }
            if (!std::isfinite(buffer[k])) {
                return rigFailure("sample " + std::to_string(k) + " of " + pinName(host, pin) + " is not finite");
            }
            // Zero has a class of its own and passes; a nonzero float smaller in magnitude than
            // about 1.18e-38 fails.
            if (std::fpclassify(buffer[k]) == FP_SUBNORMAL) {
                char value[32];
                std::snprintf(value, sizeof value, "%g", static_cast<double>(buffer[k]));
                return rigFailure("sample " + std::to_string(k) + " of " + pinName(host, pin) + " is a denormal (" +
                                  value + ")");
            }
        }
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const float* buffer = host.buffer(inputs[i]);
        const float* expected = inputBefore.data() + i * static_cast<size_t>(length);
        if (std::memcmp(buffer, expected, static_cast<size_t>(length) * sizeof(float)) != 0) {
            return rigFailure("the module wrote its input " + pinName(host, inputs[i]));
        }
    }
    for (int32_t k = offset; k < offset + count; ++k) {
        for (int32_t pin : outputs) out.push_back(host.buffer(pin)[k]);
    }
    return {};
}

// Each call starts at startOffset and runs to the buffer's end: with 512 samples and an offset of
// 17, 6000 frames take 12 calls of 495 and one of 60.
Status ValidationRig::render(int64_t frames, int32_t startOffset, std::vector<float>& out) {
    const int32_t length = host.config().blockSize;
    if (startOffset < 0 || startOffset >= length) return rigFailure("bad start offset");
    while (frames > 0) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(length - startOffset, frames));
        if (Status problem = processGuarded(startOffset, count, out); !problem) return problem;
        frames -= count;
    }
    return {};
}

Status renderScene(const hostsim::ModuleLibrary& library, const std::string& file, HostConfig config, int64_t frames,
                   int32_t startOffset, std::vector<float>& out) {
    ValidationRig rig(library, std::move(config));
    if (Status problem = rig.start(); !problem) return problem;
    rig.feedScene(file, frames);
    return rig.render(frames, startOffset, out);
}

// The empty case is settled first, since memcmp must not be given the null pointer an empty vector
// may hold.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t channels) {
    if (a.size() != b.size()) return "lengths differ";
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return "first difference at frame " + std::to_string(i / std::max<size_t>(channels, 1));
        }
    }
    return "no difference";
}

}  // namespace quillotron
