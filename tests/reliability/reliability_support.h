// What the reliability tests share: the loaded module file, a folder of their
// own for files, and a host set up to play a WAVE file (the files themselves
// come from testing/wave_bytes.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "player/sample_player.h"
#include "testing/wave_bytes.h"

using namespace wavebytes;

namespace reliability {

// Module.sem of this build, loaded once for the whole test program.
const hostsim::ModuleLibrary& moduleLibrary();

// A folder for this test program's files, made on first use.
const std::string& testFolder();
std::string testFile(const std::string& name);

// Sample values that stay far from silence, so that a played frame is never 0.
int32_t loudSample(int32_t frame, int32_t channel);

// Sends every input but the file pin streaming (the file pin is loaded by a
// one-off status of its own).
void streamInputs(hostsim::HostInstance& host);

// A host with all sixteen pins, the file loaded and every input streaming:
// the gate is high, Pitch plays at the recorded speed, the range is the file.
std::unique_ptr<hostsim::HostInstance> playingHost(const std::string& wavePath, int32_t blockSize = 512,
                                                   bool repeat = false);

}  // namespace reliability
