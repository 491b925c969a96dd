// The probe: a module class with its own pin descriptions, built into
// TestModule.sem. It answers op 12 commands (probe_protocol.h) so that tests
// see its pin table and the calls it received through the host interface only.
#include <cstring>
#include <new>

#include "host/module_base.h"
#include "tests/host/probe_protocol.h"

namespace {

// Serves pin descriptions from a constant table and records the calls the module receives, so that
// tests can read them back. The host fetches descriptions through getPinProperties and writes into
// the members whose addresses they carry; event handlers and process functions add to one
// ProbeReport, which lives as long as the module. An op 12 command selects the layout, installs a
// process function, sends calls to the host or copies the report out. The layout has to be
// selected before the descriptions are fetched, because each lookup consults it.
enum VariableKind { noVariable, audioInVar, audioOutVar, choiceVar, textVar, byteVar };

struct ProbeDescription {
    int32_t direction;
    int32_t dataType;
    // A kind instead of an address: the table is constant and shared, while the variables belong
    // to a single module instance.
    VariableKind variable;
    int32_t flags;
    const char* name;
    const char* defaultText;
    const char* extra;
};

// With both flags set the description still gets a pin, unlike one that has pinFlagNoPin alone.
constexpr int32_t keptFlags = pinFlagNoPin | pinFlagKeepPin;

// Layout "mixed"; the other layouts change only its last entry.
constexpr ProbeDescription mixedLayout[] = {
    {pinInput, pinTypeAudio, audioInVar, 0, "Signal In", "0", nullptr},
    {pinOutput, pinTypeAudio, audioOutVar, 0, "Signal Out", "", nullptr},
    {pinInput, pinTypeEnum, choiceVar, 0, "Mode", "0", "Off,On"},
    {pinInput, pinTypeText, textVar, pinFlagFileName, "File", "", "wav"},
    {pinInput, pinTypeWord6, noVariable, pinFlagNoPin, "Hidden", "", nullptr},
    {pinInput, pinTypeByte, byteVar, keptFlags, "Kept", "0", nullptr},
    {pinInput, pinTypeEnum, noVariable, 0, "Spare Choice", "0", "A,B"},
    {pinInput, pinTypeText, noVariable, 0, "Spare Text", "", nullptr},
    {pinInput, pinTypeByte, noVariable, 0, "Spare Byte", "0", nullptr},
    {pinInput, pinTypeWord6, noVariable, 0, "Spare Word", "0", nullptr},
    {pinInput, pinTypeWord8, noVariable, 0, "Spare Word 8", "0", nullptr},
    {pinInput, 7, noVariable, 0, "Other", "", nullptr},
    {pinInput, pinTypeAudio, noVariable, pinFlagRepeatLast, "Extra", "0", nullptr},
};
constexpr int32_t mixedCount = static_cast<int32_t>(sizeof mixedLayout / sizeof mixedLayout[0]);

class ProbeModule;
// Declared ahead because installProcess names these functions, while their bodies need the
// complete class.
void QX_CDECL probeAdd(void* module, int32_t startOffset, int32_t count);
void QX_CDECL probeToggle(void* module, int32_t startOffset, int32_t count);
void QX_CDECL probeToggleB(void* module, int32_t startOffset, int32_t count);

class ProbeModule : public ModuleBase {
public:
    using ModuleBase::ModuleBase;

    // Counts the call before looking the index up, so refused indices such as 13 and -1 are
    // recorded too. A refused call leaves desc untouched.
    bool getPinProperties(int32_t index, PinDescription* desc) override {
        // The counter runs on past the array, so readers have to limit it to probeMaxEntries.
        if (report.pinPropertiesCalls < probeMaxEntries) {
            report.pinPropertiesIndex[report.pinPropertiesCalls] = index;
        }
        ++report.pinPropertiesCalls;
        const ProbeDescription* entry = describe(index);
        if (entry == nullptr) return false;
        // Points into this instance: what the host writes through it lands directly in audioIn,
        // choice and the other members.
        desc->variable = addressOf(entry->variable);
        desc->direction = entry->direction;
        desc->dataType = entry->dataType;
        desc->name = entry->name;
        desc->defaultText = entry->defaultText;
        desc->extra = entry->extra;
        desc->flags = entry->flags;
        // Must follow the copy of the table's flags, which it overrides. Only index 12, the last
        // entry, differs between the layouts.
        if (index == mixedCount - 1 && layout == layoutNoRepeat) desc->flags = 0;
        if (index == mixedCount - 1 && layout == layoutLastHidden) desc->flags = pinFlagNoPin | pinFlagRepeatLast;
        return true;
    }

