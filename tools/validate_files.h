// The WAVE files the validator feeds a module: one good file and a set of
// hostile ones, written byte by byte (no library writes broken files on
// purpose) into a folder of the run's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillotron {

// Little-endian RIFF pieces.
class RiffBytes {
public:
    RiffBytes& text(const char* fourOrMore);
    RiffBytes& u16(uint32_t value);
    RiffBytes& u32(uint32_t value);
    RiffBytes& i16(int32_t value) { return u16(static_cast<uint32_t>(value) & 0xffffu); }
    RiffBytes& bytes(const std::vector<uint8_t>& more);
    // A chunk: id, the given size (which may lie), then the body as given.
    RiffBytes& chunk(const char* id, uint32_t claimedSize, const std::vector<uint8_t>& body);
    RiffBytes& chunk(const char* id, const std::vector<uint8_t>& body);  // honest size, padded
    const std::vector<uint8_t>& data() const { return content; }

private:
    std::vector<uint8_t> content;
};

struct PcmShape {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
};

std::vector<uint8_t> formatBody(const PcmShape& shape);
// A sampler chunk body with one loop.
std::vector<uint8_t> samplerBody(int32_t loopStart, int32_t loopEnd, uint32_t loopCount = 1);
// Frames of a triangle wave of period 100 frames, 16-bit stereo (right is
// the left inverted), full scale at 0.5.
std::vector<uint8_t> triangleFrames16(int32_t frames);

// A whole file: RIFF header with the true size around the given chunks.
std::vector<uint8_t> riffWave(const std::vector<uint8_t>& chunks);

struct HostileFile {
    std::string name;       // what the file is, for the report
    std::vector<uint8_t> bytes;
    bool refused = false;  // the module must refuse it and play nothing
};

// The good file: 16-bit stereo, 44100 Hz, `frames` frames of the triangle,
// with a sampler loop from frame 1000 to 3000.
std::vector<uint8_t> goodWave(int32_t frames);
std::vector<HostileFile> hostileFiles();

// A folder for this run's files, removed on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return folder; }
    bool ok() const { return !folder.empty(); }
    // Writes a file in the folder; its full path, empty on failure.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string folder;
};

}  // namespace quillotron
