/*
 * Plays the host for one module instance: makes it, reads its pin descriptions, points the
 * described variables at host memory and drives processing block by block. start runs the set-up
 * in the order it needs, since connectPins works from what fetchDescriptions gathered and open
 * asks for a pin count based on it. Calls into the module pass through intoModule, which can arm
 * floating-point traps under glibc. Calls back land in callback, which finds the instance through
 * the record's hostData, answers through serve and logs the exchange.
 */
#include "hostsim/host_instance.h"

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
#include <fenv.h>
#endif

namespace hostsim {

namespace {

constexpr int32_t fileNameRoom = 300;  // the largest file name buffer the host fills

// T sets how many bytes are written, so the argument's type must match the module's variable.
// memcpy makes no demand on the address's alignment.
template <typename T>
void writeVariable(void* variable, const T& value) {
    std::memcpy(variable, &value, sizeof value);
}

}  // namespace

const char* describe(HostResult result) {
    switch (result) {
    case HostResult::ok: return "ok";
    case HostResult::notLoaded: return "no module file is loaded";
    case HostResult::alreadyMade: return "the instance is already made";
    case HostResult::makeFailed: return "makeModule returned no record";
    case HostResult::noInstance: return "there is no live instance";
    case HostResult::badMagic: return "the module record has the wrong magic word";
    case HostResult::badVersion: return "the module record has an unknown version";
    case HostResult::noModuleObject: return "the module record names no module object";
    case HostResult::missingEntry: return "the module record lacks a dispatcher, event or process entry";
    case HostResult::tooManyDescriptions: return "the module describes more pins than the host takes";
    case HostResult::badPin: return "no such pin, or the pin is of another kind";
    case HostResult::badRange: return "start offset and sample count do not fit the buffers";
    case HostResult::badArgument: return "argument out of range";
    }
    // Reached by a value that no case names. The switch has no default, so compilers can warn
    // about an enumerator without a text.
    return "unknown host result";
}

// calls, bufferLength and nextTimeStamp are built from settings, not from the moved-from config,
// so settings must be declared ahead of them in the class. A block size below 1 gives a
// bufferLength of 0.
HostInstance::HostInstance(const ModuleLibrary& moduleLibrary, HostConfig config)
    : library(moduleLibrary),
      settings(std::move(config)),
      calls(settings.logCapacity),
      bufferLength(settings.blockSize > 0 ? settings.blockSize : 0),
      nextTimeStamp(settings.firstTimeStamp) {}

HostInstance::~HostInstance() {
    // The tag is cleared only afterwards, so callbacks the module makes while closing are still
    // served and logged.
    destroy();
    tag = 0;
}

// --- Calls into the module ---------------------------------------------------

#if defined(__GLIBC__)
bool HostInstance::strictStateHolds() const {
    // True while the configured traps are enabled, rounding is to nearest and inexact is the one
    // flag raised. A module that leaves another flag up, or clears inexact, fails this.
    return fegetexcept() == settings.trappedExceptions && fegetround() == FE_TONEAREST &&
           fetestexcept(FE_ALL_EXCEPT) == FE_INEXACT;
}

// Runs one call with the configured exceptions trapping and counts a breach if that state does not
// come back. With trappedExceptions at 0 the call is made directly and nothing is checked.
template <typename Call>
auto HostInstance::intoModule(Call&& call) -> decltype(call()) {
    if (settings.trappedExceptions == 0) return call();
    struct Strict {
        HostInstance& host;
        explicit Strict(HostInstance& h) : host(h) {
            feclearexcept(FE_ALL_EXCEPT);
            // Raised before the traps are enabled, since raising inexact while it is trapped would
            // itself trap. The standing flag also reveals a module that clears the flags on its
            // way out.
            feraiseexcept(FE_INEXACT);
            feenableexcept(host.settings.trappedExceptions);
        }
        ~Strict() {
            // Has to be checked before the next two lines undo the state it examines.
            if (!host.strictStateHolds()) ++host.floatBreaches;
            fedisableexcept(FE_ALL_EXCEPT);
            feclearexcept(FE_ALL_EXCEPT);
        }
    } strict(*this);
    return call();
}
#else
// No traps are armed in this build, so the check in callback finds no breach.
bool HostInstance::strictStateHolds() const { return true; }

template <typename Call>
auto HostInstance::intoModule(Call&& call) -> decltype(call()) {
    return call();
}
#endif

// --- Lifecycle ---------------------------------------------------------------

HostResult HostInstance::make(int32_t index, int32_t kind) {
    if (!library.loaded()) return HostResult::notLoaded;
    if (alive()) return HostResult::alreadyMade;
    moduleRecord = intoModule([&] {
        // this becomes the hostData by which callback finds the instance. callback works from the
        // record it is passed, so calls made during makeModule are served although moduleRecord is
        // not set yet.
        return library.makeModule(index, kind, settings.withCallback ? &HostInstance::callback : nullptr, this);
    });
    return moduleRecord != nullptr ? HostResult::ok : HostResult::makeFailed;
}

HostResult HostInstance::checkRecord() const {
    if (!alive()) return HostResult::noInstance;
    // Magic and version come first, because the remaining fields can be relied on only in a record
    // of the known layout.
    if (moduleRecord->magic != qxRecordMagic) return HostResult::badMagic;
    if (moduleRecord->version != qxRecordVersion) return HostResult::badVersion;
    if (moduleRecord->module == nullptr) return HostResult::noModuleObject;
    if (moduleRecord->dispatcher == nullptr || moduleRecord->event == nullptr || moduleRecord->process == nullptr) {
        return HostResult::missingEntry;
    }
    return HostResult::ok;
}

HostResult HostInstance::setSampleRate(float rate) {
    if (!alive()) return HostResult::noInstance;
    dispatch(dispatchSetSampleRate, 0, 0, nullptr, rate);
    return HostResult::ok;
}

HostResult HostInstance::setBlockSize(int32_t size) {
    if (!alive()) return HostResult::noInstance;
    dispatch(dispatchSetBlockSize, 0, size, nullptr, 0.0f);
    // The module has been told whatever size was given; the host's buffers follow only a positive
    // size that differs from the present one.
    if (size > 0 && size != bufferLength) {
        bufferLength = size;
        for (HostPin& hostPin : hostPins) {
            if (hostPin.isAudio()) hostPin.buffer.assign(static_cast<size_t>(size), 0.0f);
        }
        // assign may have moved the samples, so the module's audio variables need the new
        // addresses before the next block.
        writeVariables();
    }
    return HostResult::ok;
}

HostResult HostInstance::fetchDescriptions() {
    if (!alive()) return HostResult::noInstance;
    pinDescriptions.clear();
    // The module ends the list by answering 0, and maxDescriptions bounds one that does not. With
    // a limit of 4, descriptions 0 to 3 are kept and a yes for number 4 gives tooManyDescriptions.
    for (int32_t d = 0;; ++d) {
        PinDescription desc;
        std::memset(&desc, 0, sizeof desc);
        if (dispatch(dispatchGetPinProperties, d, 0, &desc, 0.0f) == 0) return HostResult::ok;
        if (pinDescriptions.size() >= settings.maxDescriptions) return HostResult::tooManyDescriptions;
        pinDescriptions.push_back(desc);
    }
}

HostResult HostInstance::connectPins() {
    if (!alive()) return HostResult::noInstance;
    // A configured count may be negative; taken as 0 here, it cannot turn huge in the casts to
    // size_t.
    const int32_t count = std::max<int32_t>(pinCount(), 0);
    hostPins.clear();
    for (size_t d = 0; d < pinDescriptions.size() && hostPins.size() < static_cast<size_t>(count); ++d) {
        // Skipped without using up an index, as in ModuleBase::buildPinTable, so that an index
        // names the same pin on both sides.
        if (describesNoPin(pinDescriptions[d].flags)) continue;
        HostPin hostPin;
        hostPin.index = static_cast<int32_t>(hostPins.size());
        hostPin.description = static_cast<int32_t>(d);
        hostPin.desc = pinDescriptions[d];
        if (hostPin.isAudio()) hostPin.buffer.assign(static_cast<size_t>(bufferLength), 0.0f);
        hostPins.push_back(std::move(hostPin));
    }
    // Pins counted beyond the descriptions have no variable for the host to
    // write; a few are kept so that they can be looked at.
    const size_t keep = std::min(static_cast<size_t>(count), std::max(hostPins.size(), settings.maxDescriptions));
    // Example: 3 connected pins, a count of 100 and maxDescriptions 8 make keep 8, so five bare
    // pins are added.
    while (hostPins.size() < keep) {
        HostPin hostPin;
        hostPin.index = static_cast<int32_t>(hostPins.size());
        hostPins.push_back(std::move(hostPin));
    }
    // Waits until hostPins has its final size: growth moves the pins, and a short text's
    // characters can move with its string.
    writeVariables();
    return HostResult::ok;
}

HostResult HostInstance::open() {
    if (!alive()) return HostResult::noInstance;
    dispatch(dispatchOpen, 0, 0, nullptr, 0.0f);
    // Whatever open installed is the starting point, so the first block does not count it as a
    // switch.
    if (alive()) lastProcess = moduleRecord->process;
    return HostResult::ok;
}

// The first failure is returned and the later steps are left out. A record already made stays in
// place after such a failure, until destroy or the destructor.
HostResult HostInstance::start() {
    HostResult result = make();
    if (result == HostResult::ok) result = checkRecord();
    if (result == HostResult::ok) result = setSampleRate(settings.sampleRate);
    if (result == HostResult::ok) result = setBlockSize(settings.blockSize);
    if (result == HostResult::ok) result = fetchDescriptions();
    if (result == HostResult::ok) result = connectPins();
    if (result == HostResult::ok) result = open();
    return result;
}

int32_t HostInstance::destroy() {
    if (!alive()) return 0;
    const intptr_t result = dispatch(dispatchClose, 0, 0, nullptr, 0.0f);
    // A ModuleBase deletes itself on dispatchClose and the record is its member, so the pointer
    // must not be used again. If the record has no dispatcher, dispatch gives 0 and the record is
    // simply let go.
    moduleRecord = nullptr;
    return static_cast<int32_t>(result);
}

intptr_t HostInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    if (!alive() || moduleRecord->dispatcher == nullptr) return 0;
    return intoModule([&] { return moduleRecord->dispatcher(moduleRecord, opcode, index, value, pointer, opt); });
}

