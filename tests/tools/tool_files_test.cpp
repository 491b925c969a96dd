// The pieces every subcommand shares for its files: the WAVE writer and its
// quantiser, temporary files and the checks of input and output paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/tool_paths.h"
#include "tools/common/ascii_name.h"
#include "tools/common/interrupt_cleanup.h"
#include "tools/common/json_writer.h"
#include "tools/common/module_loader.h"
#include "tools/common/path_checks.h"
#include "tools/common/pending_file.h"
#include "tools/common/sample_quantiser.h"
#include "tools/common/wave_writer.h"
#include "tools/common/unicode_text.h"
#include "tools/validate/validate_files.h"

#if defined(QX_HAVE_SNDFILE)
#include <sndfile.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillotron {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Exercises the shared file pieces through what a caller can see: return values, bytes read back,
// error messages and which files remain. The helpers put everything into one scratch folder that
// no test removes, so files can survive into the next run and a test that needs a name to be free
// deletes it first. The WAVE tests send one generated signal through both file and memory writers
// and compare the results. The pending-file tests end a scope to trigger removal, and the
// interruption tests run in a child process, because the interruption ends it; the parent then
// looks at what is left on disk.
std::string scratchPath(const std::string& name) {
    const fs::path folder = fs::path(qxToolScratch) / "tool_files_test";
    fs::create_directories(folder);
    return (folder / name).string();
}

// A file that cannot be opened gives an empty vector, not an error, so a missing output shows up
// as a mismatch in the comparison that follows.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes are little-endian, lowest first. The top byte is cast before its shift because a byte
// promotes to a signed int, where a value of 0x80 or more would land on the sign bit. The caller
// must make sure that at + 3 is inside the vector.
uint32_t le32At(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A ramp through both ends of full scale and beyond, per channel.
std::vector<float> testSignal(int frames, int channels) {
    // Samples are interleaved frame by frame. Each channel is a sine of peak 0.9, one radian ahead
    // of the channel before it: at frame 0 channel 0 holds 0 and channel 1 about 0.757. Nothing
    // reaches full scale, so quantising it never clips.
    std::vector<float> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<float>(std::sin(0.01 * f + c)) * 0.9f);
    }
    return samples;
}

// --- The quantiser --------------------------------------------------------------

TEST(SampleQuantiser, RoundsToNearestAndCountsWhatIsBeyondFullScale) {
    // Dither is off here, so every result is exact. One 16-bit step is 1/32768.
    SampleQuantiser q16(16, false);
    // Ties go away from zero: 1.5 steps give 2, -1.5 give -2, and 2.5 give 3 where rounding to
    // even would give 2. The value just below half a step must give 0; adding 0.5 to it in float
    // precision rounds up to 1.0 and would give 1. Positive full scale scales to 32768, which does
    // not fit, and is held at 32767.
    const struct {
        float in;
        int32_t out;
    } cases[] = {{0.0f, 0},           {1.0f / 32768, 1},        {1.49f / 32768, 1}, {1.5f / 32768, 2},
                 {-1.5f / 32768, -2}, {-1.0f, -32768},          {1.0f, 32767},      {-0.6f / 32768, -1},
                 {1.5f, 32767},       {-2.0f, -32768},          {0.5f / 32768, 1},  {-0.5f / 32768, -1},
                 {2.5f / 32768, 3},   {0.49999997f / 32768, 0}, {HUGE_VALF, 32767}};
    for (const auto& c : cases) EXPECT_EQ(q16(c.in), c.out) << c.in;
    EXPECT_EQ(q16.clippedSamples(), 3);  // 1.5, -2.0 and infinity; full scale itself is not clipping
    // Not-a-number becomes silence and still counts as a clipped sample, which takes the counter
    // from 3 to 4.
    EXPECT_EQ(q16(std::nanf("")), 0);
    EXPECT_EQ(q16.clippedSamples(), 4);
    SampleQuantiser q24(24, false);
    // The 24-bit scale is 2^23 = 8388608, so one half gives 4194304 and the range is again one
    // step shorter at the positive end.
    EXPECT_EQ(q24(0.5f), 4194304);
    EXPECT_EQ(q24(1.0f), 8388607);
    EXPECT_EQ(q24(-1.0f), -8388608);
}

