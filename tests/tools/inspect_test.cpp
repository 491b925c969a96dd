// The diagnosis behind `quillotron inspect`: the reader's verdict on files
// written by everyday tools, the reason in words and the fix, the sizes and
// the loop report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/tools/tool_paths.h"
#include "tools/common/audio_source.h"
#include "tools/common/exit_code.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/inspect/inspect_command.h"

namespace quillotron {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string everyday(const char* name) { return std::string(qxEverydayFiles) + "/" + name; }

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
        {"ffmpeg_streamed.wav", 4, "streamed WAVE: its sizes are 0xFFFFFFFF", ""},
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
    EXPECT_EQ(prepareCommand("/a/b/take 1.aiff"), "quillotron prepare '/a/b/take 1.aiff' '/a/b/take 1-prepared.wav'");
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
    EXPECT_THAT(diagnoseWave(everyday("none.wav")).unreadable.value_or(""), HasSubstr("none.wav: no such file"));
    EXPECT_THAT(diagnoseWave(qxEverydayFiles).unreadable.value_or(""), HasSubstr("everyday: is a folder"));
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

}  // namespace
}  // namespace quillotron