const ProcessDescriptor* HostInstance::processDescriptor() {
    // The address comes back as a number; the 0 of a dead instance or a missing dispatcher becomes
    // null.
    return reinterpret_cast<const ProcessDescriptor*>(dispatch(dispatchGetProcess));
}

// --- Events ------------------------------------------------------------------

HostResult HostInstance::sendEvent(HostEvent& event) {
    if (!alive()) return HostResult::noInstance;
    if (moduleRecord->event == nullptr) return HostResult::missingEntry;
    // The event entry takes the module object, where the dispatcher takes the record.
    intoModule([&] { moduleRecord->event(moduleRecord->module, &event); });
    return HostResult::ok;
}

HostResult HostInstance::sendPinStatus(int32_t pinIndex, int32_t status) {
    HostEvent event{};
    // The stamp is the sample position that processBlock advances, as a 32-bit number.
    event.timeStamp = static_cast<int32_t>(position);
    event.type = eventPinStatus;
    event.value = status;
    event.target = pinIndex;
    return sendEvent(event);
}

HostResult HostInstance::sendType2(int32_t timeStamp, int32_t value, int16_t shortValue) {
    HostEvent event{};
    event.timeStamp = timeStamp;
    event.type = eventType2;
    event.value = value;
    event.shortValue = shortValue;
    return sendEvent(event);
}

