// `quillotron prepare`: everyday files made playable, exact copies that
// render like libsndfile's own PCM copies, loops in the module's terms, the
// loop tools, dither, and the refusals that leave nothing written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "testing/wave_bytes.h"
#include "tests/tools/module_play.h"
#include "tests/tools/tool_paths.h"
#include "tools/common/audio_source.h"
#include "tools/common/exit_code.h"
#include "tools/common/loop_edit.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/common/vorbis_comments.h"
#include "tools/common/wave_writer.h"
#include "tools/inspect/inspect_command.h"
#include "tools/common/unicode_text.h"
#include "tools/prepare/prepare_command.h"
#include "tools/validate/validate_files.h"

#if defined(QX_HAVE_SNDFILE)
#include <sndfile.h>
#endif
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace quillotron {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string everyday(const std::string& name) { return std::string(qxEverydayFiles) + "/" + name; }

std::string scratch(const std::string& name) {
    const fs::path folder = fs::path(qxToolScratch) / "prepare_test";
    fs::create_directories(folder);
    return (folder / name).string();
}

struct PrepareRun {
    int code = -1;
    std::string out;
    std::string err;
};

PrepareRun prepare(std::vector<std::string> paths, PrepareOptions options = {}) {
    options.paths = std::move(paths);
    options.force = true;
    std::ostringstream out, err;
    PrepareRun run;
    run.code = runPrepare(options, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

TEST(LoopEdit, FindLoopTakesAWholeNumberOfPeriodsAndBeatsAnArbitraryPair) {
    // A period of 73.5 frames: only an even number of periods spans whole frames.
    AudioBuffer tone;
    tone.sampleRate = 22050;
    for (int k = 0; k < 22050; ++k) {
        const double t = 2.0 * std::numbers::pi * k / 73.5;
        tone.samples.push_back(static_cast<float>(0.5 * std::sin(t) + 0.2 * std::sin(3.0 * t + 1.0)));
    }
    const std::optional<FoundLoop> found = findLoop(tone, 7350, 22050, 1103, -20.0).best;
    ASSERT_TRUE(found);
    const int64_t length = found->loop.end - found->loop.start;
    EXPECT_GE(length, 1103);
    EXPECT_EQ(length % 147, 0) << found->loop.start << ":" << found->loop.end;

    const std::vector<int64_t> crossings = risingZeroCrossings(tone, 7350, 22050);
    ASSERT_GT(crossings.size(), 40u);
    const LoopPoints arbitrary{crossings[3], crossings[40] + 1};
    const int64_t window = seamWindowFrames(tone.sampleRate);
    EXPECT_LT(found->score, seamScore(tone, arbitrary, window, rmsOf(tone, arbitrary.start, arbitrary.end)) - 20.0);
}

TEST(LoopEdit, DownmixAveragesOddChannelsLeftAndEvenChannelsRight) {
    AudioBuffer six;
    six.channels = 6;
    six.samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    const AudioBuffer stereo = downmix(six, 2);
    ASSERT_EQ(stereo.samples.size(), 2u);
    EXPECT_FLOAT_EQ(stereo.samples[0], 0.3f);  // channels 1, 3, 5
    EXPECT_FLOAT_EQ(stereo.samples[1], 0.4f);  // channels 2, 4, 6
    EXPECT_FLOAT_EQ(downmix(six, 1).samples[0], 0.35f);
    EXPECT_EQ(pickChannels(six, {4, 1}).samples, (std::vector<float>{0.5f, 0.2f}));
    AudioBuffer mono;
    mono.samples = {0.25f, -0.5f};
    EXPECT_EQ(downmix(mono, 2).samples, (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
}

// Positions take render's times (a whole number is frames), h:mm:ss too;
// a range whose colon could fall in two places is refused with its readings.
TEST(PrepareValues, LoopPositionsInFramesAndRendersTimes) {
    const struct {
        const char* text;
        int64_t start, end;
    } good[] = {{"100:900", 100, 900},         {"0.5s:1s", 11025, 22050},      {"250ms:0:01.5", 5513, 33075},
                {"0:00.1:0:00.2", 2205, 4410}, {"1:00:00:1:00:10", 79380000, 79600500},
                {"100smp:2s", 100, 44100},     {"1:30:100:00", 1984500, 132300000}};
    for (const auto& g : good) {
        Outcome<FrameRange> range = parseFrameRange("--loop", g.text, 22050);
        ASSERT_TRUE(range.ok()) << g.text << ": " << range.error().message;
        EXPECT_EQ(range->start, g.start) << g.text;
        EXPECT_EQ(range->end, g.end) << g.text;
    }
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"100", "is not START:END"},
        {"900:100", "START must come before END"},
        {"a:b", "is not START:END"},
        {"1.5:2", "is not START:END"},
        {"100:", "is not START:END"},
        {":100", "is not START:END"},
        {"0:75:1000", "is not START:END"},
        {"1:00:30", "can be read more than one way: write 1:30s or 60s:30 (positions with a unit hold no colon)"},
        {"10:00:00:30", "can be read more than one way: write 10:30s or 600s:30s or 36000s:30"},
    };
    for (const auto& b : bad) {
        Outcome<FrameRange> range = parseFrameRange("--loop", b.text, 22050);
        ASSERT_FALSE(range.ok()) << b.text;
        EXPECT_THAT(range.error().message, HasSubstr(b.says)) << b.text;
    }
    // One parser: render's times and prepare's positions agree.
    for (const char* time : {"1:00:00", "1:30", "2.5s", "250ms", "0:01.5"}) {
        EXPECT_EQ(*parseFramePosition(time, 22050), std::llround(*parseSeconds(time) * 22050)) << time;
    }
}

#if defined(QX_HAVE_SNDFILE)

// Interleaved samples through the shared writer, 16-bit.
std::string writeSamples(const std::string& name, int32_t rate, int channels, const std::vector<float>& samples) {
    const std::string path = scratch(name);
    WaveLayout layout;
    layout.sampleRate = rate;
    layout.channels = channels;
    layout.format = WaveSampleFormat::pcm16;
    auto writer = WaveWriter::create(path, path, layout);
    EXPECT_TRUE(writer.ok());
    EXPECT_TRUE((*writer)->writeFloat(samples).ok());
    EXPECT_TRUE((*writer)->finish().ok());
    return path;
}

// A synthesised periodic tone at 22050 Hz.
std::string writeTone(const std::string& name, int channels, int64_t frames, double period, double phase = 0.0,
                      double overtone = 0.2) {
    std::vector<float> samples;
    for (int64_t k = 0; k < frames; ++k) {
        const double t = 2.0 * std::numbers::pi * (double(k) + phase) / period;
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(0.5 * std::sin(t) + overtone * std::sin(3.0 * t + 1.0 + c)));
    }
    return writeSamples(name, 22050, channels, samples);
}

std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample values as libsndfile reads them, as 32-bit integers.
std::vector<int> readInts(const std::string& path, SF_INFO* infoOut = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    std::vector<int> values(static_cast<size_t>(info.frames * info.channels));
    values.resize(static_cast<size_t>(sf_readf_int(file, values.data(), info.frames) * info.channels));
    sf_close(file);
    if (infoOut) *infoOut = info;
    return values;
}

// libsndfile's own PCM WAVE copy of a file at `bits`.
std::string sndfileCopy(const std::string& input, int bits, const std::string& name) {
    SF_INFO info{};
    const std::vector<int> values = readInts(input, &info);
    SF_INFO out{};
    out.samplerate = info.samplerate;
    out.channels = info.channels;
    out.format = SF_FORMAT_WAV | (bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    const std::string path = scratch(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &out);
    EXPECT_NE(file, nullptr);
    sf_writef_int(file, values.data(), static_cast<sf_count_t>(values.size()) / info.channels);
    sf_close(file);
    return path;
}

// The hash line of a render of `input` through the built module.
std::string renderHash(const std::string& input, const std::string& name) {
    const std::string output = scratch(name + ".f32");
    fs::remove(output);
    std::string command = std::string("\"") + qxToolPath + "\" render \"" + input + "\" \"" + output +
                          "\" --module \"" + qxModulePath + "\" 2>&1";
#if defined(_WIN32)
    // cmd /c takes off the first and the last quote of the line: give it a pair of its own.
    command = "\"" + command + "\"";
#endif
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "no render";
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    const size_t at = text.find("hash ");
    return at == std::string::npos ? "no hash in: " + text : text.substr(at, text.find('\n', at) - at);
}

// On Windows the host hands the module ANSI paths: an output whose name
// lies outside the code page is written, and warned about, alone or among
// many. Linux hands the bytes as they are: no warning there.
TEST(Prepare, AnOutputTheHostCannotHandTheModuleIsWarnedAbout) {
    const struct {
        const char* name;
        bool beyondTheCodePage;  // of code page 1252, wine's
    } cases[] = {{"Café.wav", false}, {"Łódź.wav", true}};
    // The names joined as UTF-8 (a path joined with a narrow name reads the
    // ANSI code page on Windows).
    const std::string folder = scratch("host_names");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(pathOf(folder + "/many"));
        const std::string out = folder + "/" + c.name;
#if defined(_WIN32)
        const bool warned = c.beyondTheCodePage;
#else
        const bool warned = false;
#endif
        const PrepareRun one = prepare({everyday("sox_u8.wav"), out});
        ASSERT_EQ(one.code, exitOk) << one.err;
        EXPECT_EQ(one.out.find("\nwarning    the host cannot hand ") != std::string::npos, warned) << one.out;
        PrepareOptions many;
        many.outputFolder = folder + "/many";
        const std::string copy = folder + "/" + c.name + ".flac";
        fs::copy_file(pathOf(everyday("ffmpeg_s16.flac")), pathOf(copy), fs::copy_options::overwrite_existing);
        const PrepareRun table = prepare({everyday("sox_u8.wav"), copy}, many);
        ASSERT_EQ(table.code, exitOk) << table.err;
        EXPECT_EQ(table.out.find("; the host cannot hand it to the module (--ascii-names)") != std::string::npos, warned)
            << table.out;
    }
    fs::remove_all(pathOf(folder));
}

TEST(Prepare, EveryEverydayFileLibsndfileReadsBecomesOneTheModulePlays) {
    const struct {
        const char* file;
        PrepareOptions options;
        int bits;
    } cases[] = {
        {"sox_u8.wav", {}, 16},          {"sox_s32.wav", {}, 24},
        {"sox_f32.wav", {}, 24},         {"sox_ulaw.wav", {}, 16},
        {"sox_alaw.wav", {}, 16},        {"sox_ima_adpcm.wav", {}, 16},
        {"sox_s16.aiff", {}, 16},        {"ffmpeg_rf64.wav", {}, 16},
        {"ffmpeg_streamed.wav", {}, 16}, {"ffmpeg_s16.flac", {}, 16},
        {"sndfile_s16.w64", {}, 16},     {"python_zero_size_chunk.wav", {}, 16},
        {"python_data_before_fmt.wav", {}, 16},
        {"python_valid_bits_20.wav", {}, 24},
        {"ffmpeg_vorbis.ogg", {}, 24},   {"ffmpeg_opus.opus", {}, 24},
        {"ffmpeg_mp3.mp3", {}, 24},
        {"sox_6ch.wav", [] { PrepareOptions o; o.downmix = "stereo"; return o; }(), 16},
        {"sox_6ch.wav", [] { PrepareOptions o; o.channels = "2"; return o; }(), 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(diagnoseWave(everyday(c.file)).plays);
        const std::string out = scratch(std::string("playable_") + c.file + ".wav");
        const PrepareRun run = prepare({everyday(c.file), out}, c.options);
        ASSERT_EQ(run.code, exitOk) << run.err;
        const WaveDiagnosis made = diagnoseWave(out);
        EXPECT_TRUE(made.plays) << made.reason;
        ASSERT_TRUE(made.format);
        EXPECT_EQ(made.format->bitsPerSample, c.bits);
        EXPECT_GT(made.frames, 0);
    }
}

TEST(Prepare, IntegerSourcesRenderBitIdenticallyToLibsndfilesPcmCopy) {
    const struct {
        const char* file;
        int bits;
    } cases[] = {{"sox_u8.wav", 16},        {"sox_ulaw.wav", 16},        {"sox_ima_adpcm.wav", 16},
                 {"sox_s16.aiff", 16},      {"ffmpeg_s16.flac", 16},     {"sndfile_s16.w64", 16},
                 {"ffmpeg_streamed.wav", 16}, {"python_valid_bits_20.wav", 24}, {"sox_s16.aiff", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string prepared = scratch(std::string("exact_") + c.file + ".wav");
        const PrepareRun run = prepare({everyday(c.file), prepared});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr("exact copy"));
        const std::string copy = sndfileCopy(everyday(c.file), c.bits, std::string("copy_") + c.file + ".wav");
        const std::string hash = renderHash(prepared, std::string("exact_") + c.file);
        EXPECT_THAT(hash, HasSubstr("fnv1a-64"));
        EXPECT_EQ(hash, renderHash(copy, std::string("copy_") + c.file));
    }
}

TEST(Prepare, TheSourceLoopIsWrittenWithItsEndWhereTheModuleWraps) {
    // Both store the loop's last frame, 899; the module must wrap at 900.
    for (const char* file :
         {"sndfile_s16_loop.wav", "python_rf64_loop.wav", "python_smpl_unreached.wav", "python_f32_loop.wav"}) {
        SCOPED_TRACE(file);
        const std::string out = scratch(std::string("loop_") + file);
        const PrepareRun run = prepare({everyday(file), out});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr("100:900"));
        const WaveDiagnosis made = diagnoseWave(out);
        ASSERT_TRUE(made.plays);
        EXPECT_EQ(made.loops.storedStart, 100);
        EXPECT_EQ(made.loops.storedEnd, 900);
        EXPECT_TRUE(made.loops.warnings.empty());
    }
}

TEST(Prepare, SourceLoopsThatCannotPlayAreEndedWithTheDataOrLeftOut) {
    const struct {
        const char* file;
        const char* note;
        int32_t start, end;  // stored in the output; 0, 0: no loop
    } cases[] = {{"python_loop_end_beyond.wav", "its end 3000 moved to the end of the data", 100, 2000},
                 {"python_loop_backwards.wav", "does not start before its end: left out", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = scratch(std::string("mended_") + c.file);
        const PrepareRun run = prepare({everyday(c.file), out});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.note));
        const WaveDiagnosis made = diagnoseWave(out);
        ASSERT_TRUE(made.plays);
        EXPECT_EQ(made.loops.loopCount, c.end != 0 ? 1u : 0u);
        EXPECT_EQ(made.loops.storedStart, c.start);
        EXPECT_EQ(made.loops.storedEnd, c.end);
    }
}

// A 16-bit mono source at 44100 Hz (the rate playLeft renders at) whose
// samples are never 0, with a "smpl" loop stored as its first and last
// frame, or none.
std::string steadySource(const std::string& name, int32_t frames, std::optional<std::pair<int32_t, int32_t>> loop) {
    wavebytes::PcmWave wave;
    wave.channels = 1;
    wave.frames = frames;
    wave.sample = [](int32_t frame, int32_t) { return 8000 + (frame % 7) * 100 + (frame / 1000) * 1000; };
    if (loop) {
        wave.hasLoop = true;
        wave.loopStart = loop->first;
        wave.loopEnd = loop->second;
    }
    const std::string path = scratch(name);
    EXPECT_TRUE(wavebytes::writeBytes(path, wavebytes::pcmWaveBytes(wave)));
    return path;
}

int64_t zerosFrom(const std::vector<float>& samples, size_t from) {
    return std::count(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())), samples.end(), 0.0f);
}

