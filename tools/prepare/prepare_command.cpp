#include "tools/prepare/prepare_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <filesystem>
#include <limits>
#include <ostream>
#include <map>
#include <memory>

#include "tools/commands.h"
#include "tools/common/ascii_name.h"
#include "tools/common/audio_source.h"
#include "tools/common/error_line.h"
#include "tools/common/exit_code.h"
#include "tools/common/file_arguments.h"
#include "tools/common/memory_step.h"
#include "tools/common/json_writer.h"
#include "tools/common/module_loader.h"
#include "tools/common/path_checks.h"
#include "tools/common/pending_file.h"
#include "tools/common/progress_bar.h"
#include "tools/common/standard_input.h"
#include "tools/common/text_table.h"
#include "tools/common/value_syntax.h"
#include "tools/common/wave_writer.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace fs = std::filesystem;

namespace {

// What a bare --find-loop stands for: the default range.
constexpr const char* defaultRegion = "true";
// The worst seam --find-loop calls good: the 5 ms before each end differ by
// a tenth of the loop's level.
constexpr double goodSeamDb = -20.0;

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string framesText(int64_t frames) { return std::to_string(frames) + (frames == 1 ? " frame" : " frames"); }

std::string millisecondsText(double milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", milliseconds);
    return text;
}

std::string decibels(double value) {
    if (std::isinf(value)) return value < 0 ? "-inf dB" : "+inf dB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", value);
    return text;
}

// What was made of one input, for the summary.
struct Prepared {
    std::string input;
    std::string output;
    std::string source;        // libsndfile's names of the source's format
    int bits = 16;
    int channels = 0;
    int32_t sampleRate = 0;
    int64_t frames = 0;
    bool exact = false;        // every sample copied exactly
    bool dithered = false;
    int64_t clipped = 0;
    std::optional<LoopPoints> loop;
    std::string loopOrigin;
    std::optional<FoundLoop> found;      // --find-loop's pick
    std::string foundTerms;              // what --find-loop asked of it
    std::optional<double> seam;          // seam score of the written loop
    std::string channelNote;             // "channels 1,2 of 6", "downmix of 6 channels to stereo"
    std::string recovered;               // how the audio of an unfinished recording was found
    bool guardFrame = false;             // a copy of the loop's start frame appended after a loop to the end
    std::vector<SourceLoop> otherLoops;  // the source's loops kept after the module's, as written
    std::vector<size_t> otherNumbers;    // ... and their numbers in the source, from 1
    std::string unfolded;                // how an alternating or backward loop was written forward
    std::string repeated;                // how a short loop was made longer
    std::vector<std::string> loopNotes;  // source loops left out or mended
    bool sampler = false;                // a "smpl" chunk is written
    bool samplerKept = false;            // with the source's own fields
    SamplerFields samplerFields;
    std::vector<WaveChunk> chunks;       // carried from the source
    std::vector<std::string> dropped;    // what of the source is not in the output
};

const char* modeName(LoopMode mode) {
    switch (mode) {
    case LoopMode::forward: return "forward";
    case LoopMode::alternating: return "alternating";
    case LoopMode::backward: return "backward";
    }
    return "forward";
}

uint32_t storedType(LoopMode mode) {
    return mode == LoopMode::alternating ? 1u : mode == LoopMode::backward ? 2u : 0u;
}

std::string rangeText(LoopPoints loop) { return std::to_string(loop.start) + ":" + std::to_string(loop.end); }

// Moves the cue points at or after frame `at` on by `by` frames: the frames
// inserted there by unfolding a loop.
void shiftCuePoints(std::vector<WaveChunk>& chunks, int64_t at, int64_t by) {
    for (WaveChunk& chunk : chunks) {
        if (std::memcmp(chunk.id, "cue ", 4) != 0 || chunk.data.size() < 4) continue;
        auto field = [&](size_t offset) -> uint8_t* { return chunk.data.data() + offset; };
        auto get = [&](size_t offset) {
            const uint8_t* p = field(offset);
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        auto put = [&](size_t offset, uint32_t value) {
            for (int b = 0; b < 4; ++b) field(offset)[b] = static_cast<uint8_t>(value >> (8 * b));
        };
        const uint32_t count = get(0);
        for (size_t i = 0; i < count && 4 + 24 * (i + 1) <= chunk.data.size(); ++i) {
            const size_t record = 4 + 24 * i;
            for (const size_t position : {record + 4, record + 20})
                if (get(position) >= at) put(position, static_cast<uint32_t>(get(position) + by));
        }
    }
}

// Frames inserted at frame `at`: the other loops and the cue points after
// it move on with them.
void shiftAfter(Prepared& made, int64_t at, int64_t by, int64_t frames) {
    made.frames = frames;
    for (SourceLoop& other : made.otherLoops) {
        if (other.points.start >= at) other.points.start += by;
        if (other.points.end >= at) other.points.end += by;
    }
    shiftCuePoints(made.chunks, at, by);
}

struct ChannelChoice {
    std::vector<int> picked;  // 0-based; empty: none chosen
    int downmixTo = 0;        // 1 or 2; 0: none
};

Outcome<ChannelChoice> parseChannelChoice(const PrepareOptions& options) {
    ChannelChoice choice;
    if (!options.channels.empty() && !options.downmix.empty())
        return badOption("--channels and --downmix cannot be combined");
    if (!options.downmix.empty()) {
        if (options.downmix == "mono") choice.downmixTo = 1;
        else if (options.downmix == "stereo") choice.downmixTo = 2;
        else return badOption("--downmix must be mono or stereo, not \"" + options.downmix + "\"");
    }
    if (!options.channels.empty()) {
        for (std::string_view piece : splitList(options.channels)) {
            const std::string number(piece);
            if (!allDigits(number) || number.size() > 3 || std::stoi(number) < 1)
                return badOption("--channels: \"" + options.channels + "\" is not one or two channel numbers from 1, e.g. 1,2");
            choice.picked.push_back(std::stoi(number) - 1);
        }
        if (choice.picked.size() > 2)
            return badOption("--channels: the module plays one or two channels, not " + std::to_string(choice.picked.size()));
    }
    return choice;
}

// The output of every input, checked before anything is read or written.
Outcome<std::vector<std::string>> planOutputs(const PrepareOptions& options, std::vector<std::string>& inputs) {
    std::vector<std::string> outputs;
    if (options.outputFolder.empty()) {
        if (options.paths.size() != 2)
            return badOption(options.paths.size() < 2 ? "give IN OUT, or IN... -o DIR"
                                                      : "several inputs need -o DIR for their outputs");
        inputs = {options.paths[0]};
        outputs = {options.paths[1]};
    } else {
        inputs = options.paths;
        for (const std::string& input : inputs) {
            if (isStandardInput(input))
                return badOption("-: standard input has no name to write in " + options.outputFolder +
                                 " under: give it one, quillotron prepare - OUT.wav, without -o");
            outputs.push_back(textOf(pathOf(options.outputFolder) / pathOf(input).stem()) + ".wav");
        }
    }
    if (options.asciiNames)
        for (std::string& output : outputs) output = withAsciiFileName(output);
    std::map<std::string, std::string> claimed;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!endsWithIgnoringCase(outputs[i], ".wav"))
            return badOption("OUT must name a .wav file: " + outputs[i]);
        if (auto [at, fresh] = claimed.emplace(resolvedPath(outputs[i]), inputs[i]); !fresh)
            return badOption(at->second + " and " + inputs[i] + " would both be written to " + outputs[i]);
    }
    for (const std::string& input : inputs) {
        if (claimed.count(resolvedPath(input)) != 0)
            return badOption("an output would overwrite the input " + input);
    }
    return outputs;
}

Status checkPaths(const PrepareOptions& options, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& outputs) {
    if (!options.outputFolder.empty()) {
        std::error_code error;
        if (!fs::is_directory(pathOf(options.outputFolder), error))
            return cannotWrite(options.outputFolder,
                               fs::exists(pathOf(options.outputFolder), error) ? "not a folder" : "no such folder (make it first)");
    }
    for (const std::string& input : inputs)
        if (!isStandardInput(input))
            if (Status status = checkInputFile(input); !status) return status;
    for (const std::string& output : outputs) {
        if (Status status = checkOutputFile(output, options.force); !status) return status;
        if (Status status = probeWritable(output); !status) return status;
    }
    return {};
}