TEST(SampleQuantiser, DitherIsTriangularWithinOneStepAndRepeatsForTheSameSeed) {
    const std::vector<float> input = testSignal(20000, 1);
    std::vector<int32_t> first(input.size()), second(input.size()), other(input.size());
    // a and b share the default seed and must agree sample for sample; c has a seed of its own and
    // must differ. Separate objects make sure that each starts from its seed.
    SampleQuantiser a(16, true), b(16, true), c(16, true, 7);
    a.quantise(input, first);
    b.quantise(input, second);
    c.quantise(input, other);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // With a variance of 1/4 over 20000 samples the mean strays by about 0.0035, so the tolerance
    // of 0.02 is wide enough for sound dither and still catches a bias of a small part of a step.
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < input.size(); ++i) {
        // The error is measured in 16-bit steps against the unrounded value. The signal peaks at
        // about 29491 steps, which leaves room for the dither, so clipping cannot distort the
        // statistics.
        const double error = first[i] - static_cast<double>(input[i]) * 32768.0;
        // Triangular dither reaches at most one step either way and rounding adds at most half a
        // step, hence 1.5.
        ASSERT_LE(std::abs(error), 1.5) << i;
        sum += error;
        squares += error * error;
    }
    // Rounding error (1/12) plus triangular dither (1/6): a variance of 1/4.
    EXPECT_NEAR(sum / input.size(), 0.0, 0.02);
    EXPECT_NEAR(squares / input.size(), 0.25, 0.02);
}

// --- The WAVE writer -------------------------------------------------------------

std::vector<uint8_t> writeToMemory(const WaveLayout& layout, const std::vector<float>& samples,
                                   const WaveWriterOptions& options = {}) {
    // Without a path the writer collects its output in memory. The checks are EXPECT rather than
    // ASSERT because a fatal assertion can only be used in a function that returns void.
    WaveWriter writer(layout, options);
    EXPECT_TRUE(writer.writeFloat(samples).ok());
    EXPECT_TRUE(writer.finish().ok());
    // The bytes are returned by value because the writer is gone once this function returns.
    return writer.bytes();
}

TEST(WaveWriter, AFileAndAMemoryBufferHoldTheSameBytesWithTrueSizes) {
    // 24-bit mono with an odd number of frames: the data needs a pad byte.
    const WaveLayout layout{48000, 1, WaveSampleFormat::pcm24};
    WaveWriterOptions options;
    // The loop adds loop data to the file, so the sizes checked below have to account for more
    // than the samples.
    options.loop = WaveLoop{10, 90};
    options.dither = true;
    const std::vector<float> samples = testSignal(101, 1);
    const std::string path = scratchPath("same.wav");
    {
        // The inner block destroys the writer before the file is read back, so the comparison sees
        // a finished and closed file.
        Outcome<std::unique_ptr<WaveWriter>> writer = WaveWriter::create(path, "same.wav", layout, options);
        ASSERT_TRUE(writer.ok()) << writer.error().message;
        // In pieces: the split must not change the dither or the bytes.
        ASSERT_TRUE((*writer)->writeFloat(std::span(samples).first(40)).ok());
        // The second piece holds the remaining 61 frames. The memory writer gets all 101 in one
        // call, so equal bytes show that the dither carries on across calls instead of starting
        // again.
        ASSERT_TRUE((*writer)->writeFloat(std::span(samples).subspan(40)).ok());
        ASSERT_TRUE((*writer)->finish().ok());
    }
    const std::vector<uint8_t> memory = writeToMemory(layout, samples, options);
    EXPECT_EQ(fileBytes(path), memory);
    EXPECT_EQ(writeToMemory(layout, samples, options), memory);  // nothing changes from run to run
    ASSERT_EQ(memory.size() % 2, 0u);
    // The RIFF size at offset 4 leaves out the eight bytes of the tag and the size field
    // themselves.
    EXPECT_EQ(le32At(memory, 4), memory.size() - 8);
    // Counts back from the end, which only works because the data chunk comes last: one pad byte,
    // 101 frames of 3 bytes, then the 8-byte chunk header, 312 bytes in all.
    const size_t data = memory.size() - 1 - 303 - 8;  // data chunk header: 303 bytes of samples, a pad
    EXPECT_EQ(std::string(memory.begin() + data, memory.begin() + data + 4), "data");
    // The chunk size holds the true 303 bytes; the pad byte is in the file and in the RIFF size
    // but not in this field.
    EXPECT_EQ(le32At(memory, data + 4), 303u);
}

