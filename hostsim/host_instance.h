// HostInstance: one module instance, driven the way the host drives it.
//
// Life of an instance: make (makeModule with the host callback, or with none)
// -> checkRecord -> setSampleRate (op 2) -> setBlockSize (op 3) ->
// fetchDescriptions (op 6 until it answers 0) -> connectPins (host buffers,
// choices and texts written through the description variables) -> open
// (op 0) -> events and process calls -> destroy (op 1). `start()` runs the
// steps up to open in that order with the values of the HostConfig.
//
// The callback serves ops 0, 3, 7, 10, 14, 16 and 22 and records every call,
// whatever its code, in the CallLog. The instance is found from the record
// the module passes, through its hostData word.
//
// Pin indices here are the host's pin indices: descriptions that get no pin
// (describesNoPin) take none, the others take the next index in order, and
// the pins the host counts beyond them have no description.
//
// processBlock and run neither allocate nor free: streams, captures and the
// log are sized beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/module_abi.h"
#include "hostsim/call_log.h"
#include "hostsim/module_library.h"

namespace hostsim {

enum class HostResult {
    ok,
    notLoaded,          // the library holds no module file
    alreadyMade,        // make was called on a live instance
    makeFailed,         // makeModule returned null
    noInstance,         // the instance was never made or is destroyed
    badMagic,           // the record's magic word is wrong
    badVersion,         // the record's version is not 1
    noModuleObject,     // the record's module word is null
    missingEntry,       // the record lacks a dispatcher, event or process entry
    tooManyDescriptions,  // op 6 answered 1 for more indices than the host takes
    badPin,             // no such host pin, or not of the type the call needs
    badRange,           // start offset and count do not fit the buffers
    badArgument,        // a size or count out of range
};

const char* describe(HostResult result);

// How op 16 writes the file name.
enum class FileNameMode {
    terminated,    // the name, cut to fit, then a zero byte
    unterminated,  // fills the whole buffer with name bytes and no zero: a hostile host
};

struct HostConfig {
    bool withCallback = true;            // false: makeModule gets a null callback
    std::optional<int32_t> pinCount;     // op 14; unset: the number of descriptions
    std::function<int32_t(int32_t pinIndex)> initialValue;  // op 7; unset: 0
    std::string fileName;                // written by op 16
    FileNameMode fileNameMode = FileNameMode::terminated;
    int32_t firstTimeStamp = 1;          // op 3 counts up from here
    size_t logCapacity = 4096;           // calls kept; more are only counted
    size_t maxDescriptions = 1024;       // op 6 walk limit
    float sampleRate = 44100.0f;         // used by start()
    int32_t blockSize = 1024;            // used by start(); also the buffer length
    // A strict host: the floating-point exceptions (FE_* flags of <fenv.h>)
    // it runs with unmasked, turned on around each call into the module
    // only, with the inexact flag set as a sticky flag of the host's own.
    // Each call must come back with exactly that state, masks, rounding and
    // flags, and the callback must find it so: floatStateBreaches() counts
    // the times it was not. GNU C library builds only; elsewhere it is
    // ignored.
    int trappedExceptions = 0;
};

// The host's side of one pin.
struct HostPin {
    int32_t index = 0;
    int32_t description = -1;      // description index, -1 for pins beyond them
    PinDescription desc{};         // cleared for pins beyond the descriptions
    std::vector<float> buffer;     // type 5: the pin's samples, block size long
    int16_t choice = 0;            // type 0: the chosen list entry
    std::string text;              // type 1: the text value
    // Inputs: the stream fed into the buffer, or a constant once it ends.
    const float* stream = nullptr;
    size_t streamLength = 0;
    size_t streamPosition = 0;
    float constant = 0.0f;
    // Outputs: samples kept after each process call.
    std::vector<float> captured;
    size_t capturedCount = 0;

    bool isAudio() const { return desc.dataType == pinTypeAudio && description >= 0; }
    bool isInput() const { return desc.direction == pinInput; }
};

struct RunOptions {
    int32_t startOffset = 0;             // each block starts at this buffer offset
    std::span<const int32_t> splits;     // rising offsets inside a block where calls are split
};

class HostInstance {
public:
    HostInstance(const ModuleLibrary& library, HostConfig config = {});
    ~HostInstance();  // destroys a live instance (op 1)
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // --- Lifecycle ---
    HostResult make(int32_t index = 0, int32_t kind = 1);
    HostResult checkRecord() const;
    HostResult setSampleRate(float rate);    // op 2
    HostResult setBlockSize(int32_t size);   // op 3; resizes the buffers
    HostResult fetchDescriptions();          // op 6 walk
    HostResult connectPins();                // host pins, buffers and variables
    HostResult open();                       // op 0
    HostResult start();                      // make through open, stopping at the first failure
    int32_t destroy();                       // op 1; its result, or 0 without an instance
    bool alive() const { return moduleRecord != nullptr; }

