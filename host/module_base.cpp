/*
 * Turns the host's plain function calls into virtual calls on one module object, and carries the
 * module's own requests back through the host callback. Calls arrive at the record's dispatcher
 * and event entries, which open a ModuleWorkScope first so that callHost can swap floating-point
 * states when the module calls back. Opening builds the pin table from the host's count and the
 * module's descriptions; status events then find their pins in it by index. The process function
 * is held twice, in currentProcess and in the record, and setProcessFunction keeps the two in
 * step.
 */
#include "host/module_base.h"

#include <cstring>
#include <new>

namespace {

// The one descriptor of the library, rewritten by every op 13.
ProcessDescriptor processDescriptor{};

intptr_t QX_CDECL dispatcherEntry(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                 void* pointer, float opt) {
    ModuleBase* module = ModuleBase::fromRecord(record);
    // Closing destroys the module, and calls no host: that scope keeps the
    // host's state without lending it to the module.
    ModuleWorkScope work(opcode == dispatchClose ? nullptr : module);
    // After dispatchClose the module no longer exists here, so nothing but the returned number may
    // be used.
    return module->dispatch(opcode, index, value, pointer, opt);
}

void QX_CDECL eventEntry(void* module, HostEvent* event) {
    if (event == nullptr) return;  // no event, nothing to handle
    auto* base = static_cast<ModuleBase*>(module);
    ModuleWorkScope work(base);
    base->handleEvent(event);
}

// Decides whether the host hears of a switch. Two null functions are equal whatever their reserved
// bytes; with one shared non-null function those bytes must match too.
bool sameProcess(const ProcessFunctionRecord& a, const ProcessFunctionRecord& b) {
    if (a.function != b.function) return false;
    if (a.function == nullptr) return true;
    return std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0;
}

}  // namespace

extern "C" void QX_CDECL processNothing(void*, int32_t, int32_t) {}

ModuleBase::ModuleBase(HostCallback hostCallback, void* hostData) : callback(hostCallback) {
    std::memset(&record, 0, sizeof record);
    record.magic = qxRecordMagic;
    record.version = qxRecordVersion;
    record.hostData = hostData;
    record.module = this;
    record.dispatcher = dispatcherEntry;
    record.process = processNothing;
    record.event = eventEntry;
    // Zeroed reserved bytes match the record that setProcessFunction(processNothing) builds, so
    // installing processNothing right after construction sends no notice.
    std::memset(&currentProcess, 0, sizeof currentProcess);
    currentProcess.function = processNothing;
}

ModuleBase::~ModuleBase() { freePinTable(); }

void ModuleBase::onPinStatusChange(Pin*) {}

void ModuleBase::handleEvent(const HostEvent* event) {
    switch (event->type) {
    case eventPinStatus: {
        // Events for pins the table does not have are dropped.
        if (pins == nullptr || event->target < 0 || event->target >= pinTableLength) return;
        Pin& pin = pins[event->target];
        pin.status = event->value;
        onPinStatusChange(&pin);
        // The hook sees statusOneOff first, then the pin falls back to static. The test reads the
        // event, not the pin, so a status the hook itself wrote is replaced as well.
        if (event->value == statusOneOff) pin.status = statusStatic;
        return;
    }
    case eventType2:
        onEventType2(event->timeStamp, event->value, event->shortValue);
        return;
    case eventRoutine: {
        // Here target carries a function address, where a pin status event has a pin index.
        auto routine = reinterpret_cast<ModuleRoutine>(event->target);
        if (routine != nullptr) routine(this);
        return;
    }
    default:
        return;
    }
}

intptr_t ModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    switch (opcode) {
    case dispatchOpen:
        // A second open would build a second pin table; the first one stands.
        if (!opened) {
            // Set before open runs, so a dispatchOpen arriving while open is still calling the
            // host cannot start a second build.
            opened = true;
            open();
        }
        return 0;
    case dispatchClose:
        close();
        // No member may be touched after this, hence the constant result. close comes first, while
        // a derived class's override can still be reached.
        delete this;
        return 1;
    case dispatchSetSampleRate:
        setSampleRate(opt);
        return 0;
    case dispatchSetBlockSize:
        setBlockSize(value);
        return 0;
    case dispatchGetPinProperties:
        return getPinProperties(index, static_cast<PinDescription*>(pointer)) ? 1 : 0;
    case dispatchOperation8:
        onOperation8();
        if (index > 0) onOperation8Index(index);
        return 0;
    case dispatchOperation12:
        // value goes ahead of index, the reverse of dispatch's own parameter order.
        onOperation12(value, index, pointer);
        return 0;
    case dispatchGetProcess:
        processDescriptor.count = 1;
        processDescriptor.recordSize = static_cast<int32_t>(sizeof(ProcessFunctionRecord));
        // Points at the member itself, so a later setProcessFunction shows through it without a
        // new query, for as long as the instance lives.
        processDescriptor.current = &currentProcess;
        processDescriptor.reserved = 0;
        return reinterpret_cast<intptr_t>(&processDescriptor);
    default:
        return 0;
    }
}

