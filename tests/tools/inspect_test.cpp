// The diagnosis behind `quillotron inspect`: the reader's verdict on files
// written by everyday tools, the reason in words and the fix, the sizes and
// the loop report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/wave_bytes.h"
#include "tests/tools/module_play.h"
#include "tests/tools/tool_paths.h"
#include "tests/wave/long_names.h"
#include "tools/common/audio_source.h"
#include "tools/common/exit_code.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/inspect/inspect_command.h"
#include "tools/common/unicode_text.h"
#include "tools/validate/validate_files.h"
#include "wave/wave_reader.h"

namespace quillotron {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string everyday(const char* name) { return std::string(qxEverydayFiles) + "/" + name; }

// A mono 16-bit file at 44100 Hz of `sample`, its loop stored as start, end.
wavebytes::PcmWave monoLoop(int32_t frames, std::function<int32_t(int32_t, int32_t)> sample, int32_t start, int32_t end) {
    wavebytes::PcmWave wave;
    wave.channels = 1;
    wave.frames = frames;
    wave.sample = std::move(sample);
    wave.hasLoop = true;
    wave.loopStart = start;
    wave.loopEnd = end;
    return wave;
}

TEST(WaveDiagnosis, NamesTheReasonAndTheFixForEveryRefusedFile) {
    const struct {
        const char* file;
        int32_t code;
        const char* reason;
        const char* fixOptions;  // beyond IN OUT; null: no fix
    } cases[] = {
        {"sox_u8.wav", 3, "8-bit PCM: the module plays 16- and 24-bit PCM", ""},
        {"sox_s32.wav", 3, "32-bit PCM (extensible): the module plays 16- and 24-bit PCM", ""},
        {"sox_f32.wav", 3, "32-bit float: the module plays 16- and 24-bit PCM", ""},
        {"sox_ulaw.wav", 3, "µ-law: the module plays", ""},
        {"sox_alaw.wav", 3, "A-law: the module plays", ""},
        {"sox_ima_adpcm.wav", 3, "IMA ADPCM: the module plays", ""},
        {"ffmpeg_g726.wav", 3, "G.726 ADPCM: the module plays", ""},
        {"sox_6ch.wav", 3, "6 channels: the module plays mono and stereo", "--downmix stereo"},
        {"python_valid_bits_20.wav", 3, "24-bit samples with 20 valid bits", ""},
        {"python_rate_0.wav", 3, "sample rate 0 Hz: the module plays files with a sample rate above 0", nullptr},
        {"sox_s16.aiff", 2, "AIFF file: the module reads RIFF WAVE files only", ""},
        {"ffmpeg_rf64.wav", 2, "RF64 WAVE", ""},
        {"sndfile_s16.w64", 2, "Sony Wave64 (W64)", ""},
        {"ffmpeg_s16.flac", 2, "FLAC file", ""},
        {"ffmpeg_opus.opus", 2, "Ogg file", ""},
        {"ffmpeg_mp3.mp3", 2, "MP3 file", ""},
        {"empty.wav", 2, "an empty file (0 bytes)", nullptr},
        {"ffmpeg_streamed.wav", 4, "sizes never written: the recording may be unfinished (the data chunk's size is 0xFFFFFFFF", ""},
        {"python_zero_size_chunk.wav", 4,
         "a chunk of size 0 before the data ends the chunk list (\"JUNK\" at byte 36)", ""},
        {"python_data_before_fmt.wav", 4, "data chunk before the format chunk", ""},
        // Nothing that any reader could write anew: no fix to offer.
        {"python_no_data.wav", 4, "no data chunk: the chunk list ends without one", nullptr},
        {"python_cut_before_data.wav", 4,
         "\"LIST\" chunk at byte 36 claims 1000 bytes, past the end of the file: the chunk list ends there without "
         "a data chunk",
         nullptr},
        {"python_short_fmt.wav", 3, "a format chunk of 14 bytes, too short to hold the sample size", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const WaveDiagnosis d = diagnoseWave(everyday(c.file));
        EXPECT_FALSE(d.unreadable);
        EXPECT_FALSE(d.plays);
        EXPECT_EQ(d.readerCode, c.code);
        EXPECT_THAT(d.reason, HasSubstr(c.reason));
        if (c.fixOptions == nullptr)
            EXPECT_THAT(d.fix, IsEmpty());
        else
            EXPECT_EQ(d.fix, prepareCommand(everyday(c.file), c.fixOptions));
    }
}

TEST(WaveDiagnosis, FixNamesAnOutputBesideTheInput) {
#if defined(_WIN32)
    EXPECT_EQ(prepareCommand("C:\\b\\take 1.aiff"), "quillotron prepare \"C:\\b\\take 1.aiff\" \"C:\\b\\take 1-prepared.wav\"");
#else
    EXPECT_EQ(prepareCommand("/a/b/take 1.aiff"), "quillotron prepare '/a/b/take 1.aiff' '/a/b/take 1-prepared.wav'");
#endif
    EXPECT_EQ(prepareCommand("six.wav", "--downmix stereo"), "quillotron prepare six.wav six-prepared.wav --downmix stereo");
}

TEST(WaveDiagnosis, ReportsTheLoopInTheModulesTermsAndWarnsOfWhatItMisses) {
    // libsndfile stores the loop 100..900 of its instrument as 100..899.
    const WaveDiagnosis looped = diagnoseWave(everyday("sndfile_s16_loop.wav"));
    ASSERT_TRUE(looped.plays);
    EXPECT_EQ(looped.frames, 2000);
    ASSERT_TRUE(looped.format);
    EXPECT_EQ(looped.format->channels, 2);
    EXPECT_EQ(looped.format->sampleRate, 22050u);
    EXPECT_TRUE(looped.loops.readByModule);
    EXPECT_EQ(looped.loops.loopCount, 1u);
    EXPECT_EQ(looped.loops.storedStart, 100);
    EXPECT_EQ(looped.loops.storedEnd, 899);
    EXPECT_THAT(looped.loops.warnings, IsEmpty());
    EXPECT_THAT(looped.fix, IsEmpty());

    const struct {
        std::string path;
        const char* warning;
    } warned[] = {
        {everyday("python_smpl_unreached.wav"), "that the module's walk never reaches (chunk order)"},
        {everyday("python_loop_end_beyond.wav"), "loop end 2999 lies beyond the data (2000 frames)"},
        {everyday("python_loop_backwards.wav"), "loop start 900 at or after its end 100"},
        {everyday("../sox_s16_stereo.wav"), "no loop: Use File Loop repeats the whole range"},
    };
    for (const auto& w : warned) {
        SCOPED_TRACE(w.path);
        const WaveDiagnosis d = diagnoseWave(w.path);
        EXPECT_TRUE(d.plays);
        EXPECT_THAT(d.loops.warnings, ::testing::Contains(HasSubstr(w.warning)));
    }
    // A refused file's loop is reported as stored, for prepare to keep; where
    // the module's walk would end says nothing of a file it never plays.
    for (const char* file : {"python_f32_loop.wav", "python_rf64_loop.wav"}) {
        SCOPED_TRACE(file);
        const WaveDiagnosis refused = diagnoseWave(everyday(file));
        EXPECT_FALSE(refused.plays);
        EXPECT_TRUE(refused.loops.samplerChunk);
        EXPECT_EQ(refused.loops.loopCount, 1u);
        EXPECT_EQ(refused.loops.storedStart, 100);
        EXPECT_EQ(refused.loops.storedEnd, 899);
        EXPECT_THAT(refused.loops.warnings, IsEmpty());
    }

    // A loop the module cannot reach is fixed by rewriting the file.
    EXPECT_EQ(diagnoseWave(everyday("python_smpl_unreached.wav")).fix,
              prepareCommand(everyday("python_smpl_unreached.wav")));
}

// Mono 16-bit at 44100 Hz (the rate playLeft renders at), never 0: a
// sample of silence in a render is the module's, not the file's.
wavebytes::PcmWave steadyMono(int32_t frames) {
    wavebytes::PcmWave wave;
    wave.channels = 1;
    wave.frames = frames;
    wave.sample = [](int32_t frame, int32_t) { return 8000 + (frame % 7) * 100; };
    return wave;
}

int64_t zerosIn(const std::vector<float>& samples, size_t from) {
    return std::count(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())), samples.end(), 0.0f);
}

