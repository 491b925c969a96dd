// The render subcommand: its value syntax, the automation it feeds the
// inputs, and whole renders of the example file through the built module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/wave_bytes.h"
#include "tests/tools/tool_paths.h"
#include "tools/common/audio_source.h"
#include "tools/common/value_syntax.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/render/input_automation.h"
#include "tools/render/overview_plot.h"
#include "tools/render/render_command.h"
#include "tools/render/render_options.h"
#include "tools/common/counted.h"
#include "tools/common/unicode_text.h"

#if defined(QX_HAVE_SNDFILE)
#include <sndfile.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillotron {
namespace {

using ::testing::HasSubstr;

// --- Values and automation ----------------------------------------------------

TEST(RenderValues, TimesAndVoltsInEveryNotation) {
    // Each accepted notation is parsed at 44100 Hz, so a frame count divides by that rate:
    // 11025smp is 11025 / 44100 = 0.25 s. Colon forms add up from the right: 1:02:03.5 is 3600 +
    // 120 + 3.5 = 3723.5 s. The leading field may pass 59, as 100:00 shows, and blanks around the
    // whole text are ignored.
    const struct {
        const char* text;
        double seconds;
    } times[] = {{"2.5s", 2.5},      {"250ms", 0.25},        {"3", 3.0},           {" 0s ", 0.0},
                 {"1e-3s", 0.001},   {"1:30", 90.0},         {"0:02.250", 2.25},   {"1:02:03.5", 3723.5},
                 {"100:00", 6000.0}, {"44100smp", 1.0},      {"11025smp", 0.25}};
    for (const auto& time : times) {
        Outcome<double> parsed = parseSeconds(time.text, 44100);
        ASSERT_TRUE(parsed.ok()) << time.text;
        EXPECT_DOUBLE_EQ(*parsed, time.seconds) << time.text;
    }
    // The refused texts mark the edges of the syntax: a negative or non-finite time, a blank
    // before the unit, hexadecimal, one digit or a value of 60 and up after a colon, four colon
    // fields, a colon form with a unit, an empty field, and a frame count with a fraction or a
    // sign.
    for (const char* bad : {"", "s", "-1s", "1.2.3s", "inf", "nan", "2 s", "0x10", "1:5", "1:75", "1:2:3:4",
                            "1:30s", ":30", "1:30.", "1.5smp", "-3smp"}) {
        EXPECT_FALSE(parseSeconds(bad, 44100).ok()) << bad;
    }
    // Frames need the render's rate; an error quotes the whole text.
    EXPECT_FALSE(parseSeconds("100smp").ok());
    // Called without a rate, as on the line before, so the frame count fails. The quoted text must
    // still hold the unit, not just the digits in front of it.
    EXPECT_THAT(parseSeconds("66150sample").error().message, HasSubstr("not a time: \"66150sample\""));
    EXPECT_DOUBLE_EQ(*parseVolts("6V"), 6.0);
    EXPECT_DOUBLE_EQ(*parseVolts("-2.5"), -2.5);
}

// Two points at the same time both survive, in the order they were written: index 1 is 1 s at 6 V
// and index 2 is 1 s at 4 V. The automation turns such a pair into a jump, so merging or
// reordering equal times would change the sound. Blanks around the commas are dropped, and units
// may be mixed in one list.
TEST(RenderValues, BreakpointsKeepOrderAndAllowAJump) {
    Outcome<InputSetting> setting = parseInputSetting("--pitch", "0s=5, 1s=6,1s=4 ,2500ms=5");
    ASSERT_TRUE(setting.ok()) << setting.error().message;
    ASSERT_EQ(setting->points.size(), 4u);
    EXPECT_DOUBLE_EQ(setting->points[2].seconds, 1.0);
    EXPECT_DOUBLE_EQ(setting->points[2].volts, 4.0);
    EXPECT_DOUBLE_EQ(setting->points[3].seconds, 2.5);
    // A bare value without a time is a setting that never changes, which is what constant()
    // reports.
    EXPECT_TRUE(parseInputSetting("--gate", "7").value().constant());
}

// Only the commas and the time before the equals sign divide a schedule. A blank or a slash
// belongs to the name and must come through unchanged, as choice names such as File Pos and Off/On
// contain them.
TEST(RenderValues, ChoiceSchedulesKeepNamesWithBlanksAndSlashes) {
    Outcome<std::vector<TimedName>> schedule = parseChoiceSchedule("--rewind-mode", "0s=Full,1.5s=File Pos");
    ASSERT_TRUE(schedule.ok());
    EXPECT_EQ((*schedule)[1].name, "File Pos");
    EXPECT_EQ(parseChoiceSchedule("--gate-mode", "Off/On").value()[0].name, "Off/On");
}

// Builds the plan of one input by hand, so that the automation can be tested without parsing. The
// spec is static because the plan keeps only a pointer to it, and the plan outlives this call.
// Points are given in frames and in the values sent to the host, not in seconds and volts.
InputPlan planOf(std::vector<FramePoint> points, bool ramps, std::vector<int64_t> edges = {}) {
    static const AudioInputSpec spec{"--test", "Test", 0.0, false, ""};
    InputPlan plan;
    plan.spec = &spec;
    plan.points = std::move(points);
    plan.ramps = ramps;
    plan.edges = std::move(edges);
    return plan;
}

// Frames 0 to 100 ramp from 0.5 to 0.6, the second point at 100 drops to 0.2, and frames 100 to
// 200 ramp to 0.4. The 260 samples asked for reach past the last point, so the final 60 show the
// hold.
TEST(InputAutomation, RampsBetweenBreakpointsAndHoldsAfterTheLast) {
    const InputPlan plan = planOf({{0, 0.5f}, {100, 0.6f}, {100, 0.2f}, {200, 0.4f}}, true);
    InputAutomation automation(plan);
    std::vector<float> out(260);
    automation.fill(0, out);
    EXPECT_EQ(out[0], 0.5f);
    // Compared bit for bit: the expected value is worked out in double from the two float end
    // points and rounded to float once. Frame 50 is halfway, so the factor is 0.5; frame 99 has
    // 0.99. An automation that added up a float step for each sample would drift away from these
    // values.
    EXPECT_EQ(out[50], static_cast<float>(0.5f + (static_cast<double>(0.6f) - 0.5f) * 0.5));
    EXPECT_EQ(out[99], static_cast<float>(0.5f + (static_cast<double>(0.6f) - 0.5f) * 0.99));
    EXPECT_EQ(out[100], 0.2f);  // two breakpoints on one frame: a jump
    EXPECT_EQ(out[150], static_cast<float>(0.2f + (static_cast<double>(0.4f) - 0.2f) * 0.5));
    EXPECT_EQ(out[200], 0.4f);
    EXPECT_EQ(out[259], 0.4f);
}

// The same automation is asked for two blocks in a row, of 8 and 20 samples, so its place in the
// plan must carry over from one fill to the next. Index i of the second block is frame 8 + i,
// which puts the step at frame 10 on index 2 and the edge at frame 20 on index 12.
TEST(InputAutomation, StepsHoldEachValueAndEdgesPulseForOneSample) {
    const InputPlan plan = planOf({{0, 1.0f}, {10, 0.0f}}, false, {5, 20});
    InputAutomation automation(plan);
    std::vector<float> first(8), rest(20);
    automation.fill(0, first);
    automation.fill(8, rest);
    // The edge at frame 5 cannot be seen here, since the input already holds 1. It must not
    // disturb the held value either.
    EXPECT_THAT(first, ::testing::ElementsAre(1, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(rest[1], 1.0f);   // frame 9
    EXPECT_EQ(rest[2], 0.0f);   // frame 10
    EXPECT_EQ(rest[12], 1.0f);  // frame 20: the edge
    EXPECT_EQ(rest[13], 0.0f);
}

// At 48000 Hz, 3.5 s is 168000 frames, 250 ms is 12000, and the rewinds at 1.2 s and 3 s are 57600
// and 144000. The rewinds are given out of order on purpose: the plan has to sort them, because
// the automation walks through them forwards.
TEST(RenderPlan, TimesBecomeFramesAtTheRenderRate) {
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.f32";
    request.sampleRate = 48000;
    request.duration = "3.5s";
    request.rewindAt = "3s,1.2s";
    request.inputs[5] = "0s=5,250ms=6";  // --pitch
    Outcome<RenderPlan> plan = buildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    EXPECT_EQ(plan->durationFrames, 168000);
    EXPECT_EQ(plan->input("Rewind")->edges, (std::vector<int64_t>{57600, 144000}));
    EXPECT_EQ(plan->input("Pitch")->points[1].frame, 12000);
    // Values reach the host as volts / 10, so 6 V is 0.6. The gate was not set in the request and
    // still has a point, at 10 V.
    EXPECT_EQ(plan->input("Pitch")->points[1].value, 0.6f);
    EXPECT_EQ(plan->input("Gate")->points[0].value, 1.0f);
    EXPECT_TRUE(plan->audio.raw);
    // The last event is the later rewind at 144000, not the last pitch point at 12000: all inputs
    // count towards it.
    EXPECT_EQ(plan->lastEventFrame(), 144000);
}

// --positions-every lies between 1 and the render's length; anything else,
// the int64 range and beyond included, is refused in one line.
TEST(RenderPlan, RowSpacingIsBoundedByTheRendersLength) {
    // Two seconds at 48000 Hz make 96000 frames, the largest spacing accepted; 96001 is the first
    // one refused. An empty text stands for the default of 64. The last numbers are the largest
    // int64, the one after it and one far beyond, which must be refused rather than wrap round
    // into the valid range.
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.f32";
    request.sampleRate = 48000;
    request.duration = "2s";
    request.positionsPath = "rows.csv";
    const struct {
        const char* every;
        int64_t frames;  // 0: refused
    } cases[] = {{"", 64},   {"1", 1},    {"96000", 96000}, {"96001", 0},          {"0", 0},
                 {"-5", 0},  {"1.5", 0},  {"1e3", 0},       {"0x10", 0},           {"9223372036854775807", 0},
                 {"9223372036854775808", 0}, {"99999999999999999999", 0}, {"ten", 0}};
    for (const auto& c : cases) {
        request.positionsEvery = c.every;
        Outcome<RenderPlan> plan = buildPlan(request);
        if (c.frames == 0) {
            ASSERT_FALSE(plan.ok()) << c.every;
            EXPECT_THAT(plan.error().message, HasSubstr("from 1 to the render's length, 96000 frames")) << c.every;
            EXPECT_EQ(plan.error().message.find('\n'), std::string::npos);
            continue;
        }
        ASSERT_TRUE(plan.ok()) << c.every << ": " << plan.error().message;
        EXPECT_EQ(plan->positionsEvery, c.frames) << c.every;
    }
}

// A WAVE output that may pass 4 GiB is refused in the plan, naming what fits.
TEST(RenderPlan, AWaveOutputBeyondFourGibIsRefusedWithWhatFits) {
    // A stereo float frame takes 8 bytes, so the largest count is 4294967244 / 8 = 536870905 whole
    // frames, or 12173.943 s at 44100 Hz. The messages below round this down to 12173 s, because
    // rounding up would suggest a length that is refused again.
    const int64_t floatFrames = largestWaveFrames(WaveLayout{44100, 2, WaveSampleFormat::float32});
    EXPECT_EQ(floatFrames, (0xFFFFFFFFll - 50 - 1) / 8);
    const std::string justFits = std::to_string(floatFrames) + "smp";
    const std::string oneMore = std::to_string(floatFrames + 1) + "smp";
    // The advice depends on what would help. 20000 s is 882000000 frames: at 6 bytes a frame for
    // 24-bit that is still over 4 GiB, at 4 bytes for 16-bit it fits, so only --bits 16 is
    // offered. At 40000 s even 16-bit is too large and no bit depth is named. One frame too many
    // in float does fit in 24-bit.
    const struct {
        const char* output;
        std::string duration;
        const char* bits;
        const char* positions;
        const char* says;  // empty: planned
    } cases[] = {
        {"out.wav", justFits, "float", "", ""},
        {"out.wav", oneMore, "float", "", "give --duration 12173s or less, --bits 24, or write out.f32"},
        {"out.wav", "20000s", "float", "", "give --duration 12173s or less, --bits 16, or write out.f32"},
        {"out.wav", "20000s", "24", "", "(4 GiB: 16231s of 24-bit PCM stereo at 44100 Hz): give --duration 16231s or less, --bits 16,"},
        {"out.wav", "40000s", "float", "", "give --duration 12173s or less, or write out.f32"},
        {"-", oneMore, "float", "", "standard output: a render of up to 12173.943 s (--duration) is more than"},
        {"out.f32", "40000s", "float", "", ""},
        {"out.f32", "40000s", "float", "rows.wav", "rows.wav: a render of up to 40000.000 s (--duration) gives "
                                                  "1764000001 rows, more than a WAVE file holds (536870905): give "
                                                  "--positions-every 4 or more, or a .csv"},
        {"out.f32", "40000s", "float", "rows.csv", ""},
    };
    for (const auto& c : cases) {
        RenderOptions request;
        request.inputPath = "in.wav";
        request.outputPath = c.output;
        request.sampleRate = 44100;
        request.duration = c.duration;
        request.bits = c.bits;
        request.positionsPath = c.positions;
        // The spacing is set only when a positions file is asked for. One row for each of the
        // 1764000000 frames of 40000 s passes the limit of 536870905 rows for a WAVE file; a
        // spacing of 3 would still leave 588000000, so the message asks for 4 or more. A CSV has
        // no such limit.
        if (*c.positions != 0) request.positionsEvery = "1";
        Outcome<RenderPlan> plan = buildPlan(request);
        const std::string label = std::string(c.output) + " " + c.duration + " " + c.bits;
        if (*c.says == 0) {
            EXPECT_TRUE(plan.ok()) << label << ": " << plan.error().message;
            continue;
        }
        ASSERT_FALSE(plan.ok()) << label;
        // A size that does not fit is reported as an output problem, with another exit code than
        // the usage errors of a badly written option.
        EXPECT_EQ(plan.error().exitCode, exitOutputProblem) << label;
        EXPECT_THAT(plan.error().message, HasSubstr(c.says)) << label;
    }
}

// Pitch is one volt per octave, so both options become volts that add up: +7 semitones is 7/12 V
// and half speed is log2(0.5) = -1 V, together about -0.4167 V. The offset moves each breakpoint,
// so 5 V and 6 V become about 4.5833 V and 5.5833 V and the ramp between them keeps its shape.
TEST(RenderPlan, TransposeAndSpeedAddVoltsToEveryPitchPoint) {
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.wav";
    request.inputs[5] = "0s=5,1s=6";  // --pitch
    request.transpose = "+7";
    request.speed = "0.5";
    Outcome<RenderPlan> plan = buildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    const double offset = 7.0 / 12.0 - 1.0;
    EXPECT_DOUBLE_EQ(plan->pitchOffsetVolts, offset);
    // The host value sent is the float nearest to volts / 10.
    EXPECT_EQ(plan->input("Pitch")->points[0].value, static_cast<float>((5.0 + offset) / 10.0));
    EXPECT_EQ(plan->input("Pitch")->points[1].value, static_cast<float>((6.0 + offset) / 10.0));
}

// Each refusal is one line that names the option, the value and what it takes.
TEST(RenderPlan, TransposeSpeedAndPlotNamesAreRefusedInOneLine) {
    // Each row sets one option and leaves the other two empty, which means not given. Semitones
    // may be fractional and negative, but take no unit; a speed must be finite and above 0, since
    // its logarithm is needed. The picture's type comes from the last extension, in upper or lower
    // case, so picture.svg.txt is refused and Picture.SVG is accepted.
    const struct {
        const char* transpose;
        const char* speed;
        const char* plot;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"x", "", "", "--transpose x: not a number of semitones"},
        {"7st", "", "", "--transpose 7st: not a number of semitones"},
        {"nan", "", "", "--transpose nan: not a number of semitones"},
        {"-12.5", "", "", ""},
        {"", "fast", "", "--speed fast: not a ratio above 0"},
        {"", "0", "", "--speed 0: not a ratio above 0"},
        {"", "-1", "", "--speed -1: not a ratio above 0"},
        {"", "inf", "", "--speed inf: not a ratio above 0"},
        {"", "1.5", "", ""},
        {"", "", "picture.jpg", "--plot must name a .svg or a .png file: picture.jpg"},
        {"", "", "picture", "--plot must name a .svg or a .png file: picture"},
        {"", "", "picture.svg.txt", "--plot must name a .svg or a .png file"},
        {"", "", "Picture.SVG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transpose) + "|" + c.speed + "|" + c.plot);
        RenderOptions request;
        request.inputPath = "in.wav";
        request.outputPath = "out.wav";
        request.transpose = c.transpose;
        request.speed = c.speed;
        request.plotPath = c.plot;
        Outcome<RenderPlan> plan = buildPlan(request);
        if (*c.refusal == '\0') {
            EXPECT_TRUE(plan.ok()) << plan.error().message;
            continue;
        }
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.error().exitCode, exitUsage);
        EXPECT_THAT(plan.error().message, HasSubstr(c.refusal));
        EXPECT_EQ(plan.error().message.find('\n'), std::string::npos);
    }
}

// The module's pitch table spans -10 V up to, but not including, 10 V;
// beyond it a Pitch change leaves the speed as it was, and the plan says so.
TEST(RenderPlan, APitchOutsideTheModulesTableIsWarnedAbout) {
    // The range is half open: -10 V passes and 10 V is warned about. The check comes after the
    // transposition: 9 V + 12 semitones is exactly 10 V and warned about, 5 V - 180 semitones is
    // exactly -10 V and fine, and one semitone less falls out. One point outside is enough, as in
    // 0s=5,1s=11.
    const struct {
        const char* pitch;
        const char* transpose;
        bool warned;
    } cases[] = {{"5", "", false},      {"9.99", "", false}, {"-10", "", false},  {"10", "", true},
                 {"12", "", true},      {"-10.5", "", true}, {"0s=5,1s=11", "", true},
                 {"9", "12", true},     {"5", "-180", false}, {"5", "-181", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pitch) + " transposed " + c.transpose);
        RenderOptions request;
        request.inputPath = "in.wav";
        request.outputPath = "out.wav";
        request.inputs[5] = c.pitch;
        request.transpose = c.transpose;
        Outcome<RenderPlan> plan = buildPlan(request);
        // The plan is still made: such a pitch only earns a warning, and the render goes ahead.
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(plan->warnings.size(), c.warned ? 1u : 0u);
        if (c.warned && !plan->warnings.empty()) {
            EXPECT_THAT(plan->warnings[0], HasSubstr("outside the module's pitch table (-10 V to under 10 V)"));
            EXPECT_THAT(plan->warnings[0], HasSubstr("the speed stays as it was"));
        }
    }
}

// With --start-adj above 0 the plan adds a rewind at frame 0 by itself, though the request asks
// for none. The 12 V of --end-adj gives one warning and no refusal. The same request is then
// changed back to 0 V and to an empty text, to show that both the added rewind and the warning go
// away with their causes.
TEST(RenderPlan, AForwardStartPastStartAdjRewindsAtZeroAndValuesBeyondTheFileAreWarnedAbout) {
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.wav";
    request.inputs[3] = "2.5";   // --start-adj
    request.inputs[4] = "12";    // --end-adj
    Outcome<RenderPlan> plan = buildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    EXPECT_EQ(plan->input("Rewind")->edges, std::vector<int64_t>{0});
    ASSERT_EQ(plan->warnings.size(), 1u);
    EXPECT_THAT(plan->warnings[0], HasSubstr("--end-adj 12 V lies outside 0..10 V"));
    request.inputs[3] = "0";
    request.inputs[4] = "";
    EXPECT_TRUE(buildPlan(request).value().input("Rewind")->edges.empty());
    EXPECT_TRUE(buildPlan(request).value().warnings.empty());
}

// The limit is the file's length divided by the slowest speed, plus 10 s. At 5 V the file plays at
// its own speed, so 600 s gives 610 s; a point at 4 V halves the speed and gives 1200 + 10 = 1210
// s, even though only part of the render is that slow.
TEST(RenderPlan, WithoutDurationTheLimitIsTheFileAtItsSlowestPitchPlusTenSeconds) {
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.f32";  // a WAVE of 24 h would not fit 4 GiB
    const InputFacts tenMinutes{true, 44100, 600 * 44100};
    EXPECT_EQ(buildPlan(request, tenMinutes).value().frameLimit, 610 * 44100);
    request.inputs[5] = "0s=5,1s=4";  // down to half speed
    EXPECT_EQ(buildPlan(request, tenMinutes).value().frameLimit, 1210 * 44100);
    request.inputs[5] = "-10";  // 2^-15 of the speed: held at 24 h
    // At -10 V the pitch is 15 octaves below 5 V, and 600 s would stretch to 600 x 32768 s, so the
    // 24 h ceiling takes over. The expected count, 86400 x 44100 = 3810240000, does not fit in 32
    // bits, hence the int64 in the product.
    EXPECT_EQ(buildPlan(request, tenMinutes).value().frameLimit, int64_t{24 * 3600} * 44100);
    EXPECT_EQ(buildPlan(request, InputFacts{}).value().frameLimit, 10 * 44100);  // refused: the margin
}

// --- Whole renders ---------------------------------------------------------------

struct Rendered {
    int code = -1;
    std::string summary;
    std::vector<float> left, right;
};

// Gives a path in the scratch folder of these tests and creates that folder, but not the path
// itself. Tests that use the result as a folder of their own create it themselves. Names are
// shared between runs, so a test must expect a file of the same name from an earlier one.
std::string scratchPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(qxToolScratch) / "render_test";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// Puts each float together from four bytes, lowest first, so that the result does not depend on
// the byte order of the machine running the test. The bits are copied with memcpy because a
// pointer cast would break the aliasing rules. A file that does not exist gives an empty vector,
// and up to three odd bytes at the end are ignored.
std::vector<float> readRawFloats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + k])) << (8 * k);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

