// Files written by other tools (see tests/data/README.md): opened, counted
// and decoded in the sample window's blocks, and compared with what the
// tools put there.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "wave/wave_reader.h"

#if defined(QX_HAVE_SNDFILE)
#include <sndfile.h>
#endif

namespace {

// Opens each listed file with WaveReader, checks frame count, format and loop against the table,
// and decodes it through decodeAll, which gathers the blocks into one pair of channels. The
// samples are then held against two independent sources: the formulas behind the Python files and,
// where libsndfile is built in, its own decoding of the same files. Each test opens the file,
// counts its frames and only then decodes.
struct RealFile {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    int32_t frames;
    int32_t loopStart;
    int32_t loopEnd;
};

// Loop fields of 0 and 0 are what the sampler record must hold for a file without a loop. A loop
// end is the last frame played, so 20 to 119 spans 100 frames.
const RealFile realFiles[] = {
    {"sox_s16_stereo.wav", 22050, 2, 16, 220, 0, 0},
    {"sox_s24_mono.wav", 48000, 1, 24, 240, 0, 0},  // extensible format, "fact" chunk
    {"python_s16_mono.wav", 8000, 1, 16, 101, 0, 0},
    {"python_s24_stereo.wav", 96000, 2, 24, 67, 0, 0},
    {"sndfile_s24_stereo_loop.wav", 44100, 2, 24, 150, 20, 119},  // "smpl" before "data"
};

std::string dataPath(const char* name) { return std::string(QX_TEST_DATA_DIR) + "/" + name; }

// Both channels have the same length; a mono file fills right with a copy of left.
struct Decoded {
    std::vector<float> left, right;
};

// Reads the whole file as the sample window does: seek, then blocks of 1024
// and 1023 frames in turn.
Decoded decodeAll(WaveReader& reader, int32_t frames) {
    Decoded out;
    std::vector<float> left(1024), right(1024);
    int32_t at = 0;
    for (int block = 0; at < frames; ++block) {
        reader.seekFrame(at);
        // The request is for a full block even when fewer frames remain: a file of 220 frames is
        // asked for 1024 and must deliver 220. Neither request exceeds the 1024 elements of the
        // buffers.
        const int32_t got = reader.readFrames(left.data(), right.data(), block % 2 ? 1023 : 1024);
        // Ends the loop when the reader delivers nothing, which would otherwise repeat forever;
        // the callers notice the missing frames by the size of the result.
        if (got <= 0) break;
        out.left.insert(out.left.end(), left.begin(), left.begin() + got);
        out.right.insert(out.right.end(), right.begin(), right.begin() + got);
        at += got;
    }
    return out;
}

TEST(RealFiles, OpenWithTheirFormatFramesAndLoop) {
    for (const RealFile& f : realFiles) {
        SCOPED_TRACE(f.name);
        WaveReader reader;
        ASSERT_EQ(reader.openFile(dataPath(f.name).c_str()), waveOpenOk);
        EXPECT_EQ(reader.countFrames(), f.frames);
        EXPECT_EQ(reader.formatRecord().samplesPerSecond, f.rate);
        EXPECT_EQ(reader.formatRecord().channelCount, f.channels);
        EXPECT_EQ(reader.formatRecord().bitsPerSample, f.bits);
        EXPECT_EQ(reader.samplerRecord().firstLoopStart, f.loopStart);
        EXPECT_EQ(reader.samplerRecord().firstLoopEnd, f.loopEnd);
        EXPECT_EQ(decodeAll(reader, f.frames).left.size(), size_t(f.frames));
    }
}

// The formulas of tests/data/make_python_files.py.
int32_t pythonMono16(int32_t k) { return k < 2 ? (k ? -32768 : 32767) : (k * 655) % 65536 - 32768; }
// The first two frames hold the extremes, swapped between the channels: frame 0 is 8388607 left
// and -8388608 right, frame 1 the reverse. After that a ramp wraps at 2^24 and is shifted into the
// signed range, so frame 2 is 250006 - 8388608 = -8138602 on the left.
int32_t pythonStereo24(int32_t k, int32_t c) {
    if (k < 2) return (k == c) ? 8388607 : -8388608;
    return int32_t((int64_t{k} * 125003 + int64_t{c} * 4000037) % 16777216) - 8388608;
}

TEST(RealFiles, PythonFilesDecodeToTheirFormulas) {
    {
        WaveReader reader;
        ASSERT_EQ(reader.openFile(dataPath("python_s16_mono.wav").c_str()), waveOpenOk);
        const Decoded d = decodeAll(reader, reader.countFrames());
        ASSERT_EQ(d.left.size(), 101u);
        for (int32_t k = 0; k < 101; ++k) {
            ASSERT_EQ(d.left[k], float(pythonMono16(k)) * WaveReader::factor16) << k;
            ASSERT_EQ(d.right[k], d.left[k]) << k;
        }
        // The loop above takes its factor from WaveReader itself, so it would accept a changed
        // one. This literal pins it: 32767 has to come out slightly above 1.
        EXPECT_EQ(std::bit_cast<uint32_t>(d.left[0]), std::bit_cast<uint32_t>(1.0000305f));
    }
    {
        WaveReader reader;
        ASSERT_EQ(reader.openFile(dataPath("python_s24_stereo.wav").c_str()), waveOpenOk);
        const Decoded d = decodeAll(reader, reader.countFrames());
        ASSERT_EQ(d.left.size(), 67u);
        for (int32_t k = 0; k < 67; ++k) {
            ASSERT_EQ(d.left[k], float(pythonStereo24(k, 0)) * WaveReader::factor24) << k;
            ASSERT_EQ(d.right[k], float(pythonStereo24(k, 1)) * WaveReader::factor24) << k;
        }
        // The same for 24 bits, at both ends of the range: 8388607 and -8388608.
        EXPECT_EQ(std::bit_cast<uint32_t>(d.left[0]), std::bit_cast<uint32_t>(1.0000001f));
        EXPECT_EQ(std::bit_cast<uint32_t>(d.left[1]), std::bit_cast<uint32_t>(-1.0000002f));
    }
}

#if defined(QX_HAVE_SNDFILE)
// libsndfile's integers (left-aligned in 32 bits) times this reader's factors.
TEST(RealFiles, MatchLibsndfileSampleForSample) {
    for (const RealFile& f : realFiles) {
        SCOPED_TRACE(f.name);
        SF_INFO info{};
        SNDFILE* file = sf_open(dataPath(f.name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int> samples(size_t(info.frames) * info.channels);
        EXPECT_EQ(sf_readf_int(file, samples.data(), info.frames), info.frames);
        SF_INSTRUMENT instrument{};
        // Files without a loop skip the comparison below; the table test covers their zeros.
        const bool hasLoop = sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) &&
                             instrument.loop_count > 0;
        sf_close(file);

        WaveReader reader;
        ASSERT_EQ(reader.openFile(dataPath(f.name).c_str()), waveOpenOk);
        ASSERT_EQ(reader.countFrames(), info.frames);
        if (hasLoop) {
            // libsndfile reports the loop end one past the last frame.
            EXPECT_EQ(reader.samplerRecord().firstLoopStart, int32_t(instrument.loops[0].start));
            EXPECT_EQ(reader.samplerRecord().firstLoopEnd, int32_t(instrument.loops[0].end) - 1);
        }
        const Decoded d = decodeAll(reader, reader.countFrames());
        ASSERT_EQ(d.left.size(), size_t(info.frames));
        // Brings the left-aligned integers back to the file's own range: a 16-bit -32768 arrives
        // as -2147483648, and shifting by 16 restores it. The right shift keeps the sign.
        const int shift = f.bits == 16 ? 16 : 8;
        const float factor = f.bits == 16 ? WaveReader::factor16 : WaveReader::factor24;
        for (sf_count_t k = 0; k < info.frames; ++k) {
            const int* frame = &samples[size_t(k) * info.channels];
            const float wantLeft = float(frame[0] >> shift) * factor;
            // The last channel is the second sample of a stereo frame and, in a mono file, the
            // same sample as the left one.
            const float wantRight = float(frame[info.channels - 1] >> shift) * factor;
            ASSERT_EQ(std::bit_cast<uint32_t>(d.left[k]), std::bit_cast<uint32_t>(wantLeft)) << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(d.right[k]), std::bit_cast<uint32_t>(wantRight)) << k;
        }
    }
}
#endif

}  // namespace
