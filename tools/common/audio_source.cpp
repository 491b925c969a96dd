#include "tools/common/audio_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(QX_HAVE_SNDFILE)
#include "tools/common/sound_file_open.h"
#endif

#include "tools/common/path_checks.h"
#include "tools/common/riff_chunks.h"
#include "tools/common/unicode_text.h"
#include "tools/common/vorbis_comments.h"

namespace quillotron {

namespace {

// A WAVE file whose data chunk comes before its format chunk, which
// libsndfile does not read, seen with its chunks reordered: every other
// chunk in its order, then the data. The reordered file is a list of pieces
// of the real one behind a RIFF header of its own, so that nothing but the
// header is held in memory.
struct ReorderedWave {
    struct Piece {
        uint64_t at = 0;      // where the piece starts in the reordered file
        uint64_t offset = 0;  // where it lies in the real file
        uint64_t size = 0;
    };
    std::array<uint8_t, 12> head{};  // "RIFF", the reordered size, "WAVE"
    std::vector<Piece> pieces;       // in the reordered order, after the head
    uint64_t size = 0;               // of the reordered file
};

// The reordered view of such a file; none for any other file. Reads the
// chunk headers only.
std::optional<ReorderedWave> dataAfterFormat(const std::string& path) {
    RiffFile file(path);
    const uint64_t fileSize = static_cast<uint64_t>(file.size());
    ReorderedWave reordered;
    uint8_t* const head = reordered.head.data();
    if (file.readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    struct Chunk {
        uint64_t offset, whole;
        bool isData;
    };
    std::vector<Chunk> chunks;
    bool dataFirst = false, formatSeen = false;
    RiffChunks list(file);
    while (const std::optional<RiffChunk> chunk = list.next()) {
        const uint64_t offset = static_cast<uint64_t>(chunk->offset);
        if (offset + 8 + chunk->size > fileSize) return std::nullopt;  // not a list of whole chunks
        if (chunk->is("fmt ")) formatSeen = true;
        if (chunk->is("data") && !formatSeen) dataFirst = true;
        const uint64_t whole = std::min<uint64_t>(8 + chunk->size + chunk->padding(), fileSize - offset);
        chunks.push_back({offset, whole, chunk->is("data")});
    }
    if (!dataFirst || !formatSeen) return std::nullopt;
    reordered.size = reordered.head.size();
    for (const bool data : {false, true}) {
        for (const Chunk& chunk : chunks) {
            if (chunk.isData != data) continue;
            reordered.pieces.push_back({reordered.size, chunk.offset, chunk.whole});
            reordered.size += chunk.whole;
        }
    }
    const uint32_t riffSize = static_cast<uint32_t>(reordered.size - 8);
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    return reordered;
}

#if defined(QX_HAVE_SNDFILE)

// A file libsndfile reads through its virtual I/O: its length, and the
// bytes from a position it keeps.
class VirtualFile {
public:
    virtual ~VirtualFile() = default;
    SNDFILE* open(SF_INFO* info) { return sf_open_virtual(&io, SFM_READ, info, this); }

protected:
    virtual sf_count_t length() const = 0;
    // Up to `count` bytes from `at`; fewer at the end.
    virtual sf_count_t readAt(sf_count_t at, uint8_t* buffer, sf_count_t count) = 0;

private:
    static SF_VIRTUAL_IO makeIo() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* user) -> sf_count_t { return static_cast<VirtualFile*>(user)->length(); };
        io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
            auto* f = static_cast<VirtualFile*>(user);
            const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->length();
            f->position = std::max<sf_count_t>(0, base + offset);
            return f->position;
        };
        io.read = [](void* buffer, sf_count_t count, void* user) -> sf_count_t {
            auto* f = static_cast<VirtualFile*>(user);
            const sf_count_t got = f->readAt(f->position, static_cast<uint8_t*>(buffer), count);
            f->position += got;
            return got;
        };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* user) -> sf_count_t { return static_cast<VirtualFile*>(user)->position; };
        return io;
    }

    SF_VIRTUAL_IO io = makeIo();
    sf_count_t position = 0;
};