// How the channels the module plays are made of the source's: kept, picked,
// mixed by the channel mask's matrix, or averaged odd to the left and even
// to the right. Each frame on its own, so that it applies block by block.
struct ChannelMix {
    enum class Kind { keep, pick, matrix, average };
    Kind kind = Kind::keep;
    int sourceChannels = 0;
    std::vector<int> picked;
    std::vector<std::array<float, 2>> gains;
    int averageTo = 0;

    int channels() const {
        switch (kind) {
        case Kind::keep: return sourceChannels;
        case Kind::pick: return static_cast<int>(picked.size());
        case Kind::matrix: return 2;
        case Kind::average: return averageTo;
        }
        return sourceChannels;
    }
    // Into `out` (replaced); `keep` leaves `out` alone: use the input.
    void apply(std::span<const float> frames, std::vector<float>& out) const {
        switch (kind) {
        case Kind::keep: return;
        case Kind::pick: return pickChannels(frames, sourceChannels, picked, out);
        case Kind::matrix: return downmixByMatrix(frames, sourceChannels, gains, out);
        case Kind::average: return downmix(frames, sourceChannels, averageTo, out);
        }
    }
};

// Chooses how to make the channels the module plays; an error when more
// than two are left without a choice.
Outcome<ChannelMix> planChannels(const std::string& input, int channels, const ChannelChoice& choice,
                                 const std::vector<std::array<float, 2>>& stereoMatrix, std::string& note) {
    ChannelMix mix;
    mix.sourceChannels = channels;
    if (!choice.picked.empty()) {
        for (const int c : choice.picked)
            if (c >= channels)
                return ToolError{exitFileRefused, input + ": --channels names channel " + std::to_string(c + 1) +
                                                      " of " + std::to_string(channels)};
        note = "channels " + [&] {
            std::string list;
            for (const int c : choice.picked) list += (list.empty() ? "" : ",") + std::to_string(c + 1);
            return list;
        }() + " of " + std::to_string(channels);
        mix.kind = ChannelMix::Kind::pick;
        mix.picked = choice.picked;
        return mix;
    }
    if (choice.downmixTo == 2 && !stereoMatrix.empty()) {
        // Scaled so that channels at full scale together cannot clip.
        double largest = 0.0;
        for (int side = 0; side < 2; ++side) {
            double sum = 0.0;
            for (const std::array<float, 2>& gains : stereoMatrix) sum += gains[static_cast<size_t>(side)];
            largest = std::max(largest, sum);
        }
        std::vector<std::array<float, 2>> scaled = stereoMatrix;
        if (largest > 1.0)
            for (std::array<float, 2>& gains : scaled)
                for (float& gain : gains) gain = static_cast<float>(gain / largest);
        note = "downmix of " + std::to_string(channels) +
               " channels to stereo by the standard matrix of the channel mask: front left and right whole, centre "
               "and surrounds at -3 dB, LFE left out";
        if (largest > 1.0) note += "; all at " + decibels(-20.0 * std::log10(largest)) + ", so that it cannot clip";
        mix.kind = ChannelMix::Kind::matrix;
        mix.gains = std::move(scaled);
        return mix;
    }
    if (choice.downmixTo != 0) {
        note = "downmix of " + std::to_string(channels) + " channels to " + (choice.downmixTo == 1 ? "mono" : "stereo");
        if (choice.downmixTo == 2 && channels > 2)
            note += ": no channel mask names the positions, so channels 1, 3, 5... go to the left and 2, 4, 6... to the right";
        mix.kind = ChannelMix::Kind::average;
        mix.averageTo = choice.downmixTo;
        return mix;
    }
    if (channels > 2)
        return ToolError{exitFileRefused, input + ": " + std::to_string(channels) +
                                              " channels: give --channels 1,2 (pick channels) or --downmix mono|stereo"};
    return mix;
}

// --find-loop's pick within the range asked (the last two thirds of the
// `frames` by default): `search` runs the search, `seamOf` scores the seam
// of its best against the loop's level. Refused where no good loop is.
Status placeFoundLoop(const PrepareOptions& options, const std::string& input, int64_t frames, int32_t sampleRate,
                      const std::function<Outcome<LoopSearch>(LoopPoints, int64_t)>& search,
                      const std::function<Outcome<double>(LoopPoints)>& seamOf, Prepared& made) {
    auto refuse = [&](const std::string& why) { return ToolError{exitFileRefused, input + ": " + why}; };
    LoopPoints region{frames / 3, frames};
    if (!options.findLoop->empty()) {
        Outcome<FrameRange> given = parseFrameRange("--find-loop", *options.findLoop, sampleRate);
        if (!given) return given.error();
        region = LoopPoints{given->start, given->end};
    }
    if (region.end > frames) return refuse("--find-loop's range ends beyond the " + framesText(frames));
    Outcome<int64_t> shortest = parseFramePosition(options.findShortest, sampleRate);
    if (!shortest) return shortest.error();
    const std::string where = "frames " + std::to_string(region.start) + " … " + std::to_string(region.end - 1);
    const std::string terms = "at least " + framesText(std::max<int64_t>(*shortest, 1)) + ", every 5 ms at or above " +
                              decibels(options.findFloorDb) + " against the file's level";
    Outcome<LoopSearch> found = search(region, std::max<int64_t>(*shortest, 1));
    if (!found) return found.error();
    if (!found->best)
        return refuse("no good loop in " + where + ": no loop between rising zero crossings lies on sound (" + terms +
                      "); lower --find-floor, shorten --find-min, or give --loop START:END");
    const LoopPoints best = found->best->loop;
    Outcome<double> seam = seamOf(best);
    if (!seam) return seam.error();
    if (*seam > goodSeamDb)
        return refuse("no good loop in " + where + ": the best on sound, " + std::to_string(best.start) + ":" +
                      std::to_string(best.end) + ", has a seam of " + decibels(*seam) + " (a good one is " +
                      decibels(goodSeamDb) + " or lower); give --loop START:END, or --find-loop=FROM:TO elsewhere");
    made.found = FoundLoop{best, *seam};
    made.foundTerms = terms;
    made.loop = best;
    made.loopOrigin = "--find-loop";
    return {};
}

// Writes the output through a pending file; `feed` hands the writer every
// sample, at once or a block at a time. Nothing is left behind when it fails.
Status writePrepared(const std::string& output, Prepared& made, const std::function<Status(WaveWriter&)>& feed) {
    PendingFile pending(output);
    WaveLayout layout;
    layout.sampleRate = made.sampleRate;
    layout.channels = made.channels;
    layout.format = made.bits == 24 ? WaveSampleFormat::pcm24 : WaveSampleFormat::pcm16;
    WaveWriterOptions writerOptions;
    writerOptions.dither = made.dithered;
    std::vector<WaveLoop> loops;
    if (made.loop)
        loops.push_back({static_cast<uint32_t>(made.loop->start), static_cast<uint32_t>(made.loop->end), 0, 0});
    for (const SourceLoop& other : made.otherLoops)
        loops.push_back({static_cast<uint32_t>(other.points.start), static_cast<uint32_t>(other.points.end - 1),
                         storedType(other.mode), other.playCount});  // as the source stores it: its last frame
    if (made.sampler || made.loop) {
        WaveChunk sampler = samplerChunk(made.sampleRate, made.samplerFields, loops);
        writerOptions.chunks.push_back(std::move(sampler));
    }
    writerOptions.chunks.insert(writerOptions.chunks.end(), made.chunks.begin(), made.chunks.end());
    if (made.guardFrame) writerOptions.repeatFrameAtEnd = made.loop->start;
    auto writer = WaveWriter::create(pending.open("wb"), output, layout, writerOptions);
    if (!writer) return writer.error();
    if (Status status = feed(**writer); !status) return status;
    if (Status status = (*writer)->finish(); !status) return status;
    made.clipped = (*writer)->clippedSamples();
    return pending.commit();
}

// The summary's first facts of an input; a source without a sample rate is refused.
Outcome<Prepared> beginPrepared(const std::string& input, const std::string& output, const SourceAudio& source) {
    Prepared made;
    made.input = input;
    made.output = output;
    made.source = source.description + ", " + std::to_string(source.audio.channels) +
                  (source.audio.channels == 1 ? " channel" : " channels");
    if (source.audio.sampleRate <= 0) return ToolError{exitFileRefused, input + ": its sample rate is 0 Hz"};
    return made;
}

// The depth written, and whether it copies the source exactly or dithers.
void chooseDepth(const PrepareOptions& options, const SourceAudio& source, const ChannelChoice& choice, Prepared& made) {
    made.bits = options.bits != 0 ? options.bits : source.defaultBits;
    const bool depthKept = source.integerBits != 0 && source.integerBits <= made.bits;
    made.exact = depthKept && choice.downmixTo == 0;
    made.dithered = !depthKept && !options.noDither;
}

