#include "tools/render/render_writers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/common/path_checks.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillotron {

namespace {

std::string systemReason() { return plainReason(errno); }

// Raw float32 is little-endian whatever the machine.
void storeLittleEndian(float value, unsigned char* out) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

// A stream of its own on standard output's descriptor, binary, so that the
// WAVE writer may close it; `seekable` when the header can be patched at the
// end (a regular file, not opened for appending), otherwise the file is
// streamed with the largest sizes.
std::FILE* openStandardOutput(bool& seekable) {
    std::fflush(stdout);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    const int descriptor = _dup(_fileno(stdout));
    if (descriptor < 0) return nullptr;
    seekable = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_DISK;
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) _close(descriptor);
#else
    const int descriptor = dup(STDOUT_FILENO);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    seekable = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) close(descriptor);
#endif
    return file;
}

// A write to standard output failed: a reader that went away (`| head`) is
// a broken pipe, in the same words on every system (Windows reports a pipe
// being closed as an invalid argument).
Status standardOutputFailed(Status failed) {
#if defined(_WIN32)
    // The C runtime reports a pipe whose reader has gone (ERROR_NO_DATA) as
    // EINVAL: on a pipe, that is the broken pipe.
    const DWORD error = GetLastError();
    const bool pipe = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || (pipe && errno == EINVAL)) errno = EPIPE;
#endif
    if (errno == EPIPE) return ToolError{exitOutputProblem, "cannot write standard output: " + plainReason(EPIPE)};
    return failed;
}

}  // namespace

StereoFile::StereoFile(const std::string& path) : name(path) {}

StereoFile::~StereoFile() {
    if (raw != nullptr) std::fclose(raw);
}

Outcome<std::unique_ptr<StereoFile>> StereoFile::create(const std::string& path, const AudioOutput& output,
                                                        int32_t sampleRate) {
    std::unique_ptr<StereoFile> file(new StereoFile(path));
    const WaveLayout layout{sampleRate, 2, output.format};
    // PCM is quantised here, so that the level of what is stored is known.
    WaveWriterOptions options;
    if (output.format != WaveSampleFormat::float32) {
        file->quantiser.emplace(output.format == WaveSampleFormat::pcm24 ? 24 : 16, output.dither);
    }
    if (output.toStdout) {
        // Opened at the first frames, so that a render refused as silent
        // writes nothing at all.
        file->stdoutLayout = layout;
        file->stdoutOptions = options;
        return file;
    }
    file->pending = std::make_unique<PendingFile>(path);
    if (output.raw) {
        file->raw = file->pending->open("wb");
        if (file->raw == nullptr) return cannotWrite(path, systemReason());
        return file;
    }
    Outcome<std::unique_ptr<WaveWriter>> wave = WaveWriter::create(file->pending->open("wb"), path, layout, options);
    if (!wave) return wave.error();
    file->wave = std::move(*wave);
    return file;
}

Status StereoFile::startStandardOutput() {
    bool seekable = false;
    std::FILE* out = openStandardOutput(seekable);
    WaveWriterOptions options = *stdoutOptions;
    options.streamed = !seekable;
    stdoutOptions.reset();
    Outcome<std::unique_ptr<WaveWriter>> made = WaveWriter::create(out, "standard output", stdoutLayout, options);
    if (!made) return standardOutputFailed(made.error());
    wave = std::move(*made);
    return {};
}

Status StereoFile::write(std::span<const float> a, std::span<const float> b) {
    if (stdoutOptions) {
        if (Status status = startStandardOutput(); !status) return status;
    }
    const size_t frames = std::min(a.size(), b.size());
    interleaved.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = a[i];
        interleaved[2 * i + 1] = b[i];
    }
    written += static_cast<int64_t>(frames);
    Status status;
    if (quantiser) {
        integers.resize(interleaved.size());
        quantiser->quantise(interleaved, integers);
        const double fullScale = quantiser->bits() == 24 ? 8388608.0 : 32768.0;
        for (size_t i = 0; i < integers.size(); ++i) {
            const double value = integers[i] / fullScale;
            sumsOfSquares[i % 2] += value * value;
        }
        status = wave->writePcm(integers);
    } else {
        for (size_t i = 0; i < interleaved.size(); ++i) {
            const double value = interleaved[i];
            sumsOfSquares[i % 2] += value * value;
        }
        if (!wave) return writeRaw();
        status = wave->writeFloat(interleaved);
    }
    return status || pending ? status : standardOutputFailed(status);
}

Status StereoFile::writeRaw() {
    rawBytes.resize(interleaved.size() * 4);
    for (size_t i = 0; i < interleaved.size(); ++i) storeLittleEndian(interleaved[i], &rawBytes[4 * i]);
    if (std::fwrite(rawBytes.data(), 1, rawBytes.size(), raw) != rawBytes.size()) {
        return cannotWrite(path(), systemReason());
    }
    return {};
}