TEST(WaveDiagnosis, WarnsOfTheSilenceAtEveryWrapOfALoopThatEndsOnTheLastFrame) {
    // 3000 frames, the loop 1000:3000: the module wraps at 3000 but never
    // outputs frame 2999. With a guard frame after the loop (a copy of
    // frame 1000), the same loop plays through.
    const struct {
        int32_t frames, loopEnd;
        int64_t silentPerWrap;
    } cases[] = {{3000, 3000, 1}, {3000, 3004, 5}, {3001, 3000, 0}, {3000, 2999, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, loop end " + std::to_string(c.loopEnd));
        wavebytes::PcmWave wave = steadyMono(c.frames);
        wave.hasLoop = true;
        wave.loopStart = 1000;
        wave.loopEnd = c.loopEnd;
        const wavebytes::TempFile file(wavebytes::pcmWaveBytes(wave));
        const WaveDiagnosis d = diagnoseWave(file.path());
        ASSERT_TRUE(d.plays);
        EXPECT_EQ(d.loops.silentPerWrap, c.silentPerWrap);
        EXPECT_EQ(d.loops.warnings.empty(), c.silentPerWrap == 0) << ::testing::PrintToString(d.loops.warnings);
        EXPECT_EQ(d.fix.empty(), c.silentPerWrap == 0);
        // Ten wraps after the first pass; every sample of the file is above 0.
        const std::vector<float> left = testplay::playLeft(file.path(), c.loopEnd + 10 * (c.loopEnd - 1000));
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(zerosIn(left, static_cast<size_t>(c.loopEnd)), 10 * c.silentPerWrap);
    }
    wavebytes::PcmWave wave = steadyMono(3000);
    wave.hasLoop = true;
    wave.loopStart = 1000;
    wave.loopEnd = 3000;
    const wavebytes::TempFile file(wavebytes::pcmWaveBytes(wave));
    EXPECT_THAT(diagnoseWave(file.path()).loops.warnings,
                ::testing::ElementsAre(HasSubstr("the loop ends on the file's last frame (2999), which the module never "
                                                 "outputs: every wrap plays 1 sample of silence")));
    std::ostringstream out, err;
    runInspect({{file.path()}, false}, out, err);
    EXPECT_THAT(out.str(), HasSubstr("this module repeats 1000 … 2998 and 1 sample of silence (2000 samples a pass)"));
}

// A "smpl" chunk of these loop records {type, start, end, play count}.
wavebytes::Bytes samplerWith(const std::vector<std::array<uint32_t, 4>>& loops) {
    using wavebytes::le32;
    using wavebytes::operator+;
    wavebytes::Bytes body;
    for (const uint32_t v : {0u, 0u, 22675u, 64u, 0u, 0u, 0u, static_cast<uint32_t>(loops.size()), 0u})
        body = body + le32(v);
    for (size_t i = 0; i < loops.size(); ++i)
        body = body + le32(static_cast<uint32_t>(i)) + le32(loops[i][0]) + le32(loops[i][1]) + le32(loops[i][2]) +
               le32(0) + le32(loops[i][3]);
    return body;
}

// A loop that starts past the data (a file trimmed after its loop was set)
// is one prepare leaves out: inspect's warning says so, and does not promise
// a loop ended with the data.
TEST(WaveDiagnosis, ALoopWhollyPastTheDataIsOnePrepareLeavesOut) {
    wavebytes::PcmWave wave = steadyMono(2000);
    wave.hasLoop = true;
    wave.loopStart = 3000;
    wave.loopEnd = 4000;
    const wavebytes::TempFile file(wavebytes::pcmWaveBytes(wave));
    EXPECT_THAT(diagnoseWave(file.path()).loops.warnings,
                ::testing::ElementsAre(HasSubstr("lies wholly past the end of the data (2000 frames): every wrap plays "
                                                 "2001 samples of silence; prepare leaves it out")));
}

// A data chunk of no bytes, its size written: the module refuses it and
// prepare has no audio to write, so inspect offers no prepare to run.
TEST(InspectCommand, OffersNoFixForAnEmptyDataChunk) {
    const wavebytes::TempFile file(wavebytes::WaveBytes().fmt({}).data({}).fitRiffSize().bytes());
    std::ostringstream out, err;
    runInspect({{file.path()}, false}, out, err);
    EXPECT_THAT(out.str(), HasSubstr("refused"));
    EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("fix")));
}

