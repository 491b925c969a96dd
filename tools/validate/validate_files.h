// The WAVE files the validator feeds a module: one good file and a set of
// hostile ones, written byte by byte (WaveBytes) into a folder of the run's
// own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quillotron {

struct HostileFile {
    std::string name;       // what the file is, for the report
    std::vector<uint8_t> bytes;
    bool refused = false;  // the module must refuse it and play nothing
};

// The good file: 16-bit stereo, 44100 Hz, `frames` frames of the triangle,
// with a sampler loop from frame 1000 to 3000.
std::vector<uint8_t> goodWave(int32_t frames);
std::vector<HostileFile> hostileFiles();

// A folder for this run's files, removed on destruction, and by the
// interrupt handler with every file in it when the run is interrupted.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return folder; }
    bool ok() const { return !folder.empty(); }
    // Writes a file in the folder; its full path, empty on failure.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes);

private:
    std::string folder;
    std::deque<std::string> files;  // what write() wrote, where the handler reads them
    std::vector<int> slots;         // the folder's and the files' on the list
};

}  // namespace quillotron
