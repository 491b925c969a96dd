// Loading a module file for a subcommand the way the host does, and finding
// an instance's pins by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/common/player_pins.h"
#include "tools/common/tool_result.h"

namespace quillotron {

// Loads the module file at `path`. On failure, exitModuleProblem with
// "cannot load module PATH: REASON": the path's problem in plain words, the
// tool to use for a module of another build, or why the loader refused it.
Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loadModuleFile(const std::string& path);

// When `path` is a module library of another build than this tool's (read
// from its ELF or PE header): "this is the 32-bit Linux module: use
// build/linux-i686/tools/quillotron". None for this build's libraries and
// for files that are no library at all.
std::optional<std::string> otherBuildNote(const std::string& path);

// The index of the described pin of `host` with this name, direction and
// data type; -1 when there is none.
int32_t findPin(const hostsim::HostInstance& host, const char* name, int32_t direction, int32_t dataType);
inline int32_t findPin(const hostsim::HostInstance& host, const PlayerPin& pin) {
    return findPin(host, pin.name, pin.direction, pin.dataType);
}

}  // namespace quillotron