TEST(InspectCommand, ListsEveryStoredLoopAndTheOneTheModuleUses) {
    const wavebytes::Bytes whole = wavebytes::pcmWaveBytes(steadyMono(3000));
    const wavebytes::Bytes samples(whole.begin() + wavebytes::pcmWaveDataStart, whole.end());
    wavebytes::WaveBytes bytes;
    bytes.fmt({.channelCount = 1}).data(samples).chunk("smpl", samplerWith({{1, 1000, 1999, 0}, {0, 200, 799, 3}}));
    const wavebytes::TempFile file(bytes.fitRiffSize().bytes());
    const WaveDiagnosis d = diagnoseWave(file.path());
    ASSERT_EQ(d.loops.stored.size(), 2u);
    EXPECT_EQ(d.loops.stored[1].playCount, 3u);
    std::ostringstream out, err;
    runInspect({{file.path()}, false}, out, err);
    EXPECT_THAT(out.str(), HasSubstr("stored     1: alternating 1000 … 1999, plays forever  (the one the module uses, "
                                     "played forward: prepare unfolds it)\n             2: forward 200 … 799, plays 3 times\n"));
    std::ostringstream json;
    runInspect({{file.path()}, true}, json, err);
    EXPECT_THAT(json.str(), HasSubstr("\"type\": \"alternating\""));
    // The module repeats the first record, 1000 up to its stored end.
    const std::vector<float> left = testplay::playLeft(file.path(), 1999 + 999 * 3);
    ASSERT_FALSE(left.empty());
    for (int pass = 1; pass <= 3; ++pass)
        EXPECT_EQ(left[static_cast<size_t>(1999 + 999 * pass - 1)], left[1998]) << pass;
}