// Renders the example to raw float32 with the options given.
Rendered render(const std::string& name, std::vector<std::pair<int, std::string>> inputs = {},
                std::vector<std::pair<int, std::string>> choices = {}, RenderOptions request = {}) {
    // Input path and sample rate are only filled in when the request leaves them open. The output
    // path, the module, quiet and force are overwritten on each call, so setting them in the
    // request passed in has no effect.
    if (request.inputPath.empty()) request.inputPath = qxExamplePath;
    request.outputPath = scratchPath(name + ".f32");
    request.modulePath = qxModulePath;
    if (!request.sampleRate) request.sampleRate = 44100;
    request.quiet = true;
    request.force = true;  // positions and pictures of the last run
    for (auto& [index, text] : inputs) request.inputs[static_cast<size_t>(index)] = text;
    for (auto& [index, text] : choices) request.choices[static_cast<size_t>(index)] = text;
    // The output of an earlier run is removed first. Without this, a render that fails or writes
    // nothing would return the old samples, and the test would compare those.
    std::filesystem::remove(request.outputPath);
    Rendered result;
    std::ostringstream out, err;
    result.code = runRender(request, out, err);
    result.summary = out.str();
    const std::vector<float> frames = readRawFloats(request.outputPath);
    // The file interleaves left and right. The condition looks at i + 1, so an empty file or a
    // lone last sample is not read past its end.
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        result.left.push_back(frames[i]);
        result.right.push_back(frames[i + 1]);
    }
    return result;
}

