// The whole-module fuzz driver: one input of bytes becomes a WAVE file and a
// script of host actions, played against Module.sem through the stand-in
// host, with the output invariant checked after every process call:
//
//   - with finite inputs (every audio input sample and the sample rate), every
//     Output L and Output R sample is finite and |x| <= 1 + 2^-14, the largest
//     value a decoder gives (-32768 reaches it exactly);
//   - the File Pos output is always finite;
//   - nothing outside [startOffset, startOffset + count) of an output buffer
//     is written.
//
// The fuzz target aborts on a broken invariant; the regression and property
// tests assert on it. Sanitizers report everything else.
//
// Layout of an input: one byte of set-up flags, the WAVE section (generated
// from a few parameters, or raw bytes), the host set-up (sample rate, block
// size, pin count), then actions until the bytes run out. Every value read
// past the end is 0, so every byte string is a valid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/module_library.h"

namespace qxfuzz {

struct DriverLimits {
    int32_t maxActions = 400;
    int64_t maxSamples = 150000;  // processed samples per input, all calls together
    int32_t maxFrames = 9000;     // frames of a generated WAVE file
    bool finiteOnly = false;      // map every non-finite input value to a finite one
    bool trace = false;           // print every action to stderr
    bool allowFileChanges = true; // truncate, grow and rewrite the file while it plays
};

struct DriverOutcome {
    bool held = true;           // the invariant held everywhere
    std::string failure;        // what broke first, with the place
    int64_t samplesChecked = 0;
    int64_t soundingSamples = 0;  // Output L samples other than 0
    int32_t actions = 0;
};

// Runs one input. `wavePath` is where the WAVE section is written (and what
// the host names on the file pin); `spareDir` is a folder the script may name
// as a file that is not one.
DriverOutcome runModuleInput(const hostsim::ModuleLibrary& library, const std::string& wavePath,
                             const std::string& spareDir, const uint8_t* data, size_t size,
                             const DriverLimits& limits = {});

// Convenience for tests.
inline DriverOutcome runModuleInput(const hostsim::ModuleLibrary& library, const std::string& wavePath,
                                    const std::string& spareDir, const std::vector<uint8_t>& bytes,
                                    const DriverLimits& limits = {}) {
    return runModuleInput(library, wavePath, spareDir, bytes.data(), bytes.size(), limits);
}

}  // namespace qxfuzz