TEST(InspectCommand, SaysWhetherTheWrapIsSeamlessAsTheModulePlaysIt) {
    // A 441 Hz sine (100 frames a period): 2000:6000 holds whole periods,
    // 2000:6050 ends half a period on, where the sine has turned, and
    // 2000..5999 is the whole periods with the end a sample editor stores
    // (its last frame), starting where the sine rises steepest: a step here,
    // seamless as prepare writes it.
    const struct {
        int32_t loopEnd;
        int phase;  // frames
        bool seamless;
        const char* fixOptions;
        float stepAtTheWrap;  // at least this many times the largest before it
    } cases[] = {{6000, 25, true, nullptr, 0.0f},
                 {6050, 25, false, "--snap zero --crossfade 20", 5.0f},
                 {5999, 0, false, "", 1.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopEnd);
        wavebytes::PcmWave wave;
        wave.channels = 1;
        wave.frames = 8000;
        wave.sample = [phase = c.phase](int32_t frame, int32_t) {
            return static_cast<int32_t>(std::lround(12000.0 * std::sin(2.0 * 3.14159265358979 * (frame + phase) / 100.0)));
        };
        wave.hasLoop = true;
        wave.loopStart = 2000;
        wave.loopEnd = c.loopEnd;
        const wavebytes::TempFile file(wavebytes::pcmWaveBytes(wave));
        const WaveDiagnosis d = diagnoseWave(file.path(), true);
        ASSERT_TRUE(d.loops.seam);
        EXPECT_EQ(d.loops.seam->seamless, c.seamless) << d.loops.seam->stepDb << " " << d.loops.seam->aroundDb;
        // Whole periods of a sound symmetric about the loop's start mirror
        // at the wrap too, but the ends match: no turn, and the score stands.
        EXPECT_FALSE(d.loops.seam->turn);
        EXPECT_EQ(d.fix.empty(), c.seamless);
        if (c.fixOptions) {
            EXPECT_EQ(d.fix, prepareCommand(file.path(), c.fixOptions));
        }
        std::ostringstream out, err;
        runInspect({{file.path()}, false}, out, err);
        EXPECT_THAT(out.str(), HasSubstr(c.seamless ? "seam       seamless: the wrap steps" : "seam       an audible step"));
        EXPECT_THAT(out.str(), HasSubstr("; seam score "));
        std::ostringstream json;
        runInspect({{file.path()}, true}, json, err);
        EXPECT_THAT(json.str(), HasSubstr(c.seamless ? "\"verdict\": \"seamless\"" : "\"verdict\": \"an audible step\""));
        // The render across the first wraps: the largest step there against
        // the largest 200 samples before it.
        const int64_t length = c.loopEnd - 2000;
        const std::vector<float> left = testplay::playLeft(file.path(), c.loopEnd + 3 * length);
        ASSERT_FALSE(left.empty());
        for (int pass = 0; pass < 3; ++pass) {
            const size_t wrap = static_cast<size_t>(c.loopEnd + pass * length);
            float atWrap = 0.0f, before = 0.0f;
            for (size_t i = wrap - 4; i < wrap + 4; ++i) atWrap = std::max(atWrap, std::fabs(left[i] - left[i - 1]));
            for (size_t i = wrap - 200; i < wrap - 4; ++i) before = std::max(before, std::fabs(left[i] - left[i - 1]));
            if (c.seamless)
                EXPECT_LE(atWrap, 1.5f * before) << pass;
            else
                EXPECT_GT(atWrap, c.stepAtTheWrap * before) << pass;
        }
    }
}