// libsndfile reading a file whose RIFF and data sizes were never written,
// with both given the values the file's length implies; every other byte
// comes from the file as it is, read as libsndfile asks for it.
class SizePatchedFile : public VirtualFile {
public:
    SizePatchedFile(const std::string& path, const UnwrittenSizes& sizes) : file(openFile(path, "rb")) {
        if (file == nullptr) return;
        std::fseek(file, 0, SEEK_END);
        fileLength = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        const int64_t dataSize = std::min<int64_t>(sizes.dataBytes, 0x7FFFFFFE);
        patches[0] = {sizes.riffSizeField, static_cast<uint32_t>(std::min<int64_t>(fileLength - 8, 0x7FFFFFFE))};
        patches[1] = {sizes.dataSizeField, static_cast<uint32_t>(dataSize)};
    }
    ~SizePatchedFile() {
        if (file != nullptr) std::fclose(file);
    }
    SizePatchedFile(const SizePatchedFile&) = delete;
    SizePatchedFile& operator=(const SizePatchedFile&) = delete;
    bool ok() const { return file != nullptr; }

private:
    sf_count_t length() const override { return fileLength; }
    sf_count_t readAt(sf_count_t from, uint8_t* buffer, sf_count_t count) override {
        if (std::fseek(file, static_cast<long>(from), SEEK_SET) != 0) return 0;
        const sf_count_t got = static_cast<sf_count_t>(std::fread(buffer, 1, static_cast<size_t>(count), file));
        for (const Patch& patch : patches)
            for (int b = 0; b < 4; ++b) {
                const sf_count_t at = patch.offset + b - from;
                if (at >= 0 && at < got) buffer[at] = static_cast<uint8_t>(patch.value >> (8 * b));
            }
        return got;
    }

    struct Patch {
        int64_t offset = 0;
        uint32_t value = 0;
    };
    std::FILE* file = nullptr;
    sf_count_t fileLength = 0;
    Patch patches[2];
};

// libsndfile reading a reordered WAVE file: the head from memory, the rest
// from the real file, piece by piece.
class ReorderedFile : public VirtualFile {
public:
    ReorderedFile(const std::string& path, ReorderedWave view) : file(path), view(std::move(view)) {}

private:
    sf_count_t length() const override { return static_cast<sf_count_t>(view.size); }
    sf_count_t readAt(sf_count_t from, uint8_t* out, sf_count_t count) override {
        sf_count_t done = 0;
        while (done < count && static_cast<uint64_t>(from + done) < view.size) {
            const uint64_t at = static_cast<uint64_t>(from + done);
            const uint64_t wanted = static_cast<uint64_t>(count - done);
            uint64_t got = 0;
            if (at < view.head.size()) {
                got = std::min<uint64_t>(wanted, view.head.size() - at);
                std::memcpy(out + done, view.head.data() + at, static_cast<size_t>(got));
            } else {
                // The last piece that starts at or before the position.
                auto piece = std::upper_bound(view.pieces.begin(), view.pieces.end(), at,
                                              [](uint64_t value, const ReorderedWave::Piece& p) { return value < p.at; });
                --piece;
                got = std::min<uint64_t>(wanted, piece->at + piece->size - at);
                got = static_cast<uint64_t>(file.readAt(static_cast<int64_t>(piece->offset + (at - piece->at)), out + done,
                                                        static_cast<int64_t>(got)));
                if (got == 0) break;
            }
            done += static_cast<sf_count_t>(got);
        }
        return done;
    }

    RiffFile file;
    ReorderedWave view;
};

std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "?";
    return info.name;
}

// The exact integer depth of a subtype, 0 for float and lossy codings.
int integerBitsOf(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16: return 16;
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return 32;
    default: return 0;
    }
}

// A channel's gains into the left and right of the standard stereo
// downmix; none for a position it has no place for.
std::optional<std::array<float, 2>> stereoGains(int position) {
    constexpr float whole = 1.0f;
    const float half = static_cast<float>(1.0 / std::sqrt(2.0));  // -3 dB
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return std::array{whole, 0.0f};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return std::array{0.0f, whole};
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_REAR_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return std::array{half, half};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return std::array{half, 0.0f};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return std::array{0.0f, half};
    case SF_CHANNEL_MAP_LFE: return std::array{0.0f, 0.0f};
    default: return std::nullopt;
    }
}

std::vector<std::array<float, 2>> stereoMatrixOf(SNDFILE* file, int channels) {
    std::vector<int> positions(static_cast<size_t>(std::max(channels, 0)));
    if (channels <= 2 ||
        sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(), static_cast<int>(positions.size() * sizeof(int))) !=
            SF_TRUE)
        return {};
    std::vector<std::array<float, 2>> matrix;
    for (const int position : positions) {
        const std::optional<std::array<float, 2>> gains = stereoGains(position);
        if (!gains) return {};
        matrix.push_back(*gains);
    }
    return matrix;
}

#endif

}  // namespace

