/*
 * Sets up what a reliability test needs before its first process call. The library and the folder
 * are built on first use and then shared by the whole process, while each playingHost call makes a
 * new host on that one library. The caller writes the WAVE file at a testFile path first, passes
 * that path to playingHost, then runs the blocks itself.
 */
#include "tests/reliability/reliability_support.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/reliability_paths.h"

namespace reliability {

const hostsim::ModuleLibrary& moduleLibrary() {
    // Never deleted, so the library outlives every static destructor. The lambda runs once, so a
    // failed load is reported only in the test that calls first.
    static hostsim::ModuleLibrary* library = [] {
        auto* loaded = new hostsim::ModuleLibrary;
        if (loaded->load(qxModuleFile) != hostsim::LoadResult::ok) {
            ADD_FAILURE() << "cannot load " << qxModuleFile << ": " << loaded->error();
        }
        return loaded;
    }();
    return *library;
}

namespace {

// The process's folder of test files in the temporary folder, removed with
// everything in it when the process ends.
class TestFolder {
public:
    TestFolder() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = ".";
        // std::rand repeats its sequence unless seeded, so the clock count is what separates one
        // run's folder from another's.
        const auto stamp = std::to_string(std::rand()) + "_" +
                           std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count());
        const std::filesystem::path path = base / ("qx_reliability_" + stamp);
        std::filesystem::create_directories(path, error);
        folder = path.generic_string();
    }
    ~TestFolder() {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder, error);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string folder;
};

}  // namespace

const std::string& testFolder() {
    static const TestFolder folder;
    return folder.folder;
}

std::string testFile(const std::string& name) { return testFolder() + "/" + name; }

int32_t loudSample(int32_t frame, int32_t channel) {
    // For non-negative arguments this stays within 8000 ... 23999, which fits 16 bits: frame 1000,
    // channel 1 gives 8000 + 16001 % 16000 = 8001.
    return 8000 + (frame * 13 + channel * 3001) % 16000;
}

void streamInputs(hostsim::HostInstance& host) {
    // Relies on the inputs being numbered from pinGate up to just below pinOutputL.
    for (int32_t pin = pinGate; pin < pinOutputL; ++pin) {
        if (pin != pinWaveFile) host.sendPinStatus(pin, statusStreaming);
    }
}

std::unique_ptr<hostsim::HostInstance> playingHost(const std::string& wavePath, int32_t blockSize, bool repeat) {
    hostsim::HostConfig config;
    config.fileName = wavePath;
    config.blockSize = blockSize;
    config.logCapacity = 64;
    auto host = std::make_unique<hostsim::HostInstance>(moduleLibrary(), config);
    if (host->start() != hostsim::HostResult::ok) {
        // ADD_FAILURE does not stop the test, so the caller still gets a non-null host, with no
        // inputs set.
        ADD_FAILURE() << "the stand-in host could not start the module";
        return host;
    }
    host->setChoice(pinRepeat, repeat ? 1 : 0);
    host->setInputConstant(pinGate, 1.0f);
    host->setInputConstant(pinEndAdj, 1.0f);  // the last frame
    host->setInputConstant(pinPitch, 0.5f);   // the recorded speed
    for (int32_t pin : {pinOutputL, pinOutputR, pinFilePosOut, pinPlayLength}) host->captureOutput(pin, 1);
    host->sendPinStatus(pinWaveFile, statusOneOff);
    streamInputs(*host);
    return host;
}

}  // namespace reliability