HostResult HostInstance::sendRoutine(ModuleRoutine routine) {
    HostEvent event{};
    event.timeStamp = static_cast<int32_t>(position);
    event.type = eventRoutine;
    // Travels as a number; ModuleBase::handleEvent casts it back and calls it with the module.
    event.target = reinterpret_cast<intptr_t>(routine);
    return sendEvent(event);
}

// --- Pins --------------------------------------------------------------------

int32_t HostInstance::pinCount() const {
    // A configured count wins even if it disagrees with the descriptions. Otherwise every
    // description counts, also those without a pin: three descriptions, one of them pinless, give
    // 3 and leave one pin beyond the descriptions. Before fetchDescriptions has run, the
    // unconfigured count is 0.
    return settings.pinCount.value_or(static_cast<int32_t>(pinDescriptions.size()));
}

const HostPin* HostInstance::pin(int32_t pinIndex) const {
    if (pinIndex < 0 || static_cast<size_t>(pinIndex) >= hostPins.size()) return nullptr;
    return &hostPins[static_cast<size_t>(pinIndex)];
}

HostPin* HostInstance::audioPin(int32_t pinIndex) {
    // The cast removes only the const that pin adds; this member function is not const, so the pin
    // may be changed.
    HostPin* hostPin = const_cast<HostPin*>(pin(pinIndex));
    return hostPin != nullptr && hostPin->isAudio() ? hostPin : nullptr;
}

