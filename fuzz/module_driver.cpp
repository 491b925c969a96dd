/*
 * Turns one string of input bytes into a run of the module under a simulated host. The bytes first
 * shape a WAVE file, which is written to disk, and then choose host actions one after another
 * until they run out, a check fails or a limit is reached. Both stages draw from the same
 * ByteSource, so each byte read shifts the meaning of those after it. Script drives one host
 * instance at a time and examines the output buffers after a successful process call; its findings
 * and counters go into the DriverOutcome that is returned.
 */
#include "fuzz/module_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>

#include "host/module_abi.h"
#include "hostsim/host_instance.h"
#include "testing/wave_bytes.h"

namespace qxfuzz {

using namespace wavebytes;

namespace {

// --- Reading the input -------------------------------------------------------

class ByteSource {
public:
    // The bytes are borrowed, not copied, so they must outlive the source.
    ByteSource(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    bool empty() const { return at >= size; }
    // Past the end this yields zeros instead of failing, so an action that has begun can finish
    // its reads; Script::run looks at empty() between actions only.
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float rawFloat() {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Up to `count` bytes, fewer when the input ends.
    std::vector<uint8_t> take(size_t count) {
        // The position cannot pass the end: with size 10 and at 8, take(5) returns two bytes and
        // leaves at on 10.
        const size_t n = std::min(count, size - std::min(at, size));
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Input sample values: the edges of the engines' tests, extremes, and raw bits.
float sampleValue(ByteSource& in, bool finiteOnly) {
    static constexpr float table[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.1f, 0.6f, 0.4f, 0.25f, 0.75f, 0.999f, 1.0001f, 2.0f, -2.0f,
        -1.0001f, -0.999f, 1e-3f, 1e30f, -1e30f, std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(), 3.0f, 100.0f, 1e9f,
    };
    // One byte picks the kind of value: below 200 the table, 200 to 229 NaN or an infinity, 230 to
    // 244 a multiple of 1/16384, the rest raw bits. A pick of 27 gives 27 % 26 = 1, which is -0.0.
    const uint8_t pick = in.u8();
    float value;
    if (pick < 200) {
        value = table[pick % std::size(table)];
    } else if (pick < 230) {
        switch (pick % 3) {
        case 0: value = std::numeric_limits<float>::quiet_NaN(); break;
        case 1: value = std::numeric_limits<float>::infinity(); break;
        default: value = -std::numeric_limits<float>::infinity(); break;
        }
    } else if (pick < 245) {
        // Covers -2.0 up to just under 2.0, so values on both sides of full scale come up.
        value = static_cast<float>(static_cast<int16_t>(in.u16())) / 16384.0f;  // small steps
    } else {
        value = in.rawFloat();
    }
    // Replaced only after all reads are done: finiteOnly changes the value but not how many bytes
    // are used, so the rest of the input keeps its meaning.
    if (finiteOnly && !std::isfinite(value)) value = 0.5f;
    return value;
}

float sampleRateValue(ByteSource& in, bool finiteOnly) {
    static constexpr float table[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 8000.0f, 1.0f, 0.0f,
                                      -44100.0f, 1e-45f, 1e30f, std::numeric_limits<float>::max(), 192000.0f};
    // Each of the 12 table rates gets 20 of the 256 picks; 240 to 247 give NaN when even and
    // infinity when odd. Zero, negative and denormal rates are finite, so they pass under
    // finiteOnly too.
    const uint8_t pick = in.u8();
    float value;
    if (pick < 240) {
        value = table[pick % std::size(table)];
    } else if (pick < 248) {
        value = pick % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    } else {
        value = in.rawFloat();
    }
    if (finiteOnly && !std::isfinite(value)) value = 44100.0f;
    return value;
}

// --- The WAVE section --------------------------------------------------------

int32_t loopPoint(ByteSource& in, int32_t frames) {
    // Mixes points inside the file with points at and beyond its edges. For an empty file case 1
    // avoids a division by zero and case 2 gives -1; case 3 lands between 128 before and 127 after
    // the frame count.
    const uint8_t pick = in.u8();
    switch (pick % 6) {
    case 0: return 0;
    case 1: return frames > 0 ? static_cast<int32_t>(in.u16() % static_cast<uint32_t>(frames)) : 0;
    case 2: return frames - 1;
    case 3: return frames + static_cast<int8_t>(in.u8());
    case 4: return -static_cast<int32_t>(in.u16());
    default: return in.i32();
    }
}

// A file from a few parameters: mostly well-formed, with sizes, formats and
// chunk orders that the parameters bend.
std::vector<uint8_t> generatedWave(ByteSource& in, int32_t maxFrames) {
    // Each bit of shape bends one property: 0x40 takes the channel count from a byte (0 to 3),
    // 0x80 the bit depth, 0x20 the block align; the others choose between ordinary forms. With
    // those three clear, shape 3 is a plain 24-bit stereo file.
    const uint8_t shape = in.u8();
    const uint16_t channels = (shape & 0x40) != 0 ? static_cast<uint16_t>(in.u8() % 4) : (shape & 1) + 1;
    const uint16_t bits = (shape & 0x80) != 0 ? static_cast<uint16_t>(in.u8()) : ((shape & 2) != 0 ? 24 : 16);
    const bool extensible = (shape & 4) != 0;
    const bool samplerFirst = (shape & 8) != 0;
    const bool hasSampler = (shape & 0x10) != 0;
    const uint32_t rates[] = {44100, 48000, 22050, 96000, 8000, 1, 0, 0xFFFFFFFFu};
    const uint8_t ratePick = in.u8();
    const uint32_t rate = ratePick < 248 ? rates[ratePick % std::size(rates)] : in.u32();
    // The result lies in 0 to maxFrames, both included; maxFrames must not be -1, which would make
    // the divisor zero.
    const int32_t frames = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(maxFrames + 1));
    const int32_t loopStart = loopPoint(in, frames);
    const int32_t loopEnd = loopPoint(in, frames);
    // In frames, from -2048 to 2032: how far the data chunk's claimed size departs from the bytes
    // really present.
    const int32_t claimedExtra = static_cast<int8_t>(in.u8()) * 16;
    const uint8_t pattern = in.u8();
    // The low bit is forced on because xorshift never leaves a state of zero.
    uint32_t noise = in.u32() | 1u;

    // Rounded up to whole bytes, so 12 bits take two. A depth of 0 gives 0 here, which the
    // divisions below have to guard against.
    const uint16_t bytesPerSample = static_cast<uint16_t>((bits + 7) / 8);
    const uint16_t blockAlign = (shape & 0x20) != 0 ? static_cast<uint16_t>(in.u8()) :
                                                      static_cast<uint16_t>(bytesPerSample * channels);
    std::vector<uint8_t> samples;
    samples.reserve(static_cast<size_t>(frames) * blockAlign);
    // Depths other than 24 use the 16-bit extremes, whatever their real width.
    const int32_t top = bits == 24 ? 0x7FFFFF : 0x7FFF;
    for (int32_t f = 0; f < frames; ++f) {
        for (uint16_t b = 0; b < blockAlign; ++b) {
            // The frame is built byte by byte because blockAlign need not match the channels. In a
            // 24-bit stereo frame, byte 4 belongs to channel 1 and is its middle byte, bits 8 to
            // 15 of the value.
            const int32_t channel = bytesPerSample > 0 ? b / bytesPerSample : 0;
            int32_t value;
            switch (pattern % 4) {
            // A ramp rising by 7 a frame, with channels 1000 apart so that they can be told from
            // each other: frame 2 of channel 1 is 1014.
            case 0: value = (f * 7 + channel * 1000) % (top + 1); break;
            case 1: value = (f & 1) != 0 ? top : -top - 1; break;  // full scale, both extremes
            case 2:
                // The state advances for each byte, not each sample, so the bytes of one sample
                // come from different noise words.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                value = static_cast<int32_t>(noise);
                break;
            default: value = -top - 1; break;
            }
            const int32_t byteInSample = bytesPerSample > 0 ? b % bytesPerSample : 0;
            // Bytes beyond the fourth of a wide sample repeat its sign.
            const uint8_t byte = byteInSample < 4 ? static_cast<uint8_t>(value >> (8 * byteInSample))
                                                  : static_cast<uint8_t>(value < 0 ? 0xFF : 0);
            samples.push_back(byte);
        }
    }

    const FormatFields format{.channelCount = channels, .samplesPerSecond = rate, .bitsPerSample = bits,
                              .blockAlign = blockAlign, .channelMask = channels == 2 ? 3u : 4u,
                              .extensible = extensible};
    // The claim wraps as the 32-bit field does.
    const auto claimed =
        static_cast<uint32_t>(static_cast<int64_t>(samples.size()) + int64_t{claimedExtra} * blockAlign);

    WaveBytes file;
    file.fmt(format);
    if (hasSampler && samplerFirst) file.smpl(1, loopStart, loopEnd, 60, blankSampler);
    file.data(samples, claimed);
    if (hasSampler && !samplerFirst) file.smpl(1, loopStart, loopEnd, 60, blankSampler);
    return file.fitRiffSize().bytes();
}

std::vector<uint8_t> waveSection(ByteSource& in, int32_t maxFrames) {
    // An even byte builds a file from parameters. An odd one takes up to 65535 input bytes as the
    // file itself; maxFrames does not bound that case, and it may use up the input and leave no
    // actions.
    if ((in.u8() & 1) == 0) return generatedWave(in, maxFrames);
    return in.take(in.u16());
}

// --- The routine an event of type 21 may name ---------------------------------

int routineCalls = 0;
void QX_CDECL fuzzRoutine(void*) { ++routineCalls; }

// --- The script --------------------------------------------------------------

constexpr int32_t audioInputs[] = {0, 1, 3, 4, 5, 6};
// Pin 2 is in none of these tables: loadFile handles it, because its status goes together with the
// file name.
constexpr int32_t choicePins[] = {7, 8, 9, 10, 11};
constexpr int32_t outputPins[] = {12, 13, 14, 15};
// Finite, so that it compares equal to itself, and far above audioLimit, so that an audio sample
// left unwritten inside the processed range fails the level check when that check applies.
constexpr float sentinel = 12345.0f;
// About 1.000061, a hair above full scale; the limit itself still passes.
constexpr float audioLimit = 1.0f + 1.0f / 16384.0f;

// Carries out the actions on a host it owns. Everything passed to the constructor is held by
// reference and must outlive the script.
class Script {
public:
    Script(const hostsim::ModuleLibrary& moduleLibrary, const std::string& wave, const std::string& spare,
           const std::vector<uint8_t>& fileBytes, const DriverLimits& driverLimits, DriverOutcome& result)
        : library(moduleLibrary), wavePath(wave), spareDir(spare), bytes(fileBytes), limits(driverLimits),
          outcome(result) {}

    void run(ByteSource& in, uint8_t setupFlags) {
        hostsim::HostConfig config;
        // The callback is withheld only when all three low bits are set, one flag byte in eight;
        // the unterminated file name likewise needs bits 3 to 5 all set.
        config.withCallback = (setupFlags & 7) != 7;
        config.fileNameMode = (setupFlags & 0x38) == 0x38 ? hostsim::FileNameMode::unterminated :
                                                            hostsim::FileNameMode::terminated;
        config.fileName = wavePath;
        config.sampleRate = sampleRateValue(in, limits.finiteOnly);
        noteRate(config.sampleRate);
        config.blockSize = 1 + in.u16() % 2048;
        config.pinCount = pinCountValue(in);
        config.logCapacity = 16;
        const bool openAtStart = (setupFlags & 0x40) == 0;
        trace("start: rate %.9g, %d pins, block %d%s%s", static_cast<double>(config.sampleRate),
              config.pinCount.value_or(-99), config.blockSize, config.withCallback ? "" : ", no callback",
              openAtStart ? ", open" : "");
        begin(config, openAtStart);

        // The limits are tested between actions. Each action reads at least one byte, so the loop
        // ends with the input even if no limit is reached.
        while (!in.empty() && outcome.held && outcome.actions < limits.maxActions &&
               outcome.samplesChecked < limits.maxSamples) {
            ++outcome.actions;
            act(in);
        }
        // Destroyed here while the streams still exist: streams is declared after host, so the
        // destructor would free the stream memory first.
        host.reset();
    }

private:
    int32_t pinCountValue(ByteSource& in) {
        const uint8_t pick = in.u8();
        // Six of the 14 entries are 16, the count that covers pins 0 to 15, so 96 of the 256 picks
        // give the full layout. Picks from 224 up draw any count from -128 to 127.
        static constexpr int32_t common[] = {16, 16, 16, 16, 16, 16, 0, 3, 15, 20, 1, 12, 17, -1};
        if (pick < 224) return common[pick % std::size(common)];
        return static_cast<int8_t>(in.u8());
    }

    void begin(const hostsim::HostConfig& config, bool openNow) {
        host = std::make_unique<hostsim::HostInstance>(library, config);
        // A module that refuses to be made is not a failed check; act starts another instance when
        // this one is not alive.
        if (host->make() != hostsim::HostResult::ok) return;
        host->setSampleRate(config.sampleRate);
        host->setBlockSize(config.blockSize);
        host->fetchDescriptions();
        host->connectPins();
        // One sample of room each: the checks read the buffers themselves.
        for (int32_t pin : outputPins) host->captureOutput(pin, 1);
        if (openNow) host->open();
    }

    void noteRate(float rate) {
        if (!std::isfinite(rate)) inputsFinite = false;
    }

    void act(ByteSource& in) {
        // Without a live module the step becomes a restart and no action byte is read: the next
        // byte already belongs to restart. The step still counts as an action.
        if (!host || !host->alive()) {
            restart(in);
            return;
        }
        const uint8_t action = in.u8();
        // Actions with several case numbers come up that much more often: a single process call
        // has three of the 20, loading a file two.
        switch (action % 20) {
        case 0:
            trace("open");
            host->open();
            break;
        case 1:
        case 2: loadFile(in); break;
        case 3: setChoice(in); break;
        case 4: statusEvent(in); break;
        case 5: rawEvent(in); break;
        case 6:
        case 7: setConstant(in); break;
        case 8: setStream(in); break;
        case 9:
        case 10:
        case 11: processOnce(in); break;
        case 12:
        case 13: processBlocks(in); break;
        case 14: changeHostSetting(in); break;
        case 15: otherDispatch(in); break;
        case 16: changeFile(in); break;
        case 17: restart(in); break;
        case 18: host->sendType2(in.i32(), in.i32(), static_cast<int16_t>(in.u16())); break;
        default: streamAll(in); break;
        }
    }

    void restart(ByteSource& in) {
        // Copied before the old host goes. The file name and its mode carry over, so a missing or
        // empty name set by loadFile stays in force after the restart.
        hostsim::HostConfig config = host ? host->config() : hostsim::HostConfig{};
        host.reset();
        config.pinCount = pinCountValue(in);
        config.blockSize = 1 + in.u16() % 2048;
        // Starts afresh from the rate alone, since the old inputs were given to the instance just
        // destroyed.
        inputsFinite = std::isfinite(config.sampleRate);
        const bool openNow = (in.u8() & 3) != 0;
        trace("restart: %d pins, block %d%s", config.pinCount.value_or(-99), config.blockSize, openNow ? ", open" : "");
        begin(config, openNow);
    }

    void loadFile(ByteSource& in) {
        const uint8_t pick = in.u8();
        hostsim::HostConfig& config = host->config();
        // Five of eight picks name the real file; the others give a missing one, the path in
        // spareDir or an empty name.
        switch (pick % 8) {
        case 5: config.fileName = wavePath + ".missing"; break;
        case 6: config.fileName = spareDir; break;
        case 7: config.fileName.clear(); break;
        default: config.fileName = wavePath; break;
        }
        // Picks below 0x80 leave the mode as an earlier load or the setup set it.
        if (pick >= 0xF0) config.fileNameMode = hostsim::FileNameMode::unterminated;
        else if (pick >= 0x80) config.fileNameMode = hostsim::FileNameMode::terminated;
        const int32_t status = statusValue(in);
        trace("load '%s'%s, status %d", config.fileName.c_str(),
              config.fileNameMode == hostsim::FileNameMode::unterminated ? " unterminated" : "", status);
        // Sent last, so that the new name and mode are in place when the module hears of pin 2.
        host->sendPinStatus(2, status);
    }

    int32_t statusValue(ByteSource& in) {
        const uint8_t pick = in.u8();
        // Mostly 0, 1 or 2; the last six picks allow any 32-bit value.
        if (pick < 250) return pick % 3;
        return in.i32();
    }

    void setChoice(ByteSource& in) {
        const int32_t pin = choicePins[in.u8() % std::size(choicePins)];
        const uint8_t pick = in.u8();
        const int16_t value = pick < 240 ? static_cast<int16_t>(pick % 3) : static_cast<int16_t>(in.u16());
        host->setChoice(pin, value);
        trace("choice pin %d = %d", pin, value);
        // With bit 0x10 set the choice changes without an announcement. A pick of 19 sets value 19
        // % 3 = 1 and sends no status.
        if ((pick & 0x10) == 0) {
            const int32_t status = statusValue(in);
            trace("status pin %d = %d", pin, status);
            host->sendPinStatus(pin, status);
        }
    }

    void statusEvent(ByteSource& in) {
        const uint8_t pick = in.u8();
        int32_t pin;
        if (pick < 200) pin = pick % 26 - 2;  // -2 ... 23: around the table on both sides
        else pin = in.i32();
        const int32_t status = statusValue(in);
        trace("status pin %d = %d", pin, status);
        host->sendPinStatus(pin, status);
    }

    void rawEvent(ByteSource& in) {
        HostEvent event{};
        event.timeStamp = in.i32();
        const uint8_t typePick = in.u8();
        static constexpr int32_t types[] = {0, 1, 2, 3, 21, -1, 22, 0x7FFFFFFF};
        event.type = typePick < 240 ? types[typePick % std::size(types)] : in.i32();
        event.value = in.i32();
        event.shortValue = static_cast<int16_t>(in.u16());
        event.reserved = static_cast<int16_t>(in.u16());
        // Tests the final type, so a type from raw bits that happens to equal eventRoutine gets
        // our address too. Keep this test after every change to event.type.
        if (event.type == eventRoutine) {
            // Only a routine of ours: the module calls whatever address stands here.
            event.target = reinterpret_cast<intptr_t>(&fuzzRoutine);
        } else if (event.type == eventPinStatus) {
            event.target = static_cast<int8_t>(in.u8());
        } else {
            event.target = static_cast<intptr_t>(in.i32());
        }
        trace("event type %d value %d target %lld", event.type, event.value, static_cast<long long>(event.target));
        host->sendEvent(event);
    }

    void setConstant(ByteSource& in) {
        const int32_t pin = audioInputs[in.u8() % std::size(audioInputs)];
        const float value = sampleValue(in, limits.finiteOnly);
        // Once cleared, the flag stays so until a restart, even if the pin later gets a finite
        // value.
        if (!std::isfinite(value)) inputsFinite = false;
        trace("input pin %d = %.9g", pin, static_cast<double>(value));
        host->setInputConstant(pin, value);
    }

    void setStream(ByteSource& in) {
        const int32_t pin = audioInputs[in.u8() % std::size(audioInputs)];
        const size_t length = 1 + in.u8() % 48;
        // Streams stay alive for the whole script: the host reads them by address.
        if (streams.size() >= 256) return;
        std::vector<float>& stream = streams.emplace_back();
        for (size_t i = 0; i < length; ++i) {
            stream.push_back(sampleValue(in, limits.finiteOnly));
            if (!std::isfinite(stream.back())) inputsFinite = false;
        }
        trace("input pin %d = stream of %zu from %.9g to %.9g", pin, stream.size(),
              static_cast<double>(stream.front()), static_cast<double>(stream.back()));
        host->setInputStream(pin, stream);
    }

    // Every input and every choice announced as streaming, as a host does for
    // a patch with all inputs wired.
    void streamAll(ByteSource& in) {
        trace("status of pins 0 to 11");
        // Each pin draws its own status, 2 for an odd byte and 1 for an even one; pin 2 is among
        // them.
        for (int32_t pin = 0; pin < 12; ++pin) host->sendPinStatus(pin, (in.u8() & 1) != 0 ? 2 : 1);
    }

    int32_t bufferLength() const {
        // The real buffer size comes first, because the module may have been told another block
        // size. The fallback is at least 1, which keeps the modulo in processOnce valid.
        const hostsim::HostPin* any = host->pin(0);
        if (any != nullptr && !any->buffer.empty()) return static_cast<int32_t>(any->buffer.size());
        return host->config().blockSize > 0 ? host->config().blockSize : 1;
    }

    void processOnce(ByteSource& in) {
        const int32_t length = bufferLength();
        // Any part of the buffer may be processed, even none: with length 64 and offset 10 the
        // room is 54, and count is 54 or anything from 0 to 54.
        const int32_t offset = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(length));
        const int32_t room = length - offset;
        const uint8_t pick = in.u8();
        const int32_t count = pick < 128 ? room : static_cast<int32_t>(in.u16() % static_cast<uint32_t>(room + 1));
        processChecked(offset, count);
    }

    void processBlocks(ByteSource& in) {
        const int32_t length = bufferLength();
        const int32_t blocks = 1 + in.u8() % 16;
        // Repeats the run's checks because one action can hold 16 blocks; the sample limit is thus
        // passed by less than one block.
        for (int32_t b = 0; b < blocks && outcome.held && outcome.samplesChecked < limits.maxSamples; ++b) {
            processChecked(0, length);
        }
    }

    void changeHostSetting(ByteSource& in) {
        if ((in.u8() & 1) == 0) {
            const float rate = sampleRateValue(in, limits.finiteOnly);
            noteRate(rate);
            trace("sample rate %.9g", static_cast<double>(rate));
            host->setSampleRate(rate);
        } else {
            const uint8_t pick = in.u8();
            if (pick < 240) {
                const int32_t size = 1 + in.u16() % 2048;
                trace("block size %d", size);
                host->setBlockSize(size);  // the buffers follow
            } else {
                const int32_t size = in.i32();
                trace("block size %d told, buffers kept", size);
                // Bypasses setBlockSize to send the bare message, where zero and negative sizes
                // can occur too.
                host->dispatch(dispatchSetBlockSize, 0, size, nullptr, 0.0f);
            }
        }
    }

    void otherDispatch(ByteSource& in) {
        static constexpr int32_t codes[] = {4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 255, -1, 6};
        const int32_t code = codes[in.u8() % std::size(codes)];
        const int32_t index = static_cast<int8_t>(in.u8());
        const int32_t value = in.i32();
        // This request gets a description to write into, which lives only for the call; the other
        // codes get a null pointer.
        if (code == dispatchGetPinProperties) {
            PinDescription desc{};
            host->dispatch(code, index, value, &desc, 0.0f);
        } else {
            host->dispatch(code, index, value, nullptr, 0.0f);
        }
    }

    // The file changes while the reader holds it open.
    void changeFile(ByteSource& in) {
        // Returns before reading its byte, so the same input takes another course when this limit
        // differs; replay an input with the limits it was found under.
        if (!limits.allowFileChanges) return;
        std::error_code ignored;
        const uint8_t pick = in.u8();
        trace("file change %d", pick % 3);
        switch (pick % 3) {
        case 0:  // truncated
            // The + 1 allows the full length and keeps the divisor above zero for an empty file.
            // Errors land in ignored instead of being thrown.
            std::filesystem::resize_file(wavePath, in.u16() % (bytes.size() + 1), ignored);
            break;
        case 1:  // grown
            std::filesystem::resize_file(wavePath, bytes.size() + in.u16(), ignored);
            break;
        default:  // written over with its own bytes again
            // Also undoes an earlier truncation or growth, since bytes holds the file as first
            // written.
            writeBytes(wavePath, bytes);
            break;
        }
    }

    void processChecked(int32_t offset, int32_t count) {
        // The whole of each buffer is marked, not just the range to be processed, so that
        // checkOutput can see writes on either side of it.
        for (int32_t pin : outputPins) {
            float* out = host->buffer(pin);
            if (out != nullptr) std::fill_n(out, bufferLength(), sentinel);
        }
        trace("process %d, %d", offset, count);
        // A call that does not return ok is neither counted nor checked.
        if (host->processBlock(offset, count) != hostsim::HostResult::ok) return;
        outcome.samplesChecked += count;
        for (int32_t pin : outputPins) checkOutput(pin, offset, count);
    }

    void checkOutput(int32_t pin, int32_t offset, int32_t count) {
        const float* out = host->buffer(pin);
        if (out == nullptr) return;
        const int32_t length = bufferLength();
        for (int32_t k = 0; k < length && outcome.held; ++k) {
            const float x = out[k];
            // With offset 10 and count 20, samples 10 to 29 are the module's and all others must
            // still hold the sentinel. Pin 15 gets this test only.
            if (k < offset || k >= offset + count) {
                if (x != sentinel) fail(pin, k, x, "written outside the processed range");
            } else if (pin == 14) {
                if (!std::isfinite(x)) fail(pin, k, x, "File Pos output not finite");
            } else if (pin <= 13) {
                // Written as a negated <= so that NaN fails as well. Non-finite input or rate
                // lifts the level check, but not the range check or the one on File Pos.
                if (inputsFinite && !(std::fabs(x) <= audioLimit)) {
                    fail(pin, k, x, "audio output beyond the decoders' extremes");
                }
                // Left channel only, so a stereo sample is not counted twice.
                if (pin == 12 && x != 0.0f) ++outcome.soundingSamples;
            }
        }
    }

    template <typename... Args>
    void trace(const char* format, Args... args) const {
        if (!limits.trace) return;
        // The action number matches the one in a failure text, which ties a failure to the trace
        // lines before it.
        std::fprintf(stderr, "[%d] ", outcome.actions);
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
    }

    void fail(int32_t pin, int32_t k, float x, const char* what) {
        char text[200];
        std::snprintf(text, sizeof text, "%s: pin %d sample %d = %.9g (action %d)", what, pin, k,
                      static_cast<double>(x), outcome.actions);
        // Ends the sample, block and action loops, so the first failure is the one reported.
        outcome.held = false;
        outcome.failure = text;
    }

    const hostsim::ModuleLibrary& library;
    const std::string& wavePath;
    const std::string& spareDir;
    const std::vector<uint8_t>& bytes;
    const DriverLimits& limits;
    DriverOutcome& outcome;
    std::unique_ptr<hostsim::HostInstance> host;
    // A deque because adding at its end leaves existing elements where they are, so references the
    // host was given stay valid.
    std::deque<std::vector<float>> streams;
    // True while the rate and all values given to this instance's inputs were finite; checkOutput
    // relies on it.
    bool inputsFinite = true;
};

}  // namespace

DriverOutcome runModuleInput(const hostsim::ModuleLibrary& library, const std::string& wavePath,
                             const std::string& spareDir, const uint8_t* data, size_t size,
                             const DriverLimits& limits) {
    DriverOutcome outcome;
    ByteSource in(data, size);
    const uint8_t setupFlags = in.u8();
    const std::vector<uint8_t> bytes = waveSection(in, limits.maxFrames);
    // The file must exist before the script's first load. A failed write sets the failure text but
    // leaves held untouched, unlike a failed check.
    if (!writeBytes(wavePath, bytes)) {
        outcome.failure = "cannot write " + wavePath;
        return outcome;
    }
    Script script(library, wavePath, spareDir, bytes, limits, outcome);
    script.run(in, setupFlags);
    return outcome;
}

}  // namespace qxfuzz