TEST(Prepare, ALoopToTheLastFrameGetsAGuardFrameAndWrapsWithoutSilence) {
    // A source loop stored as 1000..2999 in 3000 frames, the same given as
    // --loop, and one stored past the data: all end on the last frame,
    // which the module never outputs.
    const std::string stored = steadySource("to_end.wav", 3000, std::pair{1000, 2999});
    const std::string beyond = steadySource("past_end.wav", 3000, std::pair{1000, 3500});
    const std::string plain = steadySource("plain.wav", 3000, std::nullopt);
    PrepareOptions given;
    given.loop = "1000:3000";
    const struct {
        std::string input;
        PrepareOptions options;
    } cases[] = {{stored, {}}, {beyond, {}}, {plain, given}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string out = scratch("guarded.wav");
        const PrepareRun run = prepare({c.input, out}, c.options);
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr("guard      frame 3000 added after the loop, a copy of frame 1000"));
        EXPECT_THAT(run.out, HasSubstr("3001 frames"));
        const WaveDiagnosis made = diagnoseWave(out);
        ASSERT_TRUE(made.plays);
        EXPECT_EQ(made.frames, 3001);
        EXPECT_EQ(made.loops.storedEnd, 3000);
        EXPECT_THAT(made.loops.warnings, ::testing::IsEmpty());
        const std::vector<int> values = readInts(out);
        ASSERT_EQ(values.size(), 3001u);
        EXPECT_EQ(values[3000], values[1000]);
        // Ten wraps: no sample of silence, and across each wrap the frame
        // before it, then the loop's start.
        const std::vector<float> left = testplay::playLeft(out, 3000 + 10 * 2000);
        ASSERT_EQ(left.size(), 23000u);
        EXPECT_EQ(zerosFrom(left, 0), 0);
        for (int pass = 1; pass <= 10; ++pass) {
            const size_t wrap = static_cast<size_t>(3000 + 2000 * (pass - 1));
            EXPECT_EQ(left[wrap - 1], left[2999]) << pass;
            EXPECT_EQ(left[wrap], left[1000]) << pass;
        }
    }
    // Dither rounds each sample its own way: the guard frame is the start
    // frame as written, not quantised again.
    const std::string floats = scratch("float_to_end.wav");
    {
        WaveLayout layout;
        layout.sampleRate = 44100;
        layout.channels = 1;
        WaveWriterOptions options;
        options.loop = WaveLoop{1000, 2999};
        auto writer = WaveWriter::create(floats, floats, layout, options);
        ASSERT_TRUE(writer.ok());
        std::vector<float> samples;
        for (int k = 0; k < 3000; ++k) samples.push_back(static_cast<float>(0.3 * std::sin(k * 0.01)) + 0.3f);
        ASSERT_TRUE((*writer)->writeFloat(samples).ok());
        ASSERT_TRUE((*writer)->finish().ok());
    }
    PrepareOptions sixteen;
    sixteen.bits = 16;
    const std::string out = scratch("float_guarded.wav");
    ASSERT_EQ(prepare({floats, out}, sixteen).code, exitOk);
    const std::vector<int> values = readInts(out);
    ASSERT_EQ(values.size(), 3001u);
    EXPECT_EQ(values[3000], values[1000]);
}

