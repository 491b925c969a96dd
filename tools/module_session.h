// Loading a module file for a subcommand, with one-line errors.
#pragma once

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

}  // namespace quillotron