    void onPinStatusChange(Pin* pin) override {
        if (report.statusCalls < probeMaxEntries) {
            // Copies the status at the moment of the call; the pin itself may hold another value
            // once the event is over.
            report.status[report.statusCalls] = {pin->index, pin->status, reinterpret_cast<intptr_t>(pin)};
        }
        ++report.statusCalls;
    }

    void onEventType2(int32_t timeStamp, int32_t value, int16_t shortValue) override {
        ++report.type2Calls;
        report.type2TimeStamp = timeStamp;
        report.type2Value = value;
        report.type2Short = shortValue;
    }

    void onOperation8() override { ++report.operation8Calls; }
    void onOperation8Index(int32_t index) override {
        ++report.operation8IndexCalls;
        report.operation8LastIndex = index;
    }

    void onOperation12(int32_t value, int32_t index, void* pointer) override {
        // Counted before the switch, so a report includes the command that asked for it.
        ++report.operation12Calls;
        switch (value) {
        case probeSelectLayout: layout = index; break;
        case probeReport:
            if (pointer != nullptr) fillReport(*static_cast<ProbeReport*>(pointer));
            break;
        case probeSetProcess: installProcess(index); break;
        case probeTransmit:
            for (int32_t k = 0; k < 4; ++k) {
                // Indices without a pin are skipped, so a range running past the table sends fewer
                // calls.
                if (Pin* pin = pinAt(index + k)) pin->transmitStatus(statusStreaming);
            }
            break;
        case probeAskFileName: askFileName(); break;
        case probeSendIdle: callHost(hostOpIdle, 0, 0, nullptr, 0.0f); break;
        default: break;
        }
    }

    // The record starts out zeroed, so processIsAdd and processIsAddMarked differ in the reserved
    // word alone. An unknown value returns early and leaves the current function installed.
    void installProcess(int32_t which) {
        ProcessFunctionRecord next{};
        switch (which) {
        case processIsNothing: next.function = processNothing; break;
        case processIsAdd: next.function = probeAdd; break;
        case processIsAddMarked:
            next.function = probeAdd;
            next.reserved[0] = 1;
            break;
        case processIsToggle: next.function = probeToggle; break;
        case processIsToggleB: next.function = probeToggleB; break;
        default: return;
        }
        setProcessFunction(next);
    }

    // Records the call before checking the buffers, so a call made without connected audio still
    // shows in the report. The offset applies to input and output alike: offset 4 with count 3
    // handles samples 4, 5 and 6.
    void process(int32_t function, int32_t startOffset, int32_t count) {
        if (report.processCalls < probeMaxEntries) {
            report.process[report.processCalls] = {function, startOffset, count};
        }
        ++report.processCalls;
        if (audioIn == nullptr || audioOut == nullptr || startOffset < 0 || count < 0) return;
        for (int32_t k = startOffset; k < startOffset + count; ++k) audioOut[k] = audioIn[k] + 1.0f;
    }

private:
    // Out-of-range indices are normal input here: a walk ends on the first null, and open may ask
    // for -1.
    const ProbeDescription* describe(int32_t index) const {
        if (layout == layoutNone || index < 0 || index >= mixedCount) return nullptr;
        return &mixedLayout[index];
    }

    void* addressOf(VariableKind kind) {
        switch (kind) {
        case audioInVar: return &audioIn;
        case audioOutVar: return &audioOut;
        case choiceVar: return &choice;
        case textVar: return &text;
        case byteVar: return &byteValue;
        case noVariable: return nullptr;
        }
        return nullptr;
    }

