// Plays a file through the built module in the stand-in host, the way
// render does, and hands back Output L: what the tool's claims about a file
// ("the module repeats A ... B", "seamless") are held to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/tool_paths.h"
#include "tools/common/module_loader.h"
#include "tools/render/render_options.h"
#include "tools/render/render_session.h"

namespace quillotron::testplay {

class LeftCollector : public FrameSink {
public:
    Status take(const OutputFrames& frames) override {
        left.insert(left.end(), frames.left.begin(), frames.left.end());
        return {};
    }
    std::vector<float> left;
};

struct Play {
    bool repeat = true;
    bool useFileLoop = true;
    int sampleRate = 44100;  // the host's: a file at this rate plays a frame a sample
};

// Output L of `frames` samples of `path` played forward at its own pitch,
// by default with Repeat on and the file's loop. Empty when the render
// cannot run.
inline std::vector<float> playLeft(const std::string& path, int64_t frames, Play play = {}) {
    RenderOptions request;
    request.inputPath = path;
    request.outputPath = "unused.f32";
    request.modulePath = qxModulePath;
    request.sampleRate = play.sampleRate;
    request.duration = std::to_string(frames) + "smp";
    for (size_t c = 0; c < choiceSpecs().size(); ++c) {
        const std::string option = choiceSpecs()[c].option;
        if (option == "--repeat") request.choices[c] = play.repeat ? "On" : "Off";
        if (option == "--use-file-loop") request.choices[c] = play.useFileLoop ? "On" : "Off";
    }
    InputFacts facts;
    Outcome<RenderPlan> plan = buildPlan(request, facts);
    if (!plan) return {};
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> library = loadModuleFile(plan->modulePath);
    if (!library) return {};
    RenderSession session(*plan, **library);
    if (!session.start()) return {};
    LeftCollector sink;
    if (!session.run(sink, [](int64_t) {})) return {};
    return sink.left;
}

}  // namespace quillotron::testplay
