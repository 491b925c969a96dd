/*
 * Opens a module instance, feeds it a plan's inputs and choices, and passes its four outputs to a
 * sink. start() has to succeed before run(): it creates the instance, turns choice names into
 * indices, finds the pins and announces the first values. run() then cuts blocks into runs at
 * choice changes, and processRun() fills the automated inputs, processes and delivers each run.
 * The sorted schedule and its cursor nextScheduled link the phases: announce() consumes the
 * changes at frame 0, applyChoicesAt() the later ones. An error returned by a helper or the sink
 * ends the call.
 */
#include "tools/render/render_session.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/module_loader.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {
// This order is shared with outputPins and with the spans processRun hands to the sink; change all
// three together.
constexpr const PlayerPin* outputs[4] = {&playerPins::outputL, &playerPins::outputR, &playerPins::filePosOut,
                                         &playerPins::playLength};
}

// Both arguments are kept by reference, so the plan and the library must outlive the session.
RenderSession::RenderSession(const RenderPlan& renderPlan, const hostsim::ModuleLibrary& moduleLibrary)
    : plan(renderPlan), library(moduleLibrary) {}

ToolError RenderSession::hostError(const char* what, hostsim::HostResult result) const {
    return ToolError{exitModuleProblem, std::string(what) + ": " + hostsim::describe(result)};
}

Status RenderSession::start() {
    hostsim::HostConfig config;
    config.sampleRate = static_cast<float>(plan.sampleRate);
    config.blockSize = plan.blockSize;
    config.fileName = hostPathOf(plan.inputPath);
    instance = std::make_unique<hostsim::HostInstance>(library, config);
    if (hostsim::HostResult result = instance->start(); result != hostsim::HostResult::ok) {
        return hostError("the module did not open", result);
    }
    // The choice lists come from the instance's own descriptions, so names can be resolved only
    // once it has started, and findPins needs the indices for the schedule.
    Outcome<ChoiceIndices> indices = resolveChoices(plan, instance->descriptions());
    if (!indices) return indices.error();
    if (Status status = findPins(*indices); !status) return status;
    return announce();
}

// Looks up every pin before anything is written to one, so a missing pin stops start() ahead of
// announce(). The lists and the cursor are reset here.
Status RenderSession::findPins(const ChoiceIndices& indices) {
    auto missing = [](const char* kind, const char* name) {
        return ToolError{exitModuleProblem, std::string("the module has no ") + kind + " pin \"" + name + "\""};
    };
    filePin = findPin(*instance, playerPins::waveFile);
    if (filePin < 0) return missing("text input", playerPins::waveFile.name);
    for (int k = 0; k < 4; ++k) {
        outputPins[k] = findPin(*instance, *outputs[k]);
        if (outputPins[k] < 0) return missing("audio output", outputs[k]->name);
    }
    inputs.clear();
    inputs.reserve(plan.inputs.size());
    for (const InputPlan& input : plan.inputs) {
        const int32_t pin = findPin(*instance, input.spec->pinName, pinInput, pinTypeAudio);
        if (pin < 0) return missing("audio input", input.spec->pinName);
        // The scratch buffer holds a full block, the longest run that processRun is asked for.
        inputs.push_back(DrivenInput{pin, InputAutomation(input), std::vector<float>(plan.blockSize), input.automated()});
    }
    schedule.clear();
    for (size_t c = 0; c < plan.choices.size(); ++c) {
        const ChoicePlan& choice = plan.choices[c];
        const int32_t pin = findPin(*instance, choice.spec->pinName, pinInput, pinTypeEnum);
        if (pin < 0) return missing("choice", choice.spec->pinName);
        for (size_t k = 0; k < choice.changes.size(); ++k) {
            schedule.push_back(ScheduledChoice{choice.changes[k].frame, pin, indices[c][k]});
        }
    }
    // Changes were appended choice by choice, but the cursor needs them by frame: frames 0 and 500
    // of one choice and 0 and 200 of the next become 0, 0, 200, 500. The stable sort keeps changes
    // at one frame in plan order, so of two for the same pin the later one is written last.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const ScheduledChoice& a, const ScheduledChoice& b) { return a.frame < b.frame; });
    nextScheduled = 0;
    return {};
}

Status RenderSession::announce() {
    // Values first: every choice at frame 0, the file name, the constants.
    std::vector<std::pair<int32_t, int32_t>> statuses;  // pin, status
    // Leaves the cursor at the first change after frame 0, so run() does not write these again.
    while (nextScheduled < schedule.size() && schedule[nextScheduled].frame == 0) {
        const ScheduledChoice& choice = schedule[nextScheduled++];
        if (hostsim::HostResult result = instance->setChoice(choice.pin, choice.index); result != hostsim::HostResult::ok) {
            return hostError("a choice could not be set", result);
        }
        statuses.emplace_back(choice.pin, statusOneOff);
    }
    if (hostsim::HostResult result = instance->setText(filePin, hostPathOf(plan.inputPath)); result != hostsim::HostResult::ok) {
        return hostError("the file name could not be set", result);
    }
    statuses.emplace_back(filePin, statusOneOff);
    for (DrivenInput& input : inputs) {
        // An automated input gets only its streaming status here; its samples arrive in
        // processRun.
        if (!input.automated) {
            const float value = input.automation.valueAt(0);
            if (hostsim::HostResult result = instance->setInputConstant(input.pin, value); result != hostsim::HostResult::ok) {
                return hostError("an input could not be set", result);
            }
        }
        statuses.emplace_back(input.pin, input.automated ? statusStreaming : statusOneOff);
    }
    // Then the statuses, in pin order, as the host announces a patch.
    std::sort(statuses.begin(), statuses.end());
    for (const auto& [pin, status] : statuses) {
        if (hostsim::HostResult result = instance->sendPinStatus(pin, status); result != hostsim::HostResult::ok) {
            return hostError("a pin status could not be sent", result);
        }
    }
    return {};
}

