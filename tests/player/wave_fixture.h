// Small WAVE files for the player's tests, written into a folder of the test
// run: 16- or 24-bit PCM, mono or stereo, with an optional sampler chunk and
// an optional data size that claims more bytes than the file holds.
#pragma once

#include <cstdint>
#include <string>

#include "testing/wave_bytes.h"

using namespace wavebytes;

struct WaveFixture : PcmWave {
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