TEST(Prepare, AnUnfinishedRecordingIsRecoveredToTheEndOfTheFileAndNoAudioIsNoSuccess) {
    const std::string whole = steadySource("finished.wav", 500, std::nullopt);
    const wavebytes::Bytes bytes = wavebytes::readBytes(whole);
    for (const uint32_t unwritten : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unwritten);
        wavebytes::Bytes cut = bytes;
        for (int b = 0; b < 4; ++b) {
            cut[4 + b] = static_cast<uint8_t>(unwritten >> (8 * b));
            cut[wavebytes::pcmWaveDataStart - 4 + b] = static_cast<uint8_t>(unwritten >> (8 * b));
        }
        const std::string source = scratch("unfinished.wav");
        ASSERT_TRUE(wavebytes::writeBytes(source, cut));
        const std::string out = scratch("recovered.wav");
        const PrepareRun run = prepare({source, out});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr("recovered  sizes never written (the recording may be unfinished): 500 frames "
                                       "recovered to the end of the file"));
        EXPECT_THAT(run.out, HasSubstr("500 frames; exact copy"));
        EXPECT_EQ(readInts(out), readInts(whole));
        EXPECT_TRUE(diagnoseWave(out).plays);
    }
    // A data chunk of size 0 with nothing after it holds no audio: refused,
    // nothing written.
    wavebytes::WaveBytes empty;
    empty.fmt({.channelCount = 1}).data({});
    const std::string source = scratch("no_audio.wav");
    ASSERT_TRUE(wavebytes::writeBytes(source, empty.fitRiffSize().bytes()));
    const std::string out = scratch("no_audio_out.wav");
    fs::remove(out);
    const PrepareRun run = prepare({source, out});
    EXPECT_EQ(run.code, exitFileRefused);
    EXPECT_THAT(run.err, HasSubstr("holds no audio (0 frames): nothing written"));
    EXPECT_FALSE(fs::exists(out));
}

// A source too long for a WAVE file the module reads (under 2 GiB) at the
// depth and channels asked for is refused before anything is read or
// written, naming what fits. The sources are RF64 headers made long without
// their bytes being written (the check reads no audio).
TEST(Prepare, AnOutputOf2GiBOrMoreIsRefusedBeforeAnythingIsWrittenNamingWhatFits) {
    const struct {
        int64_t frames;
        int channels;
        const char* remedy;
    } cases[] = {
        {400'000'000, 2, ": 400000000 frames of 24-bit stereo make a WAVE file of 2 GiB or more, which the module does "
                         "not read: give --bits 16"},
        {600'000'000, 2, ": 600000000 frames of 24-bit stereo make a WAVE file of 2 GiB or more, which the module does "
                         "not read: give --downmix mono"},
        {768'000'000, 2, ": 768000000 frames of 24-bit stereo make a WAVE file of 2 GiB or more, which the module does "
                         "not read: give --bits 16 --downmix mono"},
        {800'000'000, 1, ": 800000000 frames of 24-bit mono make a WAVE file of 2 GiB or more, which the module does "
                         "not read: give --bits 16"},
        {1'200'000'000, 1, ": 1200000000 frames of 24-bit mono make a WAVE file of 2 GiB or more, which the module does "
                           "not read: prepare it in parts of at most 715806037 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const wavebytes::Bytes header = wavebytes::rf64PcmHeader(c.frames, uint16_t(c.channels), 48000, 24);
        const uint64_t data = uint64_t(c.frames) * uint64_t(c.channels) * 3;
        const std::string source = scratch("long.rf64.wav");
        ASSERT_TRUE(wavebytes::writeBytes(source, header));
        fs::resize_file(source, header.size() + data);
        const std::string out = scratch("long_out.wav");
        fs::remove(out);
        const PrepareRun run = prepare({source, out});
        fs::remove(source);
        EXPECT_EQ(run.code, exitOutputProblem);
        EXPECT_THAT(run.err, HasSubstr(c.remedy));
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(out).parent_path()))
            EXPECT_EQ(entry.path().filename().string().rfind("long_out.wav", 0), std::string::npos) << entry.path();
    }
}

TEST(Prepare, DownmixToStereoFollowsTheChannelMaskOrSaysItHasNone) {
    // 5.1 (FL FR FC LFE BL BR), one constant level per channel.
    const int32_t levels[6] = {1000, 2000, 4000, 8000, 300, 600};
    std::vector<int32_t> samples;
    for (int k = 0; k < 100; ++k) samples.insert(samples.end(), levels, levels + 6);
    const double half = 1.0 / std::sqrt(2.0);
    const struct {
        const char* name;
        bool mask;
        const char* note;
        double left, right;
    } cases[] = {
        {"masked_51.wav", true, "by the standard matrix of the channel mask: front left and right whole, centre and "
                                "surrounds at -3 dB, LFE left out; all at -7.7 dB, so that it cannot clip",
         (1000 + half * 4000 + half * 300) / (1 + 2 * half), (2000 + half * 4000 + half * 600) / (1 + 2 * half)},
        {"unmasked_51.wav", false, "no channel mask names the positions, so channels 1, 3, 5... go to the left",
         (1000 + 4000 + 300) / 3.0, (2000 + 8000 + 600) / 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wavebytes::WaveBytes bytes;
        bytes.fmt({.channelCount = 6, .channelMask = c.mask ? 0x3Fu : 0u, .extensible = true})
            .data(wavebytes::pcm16(samples));
        const std::string source = scratch(c.name);
        ASSERT_TRUE(wavebytes::writeBytes(source, bytes.fitRiffSize().bytes()));
        PrepareOptions options;
        options.downmix = "stereo";
        const std::string out = scratch(std::string("stereo_") + c.name);
        const PrepareRun run = prepare({source, out}, options);
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.note));
        const std::vector<int> values = readInts(out);
        ASSERT_EQ(values.size(), 200u);
        EXPECT_NEAR(values[0] / 65536.0, c.left, 2.0);  // dithered
        EXPECT_NEAR(values[1] / 65536.0, c.right, 2.0);
    }
}

std::vector<uint8_t> chunkBytes(const char* id, std::vector<uint8_t> body) {
    std::vector<uint8_t> out(id, id + 4);
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(size >> (8 * b)));
    out.insert(out.end(), body.begin(), body.end());
    if (size & 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (const uint32_t v : values)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return out;
}

// A ramp of 6000 mono frames at 44100 Hz (frame k holds 1000 + k) with
// bext, LIST, cue (a point at 5000), an unknown chunk and a "smpl" chunk
// of the given loops {type, first, last, play count}, unity note 64, a
// fine tune of +25 cents and SMPTE 25.
// Loops as {type, start, end, play count}, with a fraction of a frame at the
// ends `fractions` give.
std::string sourceWithMetadata(const std::string& name, const std::vector<std::array<uint32_t, 4>>& loops,
                               const std::vector<uint32_t>& fractions = {}) {
    std::vector<int32_t> samples;
    for (int k = 0; k < 6000; ++k) samples.push_back(1000 + k);
    std::vector<uint8_t> smpl = words({7, 9, 22676, 64, 0x40000000u, 25, 0x01020304u, uint32_t(loops.size()), 0});
    for (size_t i = 0; i < loops.size(); ++i) {
        const uint32_t fraction = i < fractions.size() ? fractions[i] : 0;
        const std::vector<uint8_t> record = words({uint32_t(i), loops[i][0], loops[i][1], loops[i][2], fraction, loops[i][3]});
        smpl.insert(smpl.end(), record.begin(), record.end());
    }
    std::vector<uint8_t> cue = words({1, 1, 5000});
    for (const char c : {'d', 'a', 't', 'a'}) cue.push_back(static_cast<uint8_t>(c));
    const std::vector<uint8_t> cueRest = words({0, 0, 5000});
    cue.insert(cue.end(), cueRest.begin(), cueRest.end());
    wavebytes::WaveBytes bytes;
    bytes.fmt({.channelCount = 1})
        .chunk("bext", std::vector<uint8_t>(33, 'b'))
        .chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'P', 'i', 'n', 'g', 0, 0})
        .chunk("abcd", {1, 2, 3})
        .chunk("cue ", cue)
        .data(wavebytes::pcm16(samples))
        .chunk("smpl", smpl);
    const std::string path = scratch(name);
    EXPECT_TRUE(wavebytes::writeBytes(path, bytes.fitRiffSize().bytes()));
    return path;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Prepare, AlternatingAndBackwardLoopsAreUnfoldedSoTheModulePlaysThemAsMeant) {
    // The loop 3000..3999 (its last frame 3999). Alternating plays 3000 ...
    // 3999, 3998 ... 3001, 3000 ...; backward plays 3999 ... 3000 again and
    // again once play reaches it.
    const struct {
        uint32_t type;
        int32_t start, end;  // the forward loop written
        int64_t inserted;
    } cases[] = {{1, 3000, 4998, 999}, {2, 4000, 5000, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string source = sourceWithMetadata("pingpong.wav", {{c.type, 3000, 3999, 0}});
        const std::string out = scratch("unfolded.wav");
        const PrepareRun run = prepare({source, out});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr(" unfolded: " + std::to_string(c.inserted - 1) + " frames of its backward pass"));
        const WaveDiagnosis made = diagnoseWave(out);
        ASSERT_TRUE(made.plays);
        EXPECT_EQ(made.loops.storedStart, c.start);
        EXPECT_EQ(made.loops.storedEnd, c.end);
        EXPECT_EQ(made.frames, 6000 + c.inserted);
        // The file holds the passes the loop means, then a copy of the
        // forward loop's start frame (frame k of the source is 1000 + k).
        const std::vector<int> values = readInts(out);
        ASSERT_EQ(values.size(), static_cast<size_t>(6000 + c.inserted));
        for (int64_t k = 0; k < c.end - c.start + 1; ++k) {
            const int64_t offset = k % (c.end - c.start);
            const int64_t meant = c.type == 1 ? (offset < 1000 ? 3000 + offset : 3998 - (offset - 1000)) : 3999 - offset;
            ASSERT_EQ(values[static_cast<size_t>(c.start + k)] / 65536, 1000 + meant) << "frame " << c.start + k;
        }
        EXPECT_EQ(values[static_cast<size_t>(c.end)], values[static_cast<size_t>(c.start)]);  // the guard
        // inspect finds play turning at the wrap of the unfolded alternating
        // loop, and so gives no score of the 5 ms before each end, which are
        // time-reversed against each other.
        std::ostringstream report, reportErr;
        runInspect({{out}, false}, report, reportErr);
        if (c.type == 1) {
            EXPECT_THAT(report.str(), HasSubstr("seam       seamless: "));
            EXPECT_THAT(report.str(), HasSubstr("; play turns there (the frames before the end mirror those after the start)\n"));
            EXPECT_THAT(report.str(), Not(HasSubstr("seam score")));
        } else {
            EXPECT_THAT(report.str(), HasSubstr("seam score"));
        }
        if (c.type != 1) continue;  // a backward loop of a ramp jumps at every wrap, as meant
        // Rendered, three passes of the alternating loop step by no more
        // than the ramp does (about one unit a frame, with the seam gain's
        // slope): no jump at either turn or at the wrap.
        const int64_t length = c.end - c.start;
        const std::vector<float> left = testplay::playLeft(out, c.end + 3 * length);
        ASSERT_FALSE(left.empty());
        for (size_t k = static_cast<size_t>(c.start) + 1; k < left.size(); ++k)
            ASSERT_LT(std::fabs(left[k] - left[k - 1]) * 32768.0, 5.0) << "sample " << k;
    }
    PrepareOptions keep;
    keep.noUnfold = true;
    const std::string source = sourceWithMetadata("pingpong.wav", {{1, 3000, 3999, 0}});
    const PrepareRun kept = prepare({source, scratch("not_unfolded.wav")}, keep);
    ASSERT_EQ(kept.code, exitOk) << kept.err;
    EXPECT_THAT(kept.out, HasSubstr("kept as stored (--no-unfold)"));
    EXPECT_EQ(diagnoseWave(scratch("not_unfolded.wav")).frames, 6000);
}