// The rest of the summary line that starts with `label`.
std::string summaryLine(const std::string& summary, const std::string& label) {
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // test for a prefix. The first such line wins. When there is none the result is empty, which
    // tests use to show that a line is absent.
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(label, 0) == 0) return line.substr(label.size());
    }
    return {};
}

// std::stoll skips the blanks after the label and stops at the first character that is not a
// digit, so the text after the number does no harm. A summary without the line makes it throw,
// which fails the test.
int64_t renderedFrames(const std::string& summary) { return std::stoll(summaryLine(summary, "rendered")); }

// The sound line gives a range as first .. last, and this takes the number after the dots. A
// summary without that range gives -1, which no real frame can be.
int64_t lastSound(const std::string& summary) {
    const std::string line = summaryLine(summary, "sound");
    const size_t dots = line.find(".. ");
    return dots == std::string::npos ? -1 : std::stoll(line.substr(dots + 3));
}

// Indexes into the inputs and choices of RenderOptions, which are two separate arrays: gate and
// direction are both 0 but mean different things. They have to follow the order of the option
// tables, so a new entry in the middle of those must be matched here.
constexpr int gate = 0, filePos = 2, pitch = 5;
constexpr int direction = 0, repeat = 1, useFileLoop = 2;
// The example: 26460 frames at 22050 Hz, so 52920 samples at 44100 Hz.
constexpr int64_t exampleSamples = 52920;