    void askFileName() {
        // Refilled for each request, so bytes the host leaves alone read 0x5A and nothing remains
        // of an earlier name.
        std::memset(report.fileName, 0x5A, sizeof report.fileName);
        ++report.fileNameCalls;
        callHost(hostOpGetFileName, 2, probeFileNameRoom, report.fileName, 0.0f);
    }

    // Refreshes the state fields at the time of the request; the call counters and lists have been
    // growing since construction and are not reset.
    void fillReport(ProbeReport& out) {
        report.moduleAddress = reinterpret_cast<intptr_t>(static_cast<ModuleBase*>(this));
        report.recordAddress = reinterpret_cast<intptr_t>(&record);
        report.currentProcessAddress = reinterpret_cast<intptr_t>(&currentProcess);
        report.sampleRate = sampleRate;
        report.blockSize = hostBlockSize;
        report.layout = layout;
        report.audioInVariable = reinterpret_cast<intptr_t>(audioIn);
        report.audioOutVariable = reinterpret_cast<intptr_t>(audioOut);
        report.textVariable = reinterpret_cast<intptr_t>(text);
        report.choiceVariable = choice;
        report.byteVariable = byteValue;
        report.audioInAddress = reinterpret_cast<intptr_t>(&audioIn);
        report.audioOutAddress = reinterpret_cast<intptr_t>(&audioOut);
        report.textAddress = reinterpret_cast<intptr_t>(&text);
        report.choiceAddress = reinterpret_cast<intptr_t>(&choice);
        report.byteAddress = reinterpret_cast<intptr_t>(&byteValue);
        report.pinTableLength = pins != nullptr ? pinTableLength : 0;
        // Keeps the loop inside report.pins when the table has more than 64 pins; pinTableLength
        // still gives the full length.
        report.pinViewCount = report.pinTableLength < probeMaxEntries ? report.pinTableLength : probeMaxEntries;
        for (int32_t k = 0; k < report.pinViewCount; ++k) {
            const Pin& pin = pins[k];
            ProbePinView& view = report.pins[k];
            view.value = reinterpret_cast<intptr_t>(pin.value);
            view.owner = reinterpret_cast<intptr_t>(pin.owner);
            view.index = pin.index;
            view.status = pin.status;
            view.dataType = pin.dataType;
            // Copies raw bytes, so the word can be compared whatever type the pin's storage holds.
            std::memcpy(&view.storageWord, &pin.storage, sizeof view.storageWord);
            view.valueIsStorage = pin.value == &pin.storage ? 1 : 0;
        }
        std::memcpy(&out, &report, sizeof out);
    }

    int32_t layout = layoutMixed;
    // Null until the host connects buffers, which is why process tests both pointers.
    float* audioIn = nullptr;
    float* audioOut = nullptr;
    const char* text = nullptr;
    int16_t choice = 0;
    uint8_t byteValue = 0;
    ProbeReport report{};
};

// Goes back through ModuleBase because a void pointer has to be cast to the type it was made from
// before the step down to ProbeModule.
ProbeModule* probeOf(void* module) { return static_cast<ProbeModule*>(static_cast<ModuleBase*>(module)); }

void QX_CDECL probeAdd(void* module, int32_t startOffset, int32_t count) {
    probeOf(module)->process(processIsAdd, startOffset, count);
}

// Runs first and swaps afterwards, so the entry carries the function that did the work. Successive
// calls are then recorded as 3, 4, 3, 4.
void QX_CDECL probeToggle(void* module, int32_t startOffset, int32_t count) {
    probeOf(module)->process(processIsToggle, startOffset, count);
    probeOf(module)->installProcess(processIsToggleB);
}

void QX_CDECL probeToggleB(void* module, int32_t startOffset, int32_t count) {
    probeOf(module)->process(processIsToggleB, startOffset, count);
    probeOf(module)->installProcess(processIsToggle);
}

}  // namespace

// Gives null when memory runs out instead of letting an exception leave the library. Nothing here
// keeps the pointer, so the caller owns the module.
ModuleBase* createModule(HostCallback callback, void* hostData) {
    return new (std::nothrow) ProbeModule(callback, hostData);
}
