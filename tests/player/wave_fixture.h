// Writes small WAVE files for the player's tests: 16- or 24-bit PCM, mono or
// stereo, with an optional sampler chunk and an optional data size that
// claims more bytes than the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct WaveFixture {
    int32_t bits = 16;
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    int32_t frames = 0;
    // The integer sample of a frame and channel (0 left, 1 right).
    std::function<int32_t(int32_t frame, int32_t channel)> sample;
    bool hasLoop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t claimedExtraFrames = 0;  // added to the data chunk's size only

    // Writes the file into the test folder and returns its path.
    std::string write(const std::string& name) const;
};

// Frame i as left = i mod 512 and right = i / 512: every frame of a file of
// up to 262144 frames differs from every other, and each sample decodes
// exactly (below 512 the product with the 16-bit factor needs no rounding).
int32_t counterSample(int32_t frame, int32_t channel);

// The value a 16-bit sample below 512 decodes to, exactly.
float decoded16(int32_t sample);

// A folder for the files of one test run.
std::string fixtureFolder();