TEST(Render, APlainRenderPlaysTheFileOnceEndsAtTheIdleNoticeAndLeavesOutTheTail) {
    const Rendered plain = render("plain");
    ASSERT_EQ(plain.code, 0);
    EXPECT_THAT(plain.summary, HasSubstr("ended at the idle notice"));
    const int64_t frames = renderedFrames(plain.summary);
    // At 44100 Hz the file's 26460 frames become 52920 samples. The last one that sounds is
    // expected at 52918, give or take 2.
    const int64_t last = lastSound(plain.summary);
    EXPECT_NEAR(last, exampleSamples - 2, 2);
    // The idle notice follows block size + 1000 silent samples, within a block.
    EXPECT_GT(frames - last, 1064);
    // The default block of 64 puts the notice more than 64 + 1000 = 1064 samples after the last
    // sound. The notice is seen only at block boundaries, so up to two further blocks are allowed
    // for.
    EXPECT_LE(frames - last, 1064 + 64 + 64);
    EXPECT_THAT(plain.summary, HasSubstr("1 idle notice,"));
    // The file ends with the last sounding frame; --keep-tail keeps the rest.
    EXPECT_EQ(static_cast<int64_t>(plain.left.size()), last + 1);
    EXPECT_THAT(plain.summary, HasSubstr("of silence at the end left out"));
    RenderOptions keep;
    keep.keepTail = true;
    const Rendered kept = render("plain_tail", {}, {}, keep);
    ASSERT_EQ(kept.code, 0);
    EXPECT_EQ(static_cast<int64_t>(kept.left.size()), frames);
    // The trimmed file has to be the exact start of the untrimmed one: leaving out the tail may
    // shorten the output but not change any sample before it.
    EXPECT_EQ(std::vector<float>(kept.left.begin(), kept.left.begin() + last + 1), plain.left);
}

// The facts passed in stand for a readable file of 26460 frames at 22050 Hz, so only the planning
// is tested and nothing is rendered. A rate in the request wins over the file's own, and empty
// facts fall back to 44100 Hz.
TEST(Render, TheRateIsTheInputsOwnUnlessGiven) {
    RenderOptions request;
    request.inputPath = qxExamplePath;
    request.outputPath = "out.f32";
    Outcome<RenderPlan> own = buildPlan(request, InputFacts{true, 22050, 26460});
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->sampleRate, 22050);
    EXPECT_TRUE(own->rateFromInput);
    EXPECT_EQ(buildPlan(request, InputFacts{}).value().sampleRate, 44100);  // refused: 44100 Hz
    request.sampleRate = 48000;
    EXPECT_EQ(buildPlan(request, InputFacts{true, 22050, 26460}).value().sampleRate, 48000);
}

// Changes are placed so that they fall inside blocks: 0.5 s is sample 22050, which is 344 blocks
// of 64 and 34 samples. They take effect at the same sample only if the render splits its blocks
// or times the change within them. Sizes 1, 7 and 4096 bring in the shortest, an odd and a very
// long block.
TEST(Render, TheBlockSizeDoesNotChangeOneBitOfARenderWithTimedChanges) {
    std::vector<std::pair<int, std::string>> inputs = {{gate, "0s=10,0.3s=0,0.31s=10"}, {pitch, "0s=5,0.4s=6"}};
    std::vector<std::pair<int, std::string>> choices = {{direction, "0s=Fwd,0.5s=Rev,0.9s=Fwd"}};
    std::string hash;
    for (int64_t block : {1, 7, 64, 4096}) {
        RenderOptions request;
        request.blockSize = block;
        request.duration = "1.2s";
        const Rendered result = render("block" + std::to_string(block), inputs, choices, request);
        ASSERT_EQ(result.code, 0);
        const std::string thisHash = summaryLine(result.summary, "hash");
        // Without this check four summaries that all lack a hash would compare as equal and the
        // test would pass. The first block size then sets the reference for the others.
        ASSERT_FALSE(thisHash.empty());
        if (hash.empty()) hash = thisHash;
        EXPECT_EQ(thisHash, hash) << "block " << block;
    }
}

// Returns the third column of the positions CSV, one entry a row, in volts. With a spacing of 1
// the index is also the frame number, which the tests below rely on. The header is checked with
// EXPECT because the ASSERT macros return from the function and so need one that returns void.
std::vector<double> filePosColumn(const std::string& csvPath) {
    std::ifstream csv(csvPath);
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,seconds,file_pos_volts,play_length_ms");
    std::vector<double> volts;
    while (std::getline(csv, line)) {
        std::stringstream fields(line);
        std::string frame, seconds, pos;
        std::getline(fields, frame, ',');
        std::getline(fields, seconds, ',');
        std::getline(fields, pos, ',');
        volts.push_back(std::stod(pos));
    }
    return volts;
}

TEST(Render, ADirectionChangeAtATimeTurnsPlayAroundAtThatSample) {
    RenderOptions request;
    request.positionsPath = scratchPath("turn.csv");
    request.positionsEvery = "1";
    request.duration = "0.8s";
    const Rendered turn = render("turn", {}, {{direction, "0s=Fwd,0.5s=Rev"}}, request);
    ASSERT_EQ(turn.code, 0);
    const std::vector<double> pos = filePosColumn(request.positionsPath);
    // 0.8 s at 44100 Hz is 35280 frames, one row each. The turn at 0.5 s is frame 22050, so row
    // 22049 is the last one still rising and row 22050 the first one falling.
    ASSERT_EQ(pos.size(), 35280u);
    EXPECT_GT(pos[22049], pos[22048]);  // forward up to 0.5 s
    EXPECT_LT(pos[22050], pos[22049]);  // reverse from the sample at 0.5 s on
    EXPECT_LT(pos[35000], pos[22050]);
}

// A reverse render begins near 10 V, the end of the file, and falls from there. The whole file
// takes 52920 samples, so row 20000 should be near 6.2 V and row 40000 near 2.4 V. No duration is
// given, so it must also end by itself at the file's start, as the forward one does at its end.
TEST(Render, AReverseRenderStartsAtTheEndOfTheFile) {
    RenderOptions request;
    request.positionsPath = scratchPath("reverse.csv");
    request.positionsEvery = "1";
    const Rendered reverse = render("reverse", {}, {{direction, "Rev"}}, request);
    ASSERT_EQ(reverse.code, 0);
    const std::vector<double> pos = filePosColumn(request.positionsPath);
    EXPECT_GT(pos[0], 9.99);
    EXPECT_LT(pos[40000], pos[20000]);
    const int64_t last = lastSound(reverse.summary);
    EXPECT_NEAR(last, exampleSamples - 2, 3);
}