TEST(InspectCommand, SaysWhatTheModuleDoesToALoopUnderASecond) {
    // A steady level, the loop 2000:2457: the seam gain jumps at every wrap.
    const wavebytes::TempFile file(wavebytes::pcmWaveBytes(monoLoop(4000, [](int32_t, int32_t) { return 16000; }, 2000, 2457)));
    const WaveDiagnosis d = diagnoseWave(file.path());
    ASSERT_EQ(d.loops.notes.size(), 2u);
    EXPECT_THAT(d.loops.notes[0], HasSubstr("falls from 0.864 to 0.750 across each pass and jumps back at the wrap, a "
                                            "level step of +15 % 96.5 times a second"));
    EXPECT_THAT(d.loops.notes[1], HasSubstr("cents flat"));
    const std::vector<float> left = testplay::playLeft(file.path(), 2457 + 3 * 457);
    ASSERT_FALSE(left.empty());
    for (int pass = 1; pass <= 3; ++pass) {
        const size_t wrap = static_cast<size_t>(2457 + (pass - 1) * 457);
        EXPECT_NEAR(left[wrap] / left[wrap - 1], 0.86425 / 0.75025, 0.002) << pass;
    }
}

TEST(InspectCommand, SaysThatALoopOfOneFrameHoldsItsFrame) {
    // 1000 at frame 2000
    const auto sample = [](int32_t frame, int32_t) { return (frame * 37) % 4000 - 1000; };
    const wavebytes::TempFile file(wavebytes::pcmWaveBytes(monoLoop(4000, sample, 2000, 2001)));
    const WaveDiagnosis d = diagnoseWave(file.path());
    ASSERT_EQ(d.loops.notes.size(), 1u);
    EXPECT_EQ(d.loops.notes[0], "a loop of 1 frame: the module holds frame 2000 at every sample, a constant level with no sound");
    std::ostringstream out, err;
    runInspect({{file.path()}, false}, out, err);
    EXPECT_THAT(out.str(), HasSubstr("this module repeats 2000 … 2000 (1 frame)\n"));
    const std::vector<float> left = testplay::playLeft(file.path(), 3000);
    ASSERT_EQ(left.size(), 3000u);
    for (size_t i = 2002; i < left.size(); ++i) ASSERT_EQ(left[i], left[2001]) << i;
    EXPECT_NE(left[2001], 0.0f);
}

