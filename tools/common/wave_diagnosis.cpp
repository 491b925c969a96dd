#include "tools/common/wave_diagnosis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/common/loop_edit.h"
#include "tools/common/memory_step.h"
#include "tools/common/path_checks.h"
#include "tools/common/riff_chunks.h"
#include "tools/common/unicode_text.h"
#include "wave/wave_reader.h"

namespace quillotron {

namespace {

constexpr uint32_t fmtId = fourCc("fmt ");
constexpr uint32_t dataId = fourCc("data");
constexpr uint32_t smplId = fourCc("smpl");
constexpr uint16_t tagPcm = 1;
constexpr uint16_t tagFloat = 3;
constexpr uint16_t tagExtensible = 0xFFFE;
// The tail shared by every sub-format GUID of the extensible form,
// {xxxxxxxx-0000-0010-8000-00AA00389B71}, after its first two bytes.
constexpr std::array<uint8_t, 14> guidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Beyond this many chunks the walk gives up: no real file has so many, and
// a crafted one must not make the diagnosis slow.
constexpr int maxChunksWalked = 100000;

std::string quoteId(uint32_t id) {
    std::string text = "\"";
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(id >> (8 * i));
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string hexSize(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

const char* codingName(uint16_t tag) {
    switch (tag) {
    case 0x0002: return "MS ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "µ-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0045: return "G.726 ADPCM";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MP3";
    default: return nullptr;
    }
}

// The coding alone ("PCM", "float", "µ-law") and with its bits ("16-bit PCM").
void nameFormat(DiagnosedFormat& f) {
    const std::string bits = std::to_string(f.bitsPerSample) + "-bit ";
    if (f.codingTag == tagPcm || f.codingTag == tagFloat) {
        f.coding = f.codingTag == tagPcm ? "PCM" : "float";
        f.name = bits + f.coding;
    } else if (const char* coding = codingName(f.codingTag)) {
        f.coding = f.name = coding;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "format tag 0x%04X", f.codingTag);
        f.coding = f.name = text;
    }
    if (f.formatTag == tagExtensible) {
        f.coding += " (extensible)";
        f.name += " (extensible)";
    }
}

DiagnosedFormat parseFormat(const uint8_t (&bytes)[40]) {
    DiagnosedFormat f;
    f.formatTag = le16(bytes + 0);
    f.channels = le16(bytes + 2);
    f.sampleRate = le32(bytes + 4);
    f.blockAlign = le16(bytes + 12);
    f.bitsPerSample = le16(bytes + 14);
    f.codingTag = f.formatTag;
    if (f.formatTag == tagExtensible) {
        f.validBits = le16(bytes + 18);
        const bool knownGuid = std::memcmp(bytes + 26, guidTail.data(), guidTail.size()) == 0;
        f.codingTag = knownGuid ? le16(bytes + 24) : 0;
    }
    nameFormat(f);
    return f;
}

bool pcmSubFormat(const uint8_t (&bytes)[40]) {
    return le16(bytes + 24) == tagPcm && std::memcmp(bytes + 26, guidTail.data(), guidTail.size()) == 0;
}

// The reason the module's acceptance tests give for a format chunk, in their
// order; empty when the chunk passes them all.
std::string formatRefusal(const uint8_t (&bytes)[40], const DiagnosedFormat& f) {
    const bool pcmTag = f.formatTag == tagPcm ||
                        (f.formatTag == tagExtensible && pcmSubFormat(bytes) && f.validBits == f.bitsPerSample);
    if (!pcmTag) {
        if (f.formatTag == tagExtensible && pcmSubFormat(bytes))
            return std::to_string(f.bitsPerSample) + "-bit samples with " + std::to_string(f.validBits) +
                   " valid bits: the module plays extensible files only when their valid bits equal their bits";
        return f.name + ": the module plays 16- and 24-bit PCM";
    }
    if (f.channels != 1 && f.channels != 2)
        return std::to_string(f.channels) + " channels: the module plays mono and stereo";
    if (f.bitsPerSample != 16 && f.bitsPerSample != 24) return f.name + ": the module plays 16- and 24-bit PCM";
    if (f.sampleRate == 0) return "sample rate 0 Hz: the module plays files with a sample rate above 0";
    return {};
}

// What the first bytes say the file is, when it is not RIFF WAVE.
std::string containerOf(const uint8_t* head, int64_t got) {
    auto starts = [&](const char* magic) {
        const size_t n = std::strlen(magic);
        return got >= static_cast<int64_t>(n) && std::memcmp(head, magic, n) == 0;
    };
    auto formIs = [&](const char* form) { return got >= 12 && std::memcmp(head + 8, form, 4) == 0; };
    if (got == 0) return "empty";
    if (starts("RIFF") && formIs("WAVE")) return "RIFF WAVE";
    if (starts("RF64") || starts("BW64")) return "RF64";
    if (starts("riff") && got >= 16 && head[4] == 0x2E && head[5] == 0x91 && head[6] == 0xCF) return "W64";
    if (starts("RIFX")) return "RIFX (big-endian WAVE)";
    if (starts("RIFF")) return "RIFF, not WAVE";
    if (starts("FORM") && formIs("AIFF")) return "AIFF";
    if (starts("FORM") && formIs("AIFC")) return "AIFF-C";
    if (starts("fLaC")) return "FLAC";
    if (starts("OggS")) return "Ogg";
    if (starts("ID3") || (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) return "MP3";
    if (starts(".snd")) return "Sun/NeXT AU";
    if (starts("caff")) return "CAF";
    return "unknown";
}

std::string containerRefusal(const std::string& container) {
    if (container == "empty") return "an empty file (0 bytes)";
    if (container == "RF64") return "RF64 WAVE: the module reads RIFF WAVE files only";
    if (container == "W64") return "Sony Wave64 (W64): the module reads RIFF WAVE files only";
    if (container == "unknown") return "not an audio file the tool knows: the module reads RIFF WAVE files only";
    return container + " file: the module reads RIFF WAVE files only";
}

// The walk of the chunk list, with the module's rules for where it ends, and
// on past that end as far as the sizes allow, to find chunks the module never
// reaches.
struct Walk {
    int32_t code = 4;          // the code these rules give
    std::string reason;        // for codes 3 and 4
    std::optional<DiagnosedFormat> format;
    std::optional<int64_t> dataStart;
    std::optional<uint32_t> dataSize;
    bool smplRead = false;     // the module's walk read a "smpl" chunk
    uint32_t loopCount = 0;    // the loop count field of the one it read last
    std::optional<int64_t> unreachedSmpl;  // offset of a "smpl" chunk past the walk's end
    // The first "smpl" chunk anywhere in the list, reached or not: its loop
    // count and its first loop as stored (0, 0 when it holds none). What a
    // refused file carries, for prepare to keep.
    std::optional<std::array<int64_t, 3>> firstSmpl;
    std::vector<StoredLoop> firstRecords;  // its loop records
    std::vector<StoredLoop> readRecords;   // those of the chunk the module's walk read
    bool streamedSizes = false;            // a size field of 0xFFFFFFFF
    bool sizesUnwritten = false;           // a data size of 0 or 0xFFFFFFFF with bytes after its header
    // A format chunk of the full 16 bytes and a data chunk anywhere in the
    // list, before the walk's end or after it: audio another reader can
    // find, so that prepare can write it anew.
    bool formatComplete = false;
    bool dataPresent = false;  // one whose size, or the file after its header, holds bytes
};

// The loop records of a "smpl" chunk whose data starts at `dataOffset`, as
// many as it declares and its size holds (at most a few hundred: more is no
// instrument's).
std::vector<StoredLoop> readLoopRecords(RiffFile& source, int64_t dataOffset, uint32_t size) {
    std::vector<StoredLoop> records;
    if (size < 36 || static_cast<int32_t>(size) < 0) return records;
    uint8_t fixed[36]{};
    if (source.readAt(dataOffset, fixed, sizeof fixed) < 36) return records;
    const uint32_t declared = std::min<uint32_t>(le32(fixed + 28), 256);
    for (uint32_t i = 0; i < declared && 36 + 24 * (i + 1) <= size; ++i) {
        uint8_t r[24]{};
        if (source.readAt(dataOffset + 36 + 24 * i, r, sizeof r) < 24) break;
        records.push_back({le32(r), le32(r + 4), static_cast<int32_t>(le32(r + 8)), static_cast<int32_t>(le32(r + 12)),
                           le32(r + 16), le32(r + 20)});
    }
    return records;
}

Walk walkChunks(RiffFile& source, int64_t fileBytes) {
    Walk walk;
    bool haveFormat = false;
    bool haveData = false;
    bool ended = false;
    auto end = [&](int32_t code, std::string reason = {}) {
        if (ended) return;
        ended = true;
        walk.code = code;
        walk.reason = std::move(reason);
    };
    RiffChunks chunks(source);
    for (int count = 0; count < maxChunksWalked; ++count) {
        if (haveFormat && haveData && walk.smplRead) end(0);
        const std::optional<RiffChunk> chunk = chunks.next();
        if (!chunk) {
            if (haveFormat && haveData) end(0);
            else if (!haveFormat) end(4, "no format chunk: the chunk list ends without one");
            else end(4, "no data chunk: the chunk list ends without one");
            break;
        }
        const uint32_t id = chunk->id;
        const uint32_t size = chunk->sizeField;
        const int64_t offset = chunk->offset;
        const int32_t signedSize = static_cast<int32_t>(size);
        if (id == dataId && (size != 0 || fileBytes > offset + 8)) walk.dataPresent = true;
        if (id == fmtId && size >= 16 && signedSize > 0) walk.formatComplete = true;
        if (static_cast<int32_t>(id) <= 0 || signedSize <= 0) {
            if (size == 0xFFFFFFFFu) walk.streamedSizes = true;
            const bool audioAfter = fileBytes > offset + 8;
            if (id == dataId && (size == 0 || size == 0xFFFFFFFFu) && audioAfter && !haveData) walk.sizesUnwritten = true;
            if (haveFormat && haveData) {
                end(0);
            } else if (walk.sizesUnwritten && haveFormat) {
                end(4, std::string("sizes never written: the recording may be unfinished (the data chunk's size is ") +
                           (size == 0 ? "0" : "0xFFFFFFFF") + ", and " + std::to_string(fileBytes - offset - 8) +
                           " bytes follow its header)");
            } else if (size == 0xFFFFFFFFu && id == dataId) {
                end(4, "streamed WAVE: its sizes are 0xFFFFFFFF");
            } else if (static_cast<int32_t>(id) <= 0) {
                end(4, "a chunk ID that is not text (" + quoteId(id) + " at byte " + std::to_string(offset) +
                           ") ends the chunk list before the data");
            } else if (signedSize == 0) {
                end(4, "a chunk of size 0 before the data ends the chunk list (" + quoteId(id) + " at byte " +
                           std::to_string(offset) + ")");
            } else {
                end(4, "a chunk size of 2 GiB or more (" + quoteId(id) + " of " + hexSize(size) +
                           " bytes) ends the chunk list before the data");
            }
            // Past a chunk of size 0 the next header is known; past anything
            // else, or past a data chunk whose size was never written (audio
            // follows it, not headers), the walk cannot go on.
            if (signedSize != 0 || static_cast<int32_t>(id) <= 0 || walk.sizesUnwritten) break;
        }
        const int64_t dataOffset = chunk->dataOffset();
        if (id == smplId && !walk.firstSmpl) {
            uint8_t bytes[52]{};
            source.readAt(dataOffset, bytes, sizeof bytes);
            const int64_t count = size >= 36 ? le32(bytes + 28) : 0;
            const bool record = count > 0 && size >= 60;
            walk.firstSmpl = {count, record ? static_cast<int32_t>(le32(bytes + 44)) : 0,
                              record ? static_cast<int32_t>(le32(bytes + 48)) : 0};
            walk.firstRecords = readLoopRecords(source, dataOffset, size);
        }
        if (!ended) {
            if (id == fmtId) {
                // The module reads its 40 bytes whatever the chunk's size:
                // past a short chunk they come from the chunk after it.
                uint8_t bytes[40]{};
                source.readAt(dataOffset, bytes, sizeof bytes);
                walk.format = parseFormat(bytes);
                haveFormat = true;
                std::string refusal = formatRefusal(bytes, *walk.format);
                if (!refusal.empty() && size < 16)
                    refusal = "a format chunk of " + std::to_string(size) +
                              " bytes, too short to hold the sample size: the module reads the bytes after it as " +
                              walk.format->name;
                if (!refusal.empty()) end(3, refusal);
            } else if (id == dataId) {
                if (!haveFormat) {
                    end(4, "data chunk before the format chunk");
                } else {
                    haveData = true;
                    walk.dataStart = dataOffset;
                    walk.dataSize = size;
                }
            } else if (id == smplId) {
                uint8_t bytes[64]{};
                source.readAt(dataOffset, bytes, sizeof bytes);
                walk.smplRead = true;
                walk.loopCount = size >= 36 ? le32(bytes + 28) : 0;
                walk.readRecords = readLoopRecords(source, dataOffset, size);
                if (haveFormat && haveData) end(0);
            }
        } else if (id == smplId && !walk.smplRead && !walk.unreachedSmpl) {
            walk.unreachedSmpl = offset;
        }
        if (chunk->end() > fileBytes + 8) {  // the rest of the chunk list lies beyond the file
            if (haveFormat && haveData) end(0);
            else
                end(4, quoteId(id) + " chunk at byte " + std::to_string(offset) + " claims " + std::to_string(size) +
                           " bytes, past the end of the file: the chunk list ends there without a " +
                           (haveFormat ? "data" : "format") + " chunk");
            break;
        }
    }
    if (!ended) end(haveFormat && haveData ? 0 : 4, "the chunk list is too long to walk");
    return walk;
}

std::string shellQuoted(const std::string& text) {
#if defined(_WIN32)
    // cmd: double quotes around anything with a space or a sign of its own.
    const bool bare = !text.empty() && text.find_first_of(" \t&|<>^()%!\"';,=") == std::string::npos;
    return bare ? text : "\"" + text + "\"";
#endif
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "_-+.,/:@%=") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a refused file's "smpl" chunk holds. The module plays nothing of the
// file, so where its walk would have ended says nothing.
void describeRefusedLoops(WaveDiagnosis& d, const Walk& walk) {
    DiagnosedLoops& loops = d.loops;
    loops.samplerChunk = walk.firstSmpl.has_value();
    if (!walk.firstSmpl) return;
    loops.loopCount = static_cast<uint32_t>((*walk.firstSmpl)[0]);
    loops.storedStart = static_cast<int32_t>((*walk.firstSmpl)[1]);
    loops.storedEnd = static_cast<int32_t>((*walk.firstSmpl)[2]);
    loops.stored = walk.firstRecords;
}

void describeLoops(WaveDiagnosis& d, const Walk& walk, const WaveReader* reader) {
    DiagnosedLoops& loops = d.loops;
    loops.samplerChunk = walk.smplRead || walk.unreachedSmpl.has_value();
    loops.readByModule = walk.smplRead;
    loops.loopCount = walk.loopCount;
    loops.stored = walk.readRecords;
    if (reader != nullptr) {
        loops.storedStart = reader->samplerRecord().firstLoopStart;
        loops.storedEnd = reader->samplerRecord().firstLoopEnd;
    }
    if (walk.unreachedSmpl)
        loops.warnings.push_back("a \"smpl\" chunk at byte " + std::to_string(*walk.unreachedSmpl) +
                                 " that the module's walk never reaches (chunk order): its loop is not used");
    if (!walk.smplRead || walk.loopCount == 0 || loops.storedEnd <= 0) {
        if (walk.smplRead && walk.loopCount == 0)
            loops.warnings.push_back("the \"smpl\" chunk holds no loop: Use File Loop repeats the whole range");
        else if (walk.smplRead && loops.storedEnd <= 0)
            loops.warnings.push_back("loop end " + std::to_string(loops.storedEnd) +
                                     ": the module loops from the start up to the last frame");
        else
            loops.warnings.push_back("no loop: Use File Loop repeats the whole range");
        return;
    }
    if (loops.storedStart >= loops.storedEnd)
        loops.warnings.push_back("loop start " + std::to_string(loops.storedStart) + " at or after its end " +
                                 std::to_string(loops.storedEnd));
    // The module wraps when play reaches the stored end, and never outputs
    // the file's last frame: from there to the wrap it plays silence.
    if (d.plays && d.frames > 0 && loops.storedStart < loops.storedEnd && loops.storedEnd >= d.frames) {
        loops.silentPerWrap = int64_t{loops.storedEnd} - (d.frames - 1);
        const std::string silence = loops.silentPerWrap == 1 ? "1 sample" : std::to_string(loops.silentPerWrap) + " samples";
        if (loops.storedEnd == d.frames)
            loops.warnings.push_back("the loop ends on the file's last frame (" + std::to_string(d.frames - 1) +
                                     "), which the module never outputs: every wrap plays " + silence +
                                     " of silence, a click; prepare adds a guard frame after it");
        else if (loops.storedStart >= d.frames)
            // Nothing of such a loop is left to play (a file trimmed after its
            // loop was set): prepare leaves it out.
            loops.warnings.push_back("loop " + std::to_string(loops.storedStart) + " … " +
                                     std::to_string(loops.storedEnd) + " lies wholly past the end of the data (" +
                                     std::to_string(d.frames) + " frames): every wrap plays " + silence +
                                     " of silence; prepare leaves it out");
        else
            loops.warnings.push_back("loop end " + std::to_string(loops.storedEnd) + " lies beyond the data (" +
                                     std::to_string(d.frames) + " frames): every wrap plays " + silence +
                                     " of silence; prepare ends the loop with the data and adds a guard frame");
    }
}

// The seam of the loop START:END (END where the module wraps), from the
// frames the module's reader decodes. The loop's RMS comes from all of it
// up to a few million frames, from its ends beyond.
std::optional<SeamReport> seamOf(WaveReader& reader, int64_t start, int64_t end, int channels, uint32_t rate) {
    const int64_t window = seamWindowFrames(static_cast<int32_t>(rate));
    if (start < window || end - start < 2 || channels < 1) return std::nullopt;
    auto read = [&](int64_t from, int64_t count, AudioBuffer& into) {
        std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
        reader.seekFrame(static_cast<int32_t>(from));
        const int32_t got = reader.readFrames(left.data(), right.data(), static_cast<int32_t>(count));
        // Frames within the count (every read here is) that do not all
        // arrive, without a failed read or a file cut short: the reader's
        // block could not be allocated.
        if (got < count && reader.lastReadEnd() == WaveReadEnd::asCounted) throw std::bad_alloc();
        for (int32_t i = 0; i < got; ++i) {
            into.samples.push_back(left[static_cast<size_t>(i)]);
            if (channels == 2) into.samples.push_back(right[static_cast<size_t>(i)]);
        }
        return got == count;
    };
    // The frames around both ends: [START - window, START + window) and
    // [END - window, END), one after the other.
    AudioBuffer ends;
    ends.sampleRate = static_cast<int32_t>(rate);
    ends.channels = channels;
    if (!read(start - window, 2 * window, ends) || !read(end - window, window, ends)) return std::nullopt;
    const int64_t startAt = window, endAt = 3 * window;  // START and END in `ends`
    double level = 0.0;
    constexpr int64_t wholeLoopLimit = 4'000'000;
    if (end - start <= wholeLoopLimit) {
        double sum = 0.0;
        for (int64_t from = start; from < end; from += 65536) {
            AudioBuffer block;
            block.channels = channels;
            const int64_t count = std::min<int64_t>(65536, end - from);
            if (!read(from, count, block)) return std::nullopt;
            for (const float v : block.samples) sum += double(v) * v;
        }
        level = std::sqrt(sum / double((end - start) * channels));
    } else {
        level = rmsOf(ends, 0, 3 * window);
    }
    if (level <= 0.0) return std::nullopt;
    auto largestStep = [&](int64_t from, int64_t to) {
        double largest = 0.0;
        for (int64_t i = from + 1; i < to; ++i)
            for (int c = 0; c < channels; ++c) largest = std::max(largest, double(std::fabs(ends.at(i, c) - ends.at(i - 1, c))));
        return largest;
    };
    double step = 0.0;
    for (int c = 0; c < channels; ++c) step = std::max(step, double(std::fabs(ends.at(startAt, c) - ends.at(endAt - 1, c))));
    const double around = std::max(largestStep(2 * window, endAt), largestStep(startAt, 2 * window));
    auto db = [&](double value) { return value > 0.0 ? 20.0 * std::log10(value / level) : -200.0; };
    SeamReport seam;
    seam.stepDb = db(step);
    seam.aroundDb = db(around);
    seam.score = seamScore(ends, LoopPoints{startAt, endAt}, window, level);
    // A step within half again the sound's own largest step near the wrap
    // is one the sound could have taken; a step far below the level is
    // inaudible whatever the sound does.
    seam.seamless = step <= 1.5 * around || seam.stepDb < -60.0;
    // A turn: END - 1 - i holds what START + 1 + i does, over the window
    // (or half the loop, where it is shorter), the sound moves there, and
    // the windows before the two ends differ (a loop of whole periods of a
    // sound symmetric about its start mirrors too, and its score stands).
    const int64_t mirrored = std::min<int64_t>(window - 1, (end - start - 1) / 2);
    bool mirrors = mirrored > 0, moves = false, differ = false;
    for (int64_t i = 0; i < mirrored && mirrors; ++i)
        for (int c = 0; c < channels; ++c) {
            mirrors = mirrors && ends.at(endAt - 1 - i, c) == ends.at(startAt + 1 + i, c);
            moves = moves || ends.at(startAt + 1 + i, c) != ends.at(startAt, c);
        }
    for (int64_t i = 0; i < window && !differ; ++i)
        for (int c = 0; c < channels; ++c) differ = differ || ends.at(endAt - 1 - i, c) != ends.at(startAt - 1 - i, c);
    seam.turn = mirrors && moves && differ;
    return seam;
}

// Notes on a loop under a second, from the module's rules: its seam gain
// (0.75 + 0.00025 d, d the distance from frame 0, else from the loop's end,
// else from its start, the first not above 1000) and its wrap, which drops
// the overshoot, so that a pass lasts a whole number of output samples.
void describeShortLoop(DiagnosedLoops& loops, uint32_t rate) {
    const int64_t length = int64_t{loops.storedEnd} - loops.storedStart;
    if (rate == 0 || length <= 0 || length >= int64_t{rate}) return;
    if (length == 1) {
        // Every wrap lands on the frame it left: the module holds it.
        loops.notes.push_back("a loop of 1 frame: the module holds frame " + std::to_string(loops.storedStart) +
                              " at every sample, a constant level with no sound");
        return;
    }
    char text[240];
    if (length < 1000 && loops.storedStart > 1000) {
        const double after = 0.75 + 0.00025 * double(length);
        std::snprintf(text, sizeof text,
                      "a loop of %lld frames: the seam gain falls from %.3f to 0.750 across each pass and jumps back "
                      "at the wrap, a level step of %+.0f %% %.1f times a second",
                      static_cast<long long>(length), after, (after / 0.75025 - 1.0) * 100.0, double(rate) / double(length));
        loops.notes.push_back(text);
    }
    double worst = 0.0;
    for (const double semitones : {7.0, -7.0}) {
        const double step = std::pow(2.0, semitones / 12.0);
        const double meant = double(length) / step;
        worst = std::max(worst, 1200.0 * std::log2(std::ceil(meant - 1e-9) / meant));
    }
    if (worst >= 0.1) {
        std::snprintf(text, sizeof text,
                      "whole-sample wraps: at up to 7 semitones up or down this loop plays as much as %.1f cents flat "
                      "(prepare --min-loop-length repeats it whole into a longer loop, with a smaller error)",
                      worst);
        loops.notes.push_back(text);
    }
}

}  // namespace

std::string prepareCommand(const std::string& input, const std::string& extraOptions) {
    // Beside the input: its folder, its stem and "-prepared.wav". (Built from
    // parts, not with path::replace_filename, which may crash when memory
    // runs out.)
    const std::filesystem::path in = pathOf(input);
    const std::string stem = textOf(in.stem());
    const std::string folder = input.substr(0, input.size() - textOf(in.filename()).size());
    const std::string out = folder + stem + "-prepared.wav";
    std::string command = "quillotron prepare " + shellQuoted(input) + " " + shellQuoted(out);
    if (!extraOptions.empty()) command += " " + extraOptions;
    return command;
}

std::string loopTypeName(uint32_t type) {
    switch (type) {
    case 0: return "forward";
    case 1: return "alternating";
    case 2: return "backward";
    default: return "type " + std::to_string(type);
    }
}

const char* readerCodeMeaning(int32_t code) {
    switch (code) {
    case 0: return "format accepted and data chunk found";
    case 1: return "the file cannot be opened";
    case 2: return "not a RIFF WAVE file";
    case 3: return "a format chunk the module does not accept";
    case 4: return "data before the format, or the chunk list ended before both";
    case 5: return "the read of a chunk header failed";
    default: return "unknown result code";
    }
}

WaveDiagnosis diagnoseWave(const std::string& path, bool readLoopFrames) {
    const MemoryStep step("reading " + path, exitInputProblem);
    WaveDiagnosis d;
    d.path = path;
    // The verdict: the module's own reader, through the module's own open.
    WaveReader reader;
    // It gets the name the host would hand the module.
    const std::string hostPath = hostPathOf(path);
    d.readerCode = static_cast<int32_t>(reader.openFile(hostPath.c_str()));
    // Why a file does not open, in the tool's words; a file the module
    // opened needs no other check, which might not open it.
    if (d.readerCode == waveOpenCannotOpen) {
        if (const Status readable = checkInputFile(path); !readable) {
            d.unreadable = readable.error().message;
            d.reason = readable.error().message;
            return d;
        }
    }
    d.plays = d.readerCode == 0;
    if (d.plays) d.frames = reader.countFrames();

    RiffFile source(path);
    d.fileBytes = source.size();
    uint8_t head[16]{};
    const int64_t got = source.ok() ? source.readAt(0, head, sizeof head) : 0;
    d.container = containerOf(head, got);

    if (d.container != "RIFF WAVE") {
        d.rulesCode = 2;
        d.reason = d.readerCode == 2 ? containerRefusal(d.container) : readerCodeMeaning(d.readerCode);
        if (d.container != "empty" && d.container != "unknown" && d.container != "RIFF, not WAVE")
            d.fix = prepareCommand(path);
        // RF64 has the chunks of WAVE, its loop among them.
        uint32_t loopCount = 0;
        if (d.container == "RF64") {
            if (const std::optional<LoopPoints> loop = rf64SamplerLoop(path, &loopCount)) {
                d.loops.storedStart = static_cast<int32_t>(loop->start);
                d.loops.storedEnd = static_cast<int32_t>(loop->end - 1);
            }
            d.loops.samplerChunk = loopCount > 0;
            d.loops.loopCount = loopCount;
        }
        return d;
    }

    const Walk walk = walkChunks(source, d.fileBytes);
    d.rulesCode = walk.code;
    d.format = walk.format;
    if (walk.dataSize) {
        d.dataClaimed = *walk.dataSize;
        d.dataHeld = std::min<int64_t>(*walk.dataSize, std::max<int64_t>(0, d.fileBytes - *walk.dataStart));
    }
    if (d.format && d.format->sampleRate > 0) d.seconds = double(d.frames) / d.format->sampleRate;

    d.sizesUnwritten = walk.sizesUnwritten;
    if (!d.plays) {
        // The walk's words when it ends the way the module's reader did;
        // otherwise the code's own meaning.
        d.reason = d.rulesCode == d.readerCode && !walk.reason.empty() ? walk.reason : readerCodeMeaning(d.readerCode);
        // No fix where there is nothing to write anew: no rate to write a
        // file at, no complete format chunk, or no data chunk at all.
        // Nor where the data chunk holds no bytes: prepare finds no audio
        // there to write.
        const bool preparable = d.readerCode != 5 && walk.formatComplete && walk.dataPresent &&
                                !(d.format && d.format->sampleRate == 0);
        if (preparable && d.readerCode == 3 && d.format && d.format->channels > 2 && walk.code == 3 &&
            d.format->codingTag == tagPcm && (d.format->bitsPerSample == 16 || d.format->bitsPerSample == 24))
            d.fix = prepareCommand(path, "--downmix stereo");
        else if (preparable)
            d.fix = prepareCommand(path);
        describeRefusedLoops(d, walk);
        return d;
    }

    if (d.dataClaimed && d.dataHeld && *d.dataHeld < *d.dataClaimed)
        d.warnings.push_back("the data chunk claims " + std::to_string(*d.dataClaimed) + " bytes and the file holds " +
                             std::to_string(*d.dataHeld) + ": the module counts the frames present");
    if (d.frames == 0) d.warnings.push_back("the data chunk holds no whole frame: the module plays silence");
    if (d.frames == 1)
        d.warnings.push_back("one frame: the module outputs it for a single sample, then silence, Repeat on or off "
                             "(the next read finds no frame after it)");
    d.playsNothing = d.frames <= 1;
    describeLoops(d, walk, &reader);
    if (walk.unreachedSmpl || d.loops.silentPerWrap > 0) d.fix = prepareCommand(path);
    const DiagnosedLoops& l = d.loops;
    if (d.format && l.readByModule && l.loopCount > 0 && l.storedStart >= 0 && l.storedStart < l.storedEnd &&
        l.storedEnd < d.frames) {
        if (readLoopFrames)
            d.loops.seam = seamOf(reader, l.storedStart, l.storedEnd, d.format->channels, d.format->sampleRate);
        describeShortLoop(d.loops, d.format->sampleRate);
    }
    // An alternating or backward first loop plays forward here: prepare
    // unfolds it. A forward one with a step at its wrap: prepare alone where
    // the loop wraps cleanly after its stored end (as sample editors store
    // the end, and as prepare writes it), else prepare snaps and blends it.
    if (d.fix.empty() && !l.stored.empty() && l.stored.front().type != 0 && l.readByModule)
        d.fix = prepareCommand(path);
    if (d.fix.empty() && d.loops.seam && !d.loops.seam->seamless) {
        const std::optional<SeamReport> asPrepared =
            seamOf(reader, l.storedStart, int64_t{l.storedEnd} + 1, d.format->channels, d.format->sampleRate);
        if (asPrepared && asPrepared->seamless) d.fix = prepareCommand(path);
    }
    if (d.fix.empty() && d.loops.seam && !d.loops.seam->seamless) {
        // prepare's 20 ms blend needs that many frames within the loop (as
        // prepare writes it, its stored end included) and before its start;
        // snapping may move either end, hence the margin. A shorter loop, a
        // single cycle say, is snapped alone.
        const int64_t blend = std::llround(0.020 * d.format->sampleRate);
        const int64_t length = int64_t{l.storedEnd} + 1 - l.storedStart;
        const bool blendFits = 2 * blend <= length && 2 * blend <= l.storedStart;
        d.fix = prepareCommand(path, blendFits ? "--snap zero --crossfade 20" : "--snap zero");
    }
    return d;
}

}  // namespace quillotron