// The source's chunks and sampler fields carried into the output, and what
// is not.
void carryMetadata(const SourceAudio& source, bool storesLoops, Prepared& made) {
    made.chunks = source.chunks;
    made.samplerFields = source.sampler;
    made.sampler = storesLoops || source.sampler.unityNote != 60 || source.sampler.pitchFraction != 0;
    made.samplerKept = made.sampler && source.samplerStored;
    for (const std::string& id : source.droppedChunks) made.dropped.push_back("the \"" + id + "\" chunk");
    if (source.samplerDataBytes > 0)
        made.dropped.push_back(std::to_string(source.samplerDataBytes) + " bytes of sampler-specific data");
    if (source.fractionalLoops > 0)
        made.dropped.push_back("the fraction of a frame at the end of " + std::to_string(source.fractionalLoops) +
                               (source.fractionalLoops == 1 ? " loop" : " loops") + " (loops are written in whole frames)");
}

// The input's frames in the channels the module plays, read from any
// frame: on from where the last read ended, elsewhere by a seek where the
// source seeks exactly, or else by reading on, or again from its start.
// Nothing is held but the block read.
class ChosenFrames {
public:
    ChosenFrames(const std::string& input, const ChannelMix& mix, int64_t blockFrames,
                 std::unique_ptr<SourceReader> opened = nullptr)
        : input(input), mix(mix), blockFrames(blockFrames), reader(std::move(opened)) {}

    // Frames [from, from + count) (count at most the block size), fewer at
    // the end of the input, none past it; they may be changed in place and
    // stay as they are until the next read.
    Outcome<std::span<float>> read(int64_t from, int64_t count) {
        if (reader && from < at && !reader->seeksExactly()) reader.reset();
        if (!reader) {
            Outcome<std::unique_ptr<SourceReader>> opened = SourceReader::open(input);
            if (!opened) return opened.error();
            reader = std::move(*opened);
            at = 0;
        }
        const int channels = std::max(reader->facts().audio.channels, 1);
        raw.resize(static_cast<size_t>(blockFrames * channels));
        if (from != at && reader->seek(from)) at = from;
        while (at < from) {
            const int64_t skipped = reader->read(raw.data(), std::min(blockFrames, from - at));
            if (skipped == 0) break;
            at += skipped;
        }
        if (at != from) return std::span<float>();
        const int64_t got = reader->read(raw.data(), count);
        at += got;
        const std::span<float> frames(raw.data(), static_cast<size_t>(got * channels));
        if (mix.kind == ChannelMix::Kind::keep) return frames;
        mix.apply(frames, chosen);
        return std::span<float>(chosen);
    }

private:
    const std::string& input;
    const ChannelMix& mix;
    int64_t blockFrames;
    std::unique_ptr<SourceReader> reader;
    int64_t at = 0;  // the frame the reader reads next
    std::vector<float> raw, chosen;
};

// Every frame of the input once more from its start, through the channel
// mix, a block at a time: `each` takes the chosen frames of a block and the
// number of its first frame, and returns false to stop.
Status readPass(const std::string& input, const ChannelMix& mix, int64_t blockFrames,
                const std::function<bool(std::span<const float>, int64_t)>& each) {
    const MemoryStep reading("reading " + input, exitInputProblem);
    ChosenFrames chosen(input, mix, blockFrames);
    const int channels = mix.channels();
    for (int64_t first = 0;;) {
        Outcome<std::span<float>> frames = chosen.read(first, blockFrames);
        if (!frames) return frames.error();
        if (frames->empty()) return {};
        if (!each(*frames, first)) return {};
        first += static_cast<int64_t>(frames->size()) / channels;
    }
}

// The sum of squares of every sample of frames [from, to), in the order
// rmsOf adds them, over one pass; the RMS as rmsOf gives it.
Outcome<double> streamedRms(const std::string& input, const ChannelMix& mix, int64_t blockFrames, int64_t from,
                            int64_t to) {
    const int channels = mix.channels();
    double sum = 0.0;
    Status read = readPass(input, mix, blockFrames, [&](std::span<const float> frames, int64_t first) {
        const int64_t count = static_cast<int64_t>(frames.size()) / channels;
        const int64_t a = std::clamp<int64_t>(from - first, 0, count), b = std::clamp<int64_t>(to - first, 0, count);
        for (int64_t i = a * channels; i < b * channels; ++i) {
            const double s = frames[static_cast<size_t>(i)];
            sum += s * s;
        }
        return first + count < to;
    });
    if (!read) return read.error();
    if (to <= from) return 0.0;
    return std::sqrt(sum / double((to - from) * channels));
}

// findLoop over the input in passes that keep the 5 ms levels, the
// candidates and the window before each, not the audio: the same pick.
class StreamedLoopSearch {
public:
    StreamedLoopSearch(const std::string& input, const ChannelMix& mix, int64_t blockFrames, int32_t sampleRate)
        : input(input), mix(mix), blockFrames(blockFrames), channels(mix.channels()),
          window(seamWindowFrames(sampleRate)) {}

    // The frame count and the whole input's RMS (first pass).
    Outcome<int64_t> measure() {
        int64_t frames = 0;
        double sum = 0.0;
        Status read = readPass(input, mix, blockFrames, [&](std::span<const float> block, int64_t) {
            for (const float sample : block) {
                const double s = sample;
                sum += s * s;
            }
            frames += static_cast<int64_t>(block.size()) / channels;
            return true;
        });
        if (!read) return read.error();
        wholeRms = frames > 0 ? std::sqrt(sum / double(frames * channels)) : 0.0;
        return frames;
    }

    Outcome<LoopSearch> search(LoopPoints region, int64_t shortest, double floorDb) {
        const int64_t searched = std::max<int64_t>(0, region.start - window);
        std::vector<double> blockRms;
        double sum = 0.0;
        int64_t inBlock = 0;
        Status read = readPass(input, mix, blockFrames, [&](std::span<const float> frames, int64_t first) {
            const int64_t count = static_cast<int64_t>(frames.size()) / channels;
            for (int64_t k = std::clamp<int64_t>(searched - first, 0, count); k < count && first + k < region.end; ++k) {
                for (int c = 0; c < channels; ++c) {
                    const double s = frames[static_cast<size_t>(k * channels + c)];
                    sum += s * s;
                }
                if (++inBlock == window || first + k + 1 == region.end) {
                    blockRms.push_back(std::sqrt(sum / double(inBlock * channels)));
                    sum = 0.0;
                    inBlock = 0;
                }
            }
            return first + count < region.end;
        });
        if (!read) return read.error();
        const BlockLevels levels(blockRms, searched, region.end, window, floorLevel(wholeRms, floorDb));
        size_t count = 0;
        if (Status counted = eachCandidate(region, levels, [&](int64_t, std::span<const float>) { ++count; }); !counted)
            return counted.error();
        const std::vector<size_t> chosen = spreadIndices(count, pairedCrossingsAtMost());
        size_t number = 0, next = 0;
        candidates.clear();
        windows.clear();
        Status collected = eachCandidate(region, levels, [&](int64_t crossing, std::span<const float> before) {
            if (next < chosen.size() && chosen[next] == number) {
                candidates.push_back(crossing);
                windows.emplace_back(before.begin(), before.end());
                ++next;
            }
            ++number;
        });
        if (!collected) return collected.error();
        return pairCandidates(levels, candidates, windows, shortest);
    }