TEST(WaveWriter, IntegerSamplesAreStoredExactly) {
    WaveWriter writer({44100, 2, WaveSampleFormat::pcm16});
    // Six values over two channels make three frames. They cover both extremes, and 258 is 0x0102,
    // whose two bytes differ, so a swapped byte order would show: it must be stored as 2, 1.
    const std::vector<int32_t> samples = {0, -1, 32767, -32768, 258, -258};
    ASSERT_TRUE(writer.writePcm(samples).ok());
    ASSERT_TRUE(writer.finish().ok());
    const std::vector<uint8_t>& bytes = writer.bytes();
    // Three stereo frames of 16 bits take 12 bytes, an even count without a pad, so the samples
    // are exactly the tail of the output.
    const std::vector<uint8_t> data(bytes.end() - 12, bytes.end());
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 2, 1, 0xFE, 0xFE}));
    EXPECT_EQ(writer.frames(), 3);
    WaveWriter floats({44100, 2, WaveSampleFormat::float32});
    // A float layout refuses integer samples with an error instead of converting them.
    EXPECT_FALSE(floats.writePcm(samples).ok());
}

#if defined(QX_HAVE_SNDFILE)
// libsndfile reads back what the writer wrote: format, rate, channels,
// frames, every sample and the loop.
TEST(WaveWriter, LibsndfileReadsBackEveryFormatWithItsLoop) {
    // The step sets the tolerance for each format. Float samples have step 0, so they must come
    // back bit for bit equal in value.
    const struct {
        WaveSampleFormat format;
        int channels;
        int subtype;
        double step;  // one quantisation step
    } cases[] = {{WaveSampleFormat::pcm16, 2, SF_FORMAT_PCM_16, 1.0 / 32768},
                 {WaveSampleFormat::pcm24, 1, SF_FORMAT_PCM_24, 1.0 / 8388608},
                 {WaveSampleFormat::pcm24, 2, SF_FORMAT_PCM_24, 1.0 / 8388608},
                 {WaveSampleFormat::float32, 2, SF_FORMAT_FLOAT, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.format) + std::string(" ") + std::to_string(c.channels));
        // An odd frame count makes the 24-bit mono case end on an odd byte (3003 bytes), so a
        // reader also has to cope with the pad.
        const std::vector<float> samples = testSignal(1001, c.channels);
        const std::string path = scratchPath("sndfile.wav");
        WaveWriterOptions options;
        options.loop = WaveLoop{100, 900};
        Outcome<std::unique_ptr<WaveWriter>> writer =
            WaveWriter::create(path, path, {22050, c.channels, c.format}, options);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->writeFloat(samples).ok());
        // The writer object lives on to the end of the loop body, so it is this call, not its
        // destructor, that completes the file before libsndfile opens it.
        ASSERT_TRUE((*writer)->finish().ok());

        // libsndfile wants the format field zero when it opens a file for reading, hence the
        // cleared struct.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(info.samplerate, 22050);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, 1001);
        std::vector<float> read(samples.size());
        EXPECT_EQ(sf_readf_float(file, read.data(), info.frames), 1001);
        // Rounding to the nearest step is off by at most half a step. That bound would be too
        // tight for dithered output, and these options do not ask for dither.
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(read[i], samples[i], c.step / 2) << i;
        SF_INSTRUMENT instrument{};
        ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
        ASSERT_EQ(instrument.loop_count, 1);
        EXPECT_EQ(instrument.loops[0].mode, SF_LOOP_FORWARD);
        EXPECT_EQ(instrument.loops[0].start, 100u);
        // libsndfile reports the frame after the stored end.
        EXPECT_EQ(instrument.loops[0].end, 901u);
        sf_close(file);
    }
}
#endif

// --- JSON ------------------------------------------------------------------------------

