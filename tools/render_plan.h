// RenderPlan: everything a render does, in frames at the render's rate.
// buildPlan (render_options.h) makes it from the options the user gave; it
// does not change afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillotron {

struct AudioInputSpec;
struct ChoiceSpec;

enum class AudioFormat {
    float32Wave,  // 32-bit float WAVE
    pcm24Wave,    // 24-bit PCM WAVE, rounded and clipped
    rawFloat32,   // interleaved little-endian float32, no header
};

const char* describe(AudioFormat format);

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
    std::string name;  // as the user wrote it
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
    const InputPlan* input(const std::string& pinName) const;
    const ChoicePlan* choice(const std::string& pinName) const;
};

}  // namespace quillotron