TEST(Render, RepeatRunsForTheDurationAndWraps) {
    RenderOptions request;
    request.duration = "2s";
    request.plotPath = scratchPath("repeat.svg");
    const Rendered looped = render("repeat", {}, {{repeat, "On"}, {useFileLoop, "On"}}, request);
    ASSERT_EQ(looped.code, 0);
    EXPECT_EQ(looped.left.size(), 88200u);
    EXPECT_THAT(looped.summary, ::testing::Not(HasSubstr("ended at the idle notice")));
    // The file's loop, frames 9900 to 20900 at 22050 Hz, lasts 0.5 s at
    // 44100 Hz: the first pass reaches its end at 0.948 s, then it wraps
    // every 0.5 s.
    EXPECT_EQ(std::stoll(summaryLine(looped.summary, "file pos")), 3);
    // The loop spans whole periods of a steady tone, so each wrap steps no
    // more than the tone does: the largest step from the first wrap on is
    // that of the sustain before it.
    const auto largestStep = [](const std::vector<float>& channel, size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t i = from + 1; i < to; ++i) largest = std::max(largest, std::fabs(channel[i] - channel[i - 1]));
        return largest;
    };
    // The first wrap comes near sample 41800, so the stretch from 22050 to 41000 holds the steady
    // tone without a wrap and gives the largest normal step. From 41000 on all three wraps are
    // included. A click at a seam would show as a step larger than that; 1% is left for
    // interpolation.
    for (const std::vector<float>* channel : {&looped.left, &looped.right})
        EXPECT_LE(largestStep(*channel, 41000, channel->size()), 1.01f * largestStep(*channel, 22050, 41000));
    std::ifstream svg(request.plotPath);
    const std::string picture((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_EQ(picture.rfind("<svg", 0), 0u);
    EXPECT_NE(picture.find(">File Pos<"), std::string::npos);
    EXPECT_NE(picture.find(">3 File Pos jumps (dashed)<"), std::string::npos);
    // Three jump marks, and the file loop's two seams in a dash of their own.
    const auto count = [&](const std::string& text) {
        // Counts each place the text occurs, going on one character after the last find. Marks of
        // different kinds differ only in their dash pattern, so the pattern is what tells them
        // apart.
        size_t found = 0;
        for (size_t at = picture.find(text); at != std::string::npos; at = picture.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("stroke-dasharray=\"3,3\""), 3u);
    EXPECT_EQ(count("stroke-dasharray=\"6,3\""), 2u);
}

// Every count of the summary takes its noun in the singular where it is one.
TEST(RenderSummary, ACountOfOneIsSingular) {
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.wav";
    request.bits = "16";
    const RenderPlan plan = buildPlan(request).value();
    const struct {
        int64_t count;
        std::vector<std::string> lines;
    } cases[] = {
        {1, {"rendered     1 frame (", "module       1 process-function switch (1 notice), 1 idle notice\n",
             "file pos     1 jump (", ", 1 frame; ", "; 1 sample clipped)"}},
        {2, {"rendered     2 frames (", "module       2 process-function switches (2 notices), 2 idle notices\n",
             "file pos     2 jumps (", ", 2 frames; ", "; 2 samples clipped)"}},
        {0, {"rendered     0 frames (", "module       0 process-function switches (0 notices), 0 idle notices\n",
             "file pos     0 jumps (", "; 0 samples clipped)"}},
    };
    for (const auto& c : cases) {
        // All counters get the same number, so one wrong plural is found wherever it stands in the
        // summary. The zero case matters too: it takes the plural.
        RenderCounts counts;
        counts.frames = c.count;
        counts.processSwitches = counts.processNotices = counts.idleNotices = static_cast<size_t>(c.count);
        // File Pos stepping 250 frames back and forth in forward play: every step a jump.
        std::vector<float> filePos(static_cast<size_t>(c.count) + 1, 0.0f);
        // A jump lies between two values, so count + 1 values give count jumps: for 2 they are
        // 0.5, 0.25, 0.5. In a file of 1000 frames a step of 0.25 is about 250 frames, much
        // further than one sample of play.
        for (size_t i = 0; i < filePos.size(); ++i) filePos[i] = i % 2 == 0 ? 0.5f : 0.25f;
        std::vector<float> zeros(filePos.size(), 0.0f);
        RenderPlan jumping = plan;
        jumping.fileFrames = 1000;
        RenderStats jumps(jumping);
        ASSERT_TRUE(jumps.take(OutputFrames{0, zeros, zeros, filePos, zeros}).ok());
        // Checked before the summary is formatted, so that a wrong jump count is not mistaken for
        // a wrong noun.
        ASSERT_EQ(jumps.filePosJumps(), c.count);
        RenderResult written;
        written.framesWritten = written.clippedSamples = c.count;
        written.trimmedFrames = 5;
        const std::string summary = formatSummary(plan, counts, jumps, written);
        for (const std::string& line : c.lines) EXPECT_THAT(summary, HasSubstr(line)) << c.count;
    }
}

// Far into a long file File Pos moves by steps of its float resolution, many
// frames each: steady play there is no jump, a loop's wrap and a leap are.
TEST(RenderSummary, FilePosInALongFileJumpsOnlyWhereThePlayDoes) {
    // Between 0.5 and 1 a float moves in steps of 2^-24. Times 345600000 frames that is about 20.6
    // frames, so in steady play File Pos stands still for some 20 samples and then moves by that
    // many at once. Judging a jump by the distance of one sample alone would count thousands here.
    RenderOptions request;
    request.inputPath = "in.wav";
    request.outputPath = "out.wav";
    RenderPlan plan = buildPlan(request).value();
    plan.fileFrames = 345'600'000;  // two hours at 48 kHz
    plan.fileRate = plan.sampleRate = 48000;
    // A double, so that the division is exact enough and the only loss is the rounding to float,
    // the same loss the module's output has.
    const double last = double(plan.fileFrames - 1);
    std::vector<float> filePos;
    for (int64_t frame = 311'040'000; frame < 311'088'000; ++frame) filePos.push_back(float(frame / last));
    // Play had reached frame 311087999, so going on from 311087000 is a wrap back over 1000
    // frames. The third run starts at 311183000 instead of 311135000, a leap of 48000 frames or
    // one second. These are the only two jumps.
    for (int64_t frame = 311'087'000; frame < 311'135'000; ++frame) filePos.push_back(float(frame / last));  // back 1000
    for (int64_t frame = 311'183'000; frame < 311'231'000; ++frame) filePos.push_back(float(frame / last));  // on 1 s
    const std::vector<float> zeros(filePos.size(), 0.0f);
    RenderStats stats(plan);
    ASSERT_TRUE(stats.take(OutputFrames{0, zeros, zeros, filePos, zeros}).ok());
    EXPECT_EQ(stats.filePosJumps(), 2);
}

TEST(Render, ASilentRenderWritesNothingUnlessAllowed) {
    RenderOptions request;
    request.inputPath = qxModulePath;  // not a WAVE file: the module stays silent
    request.outputPath = scratchPath("silent.f32");
    request.modulePath = qxModulePath;
    request.quiet = true;
    // A file left by an earlier run would make the check that nothing was written fail for the
    // wrong reason.
    std::filesystem::remove(request.outputPath);
    std::ostringstream out, err;
    EXPECT_EQ(runRender(request, out, err), exitSilentRender);
    EXPECT_THAT(err.str(), HasSubstr("the module refuses the file: "));
    EXPECT_FALSE(std::filesystem::exists(request.outputPath));
    // The same request again with silence allowed: it now ends with success and does write the
    // file, though the module still plays nothing.
    request.allowSilence = true;
    EXPECT_EQ(runRender(request, out, err), exitOk);
    EXPECT_TRUE(std::filesystem::exists(request.outputPath));
}

// The cause of a silent render names inspect's fix: for an RF64 file too
// long for prepare's output to be read by the module as it is, with the
// options that make it fit. The source is an RF64 header made long without
// its bytes being written.
TEST(Render, ASilentRenderOfAFileTooLongForTheModuleNamesTheOptionsThatFit) {
    if (!quillotron::canReadSources()) GTEST_SKIP() << "a build without libsndfile reads no RF64 frame count";
    const std::string path = scratchPath("long.rf64.wav");
    const wavebytes::Bytes header = wavebytes::rf64PcmHeader(600'000'000, 2, 48000, 24);
    ASSERT_TRUE(wavebytes::writeBytes(path, header));
    // Each stereo 24-bit frame takes 6 bytes, so the file grows to about 3.6 GB. The length is
    // only set, and a file system with sparse files stores next to nothing for it; the added part
    // reads as zeros.
    std::filesystem::resize_file(path, header.size() + uint64_t{600'000'000} * 6);
    RenderOptions request;
    request.inputPath = path;
    request.outputPath = scratchPath("long_silent.f32");
    request.modulePath = qxModulePath;
    request.duration = "0.1";
    request.quiet = true;
    std::ostringstream out, err;
    EXPECT_EQ(runRender(request, out, err), exitSilentRender);
    // Removed straight after the render and before the last check, as its nominal size is large.
    // The check below needs only the path's text, not the file.
    std::filesystem::remove(path);
    EXPECT_THAT(err.str(), HasSubstr("(" + quillotron::prepareCommand(path, "--downmix mono") + ")"));
}

// On Windows the host hands the module an ANSI path: a name outside the
// code page plays here only through the file's short name, which the render
// says; without a short name it does not play at all. Linux takes any name.
TEST(Render, ANameTheHostCannotLoadPlaysThroughItsShortNameAndSaysSo) {
    const std::string folder = std::string(qxToolScratch) + "/render_test";
    const std::string input = folder + "/\u5408\u5531\u30eb\u30fc\u30d7.wav";
    std::filesystem::create_directories(pathOf(folder));
    std::filesystem::remove(pathOf(input));
    // The copy fails when its target already exists, which is why the one from an earlier run is
    // removed first. All these calls go through pathOf: on Windows a path built from a plain
    // string would be read in the ANSI code page, and the name would come out wrong.
    std::filesystem::copy_file(pathOf(qxExamplePath), pathOf(input));
    RenderOptions request;
    request.outputPath = folder + "/host_path.f32";
    request.modulePath = qxModulePath;
    request.quiet = true;
    request.force = true;
    // Changes the shared request, so the path and the JSON setting stay as the last call left
    // them. It returns the summary, or the text exit and the code when the render fails, so that
    // one string comparison covers both. What was said on the error stream replaces the earlier
    // text.
    const auto run = [&](const std::string& path, bool json, std::string& said) {
        request.inputPath = path;
        request.json = json;
        std::ostringstream out, err;
        const int code = runRender(request, out, err);
        said = err.str();
        return code == exitOk ? out.str() : "exit " + std::to_string(code);
    };
    std::string said;
    const std::string plain = run(qxExamplePath, false, said);
    const std::string summary = run(input, false, said);
    // The same audio as the file under a plain name: it reached the module.
    ASSERT_THAT(summary, HasSubstr("sound        frames"));
    // Equal hashes show that the file under the foreign name was really played and not just
    // accepted.
    EXPECT_EQ(summaryLine(summary, "hash"), summaryLine(plain, "hash"));
    std::string jsonSaid;
    const std::string json = run(input, true, jsonSaid);
#if defined(_WIN32)
    const std::string reason = "\u5408\u5531\u30eb\u30fc\u30d7.wav\": the host cannot hand it to the module: its path holds "
                               "characters outside this PC's ANSI code page (" + std::to_string(GetACP()) + ")";
    const std::string fix = "(rename the file or move it, so that its path holds only characters of that code page)\n";
    EXPECT_EQ(said.rfind("quillotron render: warning: \"", 0), 0u) << said;
    EXPECT_THAT(said, HasSubstr(reason));
    EXPECT_THAT(said, HasSubstr("; this render plays it through its short name \""));
    // The whole warning, with its reason and its fix, has to be a single line: one line break, and
    // the fix at the very end.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.substr(said.size() - fix.size()), fix);
    EXPECT_THAT(summaryLine(summary, "input"), HasSubstr("played through its short name \""));
    EXPECT_THAT(json, HasSubstr("\"host_can_load\": false"));
    EXPECT_THAT(json, HasSubstr("\"short_name\": \""));
    EXPECT_THAT(json, HasSubstr("this render plays it through its short name"));  // among the warnings

    // A volume that makes no short names, where the lookup gives the long
    // name back: nothing reaches the module.
    const ShortNameLookup before = replaceShortNameLookup(
        [](const std::wstring& path) -> std::optional<std::wstring> { return path; });
    // The runs above have written this file, so it must go before the check below that the failed
    // render leaves none.
    std::filesystem::remove(pathOf(request.outputPath));
    EXPECT_EQ(run(input, false, said), "exit " + std::to_string(exitInputProblem));
    // The replaced lookup holds for the whole process, so the earlier one is put back before
    // anything else is checked. The run above uses EXPECT, which goes on after a failure; an
    // ASSERT there would return and leave the substitute in place for later tests.
    replaceShortNameLookup(before);
    EXPECT_EQ(said.rfind("quillotron render: cannot play \"", 0), 0u) << said;
    EXPECT_THAT(said, HasSubstr(reason + ", and the host passes the module an ANSI path, and it has no short name "
                                         "either " + fix));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(std::filesystem::exists(pathOf(request.outputPath)));
#else
    // Away from Windows the same name is nothing special: no warning, no input line in the
    // summary, and no short name in the JSON.
    EXPECT_EQ(said, "");
    EXPECT_EQ(summaryLine(summary, "input"), "");
    EXPECT_THAT(json, HasSubstr("\"host_can_load\": true"));
    EXPECT_THAT(json, HasSubstr("\"short_name\": null"));
#endif
}

// Reads a 32-bit number stored lowest byte first, starting from the highest byte and shifting: 24
// 00 00 00 in hexadecimal gives 36. The cast to unsigned char keeps a byte of 0x80 and up from
// being sign-extended over the others. The caller has to make sure that four bytes are there, as
// the index is not checked.
uint32_t le32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

TEST(Render, StandardOutputGetsAWaveWithItsTrueSizesAndTheSummaryGoesToStderr) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test's capture of stdout reads it as text on Windows";
#endif
    RenderOptions request;
    request.inputPath = qxExamplePath;
    request.outputPath = "-";
    request.modulePath = qxModulePath;
    request.bits = "16";
    request.quiet = true;
    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(runRender(request, out, err), exitOk);
    const std::string bytes = ::testing::internal::GetCapturedStdout();
    const std::string summary = err.str();
    // The summary must not mix with the audio: with the output on standard output it moves to the
    // error stream, and the ordinary stream stays empty.
    EXPECT_EQ(out.str(), "");
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The size after RIFF leaves out itself and the four letters before it, hence 8 bytes less
    // than the whole. The size at byte 40 covers the samples alone, 4 bytes for each 16-bit stereo
    // frame.
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // The text searched for is 17 characters long, so the number of frames starts right behind it.
    const int64_t written = std::stoll(summary.substr(summary.find("16-bit PCM WAVE, ") + 17));
    EXPECT_EQ(le32At(bytes, 40), static_cast<uint32_t>(written * 4));
    EXPECT_THAT(summary, HasSubstr("wrote        standard output"));
}

TEST(Render, TheJsonSummaryCarriesTheFiguresOfTheTextOne) {
    RenderOptions request;
    request.json = true;
    // Two separate renders with the same settings, one for each form of the summary. Their figures
    // can be compared because a render is repeatable.
    const Rendered text = render("json_text");
    const Rendered json = render("json", {}, {}, request);
    ASSERT_EQ(json.code, 0);
    EXPECT_EQ(json.summary.front(), '{');
    EXPECT_THAT(json.summary, HasSubstr("\"frames\": " + std::to_string(renderedFrames(text.summary))));
    EXPECT_THAT(json.summary, HasSubstr("\"last_sound_frame\": " + std::to_string(lastSound(text.summary))));
    // Takes the 16 characters after the word audio and its blank, 6 characters in all, from the
    // hash line of the text summary.
    EXPECT_THAT(json.summary, HasSubstr("\"audio_hash\": \"" + summaryLine(text.summary, "hash").substr(summaryLine(text.summary, "hash").find("audio ") + 6, 16)));
    // Every key in snake_case, as in the other subcommands' JSON.
    size_t keys = 0;
    for (size_t at = json.summary.find("\": "); at != std::string::npos; at = json.summary.find("\": ", at + 1)) {
        // The search stops at the quote that closes a key. From there the nearest quote before it
        // opens the key, and the text between the two is its name.
        const size_t open = json.summary.rfind('"', at - 1);
        const std::string key = json.summary.substr(open + 1, at - open - 1);
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << key;
        ++keys;
    }
    // Without a lower bound the loop would also pass on a text in which it finds no keys at all.
    EXPECT_GT(keys, 20u);
}

// Mono 16-bit at 44100 Hz with a loop, every sample above 0.
std::string loopFile(const std::string& name, int32_t frames, int32_t loopStart, int32_t loopEnd) {
    wavebytes::PcmWave wave;
    wave.channels = 1;
    wave.frames = frames;
    // Samples run from 8000 to 8600 and repeat every 7 frames. None of them is silent, so the
    // sound lasts up to the last frame and a one-shot ends where the file does.
    wave.sample = [](int32_t frame, int32_t) { return 8000 + (frame % 7) * 100; };
    // A loop end of 0 writes a file without a loop, as the one-shot case below needs.
    wave.hasLoop = loopEnd > 0;
    wave.loopStart = loopStart;
    wave.loopEnd = loopEnd;
    const std::string path = scratchPath(name + ".wav");
    EXPECT_TRUE(wavebytes::writeBytes(path, wavebytes::pcmWaveBytes(wave)));
    return path;
}

// Every wrap is a jump, the wrap of a loop of 100 frames in a file of 20000
// as much as a rewind; a file played 30 times as fast steps far, but never
// jumps. The picture marks as many as the summary counts.
TEST(Render, EveryLoopWrapIsAFilePosJumpHoweverShortTheLoop) {
    // The first case renders samples 0 to 4409, with wraps at 1100, 1200 and so on up to 4400:
    // (4400 - 1100) / 100 + 1 = 34. One sample past the first loop end gives exactly one. At 9.9 V
    // the speed is 2^4.9 = 29.86, and wraps every 4 samples from 37 to 997 make 241.
    const struct {
        const char* name;
        int32_t frames, loopStart, loopEnd;
        const char* pitch;
        const char* direction;
        const char* duration;  // empty: a one-shot to the idle notice
        int64_t jumps;
    } cases[] = {
        // The first pass reaches frame 1100 at sample 1100, then a wrap every 100 samples.
        {"short_loop", 20000, 1000, 1100, "5", "Fwd", "4410smp", 34},
        {"one_wrap", 20000, 1000, 1100, "5", "Fwd", "1101smp", 1},
        // In reverse from the last frame (a Rewind at 0 s) down to 1000 at sample 18999, then every 100.
        {"short_loop_reverse", 20000, 1000, 1100, "5", "Rev", "25000smp", 61},
        // At 9.9 V, 29.86 frames a sample: frame 1100 is passed at sample 37, then the loop
        // wraps every 4 samples (1000, 1029.9, 1059.7, 1089.6).
        {"short_loop_fast", 20000, 1000, 1100, "9.9", "Fwd", "1000smp", 241},
        // Each step 3% of the file, and not one a jump.
        {"fast_one_shot", 1000, 0, 0, "9.9", "Fwd", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions request;
        request.inputPath = loopFile(c.name, c.frames, c.loopStart, c.loopEnd);
        request.duration = c.duration;
        request.plotPath = scratchPath(std::string(c.name) + ".svg");
        std::vector<std::pair<int, std::string>> choices = {{direction, c.direction}};
        // A case without a duration must stop by itself, so repeat and the file loop are switched
        // on only for the others.
        if (*c.duration != '\0') {
            choices.emplace_back(repeat, "On");
            choices.emplace_back(useFileLoop, "On");
        }
        const Rendered rendered = render(c.name, {{pitch, c.pitch}}, choices, request);
        ASSERT_EQ(rendered.code, 0);
        const int64_t expected = c.jumps;
        const std::string line = summaryLine(rendered.summary, "file pos");
        EXPECT_EQ(std::stoll(line), expected) << line;
        // counted picks the singular for the case with one wrap, both here and in the picture's
        // legend below.
        EXPECT_THAT(rendered.summary, HasSubstr(counted(expected, "jump") + " (loop wraps"));
        std::ifstream svg(request.plotPath);
        const std::string picture((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
        EXPECT_NE(picture.find(">" + counted(expected, "File Pos jump") + " (dashed)<"), std::string::npos);
    }
}

#if !defined(_WIN32)
// A long render interrupted by each signal leaves no temporary file behind.
TEST(Render, AnInterruptedRenderLeavesNothingBehind) {
    const std::filesystem::path folder = std::filesystem::path(scratchPath("signals"));
    // Each signal gets an empty folder of its own, so a file left behind can only come from the
    // render it interrupted.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string out = (folder / "long.wav").string();
        const std::string positions = (folder / "long.csv").string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An hour with repeat on keeps the tool busy until the signal comes. The closing null
            // needs its cast: execl takes a variable number of arguments, and a plain null
            // constant might not be passed as a pointer.
            execl(qxToolPath, qxToolPath, "render", qxExamplePath, out.c_str(), "--module", qxModulePath, "--quiet",
                  "--repeat", "On", "--duration", "3600s", "--positions", positions.c_str(), static_cast<char*>(nullptr));
            // Reached only when the tool cannot be started. _exit leaves at once, without running
            // the exit handlers or flushing the buffers that the child has copied from the test
            // program.
            _exit(127);
        }
        // Wait until the temporary files are under way.
        const std::string prefix = "long.wav.part-" + std::to_string(child) + "-";
        std::string part;
        // Looks every 10 ms, for about 5 s at most. Waiting for more than 100000 bytes makes sure
        // the signal arrives in the middle of writing. The calls take an error code because the
        // folder can change while it is being read.
        for (int wait = 0; wait < 500; ++wait) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().filename().string().rfind(prefix, 0) == 0) part = entry.path().string();
            }
            const uintmax_t size = part.empty() ? 0 : std::filesystem::file_size(part, error);
            if (!error && size > 100000) break;
            usleep(10000);
        }
        ASSERT_FALSE(part.empty()) << signalNumber;
        kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The tool has to end through the signal itself and not with an exit code of its own, so
        // that a shell or script that started it can see the interruption. Cleaning up must
        // therefore come before the signal takes its normal effect.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "signal " << signalNumber;
    }
}
#endif