    // The seam score of a loop the search found, against the loop's RMS.
    Outcome<double> seamOf(LoopPoints loop) {
        Outcome<double> rms = streamedRms(input, mix, blockFrames, loop.start, loop.end);
        if (!rms) return rms.error();
        return seamScore(windowBefore(loop.end), windowBefore(loop.start), *rms);
    }

private:
    // Every candidate of the region in order, with the window before it.
    Status eachCandidate(LoopPoints region, const BlockLevels& levels,
                         const std::function<void(int64_t, std::span<const float>)>& each) {
        std::vector<float> joined;  // the window before the block, then the block
        int64_t held = 0;           // frames of it before the block
        return readPass(input, mix, blockFrames, [&](std::span<const float> frames, int64_t first) {
            joined.insert(joined.end(), frames.begin(), frames.end());
            const int64_t count = static_cast<int64_t>(frames.size()) / channels;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t frame = first + k;
                if (frame < std::max<int64_t>(region.start, 1) || frame >= region.end) continue;
                const int64_t at = held + k;
                if (!(joined[static_cast<size_t>((at - 1) * channels)] < 0.0f &&
                      joined[static_cast<size_t>(at * channels)] >= 0.0f))
                    continue;
                if (!levels.candidate(frame)) continue;
                each(frame, std::span<const float>(joined).subspan(static_cast<size_t>((at - window) * channels),
                                                                   static_cast<size_t>(window * channels)));
            }
            const int64_t kept = std::min<int64_t>(window, held + count);
            joined.erase(joined.begin(), joined.end() - static_cast<std::ptrdiff_t>(kept * channels));
            held = kept;
            return first + count < region.end;
        });
    }

    std::span<const float> windowBefore(int64_t crossing) const {
        const auto at = std::lower_bound(candidates.begin(), candidates.end(), crossing);
        return windows[static_cast<size_t>(at - candidates.begin())];
    }

    const std::string& input;
    const ChannelMix& mix;
    int64_t blockFrames;
    int channels;
    int64_t window;
    double wholeRms = 0.0;
    std::vector<int64_t> candidates;
    std::vector<std::vector<float>> windows;
};

// The input as the loop work reads it again: its chosen frames, a block at
// a time, and how many there are.
struct Streamed {
    const std::string& input;
    const ChannelMix& mix;
    int64_t blockFrames;
    int64_t frames;
    bool seeks;  // the source seeks exactly
};

// The rising zero crossing of the first chosen channel nearest to `target`
// (the earlier one of two at the same distance, fewer than the input's
// frames away), or none. Read from a little before the target on, until no
// later crossing can be nearer, and from further before where that does
// not settle it; a source that does not seek is read from its start.
Outcome<std::optional<int64_t>> nearestCrossing(const Streamed& in, int64_t target) {
    ChosenFrames chosen(in.input, in.mix, in.blockFrames);
    const int channels = in.mix.channels();
    for (int64_t reach = in.seeks ? 4096 : std::numeric_limits<int64_t>::max() / 4;; reach *= 8) {
        const int64_t from = std::clamp<int64_t>(target - reach, 0, in.frames);
        NearestCrossing nearest(target);
        float previous = 0.0f;
        bool settled = false;
        for (int64_t at = from; !settled;) {
            Outcome<std::span<float>> block = chosen.read(at, in.blockFrames);
            if (!block) return block.error();
            const int64_t count = static_cast<int64_t>(block->size()) / channels;
            if (count == 0) break;
            for (int64_t k = 0; k < count && !settled; ++k) {
                const float sample = (*block)[static_cast<size_t>(k * channels)];
                if (at + k > from && previous < 0.0f && sample >= 0.0f) nearest.see(at + k);
                previous = sample;
                settled = nearest.settledAt(at + k);
            }
            at += count;
        }
        if (from == 0 || nearest.coveredFrom(from + 1)) return nearest.nearest(in.frames);
    }
}

// The loop to write: the source's, or --loop's, or --find-loop's, then
// snapped as asked; `blend` the frames --crossfade blends (0: none).
Status chooseLoop(const PrepareOptions& options, const Streamed& in, Prepared& made, int64_t& blend) {
    const std::string& input = in.input;
    const int64_t frames = in.frames;
    auto refuse = [&](const std::string& why) { return ToolError{exitFileRefused, input + ": " + why}; };
    if (!options.loop.empty()) {
        Outcome<FrameRange> given = parseFrameRange("--loop", options.loop, made.sampleRate);
        if (!given) return given.error();
        made.loop = LoopPoints{given->start, given->end};
        made.loopOrigin = "--loop";
    }
    if (options.findLoop) {
        StreamedLoopSearch finder(input, in.mix, in.blockFrames, made.sampleRate);
        if (Outcome<int64_t> measured = finder.measure(); !measured) return measured.error();
        const auto search = [&](LoopPoints region, int64_t shortest) {
            return finder.search(region, shortest, options.findFloorDb);
        };
        const auto seamOf = [&](LoopPoints best) { return finder.seamOf(best); };
        if (Status status = placeFoundLoop(options, input, frames, made.sampleRate, search, seamOf, made); !status)
            return status;
    }
    if (!made.loop) {
        if (!options.snap.empty() || options.crossfadeMs)
            return refuse(std::string(options.snap.empty() ? "--crossfade" : "--snap") +
                          " needs a loop, and the source has none: give --loop or --find-loop");
        return {};
    }
    LoopPoints& loop = *made.loop;
    if (options.snap == "zero") {
        Outcome<std::optional<int64_t>> start = nearestCrossing(in, loop.start);
        if (!start) return start.error();
        Outcome<std::optional<int64_t>> end = nearestCrossing(in, loop.end);
        if (!end) return end.error();
        if (!*start || !*end) return refuse("--snap zero: the first channel has no rising zero crossing");
        loop = {**start, **end};
        made.loopOrigin += ", snapped to rising zero crossings";
    }
    if (loop.start < 0 || loop.start >= loop.end || loop.end > frames)
        return refuse("the loop " + std::to_string(loop.start) + ":" + std::to_string(loop.end) +
                      " does not lie within the " + framesText(frames) + " with its start before its end");
    if (options.crossfadeMs) {
        const double wanted = std::round(*options.crossfadeMs / 1000.0 * made.sampleRate);
        if (wanted < 1.0 || wanted > double(loop.start) || wanted > double(loop.end - loop.start)) {
            // The longest blend that fits, rounded down to a thousandth of
            // a millisecond, so that it rounds to no more frames than there are.
            const int64_t room = std::min(loop.start, loop.end - loop.start);
            const std::string fix =
                room < 1 ? "leave out --crossfade"
                         : "give --crossfade " +
                               millisecondsText(std::floor(double(room) * 1e6 / made.sampleRate) / 1000.0) + " or less";
            return refuse("--crossfade " + millisecondsText(*options.crossfadeMs) + " ms needs as many frames before the loop's start "
                          "and within the loop, and at least one: " + fix);
        }
        blend = static_cast<int64_t>(wanted);
    }
    return {};
}

// The chosen frames with --crossfade's blend, read through the caller's
// cursor; the frames the blend leads in from are read by a cursor of its own.
class EditedFrames {
public:
    EditedFrames(const Streamed& in, LoopPoints loop, int64_t blend)
        : channels(in.mix.channels()), loop(loop), blend(blend), leadIn(in.input, in.mix, in.blockFrames) {}

    Outcome<std::span<float>> read(ChosenFrames& frames, int64_t from, int64_t count) {
        Outcome<std::span<float>> block = frames.read(from, count);
        if (!block || blend == 0) return block;
        const int64_t got = static_cast<int64_t>(block->size()) / channels;
        const auto [first, blended] = overlapOf(from, got, loop.end - blend, loop.end);
        if (blended == 0) return block;
        Outcome<std::span<float>> lead = leadIn.read(first - (loop.end - loop.start), blended);
        if (!lead) return lead.error();
        crossfadeBlock(*block, from, channels, loop, blend, *lead);
        return block;
    }

private:
    int channels;
    LoopPoints loop;
    int64_t blend;
    ChosenFrames leadIn;
};

// Chosen frames [from, to) as the output holds them after a loop's end:
// in order, or the last first.
struct Run {
    int64_t from = 0, to = 0;
    bool backward = false;
};

// What is written after the frame before `at`: unfolding's backward pass,
// then a short loop's repeats (`repeats` times its runs), then the frame
// after the pass. The input's frames from `at` on follow.
struct Insertion {
    int64_t at = 0;
    std::vector<Run> pass, repeated, after;
    int64_t repeats = 0;
    bool empty() const { return pass.empty() && repeats == 0 && after.empty(); }
};