// The frames prepare adds count towards the module's limit: a source that
// fits, whose unfolded loop or repeats make the output 2 GiB or more, is
// refused before anything is written, naming what adds them and what fits.
// The sources are 16-bit stereo headers of 500000000 frames made long
// without their bytes being written.
TEST(Prepare, FramesPrepareAddsThatMakeTheOutput2GiBOrMoreAreRefusedNamingWhatFits) {
    constexpr uint32_t frames = 500'000'000;
    PrepareOptions repeat;
    repeat.loop = "400000000:500000000";
    repeat.minLoopLength = "200000000";
    const struct {
        uint32_t loopType;  // of a stored loop of frames 300000000 ... 499999999; none when --loop is given
        PrepareOptions options;
        const char* remedy;
    } cases[] = {
        {1, {}, ": 699999999 frames of 16-bit stereo, 199999999 of them the unfolded loop's backward pass, make a WAVE "
                "file of 2 GiB or more, which the module does not read: give --downmix mono, or give --no-unfold"},
        {~0u, repeat, ": 600000001 frames of 16-bit stereo, 100000000 of them the loop's repeats, make a WAVE file of "
                      "2 GiB or more, which the module does not read: give --downmix mono, or leave out --min-loop-length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopType);
        wavebytes::WaveBytes bytes;
        bytes.fmt({});
        if (c.loopType != ~0u)
            bytes.chunk("smpl", words({0, 0, 22676, 60, 0, 0, 0, 1, 0, 0, c.loopType, 300'000'000, frames - 1, 0, 0}));
        bytes.data({}, int64_t{frames} * 4);
        wavebytes::Bytes header = bytes.bytes();
        const wavebytes::Bytes riffSize = wavebytes::le32(uint32_t(header.size() - 8 + uint64_t{frames} * 4));
        std::copy(riffSize.begin(), riffSize.end(), header.begin() + 4);
        const std::string source = scratch("long_loop.wav");
        ASSERT_TRUE(wavebytes::writeBytes(source, header));
        fs::resize_file(source, header.size() + uint64_t{frames} * 4);
        const std::string out = scratch("long_loop_out.wav");
        fs::remove(out);
        const PrepareRun run = prepare({source, out}, c.options);
        fs::remove(source);
        EXPECT_EQ(run.code, exitOutputProblem);
        EXPECT_THAT(run.err, HasSubstr(c.remedy));
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(out).parent_path()))
            EXPECT_EQ(entry.path().filename().string().rfind("long_loop_out.wav", 0), std::string::npos) << entry.path();
    }
}

TEST(Prepare, LoopMetadataIsKeptAndWhatIsDroppedIsSaid) {
    // Three loops, the first past its start-before-end rule: the second is
    // the module's, the third is kept after it.
    const std::string source =
        sourceWithMetadata("metadata.wav", {{0, 900, 100, 0}, {0, 1000, 1999, 0}, {1, 200, 799, 3}}, {0, 0x80000000u, 0});
    const std::string out = scratch("metadata_out.wav");
    const PrepareRun run = prepare({source, out});
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("the source's loop 1, 900:101: does not start before its end: left out"));
    EXPECT_THAT(run.out, HasSubstr("loop       1000:2000 (the source's instrument loop, loop 2 of 3)"));
    EXPECT_THAT(run.out, HasSubstr("others     3: 200 … 799 alternating, played 3 times"));
    EXPECT_THAT(run.out, HasSubstr("kept       unity note 64, fine tune +25.0 cents, SMPTE 25, \"bext\", \"LIST\", \"cue \""));
    EXPECT_THAT(run.out, HasSubstr("dropped    the \"abcd\" chunk, the fraction of a frame at the end of 1 loop (loops are "
                                   "written in whole frames)\n"));
    const WaveDiagnosis made = diagnoseWave(out);
    ASSERT_TRUE(made.plays);  // the module's walk reaches the data past them all
    ASSERT_EQ(made.loops.stored.size(), 2u);
    EXPECT_EQ(made.loops.stored[0].start, 1000);
    EXPECT_EQ(made.loops.stored[0].end, 2000);
    EXPECT_EQ(made.loops.stored[1].type, 1u);
    EXPECT_EQ(made.loops.stored[1].end, 799);
    EXPECT_EQ(made.loops.stored[1].playCount, 3u);
    const std::vector<uint8_t> written = wavebytes::readBytes(out);
    EXPECT_TRUE(contains(written, chunkBytes("bext", std::vector<uint8_t>(33, 'b'))));
    EXPECT_TRUE(contains(written, words({7, 9})));                          // manufacturer, product
    EXPECT_TRUE(contains(written, words({64, 0x40000000u, 25, 0x01020304u})));  // unity note ... SMPTE offset
    // The module repeats the loop it is given: 1000 ... 1999.
    const std::vector<float> left = testplay::playLeft(out, 2000 + 2 * 1000);
    ASSERT_EQ(left.size(), 4000u);
    EXPECT_EQ(left[2000 + 500], left[1500]);

    PrepareOptions third;
    third.loopIndex = 3;
    const PrepareRun picked = prepare({source, scratch("metadata_third.wav")}, third);
    ASSERT_EQ(picked.code, exitOk) << picked.err;
    EXPECT_THAT(picked.out, HasSubstr("loop 3 of 3"));
    // Unfolding the third inserts frames before the second, which moves on.
    EXPECT_THAT(picked.out, HasSubstr("others     2: 1599 … 2598 forward, forever"));
    third.loopIndex = 1;
    EXPECT_THAT(prepare({source, scratch("metadata_first.wav")}, third).err, HasSubstr("--loop-index 1: the source loop 1 cannot be played"));
}

// A FLAC file of `frames` mono frames written by libsndfile, with a Vorbis
// comment block of these "KEY=value" entries after its STREAMINFO.
std::string flacWithTags(const std::string& name, int frames, const std::vector<std::string>& comments) {
    const std::string plain = scratch(name + ".plain.flac");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(plain.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) samples[static_cast<size_t>(k)] = static_cast<short>(8000 + k % 100);
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
    std::vector<uint8_t> bytes = wavebytes::readBytes(plain);
    std::vector<uint8_t> block = words({0});  // no vendor
    const std::vector<uint8_t> count = words({static_cast<uint32_t>(comments.size())});
    block.insert(block.end(), count.begin(), count.end());
    for (const std::string& comment : comments) {
        const std::vector<uint8_t> size = words({static_cast<uint32_t>(comment.size())});
        block.insert(block.end(), size.begin(), size.end());
        block.insert(block.end(), comment.begin(), comment.end());
    }
    // After "fLaC" and STREAMINFO (4 + 34 bytes): the block, last if STREAMINFO was.
    const bool last = (bytes[4] & 0x80) != 0;
    bytes[4] &= 0x7F;
    std::vector<uint8_t> header{static_cast<uint8_t>((last ? 0x80 : 0) | 4), static_cast<uint8_t>(block.size() >> 16),
                                static_cast<uint8_t>(block.size() >> 8), static_cast<uint8_t>(block.size())};
    header.insert(header.end(), block.begin(), block.end());
    bytes.insert(bytes.begin() + 42, header.begin(), header.end());
    const std::string path = scratch(name);
    EXPECT_TRUE(wavebytes::writeBytes(path, bytes));
    return path;
}