TEST(WaveDiagnosis, NamesSizesNeverWrittenAndOneFrameThatPlaysNothing) {
    const wavebytes::PcmWave wave = steadyMono(500);
    const wavebytes::Bytes whole = wavebytes::pcmWaveBytes(wave);
    const wavebytes::Bytes samples(whole.begin() + wavebytes::pcmWaveDataStart, whole.end());
    for (const uint32_t unwritten : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unwritten);
        wavebytes::WaveBytes bytes;
        bytes.fmt({.channelCount = 1}).data(samples, unwritten);
        wavebytes::Bytes content = bytes.bytes();
        for (int b = 0; b < 4; ++b) content[4 + b] = static_cast<uint8_t>(unwritten >> (8 * b));
        const wavebytes::TempFile file(content);
        const WaveDiagnosis d = diagnoseWave(file.path());
        EXPECT_FALSE(d.plays);
        EXPECT_TRUE(d.sizesUnwritten);
        EXPECT_THAT(d.reason, HasSubstr("sizes never written: the recording may be unfinished"));
        EXPECT_THAT(d.reason, HasSubstr("1000 bytes follow its header"));
        EXPECT_EQ(d.fix, prepareCommand(file.path()));
    }
    // One frame: the module outputs it for the first sample only; the next
    // read finds no frame after it, and from then on it plays silence.
    const wavebytes::TempFile one(wavebytes::pcmWaveBytes(steadyMono(1)));
    const WaveDiagnosis d = diagnoseWave(one.path());
    EXPECT_TRUE(d.plays);
    EXPECT_TRUE(d.playsNothing);
    EXPECT_THAT(d.warnings, ::testing::Contains(HasSubstr("one frame: the module outputs it for a single sample")));
    for (const testplay::Play play : {testplay::Play{false, false}, testplay::Play{true, false}, testplay::Play{true, true}}) {
        const std::vector<float> left = testplay::playLeft(one.path(), 2000, play);
        ASSERT_EQ(left.size(), 2000u);
        EXPECT_NE(left[0], 0.0f);
        EXPECT_EQ(zerosIn(left, 1), 1999);
    }
    std::ostringstream out, err;
    runInspect({{one.path()}, false}, out, err);
    EXPECT_THAT(out.str(), HasSubstr(": plays a single sample (reader code 0): one frame"));
}

TEST(WaveDiagnosis, ShowsTheDataSizeClaimedAndHeldWhenTheyDiffer) {
    // sox writing to a pipe cannot go back to fill in the data size.
    const WaveDiagnosis piped = diagnoseWave(everyday("sox_piped.wav"));
    EXPECT_TRUE(piped.plays);
    EXPECT_EQ(piped.dataClaimed, 0x7FFFF000);
    EXPECT_EQ(piped.dataHeld, 440);
    EXPECT_EQ(piped.frames, 220);  // the module's own count of the frames present
    EXPECT_THAT(piped.warnings, ::testing::Contains(HasSubstr("the module counts the frames present")));
}