// Writes an alternating or backward loop so that the module's forward loop
// plays what it means: the backward pass is inserted after the loop (for an
// alternating loop frames END-2 down to START+1, so that neither turn plays
// a frame twice; for a backward loop END-1 down to START), and the forward
// loop is stored over it. One frame more, a copy of the forward loop's
// start, follows the pass: the module pairs the last frame before its wrap
// with the frame at the loop's end when play has a fraction, and so the
// wrap interpolates towards the frame it goes to. The frames after the loop
// follow the insertion. Returns the pass, the frame after it, and what of
// the output the forward loop repeats.
struct Unfolding {
    Run pass, copy;
    std::vector<Run> loop;
};
Unfolding unfoldLoop(Prepared& made, LoopMode mode) {
    const LoopPoints before = *made.loop;
    const int64_t s = before.start, e = before.end;
    const bool alternating = mode == LoopMode::alternating;
    Unfolding unfolding;
    unfolding.pass = alternating ? Run{s + 1, e - 1, true} : Run{s, e, true};
    unfolding.copy = alternating ? Run{s, s + 1, false} : Run{e - 1, e, false};
    unfolding.loop = alternating ? std::vector<Run>{{s, e, false}, unfolding.pass} : std::vector<Run>{unfolding.pass};
    const int64_t length = unfolding.pass.to - unfolding.pass.from;
    const int64_t inserted = length + 1;
    const LoopPoints forward = alternating ? LoopPoints{s, e + length} : LoopPoints{e, e + length};
    made.loop = forward;
    shiftAfter(made, e, inserted, made.frames + inserted);
    made.unfolded = std::string(modeName(mode)) + " loop " + rangeText(before) + " unfolded: " +
                    std::to_string(inserted - 1) + " frames of its backward pass and a copy of frame " +
                    std::to_string(unfolding.copy.from) + " written after frame " + std::to_string(e - 1) +
                    ", and the forward loop " + rangeText(forward) + " over it (--no-unfold keeps it as stored)";
    return unfolding;
}

// The frames of the input, as its headers count them where they are exact
// or where nothing but the writing pass, which checks them, depends on the
// count; else counted by a pass.
Outcome<int64_t> frameCount(const std::string& input, const SourceReader& reader, int64_t blockFrames, bool byReading,
                            bool loopsNeedIt) {
    const std::optional<int64_t> header = reader.framesInHeader();
    if (!byReading && (reader.seeksExactly() || (!loopsNeedIt && header.value_or(0) > 0))) return *header;
    ChannelMix raw;
    raw.sourceChannels = std::max(reader.facts().audio.channels, 1);
    int64_t frames = 0;
    Status read = readPass(input, raw, blockFrames, [&](std::span<const float> block, int64_t) {
        frames += static_cast<int64_t>(block.size()) / raw.sourceChannels;
        return true;
    });
    if (!read) return read.error();
    return frames;
}

// Frames the output holds beyond the source's: an unfolded loop's backward
// pass and the copy after it, a short loop's repeats, the guard frame after
// a loop to the end.
struct AddedFrames {
    int64_t unfolded = 0, repeats = 0, guard = 0;
    int64_t total() const { return unfolded + repeats + guard; }
};

// The module reads WAVE files under 2 GiB: an output whose audio would not
// be one is refused before anything is written, naming the smaller depth or
// the one channel that fits, or else the longest part that does. Where the
// frames prepare adds are what make it too long, the refusal says so and
// offers leaving them out too.
Status checkPlayableSize(const std::string& input, const Prepared& made, const AddedFrames& added = {}) {
    const std::optional<std::string> options =
        optionsToFitPlayableWave(made.frames, made.sampleRate, made.channels, made.bits);
    if (options && options->empty()) return {};
    const WaveLayout layout{made.sampleRate, made.channels, made.bits == 24 ? WaveSampleFormat::pcm24 : WaveSampleFormat::pcm16};
    std::vector<std::string> causes, omissions;
    if (added.unfolded > 0) {
        causes.push_back(std::to_string(added.unfolded) + " of them the unfolded loop's backward pass");
        omissions.push_back("--no-unfold");
    }
    if (added.repeats > 0) {
        causes.push_back(std::to_string(added.repeats) + " of them the loop's repeats");
        omissions.push_back("leave out --min-loop-length");
    }
    // Without what prepare adds, the source's own frames fit (they were
    // checked first), with the guard frame where there is one.
    const bool omittingFits = !omissions.empty() && made.frames - added.unfolded - added.repeats <= largestPlayableFrames(layout);
    std::string remedy;
    if (options) remedy = "give " + *options;
    if (omittingFits) {
        std::string leave;
        for (const std::string& o : omissions) leave += (leave.empty() ? "" : " and ") + o;
        remedy += (remedy.empty() ? "" : ", or ") + (leave.rfind("--", 0) == 0 ? "give " + leave : leave);
    }
    if (remedy.empty())
        remedy = "prepare it in parts of at most " + std::to_string(largestPlayableFrames(layout) - added.total()) +
                 " frames (sox IN PART.wav trim START LENGTH)";
    std::string counted = std::to_string(made.frames) + " frames of " + std::to_string(made.bits) + "-bit " +
                          (made.channels == 1 ? "mono" : "stereo");
    for (const std::string& cause : causes) counted += ", " + cause;
    if (!causes.empty()) counted += ",";
    return ToolError{exitOutputProblem,
                     input + ": " + counted + " make a WAVE file of 2 GiB or more, which the module does not read: " + remedy};
}