TEST(Prepare, FlacLoopTagsAreTheSourcesLoop) {
    const struct {
        std::vector<std::string> comments;
        int32_t start, end;  // written; 0, 0: none
    } cases[] = {{{"TITLE=x", "LOOPSTART=1000", "LOOPLENGTH=1500"}, 1000, 2500},
                 {{"loop_start=500", "loop_end=1499"}, 500, 1500},
                 {{"LOOPSTART=2000"}, 2000, 3000},
                 {{"LOOPSTART=ten", "LOOPLENGTH=5"}, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comments.front());
        const std::string source = flacWithTags("tagged.flac", 3000, c.comments);
        const std::string out = scratch("tagged.wav");
        const PrepareRun run = prepare({source, out}, {});
        ASSERT_EQ(run.code, exitOk) << run.err;
        const WaveDiagnosis made = diagnoseWave(out);
        ASSERT_TRUE(made.plays);
        EXPECT_EQ(made.loops.storedStart, c.start);
        EXPECT_EQ(made.loops.storedEnd, c.end);
        if (c.end != 0) {
            EXPECT_THAT(run.out, HasSubstr("the FLAC file's loop tags"));
        }
    }
}

// Ogg files tagged by oggenc and opusenc: inspect's fix, prepare's summary
// and the module's play agree on the tagged loop (libsndfile returns none of
// these tags: they are read from the comment packet).
TEST(Prepare, OggLoopTagsAreTheLoopInspectPromisesAndTheModulePlays) {
    const struct {
        const char* file;
        const char* container;
        int rate;
        int64_t start, end;  // where the module wraps
    } cases[] = {{"oggenc_loop_tags.ogg", "Ogg Vorbis", 44100, 1000, 3000},
                 {"opusenc_loop_tags.opus", "Ogg Opus", 48000, 1200, 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = everyday(c.file);
        const std::string s = std::to_string(c.start), last = std::to_string(c.end - 1);
        std::ostringstream said, err;
        runInspect({{source}, false}, said, err);
        EXPECT_THAT(said.str(), HasSubstr("prepare keeps it as " + s + ":" + std::to_string(c.end) +
                                          ": this module then repeats " + s + " … " + last));
        const std::string out = scratch(std::string(c.file) + ".wav");
        const PrepareRun run = prepare({source, out}, {});
        ASSERT_EQ(run.code, exitOk) << run.err;
        EXPECT_THAT(run.out, HasSubstr(s + ":" + std::to_string(c.end) + " (the " + c.container +
                                       " file's loop tags): the module repeats " + s + " … " + last));
        // The sampler chunk that stores the loop has the default fields: nothing of the source's is kept.
        EXPECT_THAT(run.out, Not(HasSubstr("\nkept ")));
        const int64_t length = c.end - c.start;
        testplay::Play play;
        play.sampleRate = c.rate;
        const std::vector<float> left = testplay::playLeft(out, c.end + 2 * length, play);
        ASSERT_EQ(left.size(), static_cast<size_t>(c.end + 2 * length));
        // Every pass after the first repeats the loop's frames (away from
        // the wrap, where the seam gain moves); the sweep never repeats
        // itself elsewhere.
        for (int64_t k = length / 4; k < 2 * length; ++k)
            if (k % length >= length / 4 && k % length < 3 * length / 4) {
                ASSERT_EQ(left[static_cast<size_t>(c.end + k)], left[static_cast<size_t>(c.start + k % length)]) << k;
            }
        EXPECT_NE(left[static_cast<size_t>(c.start)], left[static_cast<size_t>(c.start + length / 2)]);
    }
}

// The comment packet's reader on every cut of a tagged Ogg file and on
// lengths that lie: the whole file gives the tags, a cut or a lie gives
// what was read whole, or nothing; nothing is read past what is there.
TEST(VorbisComments, CutAndLyingFilesGiveWhatTheyHoldWhole) {
    const std::vector<uint8_t> whole = wavebytes::readBytes(everyday("oggenc_loop_tags.ogg"));
    const std::string cut = scratch("cut.ogg");
    size_t tagged = 0;
    for (size_t size = 0; size <= whole.size(); size += size < 400 ? 1 : 97) {
        ASSERT_TRUE(wavebytes::writeBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + size)));
        const VorbisComments found = vorbisComments(cut);
        if (found.tags.count("LOOPSTART") != 0) {
            ++tagged;
            EXPECT_EQ(found.tags.at("LOOPSTART"), "1000");
        }
    }
    EXPECT_GT(tagged, 100u);  // from the comment packet's end on, within the second page
    EXPECT_EQ(vorbisComments(everyday("oggenc_loop_tags.ogg")).tags.at("LOOPLENGTH"), "2000");
    EXPECT_EQ(vorbisComments(everyday("opusenc_loop_tags.opus")).container, "Ogg Opus");

    // A list whose vendor, count or entry lengths claim more than it holds.
    const std::vector<uint8_t> entry = words({6});
    std::vector<uint8_t> list = words({0, 2});
    list.insert(list.end(), entry.begin(), entry.end());
    for (char c : std::string("A=1234")) list.push_back(static_cast<uint8_t>(c));
    const std::vector<uint8_t> lying = words({0xFFFFFFF0u});
    list.insert(list.end(), lying.begin(), lying.end());
    list.push_back('B');
    EXPECT_EQ(parseCommentList(list.data(), list.size()), (std::map<std::string, std::string>{{"A", "1234"}}));
    std::vector<uint8_t> vendor = words({0xFFFFFFFFu, 1});
    EXPECT_TRUE(parseCommentList(vendor.data(), vendor.size()).empty());
    EXPECT_TRUE(parseCommentList(list.data(), 3).empty());
}

// Standard input as "-": read from a copy that is gone afterwards, named
// "standard input", the same file written as from the named input.
TEST(Prepare, StandardInputIsReadAsTheNamedFileWould) {
    const fs::path folder = scratch("stdin_folder");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string source = everyday("oggenc_loop_tags.ogg");
    const std::string named = (folder / "named.wav").string(), piped = (folder / "piped.wav").string();
    ASSERT_EQ(prepare({source, named}).code, exitOk);
    ASSERT_NE(std::freopen(source.c_str(), "rb", stdin), nullptr);
    const PrepareRun run = prepare({"-", piped});
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("source     standard input: OGG"));
    EXPECT_THAT(run.out, HasSubstr("1000:3000 (the Ogg Vorbis file's loop tags)"));
    EXPECT_EQ(wavebytes::readBytes(piped), wavebytes::readBytes(named));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);  // no copy left

    // A file libsndfile cannot read is named as standard input.
    ASSERT_NE(std::freopen(everyday("ffmpeg_g726.wav").c_str(), "rb", stdin), nullptr);
    const PrepareRun unread = prepare({"-", (folder / "g726.wav").string()});
    EXPECT_EQ(unread.code, exitInputProblem);
    EXPECT_THAT(unread.err, HasSubstr("cannot read standard input: "));
    EXPECT_THAT(unread.err, Not(HasSubstr(folder.string())));

    ASSERT_NE(std::freopen(source.c_str(), "rb", stdin), nullptr);
    std::ostringstream said, err;
    EXPECT_EQ(runInspect({{"-"}, false}, said, err), exitFileRefused);
    EXPECT_THAT(said.str(), HasSubstr("standard input: refused (reader code 2): Ogg file"));
    EXPECT_THAT(said.str(), HasSubstr("fix        quillotron prepare - OUT.wav\n"));
    EXPECT_THAT(said.str(), HasSubstr("prepare keeps it as 1000:3000"));

    // No name to derive an output from, and one standard input.
    PrepareOptions toFolder;
    toFolder.outputFolder = folder.string();
    EXPECT_THAT(prepare({"-"}, toFolder).err, HasSubstr("-: standard input has no name to write in " + folder.string() +
                                                         " under: give it one, quillotron prepare - OUT.wav, without -o"));
    EXPECT_THAT(prepare({"-", "-"}, toFolder).err, HasSubstr("standard input has no name"));
    std::ostringstream none, twice;
    EXPECT_EQ(runInspect({{"-", "-"}, false}, none, twice), exitUsage);
    EXPECT_THAT(twice.str(), HasSubstr("- is given twice: standard input is read once"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

TEST(Prepare, JsonSaysWhatWasWrittenAndWhyNot) {
    const fs::path folder = scratch("json_folder");
    fs::remove_all(folder);
    fs::create_directories(folder);
    PrepareOptions options;
    options.outputFolder = folder.string();
    options.json = true;
    const PrepareRun run = prepare({everyday("sndfile_s16_loop.wav"), everyday("sox_6ch.wav")}, options);
    EXPECT_EQ(run.code, exitFileRefused);
    EXPECT_EQ(run.out.front(), '[');
    EXPECT_THAT(run.out, HasSubstr("\"written\": true"));
    EXPECT_THAT(run.out, HasSubstr("\"module_repeats\": [\n        100,\n        899\n      ]"));
    EXPECT_THAT(run.out, HasSubstr("\"written\": false,\n    \"exit_code\": 1,\n    \"reason\": "));
}

TEST(Prepare, SamplesBeyondFullScaleAreClippedAndCounted) {
    // 25 of the 100 samples lie at ±1.5.
    const PrepareRun run = prepare({everyday("python_f32_loud.wav"), scratch("loud.wav")});
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("clipped    25 samples beyond full scale"));
    const std::vector<int> values = readInts(scratch("loud.wav"));
    ASSERT_EQ(values.size(), 100u);
    EXPECT_EQ(values[0], 0x7FFFFF00);   // 24-bit full scale, left-justified
    EXPECT_EQ(values[4], INT32_MIN);
}

TEST(Prepare, LoopAndSnapLandOnTheFramesTheyPromise) {
    // A pure sine whose first channel rises through zero at frames 100 n + 1.
    const std::string tone = writeTone("snap_tone.wav", 2, 22050, 100.0, -0.5, 0.0);
    const struct {
        const char* loop;
        bool snap;
        int32_t start, end;
    } cases[] = {{"1003:5007", false, 1003, 5007}, {"1003:5007", true, 1001, 5001}, {"0.5s:0:00.75", false, 11025, 16538},
                 {"1049:5052", true, 1001, 5101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        PrepareOptions options;
        options.loop = c.loop;
        if (c.snap) options.snap = "zero";
        const std::string out = scratch("snap_out.wav");
        const PrepareRun run = prepare({tone, out}, options);
        ASSERT_EQ(run.code, exitOk) << run.err;
        const WaveDiagnosis made = diagnoseWave(out);
        EXPECT_EQ(made.loops.storedStart, c.start);
        EXPECT_EQ(made.loops.storedEnd, c.end);
    }
}

TEST(Prepare, FindLoopWritesAWholeNumberOfPeriodsAndPrintsItsScore) {
    const std::string tone = writeTone("find_tone.wav", 1, 22050, 73.5);
    PrepareOptions options;
    options.findLoop = "";
    const std::string out = scratch("find_out.wav");
    const PrepareRun run = prepare({tone, out}, options);
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("found loop"));
    // One score: the seam's.
    EXPECT_THAT(run.out, HasSubstr("seam       -"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("score")));
    const WaveDiagnosis made = diagnoseWave(out);
    EXPECT_GE(made.loops.storedStart, 22050 / 3);
    EXPECT_EQ((made.loops.storedEnd - made.loops.storedStart) % 147, 0);
}

// A mono 16-bit file at 44100 Hz (playLeft's rate) of these samples.
std::string writeMono(const std::string& name, int64_t frames, const std::function<double(int64_t)>& sample) {
    std::vector<float> samples;
    for (int64_t k = 0; k < frames; ++k) samples.push_back(static_cast<float>(sample(k)));
    return writeSamples(name, 44100, 1, samples);
}

double rmsDb(const std::vector<float>& samples, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i) sum += double(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / double(count) + 1e-30);
}