namespace {

// The chunks of a RIFF WAVE file prepare writes again, as they are: text
// about the recording, cue points and their labels, tempo.
bool carriedChunk(const uint8_t* id) {
    for (const char* kept : {"bext", "iXML", "LIST", "cue ", "acid"})
        if (std::memcmp(id, kept, 4) == 0) return true;
    return false;
}

// Chunks that say nothing a user would miss: the format and data are
// written anew, the sampler chunk too, the rest is padding.
bool rewrittenChunk(const uint8_t* id) {
    for (const char* own : {"fmt ", "data", "smpl", "fact", "JUNK", "junk", "PAD ", "FLLR"})
        if (std::memcmp(id, own, 4) == 0) return true;
    return false;
}

// One chunk header of a RIFF WAVE file as a walk meets it, with the file
// to read its data from.
struct ChunkAt {
    const uint8_t* header;  // ID and size, 8 bytes
    uint32_t size;
    int64_t offset;         // of the header
    int64_t fileSize;
    RiffFile& file;
};

// Calls `visit` for each chunk header of a RIFF WAVE file, from byte 12, as
// long as it returns true and headers follow.
template <typename Visit>
void walkWaveChunks(const std::string& path, Visit visit) {
    RiffFile file(path);
    const int64_t fileSize = file.size();
    uint8_t head[12];
    if (file.readAt(0, head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return;
    RiffChunks chunks(file);
    while (const std::optional<RiffChunk> chunk = chunks.next()) {
        uint8_t header[8];
        for (int i = 0; i < 4; ++i) {
            header[i] = static_cast<uint8_t>(chunk->id >> (8 * i));
            header[4 + i] = static_cast<uint8_t>(chunk->sizeField >> (8 * i));
        }
        if (!visit(ChunkAt{header, chunk->sizeField, chunk->offset, fileSize, file})) return;
    }
}

// Walks a RIFF WAVE's chunks for those prepare carries, the sampler
// chunk's fields, and the IDs of chunks it leaves out.
void readWaveChunks(const std::string& path, SourceAudio& source) {
    walkWaveChunks(path, [&](const ChunkAt& at) {
        const uint8_t* header = at.header;
        const uint32_t size = at.size;
        const int64_t dataOffset = at.offset + 8;
        const bool text = std::all_of(header, header + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
        if (size == 0 || size == 0xFFFFFFFFu || at.offset + 8 + int64_t{size} > at.fileSize)
            // An empty chunk carries nothing; past the audio or a size that
            // runs off the end nothing can be walked.
            return std::memcmp(header, "data", 4) != 0 && size == 0 && text;
        if (std::memcmp(header, "smpl", 4) == 0 && size >= 36) {
            uint8_t fixed[36];
            if (at.file.readAt(dataOffset, fixed, sizeof fixed) == sizeof fixed) {
                SamplerFields& f = source.sampler;
                source.samplerStored = true;
                f.manufacturer = le32(fixed);
                f.product = le32(fixed + 4);
                f.unityNote = le32(fixed + 12);
                f.pitchFraction = le32(fixed + 16);
                f.smpteFormat = le32(fixed + 20);
                f.smpteOffset = le32(fixed + 24);
                source.samplerDataBytes = le32(fixed + 32);
                // Each loop record: ID, type, start, end, fraction, play count.
                const uint32_t records = std::min<uint32_t>(le32(fixed + 28), (size - 36) / 24);
                for (uint32_t i = 0; i < records; ++i) {
                    uint8_t record[24];
                    if (at.file.readAt(dataOffset + 36 + 24 * int64_t{i}, record, sizeof record) == sizeof record &&
                        le32(record + 16) != 0)
                        ++source.fractionalLoops;
                }
            }
        } else if (carriedChunk(header) && text) {
            WaveChunk chunk;
            std::memcpy(chunk.id, header, 4);
            chunk.data.resize(size);
            if (at.file.readAt(dataOffset, chunk.data.data(), size) == int64_t{size}) source.chunks.push_back(std::move(chunk));
        } else if (!rewrittenChunk(header)) {
            source.droppedChunks.push_back(text ? std::string(reinterpret_cast<const char*>(header), 4) : "(not text)");
        }
        return true;
    });
}

LoopMode loopModeOf(int mode) {
#if defined(QX_HAVE_SNDFILE)
    if (mode == SF_LOOP_ALTERNATING) return LoopMode::alternating;
    if (mode == SF_LOOP_BACKWARD) return LoopMode::backward;
#else
    (void)mode;
#endif
    return LoopMode::forward;
}

}  // namespace

std::optional<LoopPoints> taggedLoop(const std::string& path, int64_t frames, std::string* container) {
    const VorbisComments comments = vorbisComments(path);
    const std::map<std::string, std::string>& tags = comments.tags;
    auto number = [&](const char* key) -> std::optional<int64_t> {
        const auto at = tags.find(key);
        if (at == tags.end() || at->second.empty() || at->second.size() > 12 ||
            !std::all_of(at->second.begin(), at->second.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        return std::stoll(at->second);
    };
    std::optional<LoopPoints> loop;
    if (const auto start = number("LOOPSTART")) {
        if (const auto length = number("LOOPLENGTH"); length && *length > 0) loop = LoopPoints{*start, *start + *length};
        else loop = LoopPoints{*start, frames};  // a start alone loops to the end
    } else if (const auto begin = number("LOOP_START")) {
        if (const auto end = number("LOOP_END")) loop = LoopPoints{*begin, *end + 1};  // LOOP_END: its last frame
    }
    if (loop && container) *container = comments.container;
    return loop;
}

std::optional<UnwrittenSizes> unwrittenSizes(const std::string& path) {
    std::optional<UnwrittenSizes> unwritten;
    walkWaveChunks(path, [&](const ChunkAt& at) {
        if (std::memcmp(at.header, "data", 4) != 0) return true;
        if ((at.size == 0 || at.size == 0xFFFFFFFFu) && at.fileSize > at.offset + 8)
            unwritten = UnwrittenSizes{4, at.offset + 4, at.fileSize - at.offset - 8};
        return false;
    });
    return unwritten;
}

#if defined(QX_HAVE_SNDFILE)

bool canReadSources() { return true; }

// A file opened with libsndfile: as it is, or, when its data chunk comes
// before its format chunk, with the same chunks in the usual order.
class OpenedSource {
public:
    explicit OpenedSource(const std::string& path) {
        // Sizes never written: the data runs to the end of the file.
        if ((unwritten = unwrittenSizes(path))) {
            patched = std::make_unique<SizePatchedFile>(path, *unwritten);
            if (patched->ok()) {
                file = patched->open(&info);
                if (file != nullptr) return;
            }
            patched.reset();
            unwritten.reset();
            info = SF_INFO{};
        }
        file = openSoundFile(path, &info);
        if (file != nullptr) return;
        refusal = sf_strerror(nullptr);
        if (std::optional<ReorderedWave> view = dataAfterFormat(path)) {
            reordered = std::make_unique<ReorderedFile>(path, std::move(*view));
            info = SF_INFO{};
            file = reordered->open(&info);
        }
    }
    ~OpenedSource() {
        if (file != nullptr) sf_close(file);
    }
    OpenedSource(const OpenedSource&) = delete;
    OpenedSource& operator=(const OpenedSource&) = delete;

    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::string refusal;  // libsndfile's words when the file as it is does not open
    std::optional<UnwrittenSizes> unwritten;  // read with the sizes its length implies

private:
    std::unique_ptr<SizePatchedFile> patched;
    std::unique_ptr<ReorderedFile> reordered;
};

bool sourceOpens(const std::string& path) {
    const OpenedSource opened(path);
    // Sizes a recorder never wrote read as no frames; prepare recovers them.
    return opened.file != nullptr && (opened.info.frames > 0 || unwrittenSizes(path).has_value());
}

SourceReader::SourceReader(std::unique_ptr<OpenedSource> opened, SourceAudio facts)
    : source(std::move(opened)), what(std::move(facts)) {}

SourceReader::~SourceReader() = default;

Outcome<std::unique_ptr<SourceReader>> SourceReader::open(const std::string& path) {
    if (const Status readable = checkInputFile(path); !readable) return readable.error();
    auto opened = std::make_unique<OpenedSource>(path);
    SNDFILE* const file = opened->file;
    const SF_INFO& info = opened->info;
    if (file == nullptr)
        return ToolError{exitInputProblem, "cannot read " + shownPath(path) + ": libsndfile does not read it (" + opened->refusal + ")"};
    SourceAudio source;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    source.description = formatName(info.format & SF_FORMAT_TYPEMASK) + ", " + formatName(subtype);
    source.integerBits = integerBitsOf(subtype);
    source.defaultBits = source.integerBits != 0 && source.integerBits <= 16 ? 16 : 24;
    source.audio.sampleRate = info.samplerate;
    source.audio.channels = info.channels;
    source.stereoMatrix = stereoMatrixOf(file, info.channels);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
        readWaveChunks(path, source);
    const bool rf64 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    SF_INSTRUMENT instrument{};
    if (rf64) {
        source.loop = rf64SamplerLoop(path);
        source.loopOrigin = source.loop ? "the RF64 file's \"smpl\" chunk" : "none in the RF64 file";
    } else if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
               instrument.loop_count > 0) {
        // libsndfile reports the end as the frame after the loop's last one:
        // where the module wraps.
        const int count = std::min<int>(instrument.loop_count, 16);
        for (int i = 0; i < count; ++i) {
            const auto& l = instrument.loops[i];
            if (l.mode == SF_LOOP_NONE) continue;
            source.loops.push_back({LoopPoints{l.start, l.end}, loopModeOf(l.mode), l.count});
        }
        if (!source.loops.empty()) source.loop = source.loops.front().points;
        source.loopOrigin = "the source's instrument loop";
        if (instrument.basenote > 0) {
            source.sampler.unityNote = static_cast<uint32_t>(instrument.basenote);
            source.samplerStored = true;
        }
    } else if (std::string container; std::optional<LoopPoints> tagged = taggedLoop(path, loopToTheEnd, &container)) {
        source.loop = tagged;
        source.loopOrigin = "the " + container + " file's loop tags";
    } else {
        source.loopOrigin = "none in the source (libsndfile returns no loop for it)";
    }
    return std::unique_ptr<SourceReader>(new SourceReader(std::move(opened), std::move(source)));
}

std::optional<int64_t> SourceReader::framesInHeader() const {
    const sf_count_t frames = source->info.frames;
    if (frames < 0 || frames >= SF_COUNT_MAX / 2) return std::nullopt;
    return static_cast<int64_t>(frames);
}

int64_t SourceReader::read(float* out, int64_t frames) {
    const int channels = std::max(what.audio.channels, 1);
    int64_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_float(source->file, out + done * channels, static_cast<sf_count_t>(frames - done));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

bool SourceReader::seeksExactly() const {
    const int format = source->info.format;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || !framesInHeader()) return false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return source->info.seekable != 0;
    default: return false;
    }
}

bool SourceReader::seek(int64_t frame) {
    return seeksExactly() && sf_seek(source->file, static_cast<sf_count_t>(frame), SEEK_SET) == frame;
}

std::optional<std::string> SourceReader::recovered(int64_t frames) const {
    if (!source->unwritten || what.audio.channels <= 0) return std::nullopt;
    return "sizes never written (the recording may be unfinished): " + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames") + " recovered to the end of the file";
}

#else

bool canReadSources() { return false; }

bool sourceOpens(const std::string&) { return false; }

class OpenedSource {};

SourceReader::SourceReader(std::unique_ptr<OpenedSource> opened, SourceAudio facts)
    : source(std::move(opened)), what(std::move(facts)) {}

SourceReader::~SourceReader() = default;

Outcome<std::unique_ptr<SourceReader>> SourceReader::open(const std::string& path) {
    return ToolError{exitInputProblem, "cannot read " + shownPath(path) + ": this build has no libsndfile"};
}

std::optional<int64_t> SourceReader::framesInHeader() const { return std::nullopt; }

int64_t SourceReader::read(float*, int64_t) { return 0; }

bool SourceReader::seeksExactly() const { return false; }

bool SourceReader::seek(int64_t) { return false; }

std::optional<std::string> SourceReader::recovered(int64_t) const { return std::nullopt; }

#endif

std::optional<SndfileView> viewWithSndfile(const std::string& path) {
#if defined(QX_HAVE_SNDFILE)
    SF_INFO info{};
    SNDFILE* file = openSoundFile(path, &info);
    if (file == nullptr) return std::nullopt;
    sf_close(file);
    SndfileView view;
    SF_FORMAT_INFO major{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) view.container = major.name;
    SF_FORMAT_INFO sub{};
    sub.format = info.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) view.encoding = sub.name;
    view.channels = info.channels;
    view.sampleRate = info.samplerate;
    view.frames = info.frames;
    return view;
#else
    (void)path;
    return std::nullopt;
#endif
}

std::string fixThatFitsPlayableWave(const std::string& fix, const SndfileView& view) {
    if (fix.empty()) return fix;
    const std::optional<std::string> fit =
        optionsToFitPlayableWave(view.frames, view.sampleRate, std::min(view.channels, 2), 24);
    if (!fit) return {};
    return fit->empty() ? fix : fix + " " + *fit;
}

bool prepareReads(const std::string& path) { return !canReadSources() || sourceOpens(path); }

}  // namespace quillotron