TEST(WaveDiagnosis, PathsThatCannotBeOpened) {
    EXPECT_THAT(diagnoseWave(everyday("none.wav")).unreadable.value_or(""), HasSubstr(shownPath(everyday("none.wav")) + ": no such file"));
    EXPECT_THAT(diagnoseWave(qxEverydayFiles).unreadable.value_or(""), HasSubstr(shownPath(qxEverydayFiles) + ": is a folder"));
}

TEST(InspectCommand, ExitCodeIsTheWorstOfItsFiles) {
    const struct {
        std::vector<std::string> files;
        int code;
    } cases[] = {
        {{everyday("sndfile_s16_loop.wav")}, exitOk},
        {{everyday("sndfile_s16_loop.wav"), everyday("sox_u8.wav")}, exitFileRefused},
        {{everyday("sox_u8.wav"), everyday("none.wav"), everyday("sndfile_s16_loop.wav")}, exitInputProblem},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runInspect({c.files, false}, out, err), c.code) << out.str();
    }
}

TEST(InspectCommand, OffersOnlyAFixThatPrepareCanRun) {
    // libsndfile reads no G.726 WAVE: a Linux build's prepare would refuse it.
    std::ostringstream out, err;
    runInspect({{everyday("ffmpeg_g726.wav"), everyday("python_data_before_fmt.wav")}, true}, out, err);
    // prepare reads a data chunk before the format chunk: its fix stays.
    EXPECT_THAT(out.str(), HasSubstr("\"fix\": \"" + prepareCommand(everyday("python_data_before_fmt.wav")) + "\""));
    const size_t g726 = out.str().find("ffmpeg_g726.wav");
    const std::string g726Report = out.str().substr(g726, out.str().find("python_data_before_fmt.wav") - g726);
    if (canReadSources())
        EXPECT_THAT(g726Report, HasSubstr("\"fix\": null"));
    else
        EXPECT_THAT(g726Report, HasSubstr("\"fix\": \"quillotron prepare"));
}

// prepare writes a WAVE file, which the module reads when it is under 2 GiB:
// the fix for a longer source names the options that make it fit, or there
// is none. The sources
// are RF64 headers made long without their bytes being written.
TEST(InspectCommand, TheFixForASourceTooLongForAFileTheModuleReadsMakesItFit) {
    if (!canReadSources()) GTEST_SKIP() << "a build without libsndfile reads no RF64 frame count";
    const struct {
        int64_t frames;
        const char* options;  // nullptr: no fix
    } cases[] = {{1'000'000, ""}, {400'000'000, " --bits 16"}, {600'000'000, " --downmix mono"}, {1'200'000'000, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string path = std::string(qxToolScratch) + "/long.rf64.wav";
        const wavebytes::Bytes header = wavebytes::rf64PcmHeader(c.frames, 2, 48000, 24);
        ASSERT_TRUE(wavebytes::writeBytes(path, header));
        std::filesystem::resize_file(path, header.size() + uint64_t(c.frames) * 6);
        std::ostringstream out, err;
        runInspect({{path}, false}, out, err);
        std::filesystem::remove(path);
        if (c.options)
            EXPECT_THAT(out.str(), HasSubstr("  fix        " + prepareCommand(path) + c.options + "\n"));
        else
            EXPECT_THAT(out.str(), Not(HasSubstr("  fix ")));
    }
}

TEST(InspectCommand, JsonCarriesTheVerdictReasonAndLoop) {
    std::ostringstream out, err;
    runInspect({{everyday("sndfile_s16_loop.wav"), everyday("sox_6ch.wav")}, true}, out, err);
    const std::string json = out.str();
    EXPECT_EQ(json.front(), '[');
    EXPECT_THAT(json, HasSubstr("\"verdict\": \"plays\""));
    EXPECT_THAT(json, HasSubstr("\"module_repeats\": [\n        100,\n        898\n      ]"));
    EXPECT_THAT(json, HasSubstr("\"reason\": \"6 channels: the module plays mono and stereo\""));
    EXPECT_THAT(json, HasSubstr("\"reader_code\": 3"));

    std::ostringstream text;
    runInspect({{everyday("python_f32_loop.wav")}, false}, text, err);
    EXPECT_THAT(text.str(), HasSubstr("prepare keeps it as 100:900: this module then repeats 100 … 899 (800 frames)"));
}

// The module opens a name of MAX_PATH characters or more (Windows' own
// file functions stop short of it): inspect reads such a file as the module
// does and reports it as at its short name, and it plays the same.
TEST(InspectCommand, ReportsAFileAtALongNameAsAtItsShortOne) {
    const std::string shortName = everyday("sndfile_s16_loop.wav");
    longnames::Scratch scratch("qx_inspect_long_names");
    const longnames::NameText name = longnames::spelledOut(scratch.head(), 280);
    longnames::copyTo(shortName, name);
    const std::optional<std::string> longName = longnames::hostName(name);
    ASSERT_TRUE(longName);

    std::ostringstream shortOut, longOut, err;
    EXPECT_EQ(runInspect({{shortName}, false}, shortOut, err), exitOk);
    EXPECT_EQ(runInspect({{*longName}, false}, longOut, err), exitOk);
    EXPECT_THAT(err.str(), IsEmpty());
    std::string report = longOut.str();
    ASSERT_EQ(report.rfind(*longName + ": plays", 0), 0u) << report;
    report.replace(0, longName->size(), shortName);
    EXPECT_EQ(report, shortOut.str());

    const std::vector<float> played = testplay::playLeft(*longName, 4000);
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played, testplay::playLeft(shortName, 4000));
}

