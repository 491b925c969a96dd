// What every build promises the code built on it: floating-point arithmetic
// done in the stored precision (so the three builds round alike), 64-bit file
// offsets on the 32-bit Linux build, and working tool libraries.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#if !defined(_WIN32)
#include <sys/types.h>
#endif
#if defined(QX_HAVE_SNDFILE)
#include <sndfile.h>
#endif

// x87 arithmetic would evaluate in 80-bit registers and round differently
// from the SSE2 builds.
static_assert(FLT_EVAL_METHOD == 0, "floating-point expressions must be evaluated in their own type");

#if !defined(_WIN32)
// On 32-bit glibc off_t has 4 bytes unless the build sets _FILE_OFFSET_BITS to 64, and offsets
// would end at 2 GiB.
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit on every Linux build");
#endif

TEST(Toolchain, IntermediatesOverflowLikeTheirStoredType) {
    // With extended-range intermediates both would come back unchanged.
    volatile double maxDouble = DBL_MAX;
    volatile float maxFloat = FLT_MAX;
    // Evaluated left to right: the product overflows to infinity, and half of infinity is still
    // infinity. The volatile operands keep the compiler from working the result out beforehand.
    double doubleResult = maxDouble * 2.0 / 2.0;
    float floatResult = maxFloat * 2.0f / 2.0f;
    EXPECT_TRUE(std::isinf(doubleResult));
    EXPECT_TRUE(std::isinf(floatResult));
}

// The parser keeps references to count and file and writes through them during parse, so all three
// live and die in one object.
struct CountAndFile {
    CLI::App app{"toolchain"};
    int count = 0;
    std::string file;
    CountAndFile() {
        app.add_option("-n,--count", count)->required();
        app.add_option("file", file);
    }
};

TEST(Toolchain, ArgumentParserReadsOptions) {
    CountAndFile parsed;
    // The false says that the string does not begin with a program name, so --count is the first
    // argument.
    EXPECT_NO_THROW(parsed.app.parse("--count 3 Module.sem", false));
    EXPECT_EQ(parsed.count, 3);
    EXPECT_EQ(parsed.file, "Module.sem");

    // A fresh object, so no count from the first parse remains. The positional file alone does not
    // satisfy the required option.
    CountAndFile missing;
    EXPECT_THROW(missing.app.parse("Module.sem", false), CLI::RequiredError);
}

#if defined(QX_HAVE_SNDFILE)
TEST(Toolchain, SndfileWritesAndReadsPcmWave) {
    const std::string path = ::testing::TempDir() + "toolchain_test.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    // Three stereo frames. A 24-bit file keeps the upper three bytes of each int, so the values
    // have a zero low byte and must come back exactly; they include the largest and smallest
    // 24-bit samples.
    const int frames[6] = {0, -256, 0x7fffff00, int(0x80000000), 256, 512};
    EXPECT_EQ(sf_writef_int(out, frames, 3), 3);
    // Closing completes the header and flushes the data, which the reopening below depends on.
    sf_close(out);

    SF_INFO readInfo{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(readInfo.frames, 3);
    EXPECT_EQ(readInfo.channels, 2);
    EXPECT_EQ(readInfo.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    int back[6] = {};
    EXPECT_EQ(sf_readf_int(in, back, 3), 3);
    sf_close(in);
    std::remove(path.c_str());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], frames[i]) << "sample " << i;
}
#endif

#if defined(QX_HAVE_SNDFILE)
// libsndfile leaves a codec out without a word when its library was missing
// at its build: each one writes and reads back a short tone.
TEST(Toolchain, SndfileHasEveryCodec) {
    struct Codec {
        const char* name;
        int format;
    };
    const Codec codecs[] = {
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // One second at 48000 Hz, a rate that Opus accepts.
    std::vector<short> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = short(8000.0 * std::sin(double(i) * 0.05));
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        const std::string path = ::testing::TempDir() + "toolchain_test." + codec.name;
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = codec.format;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(sf_writef_short(out, tone.data(), sf_count_t(tone.size())), sf_count_t(tone.size()));
        sf_close(out);

        SF_INFO readInfo{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        // The subtype bits are masked off, so this compares the container type only.
        EXPECT_EQ(readInfo.format & SF_FORMAT_TYPEMASK, codec.format & SF_FORMAT_TYPEMASK);
        // Twice the written length leaves room for a decoder that returns extra padding frames.
        std::vector<short> back(tone.size() * 2);
        const sf_count_t got = sf_readf_short(in, back.data(), sf_count_t(back.size()));
        // Lossy codecs need not keep the exact length; nine tenths of 48000 asks for at least
        // 43200 frames.
        EXPECT_GE(got, sf_count_t(tone.size()) * 9 / 10);
        double energy = 0;
        for (sf_count_t i = 0; i < got; ++i) energy += double(back[size_t(i)]) * back[size_t(i)];
        // A sine of amplitude 8000 has a mean square of 8000 * 8000 / 2 = 32 million. Half of that
        // is the limit, which leaves room for coding loss and padding but fails on silence.
        EXPECT_GT(energy / double(got), 8000.0 * 8000.0 / 4) << "the tone does not come back";
        sf_close(in);
        std::remove(path.c_str());
    }
}
#endif