float* HostInstance::buffer(int32_t pinIndex) {
    HostPin* hostPin = audioPin(pinIndex);
    return hostPin != nullptr ? hostPin->buffer.data() : nullptr;
}

HostResult HostInstance::setInputConstant(int32_t pinIndex, float value) {
    HostPin* hostPin = audioPin(pinIndex);
    if (hostPin == nullptr || !hostPin->isInput()) return HostResult::badPin;
    // A stream left in place would still be played by fillInputs ahead of the constant.
    hostPin->stream = nullptr;
    hostPin->streamLength = 0;
    hostPin->streamPosition = 0;
    hostPin->constant = value;
    return HostResult::ok;
}

HostResult HostInstance::setInputStream(int32_t pinIndex, std::span<const float> samples) {
    HostPin* hostPin = audioPin(pinIndex);
    if (hostPin == nullptr || !hostPin->isInput()) return HostResult::badPin;
    // The samples are not copied, so they must outlive the blocks that read them.
    hostPin->stream = samples.data();
    hostPin->streamLength = samples.size();
    hostPin->streamPosition = 0;
    // fillInputs continues with the constant after the stream: 0.1, 0.2, 0.5 goes on as 0.5. An
    // empty stream keeps the earlier constant.
    if (!samples.empty()) hostPin->constant = samples.back();
    return HostResult::ok;
}

HostResult HostInstance::setChoice(int32_t pinIndex, int16_t choice) {
    HostPin* hostPin = const_cast<HostPin*>(pin(pinIndex));
    if (hostPin == nullptr || hostPin->desc.dataType != pinTypeEnum || hostPin->desc.variable == nullptr) {
        return HostResult::badPin;
    }
    hostPin->choice = choice;
    writeVariable(hostPin->desc.variable, hostPin->choice);
    return HostResult::ok;
}

HostResult HostInstance::setText(int32_t pinIndex, const std::string& text) {
    HostPin* hostPin = const_cast<HostPin*>(pin(pinIndex));
    if (hostPin == nullptr || hostPin->desc.dataType != pinTypeText || hostPin->desc.variable == nullptr) {
        return HostResult::badPin;
    }
    hostPin->text = text;
    // The module gets the address of the pin's own copy, not the caller's string. A new text may
    // move the characters, so the pointer is written each time.
    writeVariable(hostPin->desc.variable, hostPin->text.c_str());
    return HostResult::ok;
}

HostResult HostInstance::captureOutput(int32_t pinIndex, size_t maxSamples) {
    HostPin* hostPin = audioPin(pinIndex);
    if (hostPin == nullptr || hostPin->isInput()) return HostResult::badPin;
    // All the room is made here, so collecting during processing needs no allocation. A repeated
    // call starts the recording over.
    hostPin->captured.assign(maxSamples, 0.0f);
    hostPin->capturedCount = 0;
    return HostResult::ok;
}

std::span<const float> HostInstance::captured(int32_t pinIndex) const {
    const HostPin* hostPin = pin(pinIndex);
    if (hostPin == nullptr) return {};
    // Covers only the samples collected so far. It is a view into the pin, so it must not be used
    // after a new captureOutput there or after connectPins.
    return std::span<const float>(hostPin->captured.data(), hostPin->capturedCount);
}

