// Replays fuzz inputs of the whole-module target with every action printed,
// and says whether the output invariant held.
//
//   module_replay <module file> <input>...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/module_driver.h"
#include "hostsim/module_library.h"

// Exits with 2 on wrong usage or a module that does not load, 1 if the invariant broke for at
// least one input, and 0 if it held for all. A broken input does not stop the ones after it.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: module_replay <module file> <input>...\n");
        return 2;
    }
    hostsim::ModuleLibrary library;
    if (library.load(argv[1]) != hostsim::LoadResult::ok) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], library.error().c_str());
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qx_module_replay";
    std::filesystem::create_directories(folder / "spare");
    int broken = 0;
    for (int i = 2; i < argc; ++i) {
        // Starts empty for each input; a file that cannot be opened leaves it so, and the driver
        // then runs on zero bytes.
        std::vector<uint8_t> bytes;
        if (std::FILE* in = std::fopen(argv[i], "rb")) {
            // An int, not a char, so that EOF stays distinct from the byte 0xFF.
            int c;
            while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(in);
        }
        qxfuzz::DriverLimits limits;
        limits.trace = true;
        const qxfuzz::DriverOutcome outcome = qxfuzz::runModuleInput(
            library, (folder / "input.wav").string(), (folder / "spare").string(), bytes, limits);
        std::printf("%s: %s (%d actions, %lld samples)\n", argv[i],
                    outcome.held ? "held" : outcome.failure.c_str(), outcome.actions,
                    static_cast<long long>(outcome.samplesChecked));
        broken += outcome.held ? 0 : 1;
    }
    // With the error code a failed cleanup does not throw, so the exit status still tells the
    // replay's result.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return broken == 0 ? 0 : 1;
}