// The positions WAVE is labelled in whole Hz; the summary gives the rows'
// exact rate.
TEST(Render, TheSummaryGivesThePositionsRowRateExactly) {
    // 44100 / 64 is 689.0625, labelled 689. 44100 / 100000 is 0.441, which would round to 0; a
    // WAVE file needs a rate above 0, so the label is 1. A spacing of 1 also changes the wording
    // to every frame.
    const struct {
        const char* every;
        const char* says;
    } cases[] = {{"64", "a row every 64 frames, 689.0625 rows a second, labelled 689 Hz"},
                 {"100000", "a row every 100000 frames, 0.441 rows a second, labelled 1 Hz"},
                 {"1", "a row every frame, 44100 rows a second, labelled 44100 Hz"}};
    for (const auto& c : cases) {
        RenderOptions request;
        request.positionsPath = scratchPath("row_rate.wav");
        request.positionsEvery = c.every;
        request.duration = "5s";
        const Rendered run = render("row_rate", {}, {}, request);
        ASSERT_EQ(run.code, exitOk);
        EXPECT_THAT(run.summary, HasSubstr(c.says)) << c.every;
        std::filesystem::remove(request.positionsPath);
    }
}

// A long render's picture draws an even share of its File Pos jumps over the
// whole render, and says so, instead of stopping after the first 400.
TEST(Render, ThePicturesJumpMarksThinOverTheWholeRender) {
    // The loop of 11000 frames at 22050 Hz lasts about 0.499 s. From 0.948 s to 600 s that gives
    // 1201 wraps; drawing one in four leaves about 300 marks. The low sample rate only shortens
    // the test, as the loop's length in seconds does not depend on it.
    RenderOptions request;
    request.sampleRate = 8000;
    request.duration = "600s";
    request.plotPath = scratchPath("thinned.svg");
    const Rendered run = render("thinned", {}, {{1, "On"}, {2, "On"}}, request);  // --repeat, --use-file-loop
    ASSERT_EQ(run.code, exitOk);
    std::string svg;
    {
        // The inner block closes the file before it is removed below, since Windows does not
        // delete a file that is still open.
        std::ifstream file(request.plotPath);
        svg.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(request.plotPath);
    EXPECT_NE(svg.find(" File Pos jumps (dashed; 1 in 4 drawn)</text>"), std::string::npos);  // 1201 jumps
    std::vector<double> marks;
    for (size_t at = svg.find("stroke-dasharray=\"3,3\""); at != std::string::npos;
         at = svg.find("stroke-dasharray=\"3,3\"", at + 1)) {
        // Goes back from the dash pattern to the start of its own line element, then reads the
        // number behind the 10 characters of the opening text: the mark's horizontal place.
        const size_t line = svg.rfind("<line x1=\"", at);
        marks.push_back(std::stod(svg.substr(line + 10)));
    }
    ASSERT_GT(marks.size(), 100u);
    EXPECT_LE(marks.size(), OverviewPlot::maxMarks);
    const auto last = std::max_element(marks.begin(), marks.end());
    // Marks reach the last tenth of the render.
    const size_t widthAt = svg.find("width=\"");
    const double width = std::stod(svg.substr(widthAt + 7));
    // The rightmost mark is measured against the width of the whole picture, margin included, so
    // the bound is lower than nine tenths. Drawing only the first marks would end far to the left
    // of it.
    EXPECT_GT(*last, 0.85 * width);
}

#if !defined(_WIN32)
// How the tool ended and what it wrote. Either code or signal is set, depending on the way it
// ended; when the pipes cannot be made, both keep their starting values.
struct PipedRun {
    int code = -1;       // the exit code, or -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

// Runs the tool with its standard output and error on pipes; stops reading
// standard output after `readAtMost` bytes and closes it, as `| head` does.
PipedRun runPiped(const std::vector<std::string>& arguments, size_t readAtMost = SIZE_MAX) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        // The child puts the write ends in place of its output streams and closes the read ends.
        // If it kept a read end of its own, the pipe would still have a reader after the test
        // closes its side, and the tool would never see a broken pipe.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        // The array points into the strings of the caller, which stay alive until execv has copied
        // them. execv takes pointers to non-const characters, hence the casts, and the list has to
        // end with a null.
        std::vector<char*> argv{const_cast<char*>(qxToolPath)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(qxToolPath, argv.data());
        _exit(127);
    }
    // The test must give up its copies of the write ends. A pipe reports its end only when the
    // last writer has closed it, so the loops below would otherwise wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    PipedRun run;
    char bytes[65536];
    // The limit is looked at before each read, so the text can pass it by up to one buffer.
    for (ssize_t n; run.out.size() < readAtMost && (n = read(outPipe[0], bytes, sizeof bytes)) > 0;) {
        run.out.append(bytes, static_cast<size_t>(n));
    }
    // Closing the read end before the child has finished is what makes its next write fail with a
    // broken pipe.
    close(outPipe[0]);
    for (ssize_t n; (n = read(errPipe[0], bytes, sizeof bytes)) > 0;) run.err.append(bytes, static_cast<size_t>(n));
    close(errPipe[0]);
    int status = 0;
    // Waits only after both pipes have been read. A child with more to write than a pipe holds
    // would block, and waiting for it first would never end.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

// A pipe cannot be patched: the WAVE streams with the largest sizes the
// module plays, and its samples are those of the same render to a file.
TEST(Render, APipeGetsAStreamedWaveWithTheLargestSizesThatPlays) {
    // The same render twice, once into a pipe and once into a file, with the same options except
    // for -y, which lets the file of an earlier run be replaced.
    const std::string file = scratchPath("streamed_reference.wav");
    const PipedRun piped = runPiped({"render", qxExamplePath, "-", "--module", qxModulePath, "--bits", "16", "--quiet"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    const PipedRun toFile =
        runPiped({"render", qxExamplePath, file, "--module", qxModulePath, "--bits", "16", "--quiet", "-y"});
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    std::ifstream in(file, std::ios::binary);
    const std::string reference{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(piped.out.size(), 44u);
    // The size of the samples is not known when the header goes out, so a fixed 0x7FFFF000 stands
    // in the data size, and the RIFF size adds the 36 header bytes that follow it. Only these two
    // fields may differ from the file: the 28 bytes from 8 on and everything from 44 on must
    // match.
    EXPECT_EQ(le32At(piped.out, 4), 0x7FFFF000u + 36u);
    EXPECT_EQ(piped.out.substr(36, 4), "data");
    EXPECT_EQ(le32At(piped.out, 40), 0x7FFFF000u);
    EXPECT_EQ(piped.out.substr(44), reference.substr(44));
    EXPECT_EQ(piped.out.substr(8, 28), reference.substr(8, 28));  // the same format
    // The module plays the stream to its end: data sizes are clamped to the file.
    const std::string saved = scratchPath("streamed.wav");
    // The stream is a temporary object, so the file is written out and closed at the end of this
    // statement, before the diagnosis reads it.
    std::ofstream(saved, std::ios::binary) << piped.out;
    const WaveDiagnosis diagnosis = diagnoseWave(saved);
    EXPECT_TRUE(diagnosis.plays) << diagnosis.reason;
    // The number of frames comes from the bytes really there, 4 for each frame after the 44 of the
    // header, and not from the size the header claims.
    EXPECT_EQ(diagnosis.frames, static_cast<int64_t>((piped.out.size() - 44) / 4));
    std::filesystem::remove(saved);
    std::filesystem::remove(file);
}

// `render ... - | head`: one line, exit 4, and no file or temporary file left.
TEST(Render, AReaderThatGoesAwayIsABrokenPipeAndLeavesNothing) {
    const std::filesystem::path folder = std::filesystem::path(scratchPath("broken_pipe"));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string positions = (folder / "p.csv").string();
    // Ten minutes of audio are far more than the 100000 bytes read and what the pipe can hold, so
    // the tool is sure to be still writing when its reader goes away.
    const PipedRun run = runPiped({"render", qxExamplePath, "-", "--module", qxModulePath, "--quiet", "--repeat",
                                   "On", "--duration", "600s", "--positions", positions},
                                  100000);
    // The tool must not be killed by SIGPIPE: it has to see the failed write itself in order to
    // remove its positions file, print its one line and choose the exit code.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.code, exitOutputProblem);
    EXPECT_EQ(run.err, "quillotron render: cannot write standard output: broken pipe\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}
#endif

#if defined(QX_HAVE_SNDFILE)
// Returns the samples interleaved, as libsndfile scales them to floats from -1 to 1. info is
// cleared first because sf_open expects an empty format for files that describe themselves. A file
// that cannot be opened gives no samples and leaves info at zero, which the callers' checks then
// report.
std::vector<float> readWave(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(Render, WaveOutputsHoldTheRawFramesInFloatOrPcmAndThinnedPositions) {
    // The raw float render is the reference for all three formats. The number of frames comes from
    // its summary and includes the silence at the end, which the positions still cover though the
    // audio file leaves it out.
    const Rendered raw = render("wave_reference");
    ASSERT_EQ(raw.code, 0);
    const int64_t frames = renderedFrames(raw.summary);
    // The step is the distance between two neighbouring values of the format, 2^-23 for 24-bit and
    // 2^-15 for 16-bit. Rounding to the nearest is off by half of it at most. Float has a step of
    // 0, so its samples must match exactly.
    const struct {
        const char* bits;
        int subtype;
        float step;
    } cases[] = {{"float", SF_FORMAT_FLOAT, 0.0f}, {"24", SF_FORMAT_PCM_24, 1.0f / 8388608}, {"16", SF_FORMAT_PCM_16, 1.0f / 32768}};
    for (const auto& c : cases) {
        RenderOptions request;
        request.inputPath = qxExamplePath;
        request.outputPath = scratchPath(std::string("wave_") + c.bits + ".wav");
        request.modulePath = qxModulePath;
        request.sampleRate = 44100;
        request.bits = c.bits;
        request.positionsPath = scratchPath(std::string("positions_") + c.bits + ".wav");
        request.quiet = true;
        request.force = true;
        std::ostringstream out, err;
        ASSERT_EQ(runRender(request, out, err), exitOk);
        const std::string summary = out.str();
        // Only the PCM formats can clip, so the float case is not asked for a count of clipped
        // samples.
        if (c.step != 0.0f) {
            EXPECT_THAT(summary, HasSubstr("; 0 samples clipped)"));
        }
        SF_INFO info;
        const std::vector<float> samples = readWave(request.outputPath, info);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
        ASSERT_EQ(samples.size(), raw.left.size() * 2);
        // The summary's RMS is that of the file as written: its frames, after the tail is cut, as stored.
        for (int channel = 0; channel < 2; ++channel) {
            // Works out the RMS again from the samples read back, one channel at a time, and sums
            // in double because a float total would lose the small squares. The tolerance leaves
            // room for the digits the summary prints.
            double sum = 0.0;
            for (size_t i = channel; i < samples.size(); i += 2) sum += static_cast<double>(samples[i]) * samples[i];
            const std::string line = summaryLine(summary, channel == 0 ? "Output L" : "Output R");
            EXPECT_NEAR(std::stod(line.substr(line.find("rms ") + 4)), std::sqrt(sum / static_cast<double>(info.frames)), 6e-7)
                << c.bits << " " << line;
        }
        for (size_t i = 0; i < raw.left.size(); i += 97) {
            EXPECT_NEAR(samples[2 * i], raw.left[i], c.step / 2) << c.bits << " frame " << i;
            EXPECT_NEAR(samples[2 * i + 1], raw.right[i], c.step / 2) << c.bits << " frame " << i;
        }
        // One row per block of 64 frames over the whole render, at 44100 / 64 Hz.
        SF_INFO positionsInfo;
        const std::vector<float> positions = readWave(request.positionsPath, positionsInfo);
        // Two values a row, and the row count is rounded up so that a last, shorter block has its
        // row too. The label is 44100 / 64 = 689.0625 cut to whole Hz.
        ASSERT_EQ(static_cast<int64_t>(positions.size()), (frames + 63) / 64 * 2);
        EXPECT_EQ(positionsInfo.samplerate, 689);
        EXPECT_LT(positions[0], 1e-4f);  // File Pos near frame 0 (host scale), then rising
        // Rows 300 and 600 are frames 19200 and 38400, both before the file ends at 52920, so File
        // Pos must still be rising between them.
        EXPECT_GT(positions[2 * 600], positions[2 * 300]);
        // Play Length: the whole file, 1200 ms at 22050 Hz, in units of 10^8 ms.
        EXPECT_NEAR(positions[1] * 1e8, 1200.0, 0.1);
    }
}
#endif

}  // namespace
}  // namespace quillotron