// One input to its output, a block at a time: the count of its frames, the
// loop work in passes of its own, then the one pass that writes, with the
// blend, the seam's score and what is inserted after the loop read by a
// second cursor. `readCount`, when the writing pass reads another count of
// frames than the one it was given, receives it, and nothing is written.
Outcome<Prepared> prepareFrom(const PrepareOptions& options, const ChannelChoice& choice, const std::string& input,
                              const std::string& output, std::unique_ptr<SourceReader> opened, bool countByReading,
                              std::optional<int64_t>& readCount) {
    const SourceAudio source = opened->facts();
    Outcome<Prepared> begun = beginPrepared(input, output, source);
    if (!begun) return begun.error();
    Prepared& made = *begun;
    const int64_t blockFrames = std::max<int64_t>(1, options.blockFrames);
    const bool loopsNeedIt = !source.loops.empty() || source.loop || !options.loop.empty() || options.findLoop;
    Outcome<int64_t> counted = frameCount(input, *opened, blockFrames, countByReading, loopsNeedIt);
    if (!counted) return counted.error();
    if (std::optional<std::string> recovered = opened->recovered(*counted)) made.recovered = *recovered;
    if (*counted == 0) return ToolError{exitFileRefused, input + ": holds no audio (0 frames): nothing written"};

    Outcome<ChannelMix> mix = planChannels(input, source.audio.channels, choice, source.stereoMatrix, made.channelNote);
    if (!mix) return mix.error();
    chooseDepth(options, source, choice, made);
    made.channels = mix->channels();
    made.sampleRate = source.audio.sampleRate;
    made.frames = *counted;
    if (Status fits = checkPlayableSize(input, made); !fits) return fits.error();
    const Streamed in{input, *mix, blockFrames, *counted, opened->seeksExactly()};
    // The source's loops: each that runs past the data ends with it, so that
    // the module wraps at the last frame instead of playing silence; one
    // that cannot be played, or lies wholly past the data, is left out (the
    // audio is still worth having).
    std::vector<SourceLoop> stored = source.loops;
    if (stored.empty() && source.loop)
        stored.push_back({{source.loop->start, source.loop->end == loopToTheEnd ? made.frames : source.loop->end},
                          LoopMode::forward, 0});
    std::vector<SourceLoop> playable;
    std::vector<size_t> storedIndex;  // of each playable loop, from 1
    for (size_t i = 0; i < stored.size(); ++i) {
        SourceLoop l = stored[i];
        const std::string name = "the source's loop " + std::to_string(i + 1) + ", " + rangeText(l.points);
        if (l.points.start >= made.frames) {
            // A file trimmed after its loop was set, or a loop beyond an
            // RF64 file's data: nothing of it is left to play.
            made.loopNotes.push_back(name + ": lies wholly past the end of the data (" + std::to_string(made.frames) +
                                     " frames): left out");
            continue;
        }
        if (l.points.end > made.frames && l.points.start < made.frames) {
            made.loopNotes.push_back(name + ": its end " + std::to_string(l.points.end) + " moved to the end of the data");
            l.points.end = made.frames;
        }
        if (l.points.start < 0 || l.points.start >= l.points.end) {
            made.loopNotes.push_back(name + ": does not start before its end: left out");
            continue;
        }
        playable.push_back(l);
        storedIndex.push_back(i + 1);
    }
    if (options.loopIndex > 0 && (!options.loop.empty() || options.findLoop))
        return ToolError{exitUsage, "--loop-index picks a stored loop: it cannot be combined with --loop or --find-loop"};
    size_t picked = 0;
    if (options.loopIndex > 0) {
        const auto at = std::find(storedIndex.begin(), storedIndex.end(), static_cast<size_t>(options.loopIndex));
        if (at == storedIndex.end())
            return ToolError{exitFileRefused, input + ": --loop-index " + std::to_string(options.loopIndex) + ": the source " +
                                                  (static_cast<size_t>(options.loopIndex) <= stored.size()
                                                       ? std::string("loop ") + std::to_string(options.loopIndex) + " cannot be played"
                                                       : "stores " + std::to_string(stored.size()) + " loops")};
        picked = static_cast<size_t>(at - storedIndex.begin());
    }
    std::optional<SourceLoop> moduleLoop;
    made.loopOrigin = source.loopOrigin;
    if (options.loop.empty() && !options.findLoop) {
        if (!playable.empty()) {
            moduleLoop = playable[picked];
            made.loop = moduleLoop->points;
            if (playable.size() > 1 || storedIndex[picked] != 1)
                made.loopOrigin += ", loop " + std::to_string(storedIndex[picked]) + " of " + std::to_string(stored.size());
            playable.erase(playable.begin() + static_cast<std::ptrdiff_t>(picked));
            storedIndex.erase(storedIndex.begin() + static_cast<std::ptrdiff_t>(picked));
        } else if (!stored.empty()) {
            made.loopOrigin = "the source's loops cannot be played: left out";
        }
    }
    made.otherLoops = playable;
    made.otherNumbers = storedIndex;
    carryMetadata(source, !stored.empty(), made);

    int64_t blend = 0;
    if (Status status = chooseLoop(options, in, made, blend); !status) return status.error();
    if (options.crossfadeMs) made.exact = false;
    // The loop as chosen: the frames the blend and the seam's score are of.
    const LoopPoints chosenLoop = made.loop.value_or(LoopPoints{});
    const int64_t window = seamWindowFrames(made.sampleRate);
    bool scoreSeam = made.loop && chosenLoop.start >= window;
    AddedFrames added;
    Insertion insertion;
    insertion.at = chosenLoop.end;
    insertion.repeated = {Run{chosenLoop.start, chosenLoop.end, false}};  // what the module's loop repeats
    // An alternating or backward loop is written out forward, unless asked not to.
    if (moduleLoop && moduleLoop->mode != LoopMode::forward) {
        if (options.noUnfold) {
            made.unfolded = std::string("kept as stored (--no-unfold): the module plays this ") +
                            modeName(moduleLoop->mode) + " loop forward";
        } else if (made.loop->end - made.loop->start >= 3) {
            const int64_t before = made.frames;
            const Unfolding unfolding = unfoldLoop(made, moduleLoop->mode);
            added.unfolded = made.frames - before;
            insertion.pass = {unfolding.pass};
            insertion.after = {unfolding.copy};
            insertion.repeated = unfolding.loop;
            // Both turns are the source's own: the 5 ms before each end of the
            // forward loop differ by design, so no seam score stands for it.
            scoreSeam = false;
        }
    }
    // A short loop repeated whole until it is long enough.
    if (made.loop && options.minLoopLength) {
        Outcome<int64_t> wanted = parseFramePosition(*options.minLoopLength, made.sampleRate);
        if (!wanted) return wanted.error();
        const int64_t length = made.loop->end - made.loop->start;
        if (length < *wanted) {
            const int64_t times = (*wanted + length - 1) / length;
            const int64_t at = made.loop->end;
            insertion.repeats = times - 1;
            added.repeats = (times - 1) * length;
            made.loop->end = made.loop->start + times * length;
            shiftAfter(made, at, (times - 1) * length, made.frames + (times - 1) * length);
            made.repeated = "the loop's " + framesText(length) + " repeated " + std::to_string(times) + " times, to " +
                            framesText(times * length) + " (--min-loop-length " + *options.minLoopLength + ")";
        }
    }
    // The module never outputs a file's last frame: a loop that ends on it
    // would play one sample of silence at every wrap. One frame more, the
    // loop's start frame as written, lets play reach the wrap with the frame
    // the wrap goes to after it, so that the interpolation across it is exact.
    if (made.loop && made.loop->end == made.frames) {
        made.guardFrame = true;
        made.frames += 1;
        added.guard = 1;
    }
    if (Status fits = checkPlayableSize(input, made, added); !fits) return fits.error();

    // What is inserted lies within the chosen loop: a source that seeks
    // reads it again, one that does not keeps the loop's frames as the
    // writing pass reads them, and so does a loop no longer than a block.
    const bool holdsLoop =
        !insertion.empty() && (!in.seeks || chosenLoop.end - chosenLoop.start <= blockFrames);
    const int channels = made.channels;
    std::vector<float> held, reversed;
    std::optional<SeamMeter> seam;
    if (scoreSeam) seam.emplace(chosenLoop, channels, window);
    EditedFrames edited(in, chosenLoop, blend);
    ChosenFrames frames(input, *mix, blockFrames, std::move(opened)), again(input, *mix, blockFrames);
    int64_t next = 0;  // the input's frame the writing pass reads next
    const Status written = writePrepared(output, made, [&](WaveWriter& writer) -> Status {
        // The input's frames in order from `next` up to `end`.
        const auto inOrder = [&](int64_t end) -> Status {
            while (next < end) {
                Outcome<std::span<float>> block = edited.read(frames, next, std::min(blockFrames, end - next));
                if (!block) return block.error();
                const int64_t count = static_cast<int64_t>(block->size()) / channels;
                if (count == 0) break;
                if (seam) seam->see(*block, next);
                if (holdsLoop) {
                    const auto [from, n] = overlapOf(next, count, chosenLoop.start, chosenLoop.end);
                    held.insert(held.end(), block->begin() + (from - next) * channels,
                                block->begin() + (from - next + n) * channels);
                }
                if (Status status = writer.writeFloat(*block); !status) return status;
                next += count;
            }
            return {};
        };
        const auto run = [&](const Run& r) -> Status {
            for (int64_t done = 0; done < r.to - r.from;) {
                const int64_t count = std::min(blockFrames, r.to - r.from - done);
                const int64_t first = r.backward ? r.to - done - count : r.from + done;
                std::span<const float> block;
                if (holdsLoop) {
                    block = std::span<const float>(held).subspan(static_cast<size_t>((first - chosenLoop.start) * channels),
                                                                 static_cast<size_t>(count * channels));
                } else {
                    Outcome<std::span<float>> read = edited.read(again, first, count);
                    if (!read) return read.error();
                    if (static_cast<int64_t>(read->size()) != count * channels) return {};  // the input ended early
                    block = *read;
                }
                if (r.backward) {
                    reversed.resize(block.size());
                    for (int64_t k = 0; k < count; ++k)
                        std::copy_n(block.begin() + (count - 1 - k) * channels, channels, reversed.begin() + k * channels);
                    block = reversed;
                }
                if (Status status = writer.writeFloat(block); !status) return status;
                done += count;
            }
            return {};
        };
        const auto runs = [&](const std::vector<Run>& list) -> Status {
            for (const Run& r : list)
                if (Status status = run(r); !status) return status;
            return {};
        };
        if (!insertion.empty()) {
            if (Status status = inOrder(insertion.at); !status) return status;
            if (next == insertion.at) {
                if (Status status = runs(insertion.pass); !status) return status;
                for (int64_t k = 0; k < insertion.repeats; ++k)
                    if (Status status = runs(insertion.repeated); !status) return status;
                if (Status status = runs(insertion.after); !status) return status;
            }
        }
        if (Status status = inOrder(std::numeric_limits<int64_t>::max()); !status) return status;
        if (next != in.frames) {
            readCount = next;
            return ToolError{exitInputProblem, input + ": the frames read differ from the frames counted"};
        }
        return {};
    });
    if (!written) return written.error();
    if (seam) made.seam = seam->score();
    return made;
}

Outcome<Prepared> prepareOne(const PrepareOptions& options, const ChannelChoice& choice, const std::string& input,
                             const std::string& output) {
    const MemoryStep making("preparing " + output, exitOutputProblem);
    for (const bool countByReading : {false, true}) {
        Outcome<std::unique_ptr<SourceReader>> opened = [&] {
            const MemoryStep reading("reading " + input, exitInputProblem);
            return SourceReader::open(input);
        }();
        if (!opened) return opened.error();
        // Where the headers' count proves wrong, the frames are counted by a
        // pass and the input prepared again.
        std::optional<int64_t> readCount;
        Outcome<Prepared> made = prepareFrom(options, choice, input, output, std::move(*opened), countByReading, readCount);
        if (!readCount || countByReading) return made;
    }
    return ToolError{exitInputProblem, input + ": the frames read differ from the frames counted"};
}

