// Loading a module file for a subcommand, with one-line errors, and finding
// an instance's pins by name.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"

namespace quillotron {

// Loads `path` into `library`; on failure writes one line to `err` and
// returns false.
bool loadModule(const std::string& path, hostsim::ModuleLibrary& library, std::ostream& err);

// Writes "quillotron: <what>" as one line.
void reportError(std::ostream& err, const std::string& what);

// The index of the described pin of `host` with this name, direction and
// data type; -1 when there is none.
int32_t findPin(const hostsim::HostInstance& host, const char* name, int32_t direction, int32_t dataType);

}  // namespace quillotron
