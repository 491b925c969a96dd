// Cross-build identity: renders a few scenarios through the player and
// compares an FNV-1a hash of every output sample's bits with the hashes
// committed in tests/data/render_hashes. Every build (x86-64, i686, Windows)
// must give the same bits, so a build that drifts by one bit fails here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "player/pitch_table.h"
#include "tests/data/render_hashes/render_hashes.h"
#include "tests/player/file_player.h"
#include "tests/player/test_numbers.h"

namespace {

constexpr int32_t renderBlock = 512;

uint64_t fnv1a(uint64_t hash, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (word >> (8 * i)) & 0xFF;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Full-range, deterministic, different on every frame and channel.
int32_t noise24(int32_t frame, int32_t channel) {
    const uint32_t x = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
    return static_cast<int32_t>((x >> 8) & 0xFFFFFF) - 0x800000;
}

int32_t noise16(int32_t frame, int32_t channel) { return noise24(frame, channel) >> 8; }

WaveFixture noiseFile(int32_t bits, int32_t rate, int32_t frames) {
    WaveFixture f;
    f.bits = bits;
    f.sampleRate = rate;
    f.frames = frames;
    f.sample = bits == 24 ? noise24 : noise16;
    return f;
}

struct Scenario {
    const char* name;
    WaveFixture file;
    int32_t samples;
    // Sets the choices once and the input streams for sample n of the render.
    std::function<void(PlayerHost&)> setUp;
    std::function<void(Streams&, size_t k, int32_t n)> inputs;
};

struct Rendering {
    uint64_t hash;
    int32_t soundingSamples;  // samples with a non-zero Output L
};

Rendering render(const Scenario& sc) {
    FilePlayer fp(sc.file, std::string("hash_") + sc.name + ".wav");
    sc.setUp(fp.host);
    fp.host.statusEvent(pinGate, statusStreaming);  // choose the engine Repeat selects
    uint64_t hash = 0xCBF29CE484222325ull;
    int32_t sounding = 0;
    for (int32_t done = 0; done < sc.samples; done += renderBlock) {
        for (int32_t k = 0; k < renderBlock; ++k) sc.inputs(fp.streams(), static_cast<size_t>(k), done + k);
        fp.host.process(0, renderBlock);
        const Streams& s = fp.streams();
        for (size_t k = 0; k < static_cast<size_t>(renderBlock); ++k) {
            if (s.outL[k] != 0.0f) ++sounding;
            hash = fnv1a(hash, bitsOf(s.outL[k]));
            hash = fnv1a(hash, bitsOf(s.outR[k]));
            hash = fnv1a(hash, bitsOf(s.filePosOut[k]));
            hash = fnv1a(hash, bitsOf(s.playLength[k]));
        }
    }
    return {hash, sounding};
}

const Scenario scenarios[] = {
    {"one_shot_forward_fractional_rate", noiseFile(24, 44100, 6000), 8192,
     [](PlayerHost& h) { h.choose(pinRepeat, 0); },
     [](Streams& s, size_t k, int32_t) {
         s.gate[k] = 1.0f;
         s.pitch[k] = 0.537f;
     }},
    {"one_shot_reverse_48k_range", noiseFile(16, 48000, 5000), 8192,
     [](PlayerHost& h) {
         h.choose(pinRepeat, 0);
         h.choose(pinDirection, directionReverse);
     },
     [](Streams& s, size_t k, int32_t n) {
         s.gate[k] = 1.0f;
         s.rewind[k] = n == 3 ? 1.0f : 0.0f;
         s.pitch[k] = 0.463f;
         s.startAdj[k] = 0.1f;
         s.endAdj[k] = 0.9f;
     }},
    {"repeat_file_loop_seams_pitch_sweep", [] {
         WaveFixture f = noiseFile(16, 44100, 6000);
         f.hasLoop = true;
         f.loopStart = 1500;
         f.loopEnd = 4200;
         return f;
     }(), 16384,
     [](PlayerHost& h) { h.choose(pinUseFileLoop, 1); },
     [](Streams& s, size_t k, int32_t n) {
         s.gate[k] = 1.0f;
         s.pitch[k] = 0.45f + static_cast<float>(n) * 1e-5f;
     }},
    {"repeat_reverse_file_pos_modulated", noiseFile(24, 32000, 7000), 16384,
     [](PlayerHost& h) {
         h.choose(pinDirection, directionReverse);
         h.choose(pinRewindMode, rewindToFilePos);
         h.choose(pinGateMode, 1);
     },
     [](Streams& s, size_t k, int32_t n) {
         s.gate[k] = (n / 3000) % 2 == 0 ? 0.8f : 0.0f;
         s.rewind[k] = n % 4000 < 2 ? 0.0f : 0.5f;
         s.filePos[k] = n < 9000 ? 0.7f : 0.35f;
         s.startAdj[k] = 0.05f + static_cast<float>(n % 1000) * 1e-5f;
         s.endAdj[k] = 0.95f - static_cast<float>(n % 700) * 2e-5f;
         s.pitch[k] = 0.55f - static_cast<float>(n % 2500) * 3e-5f;
     }},
};

TEST(RenderHashes, EveryBuildRendersTheSameBits) {
    ASSERT_EQ(sizeof scenarios / sizeof scenarios[0], sizeof renderHashes / sizeof renderHashes[0]);
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i) {
        const Rendering r = render(scenarios[i]);
        const uint64_t hash = r.hash;
        // A scenario that renders mostly silence would prove little.
        EXPECT_GT(r.soundingSamples, scenarios[i].samples / 4) << scenarios[i].name;
        EXPECT_STREQ(renderHashes[i].name, scenarios[i].name);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016" PRIX64, hash);
        EXPECT_EQ(hash, renderHashes[i].hash) << scenarios[i].name << " renders " << text;
    }
}

TEST(RenderHashes, EveryBuildBuildsTheSamePitchTable) {
    // The power function comes with each build's runtime; the table it fills
    // must not differ in a single bit.
    PlayerHost host;
    host.open();
    ASSERT_NE(pitchTable, nullptr);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (float entry : pitchTable->entry) hash = fnv1a(hash, bitsOf(entry));
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, hash);
    EXPECT_EQ(hash, pitchTableHash) << "the table hashes to " << text;
}

}  // namespace