double StereoFile::rms(int channel) const {
    return written > 0 ? std::sqrt(sumsOfSquares[channel] / static_cast<double>(written)) : 0.0;
}

Status StereoFile::close() {
    if (stdoutOptions) {
        if (Status status = startStandardOutput(); !status) return status;
    }
    if (wave) {
        if (Status status = wave->finish(); !status) return pending ? status : standardOutputFailed(status);
        if (!pending) return {};
    } else if (raw != nullptr) {
        const bool closed = std::fclose(raw) == 0;
        raw = nullptr;
        if (!closed) return cannotWrite(path(), systemReason());
    }
    return pending->commit();
}

Status AudioWriter::writeHeldSilence() {
    zeros.resize(4096);
    while (heldSilence > 0) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(heldSilence, 4096));
        const std::span<const float> run(zeros.data(), count);
        if (Status status = file->write(run, run); !status) return status;
        heldSilence -= static_cast<int64_t>(count);
    }
    return {};
}

Status AudioWriter::take(const OutputFrames& frames) {
    if (keepTail) return file->write(frames.left, frames.right);
    // Frames up to the last sounding one in this run go out (after the
    // silence held back before them); the silent frames after it wait for
    // a sounding frame that may never come.
    size_t end = frames.left.size();
    while (end > 0 && frames.left[end - 1] == 0.0f && frames.right[end - 1] == 0.0f) --end;
    if (end == 0) {
        heldSilence += static_cast<int64_t>(frames.left.size());
        return {};
    }
    heard = true;
    if (Status status = writeHeldSilence(); !status) return status;
    if (Status status = file->write(frames.left.first(end), frames.right.first(end)); !status) return status;
    heldSilence = static_cast<int64_t>(frames.left.size() - end);
    return {};
}

Status AudioWriter::close() {
    // A render without a sounding frame keeps its silence: it was asked for
    // (--allow-silence).
    if (!heard) {
        if (Status status = writeHeldSilence(); !status) return status;
    }
    return file->close();
}

PositionsWriter::PositionsWriter(const std::string& filePath, int32_t sampleRate, int64_t rowEvery)
    : path(filePath), rate(sampleRate), every(rowEvery) {}

PositionsWriter::~PositionsWriter() {
    if (csv != nullptr) std::fclose(csv);
}

int32_t positionsWaveRate(int32_t sampleRate, int64_t every) {
    return static_cast<int32_t>(std::max<int64_t>(1, (sampleRate + every / 2) / every));
}

Outcome<std::unique_ptr<PositionsWriter>> PositionsWriter::create(const std::string& path, int32_t sampleRate,
                                                                  int64_t every) {
    std::unique_ptr<PositionsWriter> writer(new PositionsWriter(path, sampleRate, every));
    if (endsWithIgnoringCase(path, ".wav")) {
        // One frame per row: the file's rate is the render's divided by the row spacing.
        Outcome<std::unique_ptr<StereoFile>> wave =
            StereoFile::create(path, AudioOutput{}, positionsWaveRate(sampleRate, every));
        if (!wave) return wave.error();
        writer->wave = std::move(*wave);
        return writer;
    }
    writer->pending = std::make_unique<PendingFile>(path);
    writer->csv = writer->pending->open("w");
    if (writer->csv == nullptr) return cannotWrite(path, systemReason());
    if (std::fputs("frame,seconds,file_pos_volts,play_length_ms\n", writer->csv) < 0) {
        return cannotWrite(path, systemReason());
    }
    return writer;
}

Status PositionsWriter::take(const OutputFrames& frames) {
    // The rows fall on the frames that are multiples of `every`.
    const int64_t first = frames.firstFrame;
    const int64_t count = static_cast<int64_t>(frames.filePos.size());
    filePos.clear();
    playLength.clear();
    for (int64_t frame = (first + every - 1) / every * every; frame < first + count; frame += every) {
        const size_t i = static_cast<size_t>(frame - first);
        // 1.0 on the host scale is 10 V, and Play Length reads 1 V per ms.
        const double milliseconds = frames.playLength[i] * 10.0;
        if (wave) {
            filePos.push_back(frames.filePos[i]);
            playLength.push_back(static_cast<float>(milliseconds / playLengthScale));
            continue;
        }
        const int written = std::fprintf(csv, "%lld,%.6f,%.7g,%.7g\n", static_cast<long long>(frame),
                                         static_cast<double>(frame) / rate, frames.filePos[i] * 10.0, milliseconds);
        if (written < 0) return cannotWrite(path, systemReason());
    }
    if (wave) return wave->write(filePos, playLength);
    return {};
}

Status PositionsWriter::close() {
    if (wave) return wave->close();
    const bool closed = std::fclose(csv) == 0;
    csv = nullptr;
    if (!closed) return cannotWrite(path, systemReason());
    return pending->commit();
}

}  // namespace quillotron
