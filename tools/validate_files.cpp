/*
 * Builds WAVE files in memory, one well formed and a set of malformed or unusual ones, and stores
 * them on disk for the length of a run. RiffBytes appends little-endian fields and returns itself,
 * so chunk bodies are assembled first, wrapped in chunks, joined, and passed to riffWave for the
 * outer header. Sizes come from the actual bytes unless a caller claims another, which is how a
 * header can be made to lie. ScratchFolder writes the results out and deletes them when it is
 * destroyed.
 */
#include "tools/validate_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/process_id.h"

namespace quillotron {

// Appends neither a terminator nor padding, so a chunk id must be given with all four characters,
// as in "fmt " with its space.
RiffBytes& RiffBytes::text(const char* letters) {
    for (const char* c = letters; *c != '\0'; ++c) content.push_back(static_cast<uint8_t>(*c));
    return *this;
}

// Low byte first, and bits above the sixteenth are dropped: 0x1234 becomes 0x34, 0x12.
RiffBytes& RiffBytes::u16(uint32_t value) {
    content.push_back(static_cast<uint8_t>(value));
    content.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

RiffBytes& RiffBytes::u32(uint32_t value) {
    for (int k = 0; k < 4; ++k) content.push_back(static_cast<uint8_t>(value >> (8 * k)));
    return *this;
}

RiffBytes& RiffBytes::bytes(const std::vector<uint8_t>& more) {
    content.insert(content.end(), more.begin(), more.end());
    return *this;
}

// Writes claimedSize as given, without comparing it with the body or adding a pad byte:
// chunk("data", 7, frames) announces 7 bytes but appends the whole body.
RiffBytes& RiffBytes::chunk(const char* id, uint32_t claimedSize, const std::vector<uint8_t>& body) {
    return text(id).u32(claimedSize).bytes(body);
}

RiffBytes& RiffBytes::chunk(const char* id, const std::vector<uint8_t>& body) {
    chunk(id, static_cast<uint32_t>(body.size()), body);
    // RIFF chunks start at even offsets, so an odd body gets a zero byte that the size field does
    // not count: a 3-byte body states size 3 and takes 12 bytes with its header.
    if (body.size() % 2 != 0) content.push_back(0);
    return *this;
}

std::vector<uint8_t> formatBody(const PcmShape& shape) {
    // Bits round up to whole bytes, so 16-bit stereo gives 2 * 2 = 4 bytes a frame. The byte rate
    // below wraps at 32 bits: 4294967295 Hz yields 4294967292.
    const uint32_t align = static_cast<uint32_t>(shape.channels) * ((shape.bits + 7u) / 8u);
    RiffBytes body;
    body.u16(shape.formatTag).u16(shape.channels).u32(shape.rate).u32(shape.rate * align).u16(align).u16(shape.bits);
    return body.data();
}

// Writes exactly one loop record whatever loopCount says, so the body is 60 bytes: nine header
// fields and six loop fields. Negative points keep their two's complement bits, -5 becoming
// 0xFFFFFFFB.
std::vector<uint8_t> samplerBody(int32_t loopStart, int32_t loopEnd, uint32_t loopCount) {
    RiffBytes body;
    for (int k = 0; k < 7; ++k) body.u32(0);  // manufacturer .. SMPTE offset
    body.u32(loopCount).u32(0);               // loop count, sampler data
    body.u32(0).u32(0).u32(static_cast<uint32_t>(loopStart)).u32(static_cast<uint32_t>(loopEnd)).u32(0).u32(0);
    return body.data();
}

std::vector<uint8_t> triangleFrames16(int32_t frames) {
    RiffBytes body;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t phase = k % 100;
        // Rises from -16375 at phase 0 to 16375 at phase 50, then falls to -15720 at phase 99, so
        // the next period joins without a jump. The second channel is the first one negated.
        const int32_t level = phase < 50 ? phase * 655 - 16375 : (100 - phase) * 655 - 16375;
        body.i16(level).i16(-level);
    }
    return body.data();
}

std::vector<uint8_t> riffWave(const std::vector<uint8_t>& chunks) {
    RiffBytes file;
    // The RIFF size counts the four letters of "WAVE" and the chunks, but not the eight bytes
    // before them.
    file.text("RIFF").u32(static_cast<uint32_t>(4 + chunks.size())).text("WAVE").bytes(chunks);
    return file.data();
}

std::vector<uint8_t> goodWave(int32_t frames) {
    RiffBytes chunks;
    chunks.chunk("fmt ", formatBody(PcmShape{})).chunk("smpl", samplerBody(1000, 3000)).chunk("data", triangleFrames16(frames));
    return riffWave(chunks.data());
}

std::vector<HostileFile> hostileFiles() {
    const std::vector<uint8_t> fmt = formatBody(PcmShape{});
    // These 2000 bytes are 500 stereo 16-bit frames, reused unchanged under formats that do not
    // fit them: seven 16-bit channels need 14 bytes a frame, so 142 frames fit and 12 bytes are
    // left over.
    const std::vector<uint8_t> frames = triangleFrames16(500);
    auto wave = [](RiffBytes chunks) { return riffWave(chunks.data()); };
    std::vector<HostileFile> files;
    files.push_back({"empty file", {}});
    files.push_back({"RIFF header only", RiffBytes().text("RIFF").data()});
    files.push_back({"not RIFF", RiffBytes().text("RIFX").u32(100).text("WAVE").data()});
    files.push_back({"no chunks", wave(RiffBytes())});
    files.push_back({"data before format", wave(RiffBytes().chunk("data", frames).chunk("fmt ", fmt))});
    files.push_back({"format only", wave(RiffBytes().chunk("fmt ", fmt))});
    // The four bytes hold just the format tag and the channel count; the rate and the fields after
    // it are absent.
    files.push_back({"format chunk of 4 bytes", wave(RiffBytes().chunk("fmt ", {1, 0, 2, 0}).chunk("data", frames))});
    files.push_back({"zero channels", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{1, 0, 44100, 16})).chunk("data", frames))});
    files.push_back({"seven channels", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{1, 7, 44100, 16})).chunk("data", frames))});
    files.push_back({"8-bit samples", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{1, 2, 44100, 8})).chunk("data", frames))});
    files.push_back({"32-bit float samples", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{3, 2, 44100, 32})).chunk("data", frames))});
    // The one entry here that sets the refused flag, which prepareFiles hands on to the checks.
    files.push_back({"sample rate 0", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{1, 2, 0, 16})).chunk("data", frames)), true});
    files.push_back({"sample rate 4294967295", wave(RiffBytes().chunk("fmt ", formatBody(PcmShape{1, 2, 0xffffffffu, 16})).chunk("data", frames))});
    files.push_back({"data size beyond the file", wave(RiffBytes().chunk("fmt ", fmt).chunk("data", 0x7ffffff0u, frames))});
    files.push_back({"data size 0xFFFFFFFF", wave(RiffBytes().chunk("fmt ", fmt).chunk("data", 0xffffffffu, frames))});
    files.push_back({"empty data", wave(RiffBytes().chunk("fmt ", fmt).chunk("data", {}))});
    files.push_back({"one frame", wave(RiffBytes().chunk("fmt ", fmt).chunk("data", triangleFrames16(1)))});
    files.push_back({"odd data size", wave(RiffBytes().chunk("fmt ", fmt).chunk("data", 7, frames))});
    // The size claimed for "junk" spans the real data chunk and far more, so a reader that skips
    // by size passes the end of the file before it sees "data".
    files.push_back({"chunk size pointing past the end", wave(RiffBytes().chunk("fmt ", fmt).chunk("junk", 0x7fffffffu, {}).chunk("data", frames))});
    files.push_back({"loop beyond the data", wave(RiffBytes().chunk("fmt ", fmt).chunk("smpl", samplerBody(100000, 2000000000)).chunk("data", frames))});
    files.push_back({"negative loop points", wave(RiffBytes().chunk("fmt ", fmt).chunk("smpl", samplerBody(-2000000000, -5)).chunk("data", frames))});
    files.push_back({"loop end before start", wave(RiffBytes().chunk("fmt ", fmt).chunk("smpl", samplerBody(400, 10)).chunk("data", frames))});
    files.push_back({"sampler chunk cut short", wave(RiffBytes().chunk("fmt ", fmt).chunk("smpl", 60, {0, 0, 0}))});
    files.push_back({"sampler with 2^32-1 loops", wave(RiffBytes().chunk("fmt ", fmt).chunk("smpl", samplerBody(0, 10, 0xffffffffu)).chunk("data", frames))});
    std::vector<uint8_t> truncated = goodWave(2000);
    // The full file is 8112 bytes, so 4057 remain. Samples start at byte 112, which leaves 3945
    // bytes: 986 whole frames and one stray byte.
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
        // Returns false for a folder that already exists, so the next number is tried and another
        // run's files are never shared. If no attempt succeeds, folder stays empty, and write and
        // the destructor do nothing.
        if (std::filesystem::create_directory(candidate, error)) {
            folder = candidate.string();
            return;
        }
    }
}

ScratchFolder::~ScratchFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder, ignored);
}

std::string ScratchFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (folder.empty()) return {};
    const std::string path = (std::filesystem::path(folder) / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {};
    // An empty file is already created by fopen. Closing happens even after a short write, and its
    // result counts because buffered bytes may reach the disk only then.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed ? path : std::string();
}

}  // namespace quillotron
