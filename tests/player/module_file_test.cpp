// The built Module.sem, loaded and driven by the stand-in host, playing the
// files other tools wrote (tests/data). Their samples follow the formulas of
// tests/data/make_python_files.py and the sampler loop libsndfile stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "player/sample_player.h"
#include "tests/player/player_paths.h"
#include "tests/player/test_numbers.h"
#include "tests/wave/long_names.h"
#include "wave/wave_reader.h"

namespace {

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;
using hostsim::ModuleLibrary;

const ModuleLibrary& moduleLibrary() {
    static ModuleLibrary library;
    if (!library.loaded()) library.load(qxPlayerModulePath);
    return library;
}

std::string dataFile(const char* name) { return std::string(qxPlayerDataDir) + "/" + name; }

// Starts an instance on `file` with the gate held high and Repeat as given,
// capturing both audio outputs.
struct ModulePlayer {
    ModulePlayer(const std::string& file, float sampleRate, int16_t repeat, size_t samples, int16_t useFileLoop = 0)
        : host(moduleLibrary(), config(file, sampleRate)) {
        EXPECT_TRUE(moduleLibrary().loaded()) << moduleLibrary().error();
        EXPECT_EQ(host.start(), HostResult::ok);
        EXPECT_EQ(host.setChoice(pinRepeat, repeat), HostResult::ok);
        EXPECT_EQ(host.setChoice(pinUseFileLoop, useFileLoop), HostResult::ok);
        EXPECT_EQ(host.setInputConstant(pinGate, 1.0f), HostResult::ok);
        EXPECT_EQ(host.setInputConstant(pinEndAdj, 1.0f), HostResult::ok);  // 10 V: the whole file
        EXPECT_EQ(host.setInputConstant(pinPitch, 0.5f), HostResult::ok);   // 5 V: as recorded
        EXPECT_EQ(host.captureOutput(pinOutputL, samples), HostResult::ok);
        EXPECT_EQ(host.captureOutput(pinOutputR, samples), HostResult::ok);
        EXPECT_EQ(host.sendPinStatus(pinWaveFile, statusOneOff), HostResult::ok);
        EXPECT_EQ(host.sendPinStatus(pinGate, statusStreaming), HostResult::ok);
        EXPECT_EQ(host.run(static_cast<int64_t>(samples)), HostResult::ok);
    }
    static HostConfig config(const std::string& file, float sampleRate) {
        HostConfig c;
        c.fileName = file;
        c.sampleRate = sampleRate;
        c.blockSize = 64;
        return c;
    }
    std::span<const float> left() const { return host.captured(pinOutputL); }
    std::span<const float> right() const { return host.captured(pinOutputR); }
    HostInstance host;
};

int32_t pythonMono16(int32_t k) {
    if (k < 2) return k == 0 ? 32767 : -32768;
    return (k * 655) % 65536 - 32768;
}

int32_t pythonStereo24(int32_t k, int32_t c) {
    if (k < 2) return k == 0 ? (c == 0 ? 8388607 : -8388608) : (c == 0 ? -8388608 : 8388607);
    return ((k * 125003 + c * 4000037) % 16777216) - 8388608;
}

TEST(ModuleFile, PlaysA16BitMonoFileOnceRoundedTowardZero) {
    ModulePlayer m(dataFile("python_s16_mono.wav"), 8000.0f, 0, 120);
    ASSERT_EQ(m.left().size(), 120u);
    // Frames 0 ... 99; at the last frame the window finds no frame after it
    // and the data ends there, so frame 100 and everything after is silent.
    for (int32_t k = 0; k < 100; ++k) {
        const float expected = towardZero(pythonMono16(k) * static_cast<double>(WaveReader::factor16));
        ASSERT_EQ(m.left()[k], expected) << k;
        ASSERT_EQ(m.right()[k], expected) << k;
    }
    for (int32_t k = 100; k < 120; ++k) ASSERT_EQ(m.left()[k], 0.0f) << k;
}

TEST(ModuleFile, PlaysA24BitStereoFileOnce) {
    ModulePlayer m(dataFile("python_s24_stereo.wav"), 96000.0f, 0, 80);
    for (int32_t k = 0; k < 66; ++k) {
        ASSERT_EQ(m.left()[k], towardZero(pythonStereo24(k, 0) * static_cast<double>(WaveReader::factor24))) << k;
        ASSERT_EQ(m.right()[k], towardZero(pythonStereo24(k, 1) * static_cast<double>(WaveReader::factor24)))
            << k;
    }
    for (int32_t k = 66; k < 80; ++k) ASSERT_EQ(m.left()[k], 0.0f) << k;
}

TEST(ModuleFile, RepeatsTheSamplerLoopWithoutItsEndFrame) {
    // Loop 20 ... 119 stored by libsndfile: play passes frames 0 ... 118, then
    // wraps at 119 back to 20, so the output repeats every 99 samples.
    ModulePlayer looped(dataFile("sndfile_s24_stereo_loop.wav"), 44100.0f, 1, 600, 1);
    const std::span<const float> out = looped.left();
    ASSERT_EQ(out.size(), 600u);
    for (size_t k = 20; k + 99 < out.size(); ++k) ASSERT_EQ(out[k + 99], out[k]) << k;
    EXPECT_NE(out[118], out[119]);
    EXPECT_NE(out[20], 0.0f);
}

TEST(ModuleFile, AMissingFileIsSilentAndEndsWithTheIdleNotice) {
    HostConfig c;
    c.fileName = dataFile("no_such_file.wav");
    c.blockSize = 256;
    HostInstance host(moduleLibrary(), c);
    ASSERT_EQ(host.start(), HostResult::ok);
    ASSERT_EQ(host.captureOutput(pinOutputL, 4096), HostResult::ok);
    ASSERT_EQ(host.setInputConstant(pinGate, 1.0f), HostResult::ok);
    ASSERT_EQ(host.sendPinStatus(pinWaveFile, statusOneOff), HostResult::ok);
    ASSERT_EQ(host.run(256 * 6), HostResult::ok);
    // Silent throughout; the limit is 256 + 1000, passed after the fifth block.
    for (float v : host.captured(pinOutputL)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(host.idleNotices(), 1u);
}

// A file the host names with MAX_PATH characters or more (CreateFileA takes
// MAX_PATH - 1 at most), up to the 299 the file pin holds, plays exactly as
// the same file at its short name: absolute, with "." and "..", with "/",
// relative to the current folder (its absolute form longer than the pin),
// with a letter of the ANSI code page outside ASCII, and on a share.
TEST(ModuleFile, PlaysAFileAtALongNameAsAtItsShortOne) {
    namespace fs = std::filesystem;
    using longnames::NameText;
    using longnames::separator;
    using longnames::spelledOut;
    const std::string shortName = dataFile("sndfile_s24_stereo_loop.wav");
    const ModulePlayer reference(shortName, 44100.0f, 1, 600, 1);
    ASSERT_NE(reference.left()[20], 0.0f);

    longnames::Scratch scratch("qx_long_names");
    const fs::path& base = scratch.folder();
    const NameText head = scratch.head();
    struct Case {
        const char* what;
        NameText name;  // as the host names it
        fs::path file;  // where it is written
    };
    auto atItsName = [](const char* what, const NameText& name) { return Case{what, name, name}; };
    std::vector<Case> cases = {
        atItsName("259, the longest CreateFileA takes", spelledOut(head, 259)),
        atItsName("260, MAX_PATH", spelledOut(head, 260)),
        atItsName("280", spelledOut(head, 280)),
        atItsName("299, the longest the pin holds", spelledOut(head, 299)),
        atItsName("280 with . and ..",
                  spelledOut(head + NameText{'u', 'p', separator, '.', '.', separator, '.', separator}, 280)),
    };
    fs::create_directories(base / "up");
    const NameText relative = spelledOut({}, 280);
    cases.push_back({"280 relative to the current folder", relative, base / relative});
#if defined(_WIN32)
    NameText slashed = spelledOut(head, 280);
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    cases.push_back(atItsName("280 with /", slashed));
    cases.push_back(atItsName("280 with \u00e9", spelledOut(head + L"caf\u00e9" + separator, 280)));
#endif
#if defined(QX_TEST_SHARE)
    // The build's wine serves this share from a folder of the build.
    const std::wstring ownFolder = L"long_names_" + fs::path(longnames::processNumber()).native();
    const NameText shareHead = fs::path(qxPlayerShare).native() + separator + ownFolder + separator;
    const NameText onShare = spelledOut({}, 280 - shareHead.size());
    const fs::path shareFolder = fs::path(qxPlayerShareFolder) / ownFolder;
    scratch.alsoRemove(shareFolder);
    cases.push_back({"280 on a share", shareHead + onShare, shareFolder / onShare});
#endif

    fs::current_path(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> name = longnames::hostName(c.name);
        if (!name) {
            ADD_FAILURE() << "the name has no form in this ANSI code page";
            continue;
        }
        ASSERT_EQ(name->size(), c.name.size());
        longnames::copyTo(shortName, c.file);

        const ModulePlayer played(*name, 44100.0f, 1, 600, 1);
        ASSERT_EQ(played.left().size(), reference.left().size());
        EXPECT_TRUE(std::equal(played.left().begin(), played.left().end(), reference.left().begin()));
        EXPECT_TRUE(std::equal(played.right().begin(), played.right().end(), reference.right().begin()));
    }
}

}  // namespace
