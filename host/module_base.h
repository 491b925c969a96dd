// ModuleBase: the host-facing half of every module class. It holds the host
// callback and the ModuleRecord, answers dispatcher operations and events,
// owns the pin table and switches the process function with notice to the
// host.
#pragma once

#include <cstdint>

#include "host/float_state.h"
#include "host/module_abi.h"
#include "host/pin.h"

class ModuleBase;

// The module factory the library's makeModule calls: constructs one module
// object (allocated with nothrow new) or returns null. Each module library
// defines it once.
ModuleBase* createModule(HostCallback callback, void* hostData);

class ModuleBase {
public:
    ModuleBase(HostCallback callback, void* hostData);
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    // Virtual operations, in their fixed slot order. spareHook, spareQueryA
    // and spareQueryB are reached from nothing in the module or the host
    // interface; they stay because they hold slots 6, 12 and 13, and removing
    // them would shift every later slot.
    virtual ~ModuleBase();                                                  // 0
    virtual void onPinStatusChange(Pin* pin);                               // 1
    virtual void handleEvent(const HostEvent* event);                      // 2
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value,  // 3
                              void* pointer, float opt);
    virtual void open();                                                    // 4
    virtual void close();                                                   // 5
    virtual void spareHook(int32_t a, int32_t b);                           // 6
    virtual void setSampleRate(float rate);                                 // 7
    virtual void setBlockSize(int32_t size);                                // 8
    virtual float getSampleRate();                                          // 9
    virtual int32_t getBlockSize();                                         // 10
    virtual bool getPinProperties(int32_t index, PinDescription* desc);     // 11
    virtual bool spareQueryA(int32_t value);                                // 12
    virtual bool spareQueryB(int32_t value);                                // 13
    virtual void onOperation8();                                            // 14
    virtual void onOperation8Index(int32_t index);                          // 15
    virtual void onEventType2(int32_t timeStamp, int32_t value, int16_t shortValue);  // 16
    virtual void onOperation12(int32_t value, int32_t index, void* pointer);          // 17

    // Calls the host; 0 without a callback. Inside a call from the host the
    // callback runs under the host's own floating-point state (see
    // ModuleWorkScope), and the module's state returns afterwards.
    int32_t callHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);

    // Installs a process function and tells the host (op 22) when it changed.
    void setProcessFunction(const ProcessFunctionRecord& next);
    void setProcessFunction(ProcessFunction function);

    // Inside a call from the host, before the module runs code that may use
    // the x87 unit (the system's file read): the host's x87 status word is
    // kept from here on as well (keepX87StatusWord).
    void keepHostX87Status() {
        if (hostFloat != nullptr) keepX87StatusWord(*hostFloat);
    }

    ModuleRecord* moduleRecord() { return &record; }
    ProcessFunction installedProcess() const { return currentProcess.function; }

    // The pin table: null until open builds it.
    Pin* pinAt(int32_t index);
    int32_t pinCount() const { return pinTableLength; }

    // The instance behind a record handed out by makeModule.
    static ModuleBase* fromRecord(ModuleRecord* rec) { return static_cast<ModuleBase*>(rec->module); }

protected:
    HostCallback callback;
    ModuleRecord record;
    float sampleRate = 44100.0f;
    int32_t hostBlockSize = 1024;
    Pin* pins = nullptr;
    int32_t pinTableLength = 0;
    ProcessFunctionRecord currentProcess;
    bool opened = false;  // op 0 runs open once per instance

    // The host's floating-point state while a call from the host runs: kept
    // by the outermost ModuleWorkScope of that call, null outside one.
    HostFloatState* hostFloat = nullptr;

private:
    friend class ModuleWorkScope;
    void buildPinTable();
    void freePinTable();
};

// One call from the host, as far as floating point goes: keeps the host's
// whole state, runs the module with every exception masked under the host's
// rounding, and loads the host's state again on exit (see host/float_state.h).
// The outermost scope of a call lends the kept state to the module, so that
// callHost can hand it to the host; a scope without a module (one that
// destroys it, or one before it exists) only keeps and restores.
class ModuleWorkScope {
public:
    explicit ModuleWorkScope(ModuleBase* module) : host(readHostFloatState()) {
        loadMaskedUnder(host);
        lendTo(module);
    }
    // The playback engines' scope: the host's state is read with
    // readHostWords (the engines run no x87 instruction), and the engines'
    // own control words, which mask every exception, are loaded in place of
    // the host's masked ones.
    ModuleWorkScope(ModuleBase* module, const uint32_t& mxcsr, const uint16_t& x87ControlWord)
        : host(readHostWords()) {
        loadControlWords(mxcsr, x87ControlWord);
        lendTo(module);
    }
    // The host's state is loaded before the lent pointer is cleared: with
    // that store just ahead of the loads of the control words, the engines'
    // blocks of 16 were much slower in some placements of the code and the
    // stack (bench/NOTES.md has the figures).
    ~ModuleWorkScope() {
        loadHostFloatState(host);
        if (owner != nullptr) owner->hostFloat = nullptr;
    }
    ModuleWorkScope(const ModuleWorkScope&) = delete;
    ModuleWorkScope& operator=(const ModuleWorkScope&) = delete;

    const HostFloatState& hostState() const { return host; }

private:
    void lendTo(ModuleBase* module) {
        if (module != nullptr && module->hostFloat == nullptr) {
            owner = module;
            owner->hostFloat = &host;
        }
    }

    HostFloatState host;
    ModuleBase* owner = nullptr;
};

// The process function that does nothing; installed at construction.
extern "C" void QX_CDECL processNothing(void* module, int32_t startOffset, int32_t sampleCount);
