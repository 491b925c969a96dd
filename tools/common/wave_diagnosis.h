// What the module will make of an audio file. The verdict and the frame count
// come from the module's own reader (WaveReader::openFile, countFrames,
// samplerRecord); a walk of the file's headers of our own names the reason
// in words when the reader refuses the file, and the loop warnings.
// Reads headers only, never the audio, and needs no library: it serves every
// build, the Windows one included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillotron {

// The fields of the format chunk that the module's reader tests.
struct DiagnosedFormat {
    uint16_t formatTag = 0;    // 0xFFFE for the extensible form
    uint16_t codingTag = 0;    // formatTag, or the sub-format's tag of the extensible form
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint16_t validBits = 0;    // extensible form only
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    std::string name;          // "16-bit PCM", "32-bit float", "µ-law", ...
    std::string coding;        // the same without the bits: "PCM", "float", "µ-law", ...
};

// One loop record of a "smpl" chunk, as stored.
struct StoredLoop {
    uint32_t cueId = 0;
    uint32_t type = 0;       // 0 forward, 1 alternating, 2 backward
    int32_t start = 0;       // the loop's first frame
    int32_t end = 0;         // ... and its last, as the format means it
    uint32_t fraction = 0;
    uint32_t playCount = 0;  // 0: forever
};

// "forward", "alternating", "backward" or "type N".
std::string loopTypeName(uint32_t type);

// What the module plays across the wrap of its loop, read with its own
// reader: frame END - 1, then frame START.
struct SeamReport {
    double stepDb = 0.0;    // the step at the wrap, against the loop's RMS
    double aroundDb = 0.0;  // the largest step within 5 ms on either side of it, the same way
    double score = 0.0;     // the 5 ms before each end against each other, as prepare scores it
    bool seamless = false;  // the wrap steps no further than the sound does around it
    // The frames before END mirror those after START: play turns at the
    // wrap, as an alternating loop written forward does, and the 5 ms
    // before each end, time-reversed against each other, make no score.
    bool turn = false;
};

// The loops of the "smpl" chunk and what the module does with them: it
// repeats the first record's start up to, not including, its end, forward
// whatever the record's type.
struct DiagnosedLoops {
    bool samplerChunk = false;      // the file holds a "smpl" chunk
    bool readByModule = false;      // the module's walk reaches it (files it plays)
    uint32_t loopCount = 0;         // loops the chunk declares
    bool tagged = false;            // a FLAC or Ogg file's loop tags give the loop (count 1, end its last frame)
    int32_t storedStart = 0;        // the first loop's start as stored
    int32_t storedEnd = 0;          // ... and its end as stored
    std::vector<StoredLoop> stored; // every loop record the chunk holds
    // Samples of silence the module plays at every wrap of the first loop:
    // it never outputs a file's last frame, so a loop that ends on it (or
    // beyond the data) plays silence until the wrap.
    int64_t silentPerWrap = 0;
    std::optional<SeamReport> seam;  // for a loop the module plays within the data
    // What the module does to a loop under a second: the seam gain's step
    // at every wrap (under 1000 frames) and the tuning error of whole-sample
    // wraps at +-7 semitones.
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
};

struct WaveDiagnosis {
    std::string path;
    // Set when the file cannot be opened at all: "cannot read PATH: no such
    // file" (is a folder, permission denied, ...); nothing else is filled in.
    std::optional<std::string> unreadable;

    int32_t readerCode = 1;    // openFile's result code
    // The code the diagnosis's own walk gives, by its mirror of the reader's
    // rules (walkChunks): its reason holds for the file when this equals
    // readerCode, which a test holds it to over every file the tests have.
    int32_t rulesCode = 1;
    bool plays = false;        // readerCode is 0
    std::string container;     // "RIFF WAVE", "RF64", "AIFF", "FLAC", ...
    std::string reason;        // why the module refuses the file; empty when it plays
    std::string fix;           // a command line that makes the file playable, or empty

    std::optional<DiagnosedFormat> format;  // the format chunk the reader stopped at or accepted
    int64_t frames = 0;        // countFrames, when the file plays
    double seconds = 0.0;      // frames at the file's rate
    int64_t fileBytes = 0;
    std::optional<int64_t> dataClaimed;  // the data chunk's size field
    std::optional<int64_t> dataHeld;     // the bytes of it the file holds
    DiagnosedLoops loops;
    // The RIFF or data size was left at 0 or 0xFFFFFFFF with audio after
    // the data chunk's header: a recorder that never went back to write
    // them. prepare recovers the data to the end of the file.
    bool sizesUnwritten = false;
    // The file plays (reader code 0) and yet nothing is heard: no whole
    // frame, or one frame, which the module outputs for a single sample
    // and never again (the read after it finds no frame).
    bool playsNothing = false;
    std::vector<std::string> warnings;   // about the file, beyond the loops
};

// Diagnoses one file. Never throws for any content of the file. With
// `readLoopFrames` it also reads the frames of the loop the module uses,
// for its seam report (inspect); without, headers only.
WaveDiagnosis diagnoseWave(const std::string& path, bool readLoopFrames = false);

// `quillotron prepare IN OUT`, with OUT beside IN and the options the
// file needs; the fix that inspect prints.
std::string prepareCommand(const std::string& input, const std::string& extraOptions = {});

// The words for a reader result code alone, for callers that have no more.
const char* readerCodeMeaning(int32_t code);

}  // namespace quillotron
