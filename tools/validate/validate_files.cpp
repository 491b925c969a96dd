/*
 * Builds the validator's WAVE files as byte vectors and keeps the folder they are written to.
 * goodWave and hostileFiles only compose bytes; ScratchFolder::write puts them on disk. The folder
 * and its files also stand on a removal list for interrupted runs, and the destructor takes them
 * off that list before it removes the folder itself.
 */
#include "tools/validate/validate_files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "testing/wave_bytes.h"
#include "tools/common/interrupt_cleanup.h"
#include "tools/common/process_id.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

using namespace wavebytes;

namespace {

// Frames of a triangle wave of period 100 frames, 16-bit stereo (right is
// the left inverted), full scale at 0.5.
Bytes triangleFrames16(int32_t frames) {
    std::vector<int32_t> samples;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t phase = k % 100;
        // Rises from -16375 at phase 0 to 16375 at phase 50, then falls to -15720 at phase 99, one
        // step of 655 above the start of the next period.
        const int32_t level = phase < 50 ? phase * 655 - 16375 : (100 - phase) * 655 - 16375;
        samples.push_back(level);
        samples.push_back(-level);
    }
    return pcm16(samples);
}

FormatFields shape(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return FormatFields{.formatTag = formatTag, .channelCount = channels, .samplesPerSecond = rate, .bitsPerSample = bits};
}

const FormatFields plainFormat = shape(1, 2, 44100, 16);

}  // namespace

std::vector<uint8_t> goodWave(int32_t frames) {
    // The RIFF size is fitted last, once all chunks are there. The loop's end at 3000 is fixed, so
    // a shorter file, such as goodWave(2000), has a loop beyond its data.
    return WaveBytes().fmt(plainFormat).smpl(1, 1000, 3000, 60, blankSampler).data(triangleFrames16(frames)).fitRiffSize().bytes();
}

std::vector<HostileFile> hostileFiles() {
    const Bytes frames = triangleFrames16(500);
    auto wave = [](WaveBytes chunks) { return chunks.fitRiffSize().bytes(); };
    // Only the header varies: the data remains 500 frames of 16-bit stereo whatever the format
    // claims.
    auto withFormat = [&](const FormatFields& format) { return WaveBytes().fmt(format).data(frames).fitRiffSize().bytes(); };
    auto withSampler = [&](int32_t start, int32_t end, uint32_t loops = 1) {
        return WaveBytes().fmt(plainFormat).smpl(loops, start, end, 60, blankSampler).data(frames).fitRiffSize().bytes();
    };
    std::vector<HostileFile> files;
    files.push_back({"empty file", {}});
    files.push_back({"RIFF header only", {'R', 'I', 'F', 'F'}});
    files.push_back({"not RIFF", WaveBytes().bytes()});
    files.back().bytes[3] = 'X';  // "RIFX": big-endian RIFF
    files.push_back({"no chunks", WaveBytes().fitRiffSize().bytes()});
    files.push_back({"data before format", wave(WaveBytes().data(frames).fmt(plainFormat))});
    files.push_back({"format only", wave(WaveBytes().fmt(plainFormat))});
    files.push_back({"format chunk of 4 bytes", wave(WaveBytes().chunk("fmt ", {1, 0, 2, 0}).data(frames))});
    files.push_back({"zero channels", withFormat(shape(1, 0, 44100, 16))});
    files.push_back({"seven channels", withFormat(shape(1, 7, 44100, 16))});
    files.push_back({"8-bit samples", withFormat(shape(1, 2, 44100, 8))});
    files.push_back({"32-bit float samples", withFormat(shape(3, 2, 44100, 32))});
    // The only entry marked refused; in the others the flag keeps its default, false.
    files.push_back({"sample rate 0", withFormat(shape(1, 2, 0, 16)), true});
    files.push_back({"sample rate 4294967295", withFormat(shape(1, 2, 0xffffffffu, 16))});
    files.push_back({"data size beyond the file", wave(WaveBytes().fmt(plainFormat).data(frames, 0x7ffffff0))});
    files.push_back({"data size 0xFFFFFFFF", wave(WaveBytes().fmt(plainFormat).data(frames, 0xffffffff))});
    files.push_back({"empty data", wave(WaveBytes().fmt(plainFormat).data({}))});
    files.push_back({"one frame", wave(WaveBytes().fmt(plainFormat).data(triangleFrames16(1)))});
    files.push_back({"odd data size", wave(WaveBytes().fmt(plainFormat).data(frames, 7))});
    files.push_back({"chunk size pointing past the end",
                     wave(WaveBytes().fmt(plainFormat).chunk("junk", {}, 0x7fffffff).data(frames))});
    files.push_back({"loop beyond the data", withSampler(100000, 2000000000)});
    files.push_back({"negative loop points", withSampler(-2000000000, -5)});
    files.push_back({"loop end before start", withSampler(400, 10)});
    files.push_back({"sampler chunk cut short", wave(WaveBytes().fmt(plainFormat).chunk("smpl", {0, 0, 0}, 60, false))});
    files.push_back({"sampler with 2^32-1 loops", withSampler(0, 10, 0xffffffffu)});
    std::vector<uint8_t> truncated = goodWave(2000);
    // Cut after the sizes were fitted, so the headers still declare the full length.
    truncated.resize(truncated.size() / 2 + 1);
    files.push_back({"file cut in the middle of a frame", truncated});
    return files;
}

ScratchFolder::ScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("quillotron-validate-" + std::to_string(currentProcessId()) + "-" + std::to_string(attempt));
        // False without an error means the name is taken, so the next number is tried. If none of
        // the 100 works, folder stays empty and ok() is false.
        if (std::filesystem::create_directory(candidate, error)) {
            folder = textOf(candidate);
            // The list gets a pointer into folder, so the string must not change while it is
            // enlisted.
            slots.push_back(enlistForRemoval(folder.c_str(), RemovalKind::folder));
            return;
        }
    }
}

ScratchFolder::~ScratchFolder() {
    if (folder.empty()) return;
    for (int& slot : slots) delistForRemoval(slot);
    std::error_code ignored;
    std::filesystem::remove_all(pathOf(folder), ignored);
}

std::string ScratchFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (folder.empty()) return {};
    // A deque does not move its elements when it grows at the end, so the pointers handed to the
    // removal list stay valid.
    const std::string& path = files.emplace_back(textOf(pathOf(folder) / pathOf(name)));
    // Enlisted before the file is opened, so an interrupt during the write still finds it.
    slots.push_back(enlistForRemoval(path.c_str(), RemovalKind::file));
    std::FILE* out = openFile(path, "wb");
    if (out == nullptr) return {};
    // An empty vector may give a null pointer, so fwrite is skipped for it; the empty file counts
    // as written.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first so that the file is closed after a failed write too; its own failure can
    // mean that buffered bytes were lost.
    return std::fclose(out) == 0 && written ? path : std::string();
}

}  // namespace quillotron
