#include "tools/module_session.h"

namespace quillotron {

void reportError(std::ostream& err, const std::string& what) { err << "quillotron: " << what << '\n'; }

bool loadModule(const std::string& path, hostsim::ModuleLibrary& library, std::ostream& err) {
    const hostsim::LoadResult result = library.load(path);
    if (result == hostsim::LoadResult::ok) return true;
    std::string why = hostsim::describe(result);
    if (result == hostsim::LoadResult::cannotLoad && !library.error().empty()) why += " (" + library.error() + ")";
    reportError(err, "cannot load module '" + path + "': " + why);
    return false;
}

}  // namespace quillotron