// JSON is UTF-8: well-formed sequences pass, every other byte becomes U+FFFD.
TEST(JsonWriter, NamesThatAreNotUtf8BecomeReplacementCharacters) {
    // A malformed sequence gives one replacement for each of its bytes, not one for the whole: the
    // three bytes of the surrogate become three. A valid byte after a broken start is kept, as the
    // bracket after C3 shows. The replacement is written as an ASCII escape, while well-formed
    // text passes through unescaped.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"caf\xC3\xA9.wav", "\"caf\xC3\xA9.wav\""},                    // two bytes
        {"\xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"\xE2\x82\xAC \xF0\x9F\x8E\xB5\""},  // three and four
        {"caf\xE9.wav", "\"caf\\ufffd.wav\""},                        // Latin-1
        {"\xC3", "\"\\ufffd\""},                                      // cut short at the end
        {"\xC3(", "\"\\ufffd(\""},                                    // cut short by ASCII
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                           // overlong
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                 // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},       // above U+10FFFF
        {"\x80\xFF", "\"\\ufffd\\ufffd\""},                           // no lead byte
        {"a\"b\\\n\x01", "\"a\\\"b\\\\\\n\\u0001\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonWriter::quoted(c.in), c.out) << c.in;
}

// --- Temporary files ----------------------------------------------------------------

TEST(PendingFile, TemporaryNamesFitTheLongestFileName) {
    // The temporary name is the target's name, then ".part-", the number, and the last argument as
    // eight hex digits. It stays in the target's folder.
    EXPECT_EQ(temporaryName("dir/out.wav", 42, 0x1234abcd), "dir/out.wav.part-42-1234abcd");
    // The suffix for a six-digit number is 21 characters, so this name comes to 252 and must be
    // kept whole.
    const std::string fits = std::string(231, 'x');
    EXPECT_EQ(temporaryName("dir/" + fits, 123456, 7), "dir/" + fits + ".part-123456-00000007");
    // With the 21-character suffix these come to 266 and 276, so the name has to be shortened
    // until it fills the limit exactly. The 4 subtracted below is the length of "dir/", since the
    // limit applies to the name and not to the path.
    for (size_t length : {245, 255}) {
        const std::string name = std::string(length - 4, 'x') + ".wav";
        const std::string a = temporaryName("dir/" + name, 123456, 1);
        const std::string b = temporaryName("dir/" + name, 123456, 2);
        EXPECT_EQ(a.size() - 4, longestEntryName) << length;
        // Only the target's part may be cut. If the cut reached the suffix, two different draws
        // could end in the same name.
        EXPECT_NE(a, b);
        EXPECT_EQ(a.rfind("dir/xxx", 0), 0u);
    }
    // A two-byte character is never cut in half.
    std::string accents;
    // 127 characters of two bytes give 254 bytes, too long once the suffix is added.
    for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";
    const std::string shortened = temporaryName(accents, 99, 3);
    EXPECT_LE(shortened.size(), longestEntryName);
    // The "~" marks a shortened name. With it the suffix is 18 characters long, so finding it 18
    // from the end shows that nothing follows.
    EXPECT_EQ(shortened.find("~.part-99-00000003"), shortened.size() - 18);
    // Every character before the mark takes two bytes, so an even position means that whole
    // characters were kept. This is also why the size is only checked as at most the limit: it may
    // fall one byte short.
    EXPECT_EQ(shortened.find("~") % 2, 0u);
}

// Follows a symbolic link to its target, which the test below relies on when it reads a planted
// link.
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Names cannot be guessed, and a file or link planted under the name
// drawn is never opened: another name is drawn, and what was planted is
// left as it was.
TEST(PendingFile, TemporaryNamesAreRandomAndNeverOpenWhatIsPlanted) {
    const std::string path = scratchPath("planted.wav");
    const std::string victim = scratchPath("victim.txt");
    // Two objects for the same target draw different names, so two runs writing the same output do
    // not share a temporary file.
    EXPECT_NE(PendingFile(path).tempPath(), PendingFile(path).tempPath());
    enum Plant { regularFile, symbolicLink, hardLink };
    std::vector<Plant> plants = {regularFile};
#if !defined(_WIN32)
    plants.push_back(symbolicLink);
    plants.push_back(hardLink);
#endif
    for (const Plant plant : plants) {
        std::ofstream(victim) << "precious";
        std::string planted, written;
        {
            PendingFile pending(path);
            planted = pending.tempPath();
            // The name is known before open is called. Clearing it first lets the plant take its
            // place; removing a name that does not exist is not an error.
            fs::remove(planted);
            if (plant == regularFile) std::ofstream(planted) << "precious";
            if (plant == symbolicLink) fs::create_symlink(victim, planted);
            if (plant == hardLink) fs::create_hard_link(victim, planted);
            // open has to notice that the name is taken and draw another, so tempPath may change
            // here and has to be read again afterwards.
            std::FILE* file = pending.open("wb");
            ASSERT_NE(file, nullptr) << plant;
            EXPECT_NE(pending.tempPath(), planted) << plant;
            EXPECT_GE(std::fputs("output", file), 0);
            std::fclose(file);
            written = pending.tempPath();
            EXPECT_EQ(fileText(written), "output");
        }
        // The scope ended without a commit, so the object's own file is gone, while the planted
        // entry under the first name must survive.
        EXPECT_FALSE(fs::exists(written)) << plant;
        EXPECT_EQ(fileText(planted), "precious") << plant;
        // Checked apart from the planted name because writing through either kind of link would
        // have changed this file.
        EXPECT_EQ(fileText(victim), "precious") << plant;
        fs::remove(planted);
    }
    fs::remove(victim);
}

TEST(PendingFile, AFileIsWrittenAndCommittedOrRemoved) {
    std::vector<std::string> names = {"short.wav"};
#if !defined(_WIN32)
    // At 254 bytes the name is legal by itself but has no room for a suffix. The temporary name is
    // therefore shortened, while commit must still produce the full name.
    names.push_back(std::string(250, 'n') + ".wav");  // a Windows path of this length needs another form
#endif
    for (const std::string& name : names) {
        const std::string path = scratchPath(name);
        fs::remove(path);
        {
            PendingFile pending(path);
            std::FILE* file = pending.open("w");
            ASSERT_NE(file, nullptr) << std::strerror(errno);
            std::fputs("done", file);
            // Closing comes before commit so that the buffered text has reached the file by the
            // time it takes its final name.
            std::fclose(file);
            ASSERT_TRUE(fs::exists(pending.tempPath()));
            // After a successful commit the end of the scope must leave the target in place, which
            // is checked just below.
            ASSERT_TRUE(pending.commit().ok());
        }
        EXPECT_EQ(fileText(path), "done");
        fs::remove(path);
    }
    const std::string left = scratchPath("left.wav");
    std::string temp;
    {
        // Here the file is closed but never committed: the destructor removes it, and no target
        // appears.
        PendingFile pending(left);
        std::FILE* file = pending.open("w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        temp = pending.tempPath();
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(left));
}

// The interrupt handler removes temporary files that are still open for
// writing; Windows allows that only for files opened to permit it.
TEST(PendingFile, AFileOpenForWritingCanBeRemoved) {
    const std::string path = scratchPath("open.wav.part-1");
    for (const char* mode : {"wb", "w"}) {
        std::FILE* file = openForWriting(path, mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_GE(std::fputs("part", file), 0);
        // The stream is still open at this point and is closed only afterwards, as it would be
        // when an interruption arrives in the middle of a write.
        EXPECT_EQ(std::remove(path.c_str()), 0) << mode;
        std::fclose(file);
        EXPECT_FALSE(fs::exists(path)) << mode;
    }
    // The folder "none" is never created, so opening fails with a null pointer and errno tells the
    // caller why.
    EXPECT_EQ(openForWriting(scratchPath("none/open.wav"), "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

#if !defined(_WIN32)
TEST(PendingFile, SignalsThatEndTheProcessRemoveTheTemporaryFiles) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string path = scratchPath("signal" + std::to_string(signalNumber) + ".wav");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child has two files pending and open at once, so the handler must clean up more than
        // the latest one. It leaves by _exit if the signal fails to end it, which keeps it from
        // running on into the parent's tests; no destructor would then hide files left behind.
        if (child == 0) {
            PendingFile first(path + "1");
            PendingFile second(path + "2");
            if (std::FILE* file = first.open("w")) std::fputs("part", file);
            if (std::FILE* file = second.open("w")) std::fputs("part", file);
            kill(getpid(), signalNumber);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The process must die of the same signal it was sent. A handler that cleaned up and then
        // exited with a code would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
        // For SIGINT, number 2, the prefix is "signal2.wav". Both targets add a digit to it and
        // their temporary names extend those, so one prefix finds leftovers of either.
        const std::string prefix = fs::path(path).filename().string();
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u) << entry.path() << " " << signalNumber;
        }
    }
}
#endif

// Every way a run can be interrupted removes its pending files, one of
// them still open for writing, and validate's scratch folder with the files
// in it; the run ends as Ctrl+C ends a program (on Linux by the signal, on
// Windows with exit code 130).
TEST(InterruptedRun, RemovesPendingFilesAndTheScratchFolder) {
    const fs::path temp = fs::path(scratchPath("interrupted"));
#if defined(_WIN32)
    const std::vector<DWORD> interruptions{CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                                           CTRL_SHUTDOWN_EVENT};
    // The console handler is called directly with each event, and the expected end is an exit
    // code, since Windows has no death by signal.
    auto interrupt = [](DWORD event) { onConsoleEvent(event); };
    auto ended = [](DWORD) { return ::testing::ExitedWithCode(exitInterrupted); };
#else
    const std::vector<int> interruptions{SIGINT, SIGTERM, SIGHUP};
    auto interrupt = [](int signalNumber) { raise(signalNumber); };
    auto ended = [](int signalNumber) { return ::testing::KilledBySignal(signalNumber); };
#endif
    for (const auto interruption : interruptions) {
        fs::remove_all(temp);
        fs::create_directories(temp);
        // Runs in the child that EXPECT_EXIT starts, so the changed environment and the open file
        // never touch the test process. The temporary folder variable is set before ScratchFolder
        // is built, so that the scratch folder lands where the parent will look.
        auto interruptedRun = [&] {
#if defined(_WIN32)
            _putenv_s("TMP", temp.string().c_str());
#else
            setenv("TMPDIR", temp.string().c_str(), 1);
#endif
            ScratchFolder folder;
            // The exit codes tell failures apart: 1 for the scratch folder, 2 for the pending
            // file, 3 when the interruption returned. std::exit does not run the destructors of
            // these local objects, so an empty folder can only be the work of the interruption
            // handling.
            if (!folder.ok() || folder.write("good.wav", {1, 2, 3}).empty() || folder.write("hostile-0.wav", {}).empty())
                std::exit(1);
            PendingFile pending((temp / "out.wav").string());
            std::FILE* file = pending.open("wb");
            // Flushing puts real data into the file while it stays open, so the removal is tested
            // on more than an empty file.
            if (file == nullptr || std::fputs("part", file) < 0 || std::fflush(file) != 0) std::exit(2);
            interrupt(interruption);
            std::exit(3);
        };
        EXPECT_EXIT(interruptedRun(), ended(interruption), "") << interruption;
        std::vector<std::string> left;
        // The child has ended, so the walk sees the final state. The folder itself stays; only its
        // contents, at any depth, must be gone.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp)) left.push_back(entry.path().string());
        EXPECT_THAT(left, ::testing::IsEmpty()) << interruption;
    }
}

// --- What the host can hand the module --------------------------------------------

TEST(AsciiNames, KeepWhatTheyCanOfEachName) {
    // Letters lose their accents or are spelled out, and the en dash becomes a hyphen. A run of
    // characters without an equivalent gives a single underscore, so two euro signs become one.
    // When nothing usable is left of the stem it becomes "sample" and the extension is kept.
    const struct {
        const char* name;
        const char* ascii;
    } cases[] = {
        {"plain take 1.wav", "plain take 1.wav"},
        {"H\u00e4ndel \u2013 Chor.wav", "Handel - Chor.wav"},
        {"\u0141\u00f3d\u017a.wav", "Lodz.wav"},
        {"Stra\u00dfe \u0152uvre \u00c6.wav", "Strasse OEuvre AE.wav"},
        {"Caf\u00e9 \u20ac\u20ac.wav", "Cafe _.wav"},
        {"\u5408\u5531\u30eb\u30fc\u30d7.wav", "sample.wav"},
        {"\u51fa\u529b \u2744.wav", "sample.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(asciiFileName(c.name), c.ascii) << c.name;
    // Only the last component is rewritten. The folder keeps its accent, because it has to go on
    // naming a folder that exists.
    EXPECT_EQ(withAsciiFileName("caf\u00e9/d\u00e9j\u00e0 vu.wav"), "caf\u00e9/deja vu.wav");
}

// Under wine the ANSI code page is 1252 (Western Europe): "–" and "ä" are in
// it, "Ł" and Japanese are not. On Linux the module takes any bytes.
TEST(AsciiNames, PathsOutsideTheAnsiCodePageAreNamed) {
    // The first path has the trouble in its file name, the second in a folder above a plain name,
    // so the whole path has to be checked.
    const std::string outside[] = {"C:/Samples/\u5408\u5531\u30eb\u30fc\u30d7.wav", "C:/\u0141\u00f3d\u017a/take.wav"};
    for (const std::string& path : outside) {
#if defined(_WIN32)
        const std::optional<std::string> problem = ansiCodePageProblem(path);
        ASSERT_TRUE(problem.has_value()) << path;
        // The number is asked from the system, so the expected message follows whichever code page
        // is active.
        EXPECT_THAT(*problem, HasSubstr("outside this PC's ANSI code page (" + std::to_string(GetACP()) + ")"));
#else
        EXPECT_FALSE(ansiCodePageProblem(path).has_value()) << path;
#endif
    }
    EXPECT_FALSE(ansiCodePageProblem("C:/Samples/H\u00e4ndel \u2013 Chor.wav").has_value());
    EXPECT_FALSE(ansiCodePageProblem("C:/Samples/plain.wav").has_value());
}

// --- Paths ----------------------------------------------------------------------------

TEST(PathChecks, OutputsThatExistNeedForceAndOnlyRegularFilesAreReplaced) {
    const std::string absent = scratchPath("absent.wav");
    const std::string regular = scratchPath("regular.wav");
    const std::string folder = scratchPath("folder.wav");
    fs::remove(absent);
    std::ofstream(regular) << "x";
    fs::create_directories(folder);
    // Force turns the refusal of a regular file into consent but does nothing for a folder. The
    // name "-" passes without force.
    const struct {
        std::string path;
        bool force;
        bool ok;
        const char* says;
    } cases[] = {
        {absent, false, true, ""},
        {"-", false, true, ""},
        {regular, false, false, "exists: give -y or --force to replace it"},
        {regular, true, true, ""},
        {folder, true, false, "exists and is not a regular file (a folder)"},
    };
    for (const auto& c : cases) {
        const Status status = checkOutputFile(c.path, c.force);
        EXPECT_EQ(status.ok(), c.ok) << c.path;
        // The error is only read when the check failed; the accepted cases have none to look at.
        if (!c.ok) {
            EXPECT_EQ(status.error().exitCode, exitOutputProblem);
            EXPECT_THAT(status.error().message, HasSubstr(c.says));
        }
    }
#if !defined(_WIN32)
    const std::string fifo = scratchPath("fifo.wav");
    const std::string link = scratchPath("link.wav");
    // Both mkfifo and create_symlink fail on a name that exists, so leftovers of an earlier run
    // are cleared first.
    fs::remove(fifo);
    fs::remove(link);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(regular, link);
    EXPECT_THAT(checkOutputFile(fifo, true).error().message, HasSubstr("(a FIFO)"));
    // The link points to a regular file that force alone would allow, so this refusal shows that
    // the check looks at the link itself and not at its target.
    EXPECT_THAT(checkOutputFile(link, true).error().message, HasSubstr("(a symbolic link)"));
    EXPECT_THAT(checkOutputFile("/dev/null", true).error().message, HasSubstr("(a device)"));
#endif
}

TEST(PathChecks, InputsFailInPlainWords) {
    const std::string folder = scratchPath("in_folder");
    fs::create_directories(folder);
    const std::string missing = scratchPath("none/in.wav");
    EXPECT_THAT(checkInputFile(missing).error().message, HasSubstr("cannot read " + shownPath(missing) + ": no such file"));
    EXPECT_THAT(checkInputFile(folder).error().message, HasSubstr(": is a folder"));
    EXPECT_EQ(checkInputFile(folder).error().exitCode, exitInputProblem);
    EXPECT_TRUE(checkInputFile(qxExamplePath).ok());
#if !defined(_WIN32)
    // A FIFO is refused at once: opening it would wait for a writer.
    const std::string fifo = scratchPath("in_fifo.wav");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT(checkInputFile(fifo).error().message, HasSubstr("is a FIFO, not a regular file"));
    // Root may read a file whatever its permissions, so the refusal can only be provoked as
    // another user.
    if (geteuid() != 0) {
        const std::string locked = scratchPath("locked.wav");
        // On a later run the file is still there and locked. This write then fails silently, and
        // the check below holds all the same.
        std::ofstream(locked) << "x";
        fs::permissions(locked, fs::perms::none);
        EXPECT_THAT(checkInputFile(locked).error().message, HasSubstr("permission denied"));
    }
#endif
}

// --- The module loader ---------------------------------------------------------------

// The first bytes of a library of each build, as far as the loader reads them.
std::vector<uint8_t> libraryHead(int build) {
    // Build 0 is 64-bit Linux, 1 is 32-bit Linux and 2 is Windows; the test below uses the same
    // numbers. Bytes that are not set stay zero, so the result carries a recognisable header but
    // can never load.
    std::vector<uint8_t> head(256, 0);
    if (build == 2) {  // Windows: "MZ", the PE header's offset at 0x3C, machine i386
        head[0] = 'M';
        head[1] = 'Z';
        head[0x3C] = 0x80;
        // The machine field follows the four signature bytes and is little-endian: 0x4C, 0x01
        // reads as 0x014C, i386.
        const uint8_t pe[] = {'P', 'E', 0, 0, 0x4C, 0x01};
        std::copy(std::begin(pe), std::end(pe), head.begin() + 0x80);
        return head;
    }
    const uint8_t elf[] = {0x7F, 'E', 'L', 'F'};
    std::copy(std::begin(elf), std::end(elf), head.begin());
    // An ELF file gives its word size in byte 4 and its machine from byte 18 on, where the zero at
    // 19 is the high byte.
    head[4] = build == 0 ? 2 : 1;    // 64-bit or 32-bit
    head[18] = build == 0 ? 62 : 3;  // x86-64 or i386
    return head;
}

TEST(ModuleLoader, AModuleOfAnotherBuildNamesTheToolThatLoadsIt) {
#if defined(_WIN32)
    const int thisBuild = 2;
#elif defined(__x86_64__)
    const int thisBuild = 0;
#else
    const int thisBuild = 1;
#endif
    // The order matters: the notes are indexed by build number.
    const char* notes[3] = {"this is the 64-bit Linux module: use build/native/tools/quillotron",
                            "this is the 32-bit Linux module: use build/linux-i686/tools/quillotron",
                            "this is the Windows module: use build/windows-i686/tools/quillotron.exe"};
    for (int build = 0; build < 3; ++build) {
        const std::string path = scratchPath("build" + std::to_string(build) + ".sem");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(libraryHead(build).data()), 256);
        Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loaded = loadModuleFile(path);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().exitCode, exitModuleProblem);
        // A header of the running build gives no hint about another tool, so the load goes ahead
        // and fails on the contents. The other two must be recognised from the header and name the
        // right tool in the full message.
        if (build == thisBuild) {
            EXPECT_FALSE(otherBuildNote(path).has_value());
            EXPECT_THAT(loaded.error().message, HasSubstr("not a loadable module library"));
        } else {
            EXPECT_EQ(loaded.error().message, "cannot load module " + shownPath(path) + ": " + notes[build]);
        }
    }
    EXPECT_FALSE(otherBuildNote(qxExamplePath).has_value());  // a WAVE file is no library at all
    // The real module has to load, which shows that the refusals above come from the files and not
    // from the loader turning everything down.
    EXPECT_TRUE(loadModuleFile(qxModulePath).ok());
    EXPECT_EQ(loadModuleFile(qxToolScratch).error().message, "cannot load module " + shownPath(qxToolScratch) + ": is a folder");
}

}  // namespace
}  // namespace quillotron
