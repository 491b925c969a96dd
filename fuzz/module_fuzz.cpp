// libFuzzer target: the whole module, loaded from its module file and driven
// through the stand-in host by a script that the input spells out (see
// module_driver.h). A broken output invariant aborts; the sanitizers report
// the rest.
//
// The module file is the sanitized Module.sem that fuzz/run-module.sh builds
// next to this program. It is loaded before libFuzzer starts, so that its
// coverage counters take part from the first input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fuzz/module_driver.h"
#include "hostsim/module_library.h"

namespace {

std::string besideProgram(const char* name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

struct FuzzSetup {
    hostsim::ModuleLibrary library;
    std::string wavePath;
    std::string spareDir;

    FuzzSetup() {
        const char* override = std::getenv("QX_MODULE_FILE");
        const std::string path = override != nullptr && *override != '\0' ? override : besideProgram("Module.sem");
        if (library.load(path) != hostsim::LoadResult::ok) {
            std::fprintf(stderr, "module_fuzz: cannot load %s: %s\n", path.c_str(), library.error().c_str());
            std::abort();
        }
        const char* folder = std::getenv("TMPDIR");
        const std::string base = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                                 "/qx_module_fuzz_" + std::to_string(getpid());
        spareDir = base + ".dir";
        std::filesystem::create_directories(spareDir);
        wavePath = base + ".wav";
    }
    // libFuzzer ends a bounded run with exit(), which runs this: the
    // temporary folder keeps nothing of the run.
    ~FuzzSetup() {
        std::error_code error;
        std::filesystem::remove_all(spareDir, error);
        std::filesystem::remove(wavePath, error);
    }
};

FuzzSetup& setup() {
    static FuzzSetup instance;
    return instance;
}

// Load the module before main, and with it before libFuzzer counts modules.
[[maybe_unused]] const bool loadedEarly = (setup(), true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSetup& s = setup();
    const qxfuzz::DriverOutcome outcome = qxfuzz::runModuleInput(s.library, s.wavePath, s.spareDir, data, size);
    if (!outcome.held) {
        std::fprintf(stderr, "module_fuzz: invariant broken: %s\n", outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
