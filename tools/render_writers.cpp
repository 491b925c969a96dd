/*
 * Writes rendered frames to disk as two-channel audio or as a table of positions. Data goes to a
 * temporary path, and close() commits it to the final name only after the underlying file has
 * finished without error. A writer destroyed before that releases its handle and commits nothing.
 * PositionsWriter hands its frames to a StereoFile when the name ends in .wav and otherwise prints
 * CSV itself.
 */
#include "tools/render_writers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/path_checks.h"

namespace quillotron {

namespace {

// Call it straight after the failing operation, before another library call can change errno.
std::string systemReason() { return plainReason(errno); }

// Raw float32 is little-endian whatever the machine.
void storeLittleEndian(float value, unsigned char* out) {
    // memcpy reads the float's bits without breaking aliasing rules. Shifting takes the lowest
    // byte first, so 1.0f (0x3F800000) is stored as 00 00 80 3F on any machine.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

}  // namespace

StereoFile::StereoFile(const std::string& path, AudioFormat fileFormat) : pending(path), format(fileFormat) {}

// The body runs before members are destroyed, so the handle is closed before pending goes away.
StereoFile::~StereoFile() {
    if (raw != nullptr) std::fclose(raw);
}

Outcome<std::unique_ptr<StereoFile>> StereoFile::create(const std::string& path, AudioFormat format,
                                                        int32_t sampleRate) {
    std::unique_ptr<StereoFile> file(new StereoFile(path, format));
    // Raw output has no header, so sampleRate goes unused on this path.
    if (format == AudioFormat::rawFloat32) {
        file->raw = std::fopen(file->pending.tempPath().c_str(), "wb");
        if (file->raw == nullptr) return cannotWrite(path, systemReason());
        return file;
    }
    const WaveLayout layout{sampleRate, 2,
                            format == AudioFormat::pcm24Wave ? WaveSampleFormat::pcm24 : WaveSampleFormat::float32};
    Outcome<std::unique_ptr<WaveWriter>> wave = WaveWriter::create(file->pending.tempPath(), path, layout);
    if (!wave) return wave.error();
    file->wave = std::move(*wave);
    return file;
}

Status StereoFile::write(std::span<const float> a, std::span<const float> b) {
    // The shorter channel sets the length; extra samples in the other are dropped. Both buffers
    // are members so their storage is reused between calls.
    const size_t frames = std::min(a.size(), b.size());
    interleaved.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = a[i];
        interleaved[2 * i + 1] = b[i];
    }
    if (wave) return wave->writeFloat(interleaved);
    rawBytes.resize(interleaved.size() * 4);
    for (size_t i = 0; i < interleaved.size(); ++i) storeLittleEndian(interleaved[i], &rawBytes[4 * i]);
    if (std::fwrite(rawBytes.data(), 1, rawBytes.size(), raw) != rawBytes.size()) {
        return cannotWrite(path(), systemReason());
    }
    return {};
}

Status StereoFile::close() {
    if (wave) {
        if (Status status = wave->finish(); !status) return status;
    } else if (raw != nullptr) {
        // fclose flushes buffered data, so a full disk may show up only here. The handle is gone
        // even on failure, hence raw is cleared before the result is checked, or the destructor
        // would close it again.
        const bool closed = std::fclose(raw) == 0;
        raw = nullptr;
        if (!closed) return cannotWrite(path(), systemReason());
    }
    return pending.commit();
}

PositionsWriter::PositionsWriter(const std::string& filePath, int32_t sampleRate) : path(filePath), rate(sampleRate) {}

PositionsWriter::~PositionsWriter() {
    if (csv != nullptr) std::fclose(csv);
}

Outcome<std::unique_ptr<PositionsWriter>> PositionsWriter::create(const std::string& path, int32_t sampleRate) {
    std::unique_ptr<PositionsWriter> writer(new PositionsWriter(path, sampleRate));
    // A WAVE file brings its own pending file, so pending and csv stay null on this path.
    if (endsWithIgnoringCase(path, ".wav")) {
        Outcome<std::unique_ptr<StereoFile>> wave = StereoFile::create(path, AudioFormat::float32Wave, sampleRate);
        if (!wave) return wave.error();
        writer->wave = std::move(*wave);
        return writer;
    }
    writer->pending = std::make_unique<PendingFile>(path);
    writer->csv = std::fopen(writer->pending->tempPath().c_str(), "w");
    if (writer->csv == nullptr) return cannotWrite(path, systemReason());
    if (std::fputs("frame,seconds,file_pos_volts,play_length_ms\n", writer->csv) < 0) {
        return cannotWrite(path, systemReason());
    }
    return writer;
}

Status PositionsWriter::take(const OutputFrames& frames) {
    if (wave) return wave->write(frames.filePos, frames.playLength);
    // filePos sets the row count, so playLength must be at least as long.
    for (size_t i = 0; i < frames.filePos.size(); ++i) {
        // Rows carry the frame's number in the whole render: firstFrame 128 and i 2 give 130.
        const int64_t frame = frames.firstFrame + static_cast<int64_t>(i);
        // 1.0 on the host scale is 10 V, and Play Length reads 1 V per ms.
        const int written = std::fprintf(csv, "%lld,%.6f,%.7g,%.7g\n", static_cast<long long>(frame),
                                         static_cast<double>(frame) / rate, frames.filePos[i] * 10.0,
                                         frames.playLength[i] * 10.0);
        if (written < 0) return cannotWrite(path, systemReason());
    }
    return {};
}

Status PositionsWriter::close() {
    if (wave) return wave->close();
    const bool closed = std::fclose(csv) == 0;
    // Cleared before the check so that the destructor does not close it twice.
    csv = nullptr;
    if (!closed) return cannotWrite(path, systemReason());
    return pending->commit();
}

}  // namespace quillotron
