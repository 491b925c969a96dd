#include "tools/common/vorbis_comments.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/common/riff_chunks.h"

namespace quillotron {

namespace {

// Comment headers larger than this are no tagger's (cover art aside, which
// FLAC keeps in blocks of its own): a malformed length stops the read.
constexpr size_t largestCommentPacket = 16u << 20;

// The file read in order from a position, through the module's file layer
// (the file the module would open is the one read).
class Cursor {
public:
    explicit Cursor(RiffFile& file) : file(file) {}
    bool read(uint8_t* into, size_t count) {
        if (file.readAt(at, into, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) return false;
        at += static_cast<int64_t>(count);
        return true;
    }
    // As many as there are, up to `count`.
    size_t readSome(uint8_t* into, size_t count) {
        const int64_t got = file.readAt(at, into, static_cast<int64_t>(count));
        at += got;
        return static_cast<size_t>(got);
    }
    void skip(size_t count) { at += static_cast<int64_t>(count); }

private:
    RiffFile& file;
    int64_t at = 0;
};

std::map<std::string, std::string> flacComments(Cursor& in) {
    for (int blocks = 0; blocks < 128; ++blocks) {
        uint8_t header[4];
        if (!in.read(header, 4)) return {};
        const uint32_t length = uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
        if ((header[0] & 0x7F) == 4) {  // VORBIS_COMMENT
            std::vector<uint8_t> block(length);
            if (!in.read(block.data(), length)) return {};
            return parseCommentList(block.data(), block.size());
        }
        if ((header[0] & 0x80) != 0) return {};  // the last block
        in.skip(length);
    }
    return {};
}

// The first two packets of the Ogg stream whose first page starts the file,
// or fewer when the file ends or breaks off sooner. Pages of other streams
// (a multiplexed file) are passed over.
std::vector<std::vector<uint8_t>> firstOggPackets(Cursor& in) {
    std::vector<std::vector<uint8_t>> packets(1);
    std::optional<uint32_t> serial;
    for (int pages = 0; pages < 256; ++pages) {
        uint8_t header[27];
        if (!in.read(header, sizeof header) || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) break;
        const uint32_t pageSerial = le32(header + 14);
        const uint8_t segments = header[26];
        uint8_t table[255];
        if (!in.read(table, segments)) break;
        size_t body = 0;
        for (uint8_t i = 0; i < segments; ++i) body += table[i];
        if (!serial) serial = pageSerial;
        if (pageSerial != *serial) {
            in.skip(body);
            continue;
        }
        // A page cut short still gives the packets it holds whole.
        std::vector<uint8_t> data(body);
        const size_t got = in.readSome(data.data(), body);
        size_t at = 0;
        for (uint8_t i = 0; i < segments && at + table[i] <= got; ++i) {
            std::vector<uint8_t>& packet = packets.back();
            if (packet.size() + table[i] > largestCommentPacket) return {};
            packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + table[i]));
            at += table[i];
            if (table[i] < 255) {  // a segment under 255 bytes ends its packet
                if (packets.size() == 2) return packets;
                packets.emplace_back();
            }
        }
        if (got < body) break;
    }
    packets.pop_back();  // the packet still open is incomplete
    return packets;
}

}  // namespace

std::map<std::string, std::string> parseCommentList(const uint8_t* bytes, size_t size) {
    std::map<std::string, std::string> tags;
    size_t at = 0;
    auto next32 = [&](uint32_t& value) {
        if (size - at < 4) return false;
        value = le32(bytes + at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!next32(vendor) || vendor > size - at) return tags;
    at += vendor;
    if (!next32(count)) return tags;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!next32(length) || length > size - at) return tags;
        const std::string comment(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
        if (const size_t equals = comment.find('='); equals != std::string::npos) {
            std::string key = comment.substr(0, equals);
            for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            tags[key] = comment.substr(equals + 1);
        }
    }
    return tags;
}

VorbisComments vorbisComments(const std::string& path) {
    VorbisComments found;
    RiffFile file(path);
    Cursor in(file);
    uint8_t magic[4];
    if (!file.ok() || !in.read(magic, 4)) return found;
    if (std::memcmp(magic, "fLaC", 4) == 0) {
        found.container = "FLAC";
        found.tags = flacComments(in);
        return found;
    }
    if (std::memcmp(magic, "OggS", 4) != 0) return found;
    Cursor fromStart(file);
    const std::vector<std::vector<uint8_t>> packets = firstOggPackets(fromStart);
    auto opens = [](const std::vector<uint8_t>& packet, const char* magic, size_t length) {
        return packet.size() >= length && std::memcmp(packet.data(), magic, length) == 0;
    };
    if (!packets.empty() && opens(packets[0], "\x01vorbis", 7)) {
        found.container = "Ogg Vorbis";
        if (packets.size() == 2 && opens(packets[1], "\x03vorbis", 7))
            found.tags = parseCommentList(packets[1].data() + 7, packets[1].size() - 7);
    } else if (!packets.empty() && opens(packets[0], "OpusHead", 8)) {
        found.container = "Ogg Opus";
        if (packets.size() == 2 && opens(packets[1], "OpusTags", 8))
            found.tags = parseCommentList(packets[1].data() + 8, packets[1].size() - 8);
    }
    return found;
}

}  // namespace quillotron