TEST(Prepare, FindLoopKeepsToSoundAndSaysWhereThereIsNoGoodLoop) {
    // Half a second of a 441 Hz tone, half a second of silence, half a
    // second of the tone: the default range (the last two thirds) starts in
    // the silence.
    const auto tone = [](int64_t k) { return 0.4 * std::sin(2.0 * std::numbers::pi * double(k) / 100.0); };
    const std::string toneSilenceTone =
        writeMono("tone_silence_tone.wav", 66150, [&](int64_t k) { return k >= 22050 && k < 44100 ? 0.0 : tone(k); });
    PrepareOptions find;
    find.findLoop = "";
    const std::string out = scratch("found_on_sound.wav");
    const PrepareRun run = prepare({toneSilenceTone, out}, find);
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("found loop"));
    const WaveDiagnosis made = diagnoseWave(out);
    ASSERT_TRUE(made.plays);
    const int64_t start = made.loops.storedStart, end = made.loops.storedEnd;
    EXPECT_GE(start, 44100 + 221);
    EXPECT_GE(end - start, 4410);
    // Rendered, every 5 ms of five passes of the loop holds the tone's level
    // (-11 dB; the seam dip takes at most 2.5 dB off it).
    const std::vector<float> left = testplay::playLeft(out, end + 5 * (end - start));
    ASSERT_FALSE(left.empty());
    for (size_t at = static_cast<size_t>(end); at + 221 <= left.size(); at += 221)
        ASSERT_GT(rmsDb(left, at, 221), -15.0) << "sample " << at;

    // Clicks 20 ms long every 100 ms, silence between: nothing of 100 ms is
    // on sound. Noise: on sound, but no seam is good.
    uint32_t seed = 1;
    const auto noise = [&seed](int64_t) {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1 << 24) - 0.5) * 0.8;
    };
    const std::string clicks = writeMono("clicks.wav", 44100, [&](int64_t k) { return k % 4410 < 882 ? tone(k) : 0.0; });
    const std::string hiss = writeMono("hiss.wav", 44100, noise);
    const struct {
        std::string input;
        const char* error;
    } none[] = {{clicks, "no good loop in frames 14700 … 44099: no loop between rising zero crossings lies on sound"},
                {hiss, "no good loop in frames 14700 … 44099: the best on sound"}};
    for (const auto& c : none) {
        SCOPED_TRACE(c.input);
        const std::string nothing = scratch("no_good_loop.wav");
        fs::remove(nothing);
        const PrepareRun refused = prepare({c.input, nothing}, find);
        EXPECT_EQ(refused.code, exitFileRefused);
        EXPECT_THAT(refused.err, HasSubstr(c.error));
        EXPECT_FALSE(fs::exists(nothing));
    }
}

TEST(Prepare, MinLoopLengthRepeatsAShortLoopWhole) {
    // A single cycle of 100 frames, 2000:2100, in 3000 frames.
    const std::string source = writeMono("single_cycle.wav", 3000, [](int64_t k) {
        return 0.5 * std::sin(2.0 * std::numbers::pi * double(k) / 100.0);
    });
    PrepareOptions options;
    options.loop = "2000:2100";
    options.minLoopLength = "1050";
    const std::string out = scratch("cycles.wav");
    const PrepareRun run = prepare({source, out}, options);
    ASSERT_EQ(run.code, exitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("repeated   the loop's 100 frames repeated 11 times, to 1100 frames"));
    const WaveDiagnosis made = diagnoseWave(out);
    EXPECT_EQ(made.loops.storedStart, 2000);
    EXPECT_EQ(made.loops.storedEnd, 3100);
    EXPECT_EQ(made.frames, 4000);
    const std::vector<int> values = readInts(out);
    for (size_t k = 2000; k < 3100; ++k) ASSERT_EQ(values[k], values[2000 + (k - 2000) % 100]) << k;
    for (size_t k = 3100; k < 4000; ++k) ASSERT_EQ(values[k], values[k - 1000]) << k;  // the rest moved on
    // The module repeats the 1100 frames: every pass the same.
    const std::vector<float> left = testplay::playLeft(out, 3100 + 3 * 1100);
    ASSERT_FALSE(left.empty());
    for (size_t k = 3100; k < 3100 + 2 * 1100; ++k) ASSERT_EQ(left[k], left[k + 1100]) << k;
}

TEST(Prepare, CrossfadeBlendsTheFramesBeforeStartIntoThoseBeforeEndOnly) {
    const std::string tone = writeTone("fade_tone.wav", 2, 22050, 61.3);
    PrepareOptions options;
    options.loop = "5000:15000";
    options.crossfadeMs = 10.0;  // 221 frames at 22050 Hz
    const std::string out = scratch("fade_out.wav");
    const PrepareRun run = prepare({tone, out}, options);
    ASSERT_EQ(run.code, exitOk) << run.err;
    const std::vector<int> before = readInts(tone);
    const std::vector<int> after = readInts(out);
    ASSERT_EQ(before.size(), after.size());
    int64_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const int64_t frame = static_cast<int64_t>(i / 2);
        if (frame >= 15000 - 221 && frame < 15000) {
            // Equal-power: the tail fades out as the 221 frames before the
            // loop's start (frame 5000) fade in, so that END - 1 leads into START.
            const int64_t k = frame - (15000 - 221);
            const double t = (double(k) + 0.5) / 221.0 * std::numbers::pi / 2.0;
            const double blend = before[i] * std::cos(t) + before[i - 2 * 10000] * std::sin(t);
            ASSERT_NEAR(after[i], blend, 65536.0) << "frame " << frame;  // one 16-bit step
            changed += before[i] != after[i];
        } else {
            ASSERT_EQ(before[i], after[i]) << "frame " << frame;
        }
    }
    EXPECT_GT(changed, 400);
}