    // Any dispatcher operation; 0 without an instance.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float opt = 0.0f);
    const ProcessDescriptor* processDescriptor();  // op 13

    // --- Events ---
    HostResult sendEvent(HostEvent& event);
    HostResult sendPinStatus(int32_t pinIndex, int32_t status);  // type 0
    HostResult sendType2(int32_t timeStamp, int32_t value, int16_t shortValue);
    HostResult sendRoutine(ModuleRoutine routine);  // type 21

    // --- Pins ---
    HostResult setInputConstant(int32_t pinIndex, float value);
    // The stream must outlive the run; once it ends its last sample holds.
    HostResult setInputStream(int32_t pinIndex, std::span<const float> samples);
    HostResult setChoice(int32_t pinIndex, int16_t choice);
    HostResult setText(int32_t pinIndex, const std::string& text);
    HostResult captureOutput(int32_t pinIndex, size_t maxSamples);
    std::span<const float> captured(int32_t pinIndex) const;
    float* buffer(int32_t pinIndex);
    const HostPin* pin(int32_t pinIndex) const;
    const std::vector<HostPin>& pins() const { return hostPins; }
    int32_t pinCount() const;  // what op 14 answers

    // --- Processing ---
    // One call of the record's current process entry on buffer samples
    // [startOffset, startOffset + count): inputs filled before, outputs
    // cleared before and captured after.
    HostResult processBlock(int32_t startOffset, int32_t count);
    // `samples` in blocks of the block size, each block split as the options say.
    HostResult run(int64_t samples, const RunOptions& options = {});

    // --- Observation ---
    const CallLog& log() const { return calls; }
    void clearLog() { calls.clear(); }
    void resetCounts();  // process calls, switches and notices back to 0
    const std::vector<PinDescription>& descriptions() const { return pinDescriptions; }
    ModuleRecord* record() const { return moduleRecord; }
    void* moduleObject() const { return moduleRecord != nullptr ? moduleRecord->module : nullptr; }
    int64_t samplePosition() const { return position; }
    size_t processCalls() const { return processCallCount; }
    size_t processSwitches() const { return switchCount; }  // entry differed from the last call's
    size_t processChangedNotices() const { return op22Count; }
    size_t idleNotices() const { return op10Count; }
    size_t statusReports() const { return op0Count; }
    size_t floatStateBreaches() const { return floatBreaches; }
    const HostConfig& config() const { return settings; }
    HostConfig& config() { return settings; }

private:
    static int32_t QX_CDECL callback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                     void* pointer, float opt);
    int32_t serve(int32_t opcode, int32_t index, int32_t value, void* pointer);
    int32_t writeFileName(int32_t length, void* pointer) const;
    void writeVariables();
    void fillInputs(int32_t startOffset, int32_t count);
    void collectOutputs(int32_t startOffset, int32_t count);
    HostPin* audioPin(int32_t pinIndex);
    // Runs one call into the module, under the strict host's state when the
    // configuration asks for one.
    template <typename Call>
    auto intoModule(Call&& call) -> decltype(call());
    bool strictStateHolds() const;

    static constexpr uint32_t liveTag = 0x51584853;  // tells a real instance from stray hostData
    uint32_t tag = liveTag;
    const ModuleLibrary& library;
    HostConfig settings;
    ModuleRecord* moduleRecord = nullptr;
    std::vector<PinDescription> pinDescriptions;
    std::vector<HostPin> hostPins;
    CallLog calls;
    int32_t bufferLength = 0;
    int32_t nextTimeStamp = 1;
    int64_t position = 0;
    ProcessFunction lastProcess = nullptr;
    size_t processCallCount = 0;
    size_t switchCount = 0;
    size_t op22Count = 0;
    size_t op10Count = 0;
    size_t op0Count = 0;
    size_t floatBreaches = 0;
};

}  // namespace hostsim