void ModuleBase::open() { buildPinTable(); }
void ModuleBase::close() {}
void ModuleBase::spareHook(int32_t, int32_t) {}
void ModuleBase::setSampleRate(float rate) { sampleRate = rate; }
void ModuleBase::setBlockSize(int32_t size) { hostBlockSize = size; }
float ModuleBase::getSampleRate() { return sampleRate; }
int32_t ModuleBase::getBlockSize() { return hostBlockSize; }
bool ModuleBase::getPinProperties(int32_t, PinDescription*) { return false; }
bool ModuleBase::spareQueryA(int32_t) { return false; }
bool ModuleBase::spareQueryB(int32_t) { return false; }
void ModuleBase::onOperation8() {}
void ModuleBase::onOperation8Index(int32_t) {}
void ModuleBase::onEventType2(int32_t, int32_t, int16_t) {}
void ModuleBase::onOperation12(int32_t, int32_t, void*) {}

int32_t ModuleBase::callHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    if (callback == nullptr) return 0;
    // Outside a call from the host the state is the host's own already.
    if (hostFloat == nullptr) return callback(&record, opcode, index, value, pointer, opt);

    HostFloatState* const kept = hostFloat;
    // The module's state has to be read before the host's is loaded over it. The local kept
    // remembers where the host's state lives while hostFloat is null.
    const HostFloatState mine = readHostFloatState();
    loadHostFloatState(*kept);
    hostFloat = nullptr;  // a call into the module from the callback keeps the state afresh
    const int32_t result = callback(&record, opcode, index, value, pointer, opt);
    hostFloat = kept;
    *kept = readHostFloatState();  // what the host left is what it gets back on return
    loadHostFloatState(mine);
    return result;
}

void ModuleBase::setProcessFunction(const ProcessFunctionRecord& next) {
    if (sameProcess(next, currentProcess)) return;
    currentProcess = next;
    record.process = next.function;
    // Both copies are already updated, so a host that looks at the record during this notice finds
    // the new function.
    callHost(hostOpProcessChanged, 0, 0, nullptr, 0.0f);
}

void ModuleBase::setProcessFunction(ProcessFunction function) {
    ProcessFunctionRecord next{};
    next.function = function;
    setProcessFunction(next);
}

Pin* ModuleBase::pinAt(int32_t index) {
    if (pins == nullptr || index < 0 || index >= pinTableLength) return nullptr;
    return &pins[index];
}

void ModuleBase::buildPinTable() {
    // Without a callback this is 0 and no table is built.
    const int32_t n = callHost(hostOpGetPinCount, 0, 0, nullptr, 0.0f);
    if (n > 0) {
        // A failed allocation leaves pinTableLength at 0, so the steps below see an empty table.
        pins = new (std::nothrow) Pin[static_cast<size_t>(n)];
        if (pins != nullptr) {
            pinTableLength = n;
            for (int32_t i = 0; i < n; ++i) {
                pins[i].owner = this;
                pins[i].index = i;
            }
        }
    }
    const int32_t tableLength = pinTableLength;

    // Walk the descriptions: each one that has a pin takes the next pin index.
    PinDescription desc;
    int32_t d = 0;
    int32_t i = 0;
    for (;; ++d) {
        std::memset(&desc, 0, sizeof desc);
        if (!getPinProperties(d, &desc)) break;
        // Stops a module that describes more pins than the host counted before it writes past the
        // table.
        if (i == tableLength) break;
        if (!describesNoPin(desc.flags)) {
            pins[i].init(desc.variable, this, i, desc.dataType);
            ++i;
        }
    }

    // Pins the host counts beyond the descriptions repeat the last one's type
    // when it asks for that.
    std::memset(&desc, 0, sizeof desc);
    // Example: the host counts 5 and there are three descriptions, the second without a pin.
    // Descriptions 0 and 2 fill pins 0 and 1, and d ends at 3. Description 2 is then asked for
    // again, and if it has pinFlagRepeatLast, pins 2 to 4 take its data type.
    getPinProperties(d - 1, &desc);
    if (!describesNoPin(desc.flags) && (desc.flags & pinFlagRepeatLast) != 0) {
        for (; i < tableLength; ++i) pins[i].init(nullptr, this, i, desc.dataType);
    }
}

void ModuleBase::freePinTable() {
    delete[] pins;
    pins = nullptr;
    pinTableLength = 0;
}