std::string loopLine(const Prepared& made) {
    if (!made.loop) return "none: " + made.loopOrigin;
    const LoopPoints& loop = *made.loop;
    return std::to_string(loop.start) + ":" + std::to_string(loop.end) + " (" + made.loopOrigin +
           "): the module repeats " + std::to_string(loop.start) + " … " + std::to_string(loop.end - 1) + " (" +
           framesText(loop.end - loop.start) + "); players that include the end frame repeat one frame more";
}

void printOne(const Prepared& made, std::ostream& out) {
    auto row = [&](const char* label, const std::string& text) {
        std::string padded = label;
        padded.resize(11, ' ');
        out << padded << text << '\n';
    };
    row("source", made.input + ": " + made.source);
    if (!made.recovered.empty()) row("recovered", made.recovered);
    if (!made.channelNote.empty()) row("channels", made.channelNote);
    if (made.found)
        row("found loop", std::to_string(made.found->loop.start) + ":" + std::to_string(made.found->loop.end) + " (" +
                              made.foundTerms + "; its seam below)");
    row("loop", loopLine(made));
    if (!made.unfolded.empty()) row("unfolded", made.unfolded);
    if (!made.repeated.empty()) row("repeated", made.repeated);
    for (const std::string& note : made.loopNotes) row("loop note", note);
    for (size_t i = 0; i < made.otherLoops.size(); ++i) {
        const SourceLoop& l = made.otherLoops[i];
        row(i == 0 ? "others" : "", std::to_string(made.otherNumbers[i]) + ": " + std::to_string(l.points.start) + " … " +
                                         std::to_string(l.points.end - 1) + " " + modeName(l.mode) + ", " +
                                              (l.playCount == 0 ? std::string("forever")
                                                                : "played " + std::to_string(l.playCount) + " times") +
                                              " (kept for other players; the module repeats the first)");
    }
    if (made.sampler || made.loop || !made.chunks.empty()) {
        std::string kept;
        if (made.samplerKept) {
            kept = "unity note " + std::to_string(made.samplerFields.unityNote);
            if (made.samplerFields.pitchFraction != 0) {
                char cents[32];
                std::snprintf(cents, sizeof cents, "%+.1f cents", made.samplerFields.pitchFraction / 4294967296.0 * 100.0);
                kept += std::string(", fine tune ") + cents;
            }
            if (made.samplerFields.smpteFormat != 0) kept += ", SMPTE " + std::to_string(made.samplerFields.smpteFormat);
        }
        for (const WaveChunk& chunk : made.chunks)
            kept += (kept.empty() ? "" : ", ") + ("\"" + std::string(chunk.id, 4) + "\"");
        if (!kept.empty()) row("kept", kept);
    }
    if (!made.dropped.empty()) {
        std::string dropped;
        for (const std::string& what : made.dropped) dropped += (dropped.empty() ? "" : ", ") + what;
        row("dropped", dropped);
    }
    if (made.guardFrame)
        row("guard", "frame " + std::to_string(made.frames - 1) + " added after the loop, a copy of frame " +
                         std::to_string(made.loop->start) + ": the module never outputs a file's last frame, and with "
                         "it the wrap plays through without a sample of silence");
    if (made.seam) row("seam", decibels(*made.seam) + " (RMS difference of the 5 ms before each end, relative to the loop)");
    if (made.clipped > 0) row("clipped", std::to_string(made.clipped) + " samples beyond full scale");
    row("wrote", made.output + " (" + std::to_string(made.bits) + "-bit PCM, " + std::to_string(made.channels) +
                     (made.channels == 1 ? " channel, " : " channels, ") + std::to_string(made.sampleRate) + " Hz, " +
                     framesText(made.frames) + "; " +
                     (made.exact ? "exact copy" : made.dithered ? "TPDF dither" : "rounded to nearest") + ")");
    // Windows: the host hands the module ANSI paths only.
    if (const std::optional<HostPathRefusal> refusal = hostPathRefusal(made.output))
        row("warning", refusal->reason + " (" + refusal->fix + ", or prepare with --ascii-names)");
}

// The options with folders (and on Windows wildcards) among the inputs
// standing for their files; OUT, when given last, stays as it is.
Outcome<PrepareOptions> withInputsExpanded(PrepareOptions options) {
    const bool outputLast = options.outputFolder.empty() && options.paths.size() >= 2;
    const std::vector<std::string> inputs(options.paths.begin(), options.paths.end() - (outputLast ? 1 : 0));
    Outcome<std::vector<std::string>> files = expandFileArguments(inputs);
    if (!files) return files.error();
    if (outputLast) files->push_back(options.paths.back());
    options.paths = std::move(*files);
    return options;
}

// The summary of every input as a JSON array: what was written, or why not.
void writeJson(const std::vector<Prepared>& made, const std::vector<std::pair<std::string, ToolError>>& refused,
               std::ostream& out) {
    JsonWriter json(out);
    json.beginArray();
    for (const Prepared& p : made) {
        json.beginObject();
        json.key("input").value(p.input);
        json.key("output").value(p.output);
        json.key("written").value(true);
        json.key("source").value(p.source);
        json.key("bits").value(int64_t{p.bits});
        json.key("channels").value(int64_t{p.channels});
        json.key("sample_rate").value(int64_t{p.sampleRate});
        json.key("frames").value(p.frames);
        json.key("copy").value(p.exact ? "exact" : p.dithered ? "dithered" : "rounded");
        json.key("clipped_samples").value(p.clipped);
        if (p.loop) {
            json.key("loop").beginObject();
            json.key("start").value(p.loop->start);
            json.key("end").value(p.loop->end);
            json.key("origin").value(p.loopOrigin);
            json.key("module_repeats").beginArray().value(p.loop->start).value(p.loop->end - 1).endArray();
            json.endObject();
        } else {
            json.key("loop").null();
        }
        json.key("guard_frame").value(p.guardFrame);
        if (p.seam) json.key("seam_db").value(*p.seam); else json.key("seam_db").null();
        auto text = [&](const char* name, const std::string& value) {
            if (value.empty()) json.key(name).null(); else json.key(name).value(value);
        };
        text("channels_note", p.channelNote);
        text("recovered", p.recovered);
        text("unfolded", p.unfolded);
        text("repeated", p.repeated);
        json.key("other_loops").beginArray();
        for (const SourceLoop& l : p.otherLoops) {
            json.beginObject();
            json.key("start").value(l.points.start);
            json.key("last").value(l.points.end - 1);
            json.key("type").value(modeName(l.mode));
            json.key("play_count").value(int64_t{l.playCount});
            json.endObject();
        }
        json.endArray();
        json.key("kept_chunks").beginArray();
        for (const WaveChunk& chunk : p.chunks) json.value(std::string(chunk.id, 4));
        json.endArray();
        json.key("dropped").beginArray();
        for (const std::string& what : p.dropped) json.value(what);
        json.endArray();
        json.key("loop_notes").beginArray();
        for (const std::string& note : p.loopNotes) json.value(note);
        json.endArray();
        json.endObject();
    }
    for (const auto& [input, error] : refused) {
        json.beginObject();
        json.key("input").value(input);
        json.key("written").value(false);
        json.key("exit_code").value(int64_t{error.exitCode});
        json.key("reason").value(error.message);
        json.endObject();
    }
    json.endArray();
    out << '\n';
}

}  // namespace