TEST(Prepare, ASourceOfManyBlocksGivesTheBytesOfAWholeFileRun) {
    // Float, so that the dither's sequence runs on through every block.
    const std::string tone = scratch("blocks_tone.wav");
    {
        WaveLayout layout;
        layout.sampleRate = 22050;
        layout.channels = 2;
        layout.format = WaveSampleFormat::float32;
        auto writer = WaveWriter::create(tone, tone, layout);
        ASSERT_TRUE(writer.ok());
        std::vector<float> samples;
        for (int k = 0; k < 22050; ++k)
            for (int c = 0; c < 2; ++c) samples.push_back(static_cast<float>(0.7 * std::sin(0.031 * k + c)));
        ASSERT_TRUE((*writer)->writeFloat(samples).ok());
        ASSERT_TRUE((*writer)->finish().ok());
    }
    const struct {
        std::string input;
        PrepareOptions options;
        int64_t frames;
    } cases[] = {
        {tone, [] { PrepareOptions o; o.bits = 16; return o; }(), 22050},
        {tone, [] { PrepareOptions o; o.bits = 16; o.downmix = "mono"; return o; }(), 22050},
        {tone, [] { PrepareOptions o; o.channels = "2"; return o; }(), 22050},
        {everyday("sox_6ch.wav"), [] { PrepareOptions o; o.downmix = "stereo"; return o; }(), 0},
        // --find-loop's passes: the levels, the crossings paired and their windows.
        {tone, [] { PrepareOptions o; o.bits = 16; o.findLoop = ""; return o; }(), 22050},
        {tone, [] { PrepareOptions o; o.downmix = "mono"; o.findLoop = "1000:9000"; o.findShortest = "2000"; return o; }(), 22050},
        {tone, [] { PrepareOptions o; o.channels = "2"; o.findLoop = ""; o.findFloorDb = -60; return o; }(), 22050},
        // The loop work: the snap's reads around each end, the blend's
        // lead-in read by a second cursor, the seam scored as the frames pass.
        {tone, [] { PrepareOptions o; o.bits = 16; o.loop = "5001:15003"; o.snap = "zero"; o.crossfadeMs = 30.0; return o; }(), 0},
        {tone, [] { PrepareOptions o; o.findLoop = ""; o.snap = "zero"; o.crossfadeMs = 5.0; o.minLoopLength = "20000"; return o; }(), 0},
        // A loop to the last frame: its guard frame.
        {tone, [] { PrepareOptions o; o.downmix = "mono"; o.loop = "15000:22050"; o.crossfadeMs = 10.0; return o; }(), 22051},
        // Stored loops: an alternating one unfolded, blended and repeated
        // (its backward pass and copies read again), a backward one picked.
        {sourceWithMetadata("blocks_loops.wav", {{1, 3000, 3999, 0}, {2, 4200, 4499, 0}}),
         [] { PrepareOptions o; o.crossfadeMs = 2.0; o.minLoopLength = "5000"; return o; }(), 10995},
        {sourceWithMetadata("blocks_loops.wav", {{1, 3000, 3999, 0}, {2, 4200, 4499, 0}}),
         [] { PrepareOptions o; o.loopIndex = 2; o.minLoopLength = "1000"; return o; }(), 0},
        // A source that does not seek: the loop's frames kept for the repeats.
        {flacWithTags("blocks_tags.flac", 6000, {"LOOPSTART=2000", "LOOPLENGTH=300"}),
         [] { PrepareOptions o; o.crossfadeMs = 2.0; o.minLoopLength = "1000"; return o; }(), 6900},
        // Data before the format chunk, read through a reordered view.
        {everyday("python_data_before_fmt.wav"), [] { PrepareOptions o; o.loop = "10:100"; o.minLoopLength = "1000"; return o; }(), 1210},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.options.downmix + c.options.channels + " " + c.options.findLoop.value_or("-"));
        const std::string out = scratch("blocks_out.wav");
        PrepareOptions whole = c.options;
        whole.blockFrames = 1 << 20;
        const PrepareRun expected = prepare({c.input, out}, whole);
        ASSERT_EQ(expected.code, exitOk) << expected.err;
        const std::vector<uint8_t> bytes = bytesOf(out);
        if (c.frames > 0) {
            EXPECT_EQ(diagnoseWave(out).frames, c.frames);
        }
        for (const int64_t block : {1, 7, 1000}) {
            PrepareOptions blocks = c.options;
            blocks.blockFrames = block;
            const PrepareRun run = prepare({c.input, out}, blocks);
            ASSERT_EQ(run.code, exitOk) << run.err;
            EXPECT_EQ(run.out, expected.out) << "block " << block;
            EXPECT_EQ(bytesOf(out), bytes) << "block " << block;
        }
    }
}

TEST(Prepare, DitherIsReproducibleAndNoDitherRounds) {
    PrepareOptions sixteen;
    sixteen.bits = 16;
    const std::string first = scratch("dither_1.wav"), second = scratch("dither_2.wav"), rounded = scratch("rounded.wav");
    ASSERT_EQ(prepare({everyday("sox_f32.wav"), first}, sixteen).code, exitOk);
    ASSERT_EQ(prepare({everyday("sox_f32.wav"), second}, sixteen).code, exitOk);
    sixteen.noDither = true;
    const PrepareRun plain = prepare({everyday("sox_f32.wav"), rounded}, sixteen);
    ASSERT_EQ(plain.code, exitOk);
    EXPECT_THAT(plain.out, HasSubstr("rounded to nearest"));
    EXPECT_EQ(bytesOf(first), bytesOf(second));
    EXPECT_NE(bytesOf(first), bytesOf(rounded));
}

// How far a build's decoders of a lossy source may stand from those of the
// x86-64 Linux build that wrote the references, in LSB of the output's
// depth: the largest difference seen over generated files (Ogg Vorbis, MP3
// and Opus; mono and stereo; 8 to 96 kHz; low to high quality; tones,
// sweeps and noise). On Windows libvorbis and opus decode bit for bit as on
// x86-64 Linux. libmpg123 on x86-64 synthesises with AVX where the
// processor has it, as the one that wrote the references does, and with
// SSE elsewhere; the Windows build has only SSE, which gives the x86-64
// one's SSE samples bit for bit. The i686 Linux build links Debian's i386
// decoders, which compute with the x87 unit.
enum class Source { lossless, vorbis, mp3, opus };

int lossyBoundLsb(Source source, int bits) {
    if (bits == 16) {
#if defined(__i386__) && !defined(_WIN32)
        return 1;
#else
        return source == Source::mp3 ? 1 : 0;
#endif
    }
#if defined(__i386__) && !defined(_WIN32)
    return source == Source::vorbis ? 6 : source == Source::mp3 ? 25 : 12;
#else
    return source == Source::mp3 ? 3 : 0;
#endif
}

