// The files a render writes, each under a temporary name until the render
// is complete (PendingFile):
//   AudioWriter      Output L and R: float or 24-bit WAVE (WaveWriter,
//                    clipped to full scale), or raw float32
//   PositionsWriter  the File Pos and Play Length outputs: CSV (volts and
//                    milliseconds) or a two-channel float WAVE of the raw
//                    host-scale values
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/pending_file.h"
#include "tools/render_plan.h"
#include "tools/render_session.h"
#include "tools/wave_writer.h"

namespace quillotron {

// Interleaved two-channel float frames to a file of one of the formats.
class StereoFile {
public:
    static Outcome<std::unique_ptr<StereoFile>> create(const std::string& path, AudioFormat format,
                                                       int32_t sampleRate);
    ~StereoFile();
    StereoFile(const StereoFile&) = delete;
    StereoFile& operator=(const StereoFile&) = delete;

    Status write(std::span<const float> a, std::span<const float> b);
    Status close();
    const std::string& path() const { return pending.path(); }

private:
    StereoFile(const std::string& path, AudioFormat format);
    PendingFile pending;
    AudioFormat format;
    std::unique_ptr<WaveWriter> wave;  // for the WAVE formats
    std::FILE* raw = nullptr;          // for raw float32
    std::vector<float> interleaved;
    std::vector<unsigned char> rawBytes;  // raw float32: interleaved, little-endian
};

class AudioWriter : public FrameSink {
public:
    explicit AudioWriter(std::unique_ptr<StereoFile> file) : file(std::move(file)) {}
    Status take(const OutputFrames& frames) override { return file->write(frames.left, frames.right); }
    Status close() { return file->close(); }

private:
    std::unique_ptr<StereoFile> file;
};

class PositionsWriter : public FrameSink {
public:
    static Outcome<std::unique_ptr<PositionsWriter>> create(const std::string& path, int32_t sampleRate);
    ~PositionsWriter();
    Status take(const OutputFrames& frames) override;
    Status close();

private:
    PositionsWriter(const std::string& path, int32_t sampleRate);

    std::string path;
    std::unique_ptr<PendingFile> pending;  // the CSV's; a WAVE file has its own
    int32_t rate;
    std::FILE* csv = nullptr;
    std::unique_ptr<StereoFile> wave;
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
