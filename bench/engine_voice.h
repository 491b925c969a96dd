// One player voice driven for measurement: a module instance made and opened
// through the stand-in host, with a file loaded, constant inputs in the
// host's buffers, and the process entry the record names called directly on
// those buffers, block after block, as the host calls it.
//
// The voice keeps the play position inside the file: when the File Pos output
// of a block's last sample says the position has come within half a percent
// of the end of play (the end forward, the start in reverse), the next block
// starts with a Rewind edge. The first block starts with one too, so that
// reverse play begins at the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_abi.h"
#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"

namespace qxbench {

struct VoiceSetup {
    std::string file;
    int32_t blockSize = 64;
    bool repeat = true;     // processRepeat; false: processOneShot
    bool reverse = false;
    float pitch = 0.5f;     // host scale: 0.5 is 5 V, increment 1.0
    bool useFileLoop = false;  // Use File Loop "On": repeat wraps at the file's loop points
};

class EngineVoice {
public:
    EngineVoice(const hostsim::ModuleLibrary& library, const VoiceSetup& setup);
    EngineVoice(const EngineVoice&) = delete;
    EngineVoice& operator=(const EngineVoice&) = delete;

    // The steps of start(), one by one, so that a caller can tell the
    // module's allocations (make, open, load, first block) from the host's
    // (configure).
    bool make();
    bool configure();   // rate, block size, pin descriptions, buffers, choices, inputs
    bool open();
    bool load();        // file name event, then the Gate announced as streaming
    void firstBlock();  // the first process call: loads the window

    // All steps; false when one failed.
    bool start();

    // One block through the record's current process entry.
    void process() {
        record->process(record->module, 0, blockSize);
        keepPlaying();
    }

    // The entry chosen when play started; the record must still name it
    // after a measurement, or the voice went silent and handed over.
    bool stillOnChosenEngine() const { return record != nullptr && record->process == chosen; }
    // True when the last block's left output held a non-zero sample.
    bool heardSound() const;

    // Every sample of an input's buffer, for the blocks that follow.
    void holdInput(int32_t pin, float value);
    // The next block starts with a Rewind edge.
    void rewindAtNextBlock() { rewind[0] = 1.0f; }

    hostsim::HostInstance& host() { return instance; }
    int32_t samplesPerBlock() const { return blockSize; }

private:
    void keepPlaying();

    hostsim::HostInstance instance;
    VoiceSetup settings;
    int32_t blockSize;
    ModuleRecord* record = nullptr;
    ProcessFunction chosen = nullptr;
    float* rewind = nullptr;
    const float* filePosOut = nullptr;
    const float* outL = nullptr;
};

// Forward loop points of a file, in frames; none when end <= start.
struct FileLoop {
    int64_t start = 0;
    int64_t end = 0;
};

// A 16-bit stereo WAVE file of noise written with libsndfile (with `loop` as
// its sampler chunk's loop, if any) and read once, so that it sits in the page
// cache. Returns false when it cannot be written.
bool writeNoiseWave(const std::string& path, int64_t frames, uint32_t seed, FileLoop loop = {});

// The file's frames as floats, left and right, read with libsndfile.
bool readWaveFloats(const std::string& path, std::vector<float>& left, std::vector<float>& right);

}  // namespace qxbench