// Every build writes the Linux build's file: the committed outputs in
// tests/data/everyday/prepared byte for byte from lossless sources; from
// lossy ones the same format and frames with every sample within the
// build's bound above. The Linux build writes the references when
// QX_WRITE_PREPARED is set.
TEST(Prepare, EveryBuildWritesTheLinuxBuildsFile) {
    using enum Source;
    const struct {
        const char* source;
        Source kind;
        int bits;  // --bits; 0 from the source (24 for the lossy ones)
    } cases[] = {
        {"everyday/sox_u8.wav", lossless, 0},       {"sox_s16_stereo.wav", lossless, 0},
        {"sox_s24_mono.wav", lossless, 0},          {"everyday/python_valid_bits_20.wav", lossless, 0},
        {"everyday/sox_s32.wav", lossless, 0},      {"everyday/sox_f32.wav", lossless, 0},
        {"everyday/sox_f32.wav", lossless, 16},     {"everyday/python_f32_loud.wav", lossless, 0},
        {"everyday/sox_ulaw.wav", lossless, 0},     {"everyday/sox_alaw.wav", lossless, 0},
        {"everyday/sox_ima_adpcm.wav", lossless, 0}, {"everyday/sox_s16.aiff", lossless, 0},
        {"everyday/sndfile_s16.w64", lossless, 0},  {"everyday/ffmpeg_rf64.wav", lossless, 0},
        {"everyday/ffmpeg_s16.flac", lossless, 0},  {"everyday/ffmpeg_mp3.mp3", mp3, 16},
        {"everyday/ffmpeg_vorbis.ogg", vorbis, 16}, {"everyday/ffmpeg_opus.opus", opus, 16},
        {"everyday/ffmpeg_mp3.mp3", mp3, 0},        {"everyday/ffmpeg_vorbis.ogg", vorbis, 0},
        {"everyday/ffmpeg_opus.opus", opus, 0},
        // Files that reach the bounds at 24 bits or come near: a tone in
        // Vorbis (i686's 6 LSB; 3 on Windows while its libvorbis was
        // compiled without the Linux build's -ffast-math), a stereo sweep in
        // MP3 (Windows' 3 LSB; 12 on i686) and a mono sweep in Opus (10 on
        // i686).
        {"everyday/sox_vorbis_tone.ogg", vorbis, 0}, {"everyday/sndfile_mp3_sweep.mp3", mp3, 0},
        {"everyday/sndfile_opus_sweep.opus", opus, 0},
    };
    const fs::path data = fs::path(qxEverydayFiles).parent_path();
    const fs::path references = data / "everyday" / "prepared";
#if defined(_WIN32)
    const bool write = false;
#else
    const bool write = std::getenv("QX_WRITE_PREPARED") != nullptr;
#endif
    for (const auto& c : cases) {
        const std::string name = fs::path(c.source).filename().string() + (c.bits ? "." + std::to_string(c.bits) : "") + ".wav";
        SCOPED_TRACE(name);
        const std::string made = scratch("cross_" + name);
        PrepareOptions options;
        options.bits = c.bits;
        const PrepareRun run = prepare({(data / c.source).string(), made}, options);
        ASSERT_EQ(run.code, exitOk) << run.err;
        const std::string reference = (references / name).string();
        if (write) {
            fs::copy_file(made, reference, fs::copy_options::overwrite_existing);
            continue;
        }
        ASSERT_TRUE(fs::exists(reference)) << "no reference: run this test on Linux with QX_WRITE_PREPARED=1";
        if (c.kind == lossless) {
            EXPECT_TRUE(bytesOf(made) == bytesOf(reference)) << made << " differs from " << reference;
            continue;
        }
        EXPECT_EQ(fs::file_size(made), fs::file_size(reference));
        SF_INFO madeInfo{}, referenceInfo{};
        const std::vector<int> madeValues = readInts(made, &madeInfo), referenceValues = readInts(reference, &referenceInfo);
        EXPECT_EQ(madeInfo.format, referenceInfo.format);
        EXPECT_EQ(madeInfo.channels, referenceInfo.channels);
        EXPECT_EQ(madeInfo.samplerate, referenceInfo.samplerate);
        ASSERT_EQ(madeInfo.frames, referenceInfo.frames);
        ASSERT_EQ(madeValues.size(), referenceValues.size());
        // readInts gives 32-bit values: one step of the file's depth is 2^(32 - bits).
        const int bits = (referenceInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 16 : 24;
        const int64_t lsb = int64_t(1) << (32 - bits);
        int64_t largest = 0;
        size_t differing = 0;
        for (size_t i = 0; i < madeValues.size(); ++i) {
            const int64_t difference = std::abs(int64_t(madeValues[i]) - int64_t(referenceValues[i]));
            largest = std::max(largest, difference);
            differing += difference != 0;
        }
        EXPECT_LE(largest, lossyBoundLsb(c.kind, bits) * lsb)
            << differing << " of " << madeValues.size() << " samples differ, by up to " << largest / lsb << " LSB";
        if (differing)
            std::printf("%s: %zu of %zu samples differ, by up to %lld LSB\n", name.c_str(), differing, madeValues.size(),
                        static_cast<long long>(largest / lsb));
    }
}

TEST(Prepare, ManyInputsIntoAFolderWithASummaryTable) {
    const fs::path folder = scratch("folder");
    fs::remove_all(folder);
    fs::create_directories(folder);
    PrepareOptions options;
    options.outputFolder = folder.string();
    const PrepareRun run = prepare({everyday("sox_u8.wav"), everyday("sox_6ch.wav"), everyday("sox_s16.aiff")}, options);
    EXPECT_EQ(run.code, exitFileRefused);  // the 6 channels, the others written
    EXPECT_THAT(run.err, HasSubstr("6 channels: give --channels 1,2 (pick channels) or --downmix mono|stereo"));
    EXPECT_THAT(run.out, HasSubstr("sox_u8.wav"));
    EXPECT_TRUE(diagnoseWave((folder / "sox_u8.wav").string()).plays);
    EXPECT_TRUE(diagnoseWave((folder / "sox_s16.wav").string()).plays);
    EXPECT_FALSE(fs::exists(folder / "sox_6ch.wav"));
}

TEST(Prepare, ManyInputsAreRefusedBeforeAnyIsWritten) {
    // The first output would be written first: a refusal that came only
    // when its turn came would leave it behind.
    const struct {
        std::vector<std::string> inputs;
        const char* existing;  // an output that exists, or null
        int code;
        const char* error;
    } cases[] = {
        {{everyday("sox_u8.wav"), everyday("sox_s16.aiff")}, "sox_s16.wav", exitOutputProblem,
         "sox_s16\\.wav\"? exists: give -y or --force to replace it"},
        {{everyday("sox_u8.wav"), everyday("sox_s16.aiff"), everyday("../sox_s16_stereo.wav"),
          std::string(qxEverydayFiles) + "/../../data/sox_s16_stereo.wav"},
         nullptr, exitUsage, "would both be written to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const fs::path folder = scratch("refused_folder");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.existing) std::ofstream(folder / c.existing) << "mine";
        PrepareOptions options;
        options.paths = c.inputs;
        options.outputFolder = folder.string();
        std::ostringstream out, err;
        EXPECT_EQ(runPrepare(options, out, err), c.code);
        const std::string error = err.str();
        EXPECT_THAT(error, ::testing::ContainsRegex(c.error));
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_FALSE(fs::exists(folder / "sox_u8.wav"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.existing ? 1 : 0);
    }
}

#else

TEST(Prepare, SaysInOneLineThatItNeedsLibsndfile) {
    const PrepareRun run = prepare({everyday("sox_u8.wav"), scratch("never.wav")});
    EXPECT_EQ(run.code, exitUsage);
    EXPECT_THAT(run.err, HasSubstr("prepare needs libsndfile"));
    EXPECT_FALSE(fs::exists(scratch("never.wav")));
}

#endif

}  // namespace
#if defined(QX_HAVE_SNDFILE) && !defined(_WIN32)
// Every fix line inspect prints, prepare carries out: run as printed (with
// the tool's path for "quillotron"), over the everyday files, validate's
// hostile files, the fuzz corpus and loops no module can play, it exits 0
// and writes a file the module plays.
TEST(Prepare, EveryFixLineInspectPrintsRunsAndWritesAFileThatPlays) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(scratch("fix_lines"));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> inputs;
    for (const char* source : {qxEverydayFiles, qxFuzzCorpus}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;  // prepared/: the Linux build's outputs
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".md" || entry.path().extension() == ".sh" ||
                entry.path().extension() == ".py" || entry.path().extension() == ".c")
                continue;
            fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing);
            inputs.push_back((folder / name).string());
        }
    }
    int hostile = 0;
    for (const HostileFile& file : hostileFiles()) {
        inputs.push_back((folder / ("hostile" + std::to_string(hostile++) + ".wav")).string());
        wavebytes::writeBytes(inputs.back(), file.bytes);
    }
    // Loops the module cannot play: wholly past the end of a trimmed file,
    // 0x7FFFFFFF, and beyond the data of an RF64 file.
    using wavebytes::WaveBytes;
    const wavebytes::Bytes frames = wavebytes::pcmWaveBytes({16, 2, 44100, 500, [](int32_t f, int32_t c) {
        return (f * 97 + c * 31) % 2000 - 1000;
    }});
    const wavebytes::Bytes samples(frames.begin() + wavebytes::pcmWaveDataStart, frames.end());
    const struct {
        const char* name;
        int32_t start, end;
    } loops[] = {{"loop_past_the_end", 1000, 3000}, {"loop_to_int_max", 100, 0x7FFFFFFF},
                 {"loop_at_int_max", 0x7FFFFFFE, 0x7FFFFFFF}};
    for (const auto& loop : loops) {
        inputs.push_back((folder / (std::string(loop.name) + ".wav")).string());
        wavebytes::writeBytes(inputs.back(), WaveBytes().fmt({}).data(samples).smpl(1, loop.start, loop.end)
                                                 .fitRiffSize().bytes());
    }
    // A loop too short for a 20 ms blend: a single cycle of 100 frames
    // stored with its end frame (the module drops it: a step at every wrap).
    {
        wavebytes::PcmWave cycle;
        cycle.channels = 1;
        cycle.frames = 4410;
        cycle.sample = [](int32_t f, int32_t) {
            return static_cast<int32_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * f / 100.0)));
        };
        cycle.hasLoop = true;
        cycle.loopStart = 1000;
        cycle.loopEnd = 1099;
        inputs.push_back((folder / "single_cycle.wav").string());
        wavebytes::writeBytes(inputs.back(), wavebytes::pcmWaveBytes(cycle));
    }
    wavebytes::Bytes rf64 = wavebytes::readBytes(everyday("python_rf64_loop.wav"));
    ASSERT_EQ(std::string(rf64.begin() + 8080, rf64.begin() + 8084), "smpl");
    using wavebytes::operator+;
    const wavebytes::Bytes beyond = wavebytes::le32(5000) + wavebytes::le32(6000);  // of 2000 frames
    std::copy(beyond.begin(), beyond.end(), rf64.begin() + 8132);
    inputs.push_back((folder / "rf64_loop_beyond_the_data.wav").string());
    wavebytes::writeBytes(inputs.back(), rf64);

    int fixes = 0, leftOut = 0;
    for (const std::string& input : inputs) {
        WaveDiagnosis before = diagnoseWave(input, true);  // with the seam, as inspect reads it
        if (!before.fix.empty() && !prepareReads(before.path)) before.fix.clear();  // as inspect does
        if (before.fix.empty()) continue;
        ++fixes;
        std::string command = before.fix;
        ASSERT_EQ(command.rfind("quillotron ", 0), 0u) << command;
        command = std::string("'") + qxToolPath + "'" + command.substr(10) + " >" + (folder / "out.txt").string() +
                  " 2>" + (folder / "err.txt").string();
        const int status = std::system(command.c_str());
        std::ifstream errFile(folder / "err.txt");
        const std::string err{std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << before.fix << ": " << err;
        const fs::path made = fs::path(input).parent_path() / (fs::path(input).stem().string() + "-prepared.wav");
        const WaveDiagnosis after = diagnoseWave(made.string());
        EXPECT_TRUE(after.plays && !after.playsNothing) << before.fix << ": " << after.reason;
        // The single cycle stored with its end frame wraps cleanly once prepared.
        if (fs::path(input).stem() == "single_cycle") {
            const WaveDiagnosis played = diagnoseWave(made.string(), true);
            ASSERT_TRUE(played.loops.seam) << before.fix;
            EXPECT_TRUE(played.loops.seam->seamless) << before.fix;
        }
        // A stored loop nothing of which is left to play is left out, and said so.
        const std::string stem = fs::path(input).stem().string();
        if (stem.rfind("loop_past", 0) == 0 || stem.rfind("loop_at", 0) == 0 || stem.rfind("rf64_loop", 0) == 0) {
            std::ifstream outFile(folder / "out.txt");
            const std::string out{std::istreambuf_iterator<char>(outFile), std::istreambuf_iterator<char>()};
            EXPECT_THAT(out, HasSubstr("\nloop note  the source's loop 1, ")) << before.fix;
            EXPECT_THAT(out, HasSubstr("lies wholly past the end of the data")) << before.fix;
            EXPECT_EQ(after.loops.loopCount, 0u) << before.fix;
            ++leftOut;
        }
    }
    EXPECT_EQ(leftOut, 3);
    EXPECT_GT(fixes, 30);
    fs::remove_all(folder);
}
#endif

}  // namespace quillotron
