/*
 * Loads a module file, turning a failure into one printed line, and looks up a pin by exact name,
 * direction and data type.
 */
#include "tools/module_session.h"

#include <cstring>

namespace quillotron {

void reportError(std::ostream& err, const std::string& what) { err << "quillotron: " << what << '\n'; }

bool loadModule(const std::string& path, hostsim::ModuleLibrary& library, std::ostream& err) {
    const hostsim::LoadResult result = library.load(path);
    if (result == hostsim::LoadResult::ok) return true;
    std::string why = hostsim::describe(result);
    // The library's own text is added in brackets for cannotLoad alone, and only when there is
    // some.
    if (result == hostsim::LoadResult::cannotLoad && !library.error().empty()) why += " (" + library.error() + ")";
    reportError(err, "cannot load module '" + path + "': " + why);
    return false;
}

int32_t findPin(const hostsim::HostInstance& host, const char* name, int32_t direction, int32_t dataType) {
    for (const hostsim::HostPin& pin : host.pins()) {
        // strcmp must not be given a null name, so such pins are passed over first.
        if (pin.description < 0 || pin.desc.name == nullptr) continue;
        if (pin.desc.direction == direction && pin.desc.dataType == dataType && std::strcmp(pin.desc.name, name) == 0) {
            return pin.index;
        }
    }
    return -1;
}

}  // namespace quillotron
