// RenderPlan: everything a render does, in frames at the render's rate.
// buildPlan (render_options.h) makes it from the options the user gave; it
// does not change afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/wave_writer.h"

namespace quillotron {

struct AudioInputSpec;
struct ChoiceSpec;

// Output L and R: a WAVE file (its sample format chosen by --bits) or raw
// interleaved little-endian float32, as the output's name says.
struct AudioOutput {
    bool raw = false;                                  // .f32
    bool toStdout = false;                             // - : WAVE on standard output
    WaveSampleFormat format = WaveSampleFormat::float32;
    bool dither = false;                               // PCM: TPDF dither
};

// "32-bit float WAVE", "16-bit PCM WAVE", "raw float32, interleaved L R".
std::string describe(const AudioOutput& output);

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
    std::optional<int64_t> durationFrames;  // --duration
    int64_t frameLimit = 0;   // the most frames the render may take: the duration or the idle limit
    bool rateFromInput = false;
    double pitchOffsetVolts = 0.0;  // --transpose and --speed, added to every Pitch point
    double fastestPitchVolts = 5.0;  // the highest Pitch point, offset included
    int64_t fileFrames = 0;  // the input's frames and rate, when the module plays it
    int32_t fileRate = 0;
    std::vector<InputPlan> inputs;    // in the order of audioInputSpecs()
    std::vector<ChoicePlan> choices;  // in the order of choiceSpecs()
    AudioOutput audio;
    bool keepTail = false;  // keep the silence after the last sounding sample
    std::string positionsPath;
    int64_t positionsEvery = 1;  // frames per row of the positions file
    std::string plotPath;
    bool quiet = false;
    bool allowSilence = false;
    bool json = false;
    std::vector<std::string> warnings;  // values the module takes but that may not do what is meant
    // Set when the host cannot hand the module the input's path (Windows:
    // outside the ANSI code page): the render reaches the file through this,
    // its short name, instead.
    std::optional<std::string> inputShortName;

    // The frame of the last breakpoint, edge or choice change.
    int64_t lastEventFrame() const;
    InputPlan* input(const std::string& pinName);
    ChoicePlan* choice(const std::string& pinName);
    const InputPlan* input(const std::string& pinName) const;
    const ChoicePlan* choice(const std::string& pinName) const;
};

}  // namespace quillotron