// Applies every change due by this frame, each written before its status is sent. The cursor only
// moves forward, so calls must come in rising frame order.
Status RenderSession::applyChoicesAt(int64_t frame) {
    while (nextScheduled < schedule.size() && schedule[nextScheduled].frame <= frame) {
        const ScheduledChoice& choice = schedule[nextScheduled++];
        if (hostsim::HostResult result = instance->setChoice(choice.pin, choice.index); result != hostsim::HostResult::ok) {
            return hostError("a choice could not be set", result);
        }
        if (hostsim::HostResult result = instance->sendPinStatus(choice.pin, statusOneOff); result != hostsim::HostResult::ok) {
            return hostError("a pin status could not be sent", result);
        }
    }
    return {};
}

// INT64_MAX means that no change is left, which lets the caller's minimum fall back to the rest of
// the block.
int64_t RenderSession::nextChoiceAfter(int64_t frame) const {
    for (size_t k = nextScheduled; k < schedule.size(); ++k) {
        if (schedule[k].frame > frame) return schedule[k].frame;
    }
    return INT64_MAX;
}

Status RenderSession::processRun(int64_t frame, int32_t offset, int32_t count, FrameSink& sink) {
    for (DrivenInput& input : inputs) {
        // Constant inputs were set once in announce() and need no refill.
        if (!input.automated) continue;
        std::span<float> samples(input.scratch.data(), static_cast<size_t>(count));
        input.automation.fill(frame, samples);
        instance->setInputStream(input.pin, samples);
    }
    if (hostsim::HostResult result = instance->processBlock(offset, count); result != hostsim::HostResult::ok) {
        return hostError("a process call failed", result);
    }
    // The spans view the instance's buffers from this run's offset on and are not copies, so a
    // sink that wants samples later must copy them.
    auto output = [&](int k) {
        return std::span<const float>(instance->buffer(outputPins[k]) + offset, static_cast<size_t>(count));
    };
    return sink.take(OutputFrames{frame, output(0), output(1), output(2), output(3)});
}

Outcome<RenderCounts> RenderSession::run(FrameSink& sink, const std::function<void(int64_t)>& progress) {
    const int64_t total = plan.frameLimit;
    const int64_t lastEvent = plan.lastEventFrame();
    RenderCounts counts;
    int64_t frame = 0;
    while (frame < total) {
        // The last block shrinks to what is left: 100 frames in blocks of 64 give 64 and then 36.
        const int32_t blockLength = static_cast<int32_t>(std::min<int64_t>(plan.blockSize, total - frame));
        // The instance's count is cumulative, so comparing it with its value before the block
        // shows whether a notice came during this block.
        const size_t idleBefore = instance->idleNotices();
        int32_t offset = 0;
        while (offset < blockLength) {
            const int64_t at = frame + offset;
            if (Status status = applyChoicesAt(at); !status) return status.error();
            const int64_t untilChange = nextChoiceAfter(at) - at;
            // The next change lies strictly after this frame, so count is at least 1 and the loop
            // advances. With blocks of 64 and a change at frame 100, the second block runs 36
            // samples from offset 0, then 28 from offset 36.
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(blockLength - offset, untilChange));
            if (Status status = processRun(at, offset, count, sink); !status) return status.error();
            offset += count;
        }
        const bool idleNow = instance->idleNotices() > idleBefore;
        const int64_t blockStart = frame;
        frame += blockLength;
        if (progress) progress(frame);
        // Idle ends a render only without a set duration, and only in a block that starts after
        // the last event; otherwise later breakpoints or choices would be cut off. With the last
        // event at frame 0, the first block can't end the render.
        if (!plan.durationFrames && idleNow && blockStart > lastEvent) {
            counts.endedAtIdle = true;
            break;
        }
    }
    // Reaching the frame limit is success with a duration but an error without one, since the
    // module's end was then never seen.
    if (!plan.durationFrames && !counts.endedAtIdle) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.3f", static_cast<double>(total) / plan.sampleRate);
        return ToolError{exitRenderFailed, std::string("the module did not report idle within ") + limit +
                                               " s (the file at its slowest pitch, plus 10 s): give --duration"};
    }
    // Counts whole blocks, so a render ended by idle includes all of the block in which the notice
    // came.
    counts.frames = frame;
    counts.processSwitches = instance->processSwitches();
    counts.processNotices = instance->processChangedNotices();
    counts.idleNotices = instance->idleNotices();
    return counts;
}

}  // namespace quillotron