void HostInstance::writeVariables() {
    for (HostPin& hostPin : hostPins) {
        void* variable = hostPin.desc.variable;
        if (hostPin.description < 0 || variable == nullptr) continue;
        switch (hostPin.desc.dataType) {
        case pinTypeAudio: writeVariable(variable, hostPin.buffer.data()); break;
        case pinTypeEnum: writeVariable(variable, hostPin.choice); break;
        case pinTypeText: writeVariable(variable, hostPin.text.c_str()); break;
        default: break;
        }
    }
}

// --- Processing --------------------------------------------------------------

void HostInstance::fillInputs(int32_t startOffset, int32_t count) {
    for (HostPin& hostPin : hostPins) {
        if (!hostPin.isAudio() || !hostPin.isInput()) continue;
        float* out = hostPin.buffer.data() + startOffset;
        size_t filled = 0;
        if (hostPin.stream != nullptr && hostPin.streamPosition < hostPin.streamLength) {
            // Example: with 10 samples left and a count of 16, 10 are copied and the constant
            // fills the last 6. From the next block on the input is constant throughout.
            filled = std::min(static_cast<size_t>(count), hostPin.streamLength - hostPin.streamPosition);
            std::memcpy(out, hostPin.stream + hostPin.streamPosition, filled * sizeof(float));
            hostPin.streamPosition += filled;
        }
        std::fill(out + filled, out + count, hostPin.constant);
    }
}

void HostInstance::collectOutputs(int32_t startOffset, int32_t count) {
    for (HostPin& hostPin : hostPins) {
        if (!hostPin.isAudio() || hostPin.isInput()) continue;
        // Cannot wrap, since capturedCount grows by at most the room left. Once the capture is
        // full, further output is dropped.
        const size_t room = hostPin.captured.size() - hostPin.capturedCount;
        const size_t n = std::min(room, static_cast<size_t>(count));
        if (n == 0) continue;  // no room: captured.data() may be null
        std::memcpy(hostPin.captured.data() + hostPin.capturedCount, hostPin.buffer.data() + startOffset,
                    n * sizeof(float));
        hostPin.capturedCount += n;
    }
}

HostResult HostInstance::processBlock(int32_t startOffset, int32_t count) {
    if (!alive()) return HostResult::noInstance;
    // The sum is formed in 64 bits because two large int32_t values could overflow. A count of 0
    // is accepted and still calls the process function.
    if (startOffset < 0 || count < 0 || static_cast<int64_t>(startOffset) + count > bufferLength) {
        return HostResult::badRange;
    }
    // Read anew for each block, as the module may have replaced the entry since the last one. The
    // local copy makes the function counted below the one that is called.
    const ProcessFunction process = moduleRecord->process;
    if (process == nullptr) return HostResult::missingEntry;

    fillInputs(startOffset, count);
    for (HostPin& hostPin : hostPins) {
        if (hostPin.isAudio() && !hostPin.isInput()) {
            // Samples the module does not write then read as silence instead of the previous
            // block's output.
            std::fill_n(hostPin.buffer.data() + startOffset, count, 0.0f);
        }
    }
    // Counts a switch when a block first uses it, not when the host is told. Two changes between
    // blocks count once, or not at all if the second restores the earlier function.
    if (process != lastProcess) ++switchCount;
    lastProcess = process;
    ++processCallCount;
    intoModule([&] { process(moduleRecord->module, startOffset, count); });
    // If the instance was destroyed during the call, no output is collected and position stays
    // put.
    if (!alive()) return HostResult::noInstance;
    collectOutputs(startOffset, count);
    position += count;
    return HostResult::ok;
}