int runPrepare(const PrepareOptions& given, std::ostream& out, std::ostream& err) {
    auto fail = [&err](const ToolError& error) {
        err << errorLine("prepare", error);
        return error.exitCode;
    };
    if (!canReadSources()) return fail(badOption("prepare needs libsndfile: use the Linux build of quillotron"));
    const Outcome<PrepareOptions> expanded = withInputsExpanded(given);
    if (!expanded) return fail(expanded.error());
    const PrepareOptions& options = expanded.value();
    if (options.bits != 0 && options.bits != 16 && options.bits != 24) return fail(badOption("--bits must be 16 or 24"));
    if (!options.snap.empty() && options.snap != "zero") return fail(badOption("--snap must be zero"));
    if (!options.loop.empty() && options.findLoop) return fail(badOption("--loop and --find-loop cannot be combined"));
    if (options.crossfadeMs && !(*options.crossfadeMs > 0.0 && std::isfinite(*options.crossfadeMs)))
        return fail(badOption("--crossfade must be a number of milliseconds above 0"));
    // The syntax of the loop options, before anything is read.
    if (!options.loop.empty())
        if (auto parsed = parseFrameRange("--loop", options.loop, 44100); !parsed) return fail(parsed.error());
    if (options.findLoop && !options.findLoop->empty())
        if (auto parsed = parseFrameRange("--find-loop", *options.findLoop, 44100); !parsed) return fail(parsed.error());
    // A bare --find-loop takes no range after a space, so "--find-loop
    // 1s:2s" leaves the range among the paths: say how to give it.
    if (options.findLoop && options.findLoop->empty())
        for (const std::string& path : options.paths) {
            std::error_code error;
            if (!fs::exists(pathOf(path), error) && parseFrameRange("--find-loop", path, 44100))
                return fail(badOption("--find-loop takes its range with =: --find-loop=" + path));
        }
    if (Outcome<int64_t> shortest = parseFramePosition(options.findShortest, 44100); !shortest)
        return fail(badOption("--find-min: \"" + options.findShortest + "\" is not a length (frames, 2.5s or 250ms)"));
    if (!std::isfinite(options.findFloorDb)) return fail(badOption("--find-floor must be a number of dB"));
    Outcome<ChannelChoice> choice = parseChannelChoice(options);
    if (!choice) return fail(choice.error());
    std::vector<std::string> inputs;
    Outcome<std::vector<std::string>> outputs = planOutputs(options, inputs);
    if (!outputs) return fail(outputs.error());
    if (Status status = checkPaths(options, inputs, *outputs); !status) return fail(status.error());
    // "-" is read once, into a file beside its output, and named "standard
    // input" from here on.
    std::vector<std::string> readPaths = inputs;
    std::unique_ptr<SpooledInput> spooled;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!isStandardInput(inputs[i])) continue;
        Outcome<std::unique_ptr<SpooledInput>> got = SpooledInput::spool(textOf(pathOf((*outputs)[i]).parent_path()));
        if (!got) return fail(got.error());
        spooled = std::move(*got);
        readPaths[i] = spooled->path();
        inputs[i] = standardInputName;
    }

    int code = exitOk;
    std::vector<Prepared> made;
    std::vector<std::pair<std::string, ToolError>> refused;  // input, why
    std::vector<TableRow> table{{"input", "output", "written", "loop", "note"}};
    ProgressBar progress(options.terminal && inputs.size() > 1, static_cast<int64_t>(inputs.size()), "files");
    for (size_t i = 0; i < inputs.size(); ++i) {
        progress.update(static_cast<int64_t>(i));
        Outcome<Prepared> one = prepareOne(options, *choice, readPaths[i], (*outputs)[i]);
        if (spooled && readPaths[i] == spooled->path()) {
            if (one) one->input = standardInputName;
            else one = ToolError{one.error().exitCode, spooled->named(one.error().message)};
        }
        if (!one) {
            progress.finish();
            fail(one.error());
            code = std::max(code, one.error().exitCode == exitFileRefused ? int(exitFileRefused) : one.error().exitCode);
            table.push_back({inputs[i], "-", "-", "-", "not written: " + one.error().message});
            refused.emplace_back(inputs[i], one.error());
            continue;
        }
        const Prepared& p = *one;
        table.push_back({p.input, p.output,
                         std::to_string(p.bits) + "-bit " + (p.channels == 1 ? "mono" : "stereo") + ", " +
                             framesText(p.frames),
                         p.loop ? std::to_string(p.loop->start) + ":" + std::to_string(p.loop->end) : "none",
                         std::string(p.exact ? "exact copy" : p.dithered ? "dithered" : "rounded") +
                             (p.clipped > 0 ? ", " + std::to_string(p.clipped) + " clipped" : "") +
                             (ansiCodePageProblem(p.output) ? "; the host cannot hand it to the module (--ascii-names)" : "")});
        made.push_back(std::move(*one));
    }
    progress.finish();
    if (options.json) {
        writeJson(made, refused, out);
    } else if (inputs.size() == 1) {
        if (!made.empty()) printOne(made.front(), out);
    } else {
        printTable(out, table);
    }
    return code;
}

void addPrepareCommand(CLI::App& app, CommandAction& action) {
    CLI::App* prepare = app.add_subcommand(
        "prepare", "Write WAVE files the module plays, with their loop, from anything libsndfile reads");
    auto options = std::make_shared<PrepareOptions>();
    prepare->add_option("paths", options->paths,
                        "IN OUT, or IN... with -o DIR; a folder IN stands for its audio files, and on Windows *.wav "
                        "for the files it matches; - is standard input (- OUT.wav: it names no output in DIR)")
        ->required();
    prepare->add_option("-o,--output-folder", options->outputFolder, "Write each IN as DIR/NAME.wav");
    prepare->add_option("--bits", options->bits,
                        "16 or 24. Default: 16 for sources of 16 bits or fewer (8-bit, µ-law, A-law, ADPCM), "
                        "24 for the rest (24/32-bit, float, lossy)");
    prepare->add_flag("--no-dither", options->noDither, "Round to nearest where the depth drops (default: TPDF dither, fixed seed)");
    prepare->add_option("--channels", options->channels, "Channels to keep, counted from 1, e.g. 1,2 or 3");
    prepare->add_option("--downmix", options->downmix,
                        "mono: all channels averaged; stereo: by the channel mask's standard matrix (centre and "
                        "surrounds at -3 dB, LFE left out), or without a mask odd-numbered channels (1, 3, 5...) "
                        "averaged to the left, even-numbered to the right");
    prepare->add_option("--loop", options->loop,
                        "START:END, END the frame where the module wraps (it repeats START ... END-1); frames, "
                        "or times as render takes them (2.5s, 250ms, 1:30, 1:02:03.5)");
    prepare->add_option("--snap", options->snap, "zero: move both loop ends to the nearest rising zero crossing of channel 1");
    // A flag that takes its range only as --find-loop=FROM:TO, so that it
    // never swallows the IN that follows it.
    auto findLoopText = std::make_shared<std::string>();
    prepare->add_flag("--find-loop", *findLoopText,
                      "Search the best loop between rising zero crossings, on sound (--find-floor) and at least "
                      "--find-min long; says so where none has a good seam (-20 dB or lower); "
                      "--find-loop=FROM:TO searches there (default: the last two thirds)")
        ->option_text("[=FROM:TO]");
    prepare->add_option("--find-floor", options->findFloorDb,
                        "DB: the level every 5 ms of a found loop keeps, against the file's RMS (default -20)");
    prepare->add_option("--find-min", options->findShortest,
                        "The shortest loop --find-loop considers: frames, 2.5s or 250ms (default 100ms)");
    prepare->add_option("--loop-index", options->loopIndex,
                        "N: the source's stored loop N (from 1) is the one the module repeats; written first, the "
                        "others kept after it (default: the first that plays)");
    prepare->add_flag("--no-unfold", options->noUnfold,
                      "Keep an alternating or backward loop as stored (default: its backward pass is written out "
                      "and a forward loop stored over it, which the module plays as meant)");
    prepare->add_option("--min-loop-length", options->minLoopLength,
                        "LENGTH: repeat a shorter loop's frames whole until it is at least this long (frames, 2.5s, "
                        "250ms), so that the seam gain and whole-sample wraps weigh less");
    prepare->add_option("--crossfade", options->crossfadeMs,
                        "MS: blend the MS milliseconds before END with those before START (equal-power)");
    prepare->add_flag("--ascii-names", options->asciiNames,
                      "Write output file names in ASCII only (é e, ß ss, other letters _): on Windows the host hands "
                      "the module paths in the PC's ANSI code page, and only ASCII is in every one");
    prepare->add_flag("--json", options->json, "The summary as a JSON array, one object per input (written or not, and why)");
    addForceOption(*prepare, options->force);
    prepare->footer(
        "END in every loop option is the frame where the module wraps: it repeats START ... END-1. A source's\n"
        "stored loop 100..899 (its last frame 899) is written as 100:900, so prepare sources, not prepared files.\n"
        "Sources of 16 bits or fewer are copied exactly at 16 bits, 24-bit ones at 24. Outputs are written\n"
        "under a temporary name and renamed.\n"
        "A whole number in --loop and --find-loop is a frame; a time carries a unit or colons. A range whose\n"
        "colon could fall in two places (1:00:30) is refused: write its positions with units (60s:30).\n"
        "Exit codes: 0 all written, 1 some inputs refused (the others written), 2 bad usage,\n"
        "3 an input unreadable, 4 an output not writable.");
    prepare->callback([&action, options, findLoopText] {
        action = [options, findLoopText](std::ostream& out, std::ostream& err) {
            if (!findLoopText->empty()) options->findLoop = *findLoopText == defaultRegion ? "" : *findLoopText;
            options->terminal = stderrIsTerminal();
            return runPrepare(*options, out, err);
        };
    });
}

}  // namespace quillotron
