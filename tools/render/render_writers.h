// The files a render writes, each under a temporary name until the render
// is complete (PendingFile):
//   StereoFile       two channels of floats: a WAVE file (WaveWriter), raw
//                    float32, or a WAVE on standard output, streamed: a file
//                    gets its sizes patched at the end, a pipe the largest
//                    sizes the module plays from the start
//   AudioWriter      Output L and R into a StereoFile; unless told to keep
//                    it, the silence after the last sounding frame is left out
//   PositionsWriter  the File Pos and Play Length outputs every N frames:
//                    CSV (volts and milliseconds) or a two-channel float WAVE
//                    (File Pos on the host scale, Play Length in units of
//                    playLengthScale milliseconds)
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/pending_file.h"
#include "tools/common/wave_writer.h"
#include "tools/render/render_plan.h"
#include "tools/render/render_session.h"

namespace quillotron {

// Play Length in a positions WAVE: 1.0 is 10^8 ms, so that 24 hours (8.64 *
// 10^7 ms) lie within full scale.
constexpr double playLengthScale = 1e8;

class StereoFile {
public:
    static Outcome<std::unique_ptr<StereoFile>> create(const std::string& path, const AudioOutput& output,
                                                       int32_t sampleRate);
    ~StereoFile();
    StereoFile(const StereoFile&) = delete;
    StereoFile& operator=(const StereoFile&) = delete;

    Status write(std::span<const float> a, std::span<const float> b);
    Status close();
    const std::string& path() const { return name; }
    int64_t frames() const { return written; }
    int64_t clippedSamples() const { return quantiser ? quantiser->clippedSamples() : 0; }
    // The RMS of channel 0 or 1 as written: after PCM's rounding, clipping
    // and dither, over the frames written.
    double rms(int channel) const;

private:
    explicit StereoFile(const std::string& path);
    Status writeRaw();  // `interleaved` as raw float32
    Status startStandardOutput();

    std::string name;
    std::unique_ptr<PendingFile> pending;  // none for standard output
    std::unique_ptr<WaveWriter> wave;      // for WAVE files and standard output
    WaveLayout stdoutLayout;                         // standard output before its first frames
    std::optional<WaveWriterOptions> stdoutOptions;  // set until standard output is opened
    std::optional<SampleQuantiser> quantiser;  // PCM: floats to the integers stored
    std::vector<int32_t> integers;
    double sumsOfSquares[2] = {0.0, 0.0};
    std::FILE* raw = nullptr;              // for raw float32
    std::vector<float> interleaved;
    std::vector<unsigned char> rawBytes;  // raw float32: interleaved, little-endian
    int64_t written = 0;
};

class AudioWriter : public FrameSink {
public:
    AudioWriter(std::unique_ptr<StereoFile> file, bool keepTail) : file(std::move(file)), keepTail(keepTail) {}
    Status take(const OutputFrames& frames) override;
    Status close();
    const StereoFile& output() const { return *file; }
    // Silent frames at the end that were left out.
    int64_t trimmedFrames() const { return heldSilence; }

private:
    Status writeHeldSilence();

    std::unique_ptr<StereoFile> file;
    bool keepTail;
    bool heard = false;       // a sounding frame has passed
    int64_t heldSilence = 0;  // silent frames after the last sounding one, not yet written
    std::vector<float> zeros;
};

// The rate a positions WAVE is labelled with: one frame a row, the render's
// rate over the row spacing in whole Hz, at least 1 Hz.
int32_t positionsWaveRate(int32_t sampleRate, int64_t every);

class PositionsWriter : public FrameSink {
public:
    static Outcome<std::unique_ptr<PositionsWriter>> create(const std::string& path, int32_t sampleRate,
                                                            int64_t every);
    ~PositionsWriter();
    Status take(const OutputFrames& frames) override;
    Status close();

private:
    PositionsWriter(const std::string& path, int32_t sampleRate, int64_t every);

    std::string path;
    std::unique_ptr<PendingFile> pending;  // the CSV's; a WAVE file has its own
    int32_t rate;
    int64_t every;
    std::FILE* csv = nullptr;
    std::unique_ptr<StereoFile> wave;
    std::vector<float> filePos, playLength;  // one block's rows for the WAVE
};

// Hands every run of frames to several sinks in turn.
class SinkFan : public FrameSink {
public:
    void add(FrameSink& sink) { sinks.push_back(&sink); }
    Status take(const OutputFrames& frames) override {
        for (FrameSink* sink : sinks) {
            if (Status status = sink->take(frames); !status) return status;
        }
        return {};
    }

private:
    std::vector<FrameSink*> sinks;
};

}  // namespace quillotron