HostResult HostInstance::run(int64_t samples, const RunOptions& options) {
    if (!alive()) return HostResult::noInstance;
    if (samples < 0 || options.startOffset < 0 || options.startOffset >= bufferLength) {
        return HostResult::badArgument;
    }
    // Splits must rise strictly; an equal or falling pair is refused before any block runs.
    for (size_t k = 1; k < options.splits.size(); ++k) {
        if (options.splits[k] <= options.splits[k - 1]) return HostResult::badArgument;
    }
    // At least 1, because startOffset is below bufferLength, so the loop below always advances.
    // With bufferLength 64, startOffset 16 and 100 samples, the blocks are 48, 48 and 4 long, and
    // each begins at offset 16.
    const int32_t blockRoom = bufferLength - options.startOffset;
    while (samples > 0) {
        const int32_t length = static_cast<int32_t>(std::min<int64_t>(blockRoom, samples));
        const int32_t end = options.startOffset + length;
        int32_t at = options.startOffset;
        for (int32_t split : options.splits) {
            // Splits are buffer offsets, applied again in every block; those at or outside its
            // ends would give empty or overlong pieces. A block from 16 to 64 with splits 16, 32
            // and 80 runs as 16 to 32 and 32 to 64.
            if (split <= at || split >= end) continue;
            const HostResult result = processBlock(at, split - at);
            if (result != HostResult::ok) return result;
            at = split;
        }
        const HostResult result = processBlock(at, end - at);
        if (result != HostResult::ok) return result;
        samples -= length;
    }
    return HostResult::ok;
}

// position, the call log, floatBreaches and lastProcess keep their values.
void HostInstance::resetCounts() {
    processCallCount = 0;
    switchCount = 0;
    op22Count = 0;
    op10Count = 0;
    op0Count = 0;
}

// --- The host callback -------------------------------------------------------

int32_t QX_CDECL HostInstance::callback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                        void* pointer, float opt) {
    if (record == nullptr) return 0;
    auto* self = static_cast<HostInstance*>(record->hostData);
    if (self == nullptr || self->tag != liveTag) return 0;
    // Checked before serve does any work, while the state is still the one the module called with.
    // ModuleBase::callHost loads the host's state just before the callback, and this confirms it.
    if (self->settings.trappedExceptions != 0 && !self->strictStateHolds()) ++self->floatBreaches;
    const int32_t result = self->serve(opcode, index, value, pointer);
    // Logged after serve so that the answer is included. setProcessFunction updates the record
    // before its notice, so the entry for hostOpProcessChanged shows the new function.
    self->calls.add(CallRecord{record, opcode, index, value, reinterpret_cast<intptr_t>(pointer), opt,
                               record->process, result});
    return result;
}

int32_t HostInstance::serve(int32_t opcode, int32_t index, int32_t value, void* pointer) {
    switch (opcode) {
    case hostOpPinStatus: ++op0Count; return 0;
    // Every request uses up a stamp, starting from firstTimeStamp, so no two requests share one
    // until the counter runs out.
    case hostOpGetTimeStamp: return nextTimeStamp++;
    case hostOpPinInitialValue: return settings.initialValue ? settings.initialValue(index) : 0;
    case hostOpIdle: ++op10Count; return 0;
    case hostOpGetPinCount: return pinCount();
    case hostOpGetFileName: return writeFileName(value, pointer);
    case hostOpProcessChanged: ++op22Count; return 0;
    // Unknown operations get 0 but still appear in the log.
    default: return 0;
    }
}

int32_t HostInstance::writeFileName(int32_t length, void* pointer) const {
    if (pointer == nullptr || length <= 0) return 0;
    // The smaller limit bounds every write below: a length of 260 gives 260, a length of 1000
    // gives 300.
    const size_t room = static_cast<size_t>(std::min(length, fileNameRoom));
    char* out = static_cast<char*>(pointer);
    const std::string& name = settings.fileName;
    if (settings.fileNameMode == FileNameMode::unterminated) {
        // Fills all the room and writes no closing zero, repeating the name as needed: "ab" in a
        // room of 5 becomes "ababa".
        for (size_t k = 0; k < room; ++k) out[k] = name.empty() ? 'A' : name[k % name.size()];
        return 0;
    }
    // One byte is kept for the closing zero, so a 10-character name in a room of 8 is cut to 7.
    // room is at least 1 here, so the subtraction cannot wrap.
    const size_t n = std::min(name.size(), room - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
    return 0;
}

}  // namespace hostsim
