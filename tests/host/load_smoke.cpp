// A minimal host: loads a module file, reads its properties, then makes,
// opens and destroys one instance. Exits non-zero at the first failure.
#include <cstdio>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"

// Takes one module file through its whole life and stops at the first step that fails, with a
// message on stderr. The exit code is 2 for a wrong argument count, 1 for a failed step and 0 when
// all went well. The library is declared before the instance, so it is destroyed after it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_load_smoke <module file>\n");
        return 2;
    }
    hostsim::ModuleLibrary library;
    const hostsim::LoadResult loaded = library.load(argv[1]);
    if (loaded != hostsim::LoadResult::ok) {
        std::fprintf(stderr, "cannot load %s: %s (%s)\n", argv[1], hostsim::describe(loaded), library.error().c_str());
        return 1;
    }
    // Zeroed first, so a module that answers 1 without filling in its strings is caught by the
    // null checks.
    ModuleProperties props{};
    if (library.properties(0, props) != 1 || props.id == nullptr || props.name == nullptr) {
        std::fprintf(stderr, "getModuleProperties(0) gave no properties\n");
        return 1;
    }
    std::printf("id: %s\nname: %s\nflags: 0x%X\n", props.id, props.name, static_cast<unsigned>(props.flags));

    hostsim::HostInstance instance(library);
    const hostsim::HostResult started = instance.start();
    if (started != hostsim::HostResult::ok) {
        std::fprintf(stderr, "instance: %s\n", hostsim::describe(started));
        return 1;
    }
    std::printf("pins: %d\n", instance.pinCount());
    // Destroyed by hand rather than left to the destructor, because the answer has to be checked.
    const int32_t closed = instance.destroy();
    if (closed != 1) {
        std::fprintf(stderr, "op 1 answered %d, not 1\n", closed);
        return 1;
    }
    std::printf("instance opened and destroyed\n");
    return 0;
}
