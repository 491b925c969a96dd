// SourceReader: an input of `quillotron prepare`, read with libsndfile
// (Linux builds) a block of frames at a time: what it is (SourceAudio), the
// depth it can be copied at exactly, the loops it carries, in this module's
// terms, then its frames in order or from a frame it seeks to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/loop_edit.h"
#include "tools/common/wave_writer.h"
#include "tools/common/tool_result.h"

namespace quillotron {

// How a stored loop is played: forward, forward then backward (ping-pong),
// or backward.
enum class LoopMode { forward, alternating, backward };

struct SourceLoop {
    LoopPoints points;  // END where the module wraps (the stored last frame + 1)
    LoopMode mode = LoopMode::forward;
    uint32_t playCount = 0;  // 0: forever
};

// What an input is; its `audio` holds the rate and the channels, no samples.
struct SourceAudio {
    AudioBuffer audio;
    std::string description;  // libsndfile's names: "AIFF (Apple/SGI), Signed 16 bit PCM"
    // The integer depth whose every value a float holds and libsndfile
    // delivers exactly (8, 16, 24, 32; µ-law, A-law and ADPCM decode to
    // 16), or 0 for float and lossy sources.
    int integerBits = 0;
    int defaultBits = 24;  // 16 for sources of 16 bits or fewer, 24 otherwise
    std::optional<LoopPoints> loop;  // the first loop, END where the module wraps (loopToTheEnd: see there)
    std::vector<SourceLoop> loops;   // every loop the source stores, in its order
    SamplerFields sampler;           // a WAVE's "smpl" fields, or the instrument's unity note
    bool samplerStored = false;      // the source stores them (else they are the defaults)
    uint32_t samplerDataBytes = 0;   // sampler-specific data after a "smpl" chunk's loops (not carried)
    uint32_t fractionalLoops = 0;    // "smpl" loops whose end has a fraction of a frame (not carried)
    // A WAVE's chunks that prepare carries into its output (bext, iXML,
    // LIST, cue, acid), as they are, and the IDs of those it leaves out.
    std::vector<WaveChunk> chunks;
    std::vector<std::string> droppedChunks;
    std::string loopOrigin;  // where the loop came from, or why there is none
    // The gains of each channel into the left and right of a stereo
    // downmix by the standard matrix, from the source's channel mask (front
    // sides whole, centre and surrounds at -3 dB, LFE left out); empty when
    // the source names no position for some channel.
    std::vector<std::array<float, 2>> stereoMatrix;
};

// The END of a loop tagged with a start alone: it runs to the end of the
// audio, whose length the headers may not give.
constexpr int64_t loopToTheEnd = -1;

// Where a WAVE file's data chunk declares a size of 0 or 0xFFFFFFFF and
// the file holds bytes after the chunk's header (a recording whose sizes
// were never written): the offset of its size field and the bytes that
// follow the header. None for any other file. Headers only.
struct UnwrittenSizes {
    int64_t riffSizeField = 4;
    int64_t dataSizeField = 0;
    int64_t dataBytes = 0;   // from the data's first byte to the end of the file
};
std::optional<UnwrittenSizes> unwrittenSizes(const std::string& path);

// True where the build reads inputs with libsndfile.
bool canReadSources();

// True when SourceReader can read the file's audio and finds some: libsndfile
// opens it as it is or with its data chunk moved after its format chunk, and
// it holds a frame. Reads headers.
bool sourceOpens(const std::string& path);

// How libsndfile reads the file, when it can: its names for the container
// and the encoding, with channels, rate and frames.
struct SndfileView {
    std::string container;
    std::string encoding;
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
};
std::optional<SndfileView> viewWithSndfile(const std::string& path);

// `fix`, prepare's command line for a file the module refuses, with the
// options that make prepare's output of it a WAVE file the module reads
// (under 2 GiB; prepare writes at most 24 bits in two channels): as it is
// where it fits, with --bits 16, --downmix mono or both, or empty where
// nothing fits.
std::string fixThatFitsPlayableWave(const std::string& fix, const SndfileView& view);

// False where this build's prepare would not read the file, so that a fix
// naming prepare is left out; builds without libsndfile answer true and
// keep the fix, for the Linux build to run.
bool prepareReads(const std::string& path);

class OpenedSource;

// An input read a block of frames at a time: what it is first (all of a
// SourceAudio but its samples), then its frames in order or from a frame it
// seeks to, so that a caller holds no more than its block.
class SourceReader {
public:
    // Opens the file and reads its headers. exitInputProblem with "cannot
    // read PATH: REASON" when the path or its format cannot be read.
    static Outcome<std::unique_ptr<SourceReader>> open(const std::string& path);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Everything but the samples (audio.samples is empty).
    const SourceAudio& facts() const { return what; }
    // The frame count the headers give; it may be wrong (a streamed file).
    std::optional<int64_t> framesInHeader() const;
    // True where the headers' count is the frames read and a seek lands on
    // the frame a read from the start reaches, sample for sample: PCM,
    // float, µ-law and A-law outside compressed containers.
    bool seeksExactly() const;
    // The next frames, at most `frames` of them, interleaved into `out`
    // (room for frames * channels samples), full scale ±1.0. Returns how
    // many were read; 0 at the end, which is where libsndfile delivers no
    // more, whatever the header counted.
    int64_t read(float* out, int64_t frames);
    // Where seeksExactly(): the next read starts at `frame`. False where it
    // does not seek or libsndfile refuses.
    bool seek(int64_t frame);
    // For sizes never written: that the audio, `frames` long, was recovered.
    std::optional<std::string> recovered(int64_t frames) const;

private:
    SourceReader(std::unique_ptr<OpenedSource> opened, SourceAudio facts);
    std::unique_ptr<OpenedSource> source;
    SourceAudio what;
};

// The loop a FLAC, Ogg Vorbis or Ogg Opus file's Vorbis comments give, END
// where the module wraps: LOOPSTART and LOOPLENGTH (a start alone loops to
// the end of the `frames`), or LOOP_START and LOOP_END, the loop's first
// and last frame, in the frames libsndfile decodes. None without them.
// `container`, when given, receives the file's kind ("Ogg Vorbis").
// Headers only.
std::optional<LoopPoints> taggedLoop(const std::string& path, int64_t frames, std::string* container = nullptr);

}  // namespace quillotron