const char* readerCodeName(int32_t code) {
    switch (code) {
    case waveOpenOk: return "waveOpenOk";
    case waveOpenCannotOpen: return "waveOpenCannotOpen";
    case waveOpenNotRiffWave: return "waveOpenNotRiffWave";
    case waveOpenBadFormat: return "waveOpenBadFormat";
    case waveOpenMissingChunks: return "waveOpenMissingChunks";
    case waveOpenHeaderReadFailed: return "waveOpenHeaderReadFailed";
    default: return "no code of the reader's";
    }
}

// The diagnosis's mirror of the reader's rules gives the code the reader
// gives, over every file the tests have: the committed files and the
// everyday fixtures, the seeds of the fuzz corpus and its regressions, and
// the hostile files validate writes. Where the two part, the reason the
// diagnosis prints would not be why the module refuses the file.
TEST(WaveDiagnosis, ItsRulesGiveTheReadersCodeForEveryFileTheTestsHave) {
    std::vector<std::string> paths;
    const std::string root = qxSourceRoot;
    for (const char* folder : {"/tests/data", "/tests/data/everyday", "/fuzz/corpus", "/tests/reliability/fuzz_regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || extension == ".md" || extension == ".sh" || extension == ".py" ||
                extension == ".c")
                continue;
            paths.push_back(entry.path().string());
        }
    }
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    int number = 0;
    for (const HostileFile& file : hostileFiles()) {
        const std::string path = folder.write("hostile-" + std::to_string(number++) + ".wav", file.bytes);
        ASSERT_FALSE(path.empty());
        paths.push_back(path);
    }
    ASSERT_GT(paths.size(), 60u);
    for (const std::string& path : paths) {
        WaveReader reader;
        const int32_t readerCode = reader.openFile(path.c_str());
        const WaveDiagnosis d = diagnoseWave(path);
        EXPECT_STREQ(readerCodeName(d.rulesCode), readerCodeName(readerCode)) << path << ": " << d.reason;
        EXPECT_STREQ(readerCodeName(d.readerCode), readerCodeName(readerCode)) << path;
    }
}

}  // namespace
}  // namespace quillotron
