// The binary interface between the host and a module library.
//
// Every record here is shared with the host by address, so its layout is
// fixed. The layouts are those of a 32-bit little-endian process with 4-byte
// pointers; on a 64-bit build every field that holds an address or a
// pointer-sized value widens to 8 bytes in the same order and every other
// field keeps its width. The static_asserts at the end pin both layouts.
//
// Calling convention: every entry the host calls (the two exports, the
// dispatcher, event and process entries) and the host callback take their
// arguments on the stack and the caller removes them (cdecl). The last
// argument of the dispatcher and of the callback is a float.
//
// Versioning: a record carries `qxRecordMagic` and `qxRecordVersion`; a host
// must refuse a record whose magic differs and may refuse a newer version.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(_M_IX86)
#define QX_CDECL __attribute__((cdecl))
#else
#define QX_CDECL
#endif

#if defined(_WIN32)
#define QX_EXPORT extern "C" __declspec(dllexport)
#else
#define QX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

struct ModuleRecord;

// ---------------------------------------------------------------------------
// Host callback: the one service function of the host.

// Host callback operation codes. No other code is ever sent.
enum HostOpcode : int32_t {
    hostOpPinStatus = 0,         // index: pin, value: status 1 or 2, ptr: time stamp
    hostOpGetTimeStamp = 3,      // returns the host's current time stamp
    hostOpPinInitialValue = 7,   // index: pin; returns a type-5 pin's initial 32-bit value
    hostOpIdle = 10,             // all outputs were reported settled
    hostOpGetPinCount = 14,      // returns the instance's pin count
    hostOpGetFileName = 16,      // index: pin 2, value: 300, ptr: buffer to fill
    hostOpProcessChanged = 22,   // the record's process entry changed
};

// The host's service function. Arguments: the instance's record, the
// operation code, an index, a value, a pointer-sized value, and a float the
// module always passes as 0. Returns a 32-bit result.
typedef int32_t(QX_CDECL* HostCallback)(ModuleRecord* record, int32_t opcode, int32_t index,
                                         int32_t value, void* pointer, float opt);

// ---------------------------------------------------------------------------
// The two exports.

// Filled by getModuleProperties; owned by the host.
struct ModuleProperties {
    const char* id;     // offset 0: module ID text, owned by the library
    const char* name;   // offset 4: display name text, owned by the library
    const char* about;  // offset 8: about text, owned by the library
    int32_t reserved0;  // offset 12: not written by the module
    int32_t reserved1;  // offset 16: not written by the module
    int32_t flags;      // offset 20: module flags, written whatever the index
};

// getModuleProperties(index, props): 1 when props was filled, else 0.
typedef int32_t(QX_CDECL* GetModulePropertiesFn)(int32_t index, ModuleProperties* props);
// makeModule(index, kind, callback, hostData): the new instance's record or null.
typedef ModuleRecord*(QX_CDECL* MakeModuleFn)(int32_t index, int32_t kind, HostCallback callback,
                                              void* hostData);

#define QX_EXPORT_GET_PROPERTIES "getModuleProperties"
#define QX_EXPORT_MAKE_MODULE "makeModule"

// ---------------------------------------------------------------------------
// Entries of an instance.

// The dispatcher: record, opcode, index, value, pointer, float. The result is
// a 32-bit integer on 32-bit builds; it is pointer-sized so that op 13 can
// return the descriptor's address on 64-bit builds as well.
typedef intptr_t(QX_CDECL* DispatcherEntry)(ModuleRecord* record, int32_t opcode, int32_t index,
                                            int32_t value, void* pointer, float opt);

struct HostEvent;

// The event entry: the record's `module` word and the event.
typedef void(QX_CDECL* EventEntry)(void* module, HostEvent* event);

// A process function: the record's `module` word, the offset of the first
// sample within the current buffers, and the number of samples.
typedef void(QX_CDECL* ProcessFunction)(void* module, int32_t startOffset, int32_t sampleCount);

// A routine named by an event of type 21: called with the module object.
typedef void(QX_CDECL* ModuleRoutine)(void* module);

// Dispatcher operation codes handled by a module; every other code answers 0.
enum DispatcherOpcode : int32_t {
    dispatchOpen = 0,              // open the instance; result 0
    dispatchClose = 1,             // close, destroy and free the instance; result 1
    dispatchSetSampleRate = 2,     // float argument: sample rate in hertz; result 0
    dispatchSetBlockSize = 3,      // value: block size in samples; result 0
    dispatchGetPinProperties = 6,  // index: description, pointer: cleared PinDescription; 1 or 0
    dispatchOperation8 = 8,        // index: passed on when above 0; result 0
    dispatchOperation12 = 12,      // value, index, pointer passed on; result 0
    dispatchGetProcess = 13,       // result: address of the ProcessDescriptor
};

constexpr int32_t qxRecordMagic = 0x10E80D6A;
constexpr int32_t qxRecordVersion = 1;

// The record through which the host reaches an instance. It lives inside the
// module object and dies with it. Written by the module at construction; only
// `process` changes later.
struct ModuleRecord {
    int32_t magic;               // offset 0: qxRecordMagic
    int32_t version;             // offset 4: qxRecordVersion
    void* hostData;              // offset 8: makeModule's hostData, never read by the module
    void* module;                // offset 12: the module object, first argument of the entries
    int32_t reserved0;           // offset 16: 0
    DispatcherEntry dispatcher;  // offset 20: the dispatcher entry
    ProcessFunction process;     // offset 24: the current process function
    EventEntry event;            // offset 28: the event entry
    int32_t reserved1[4];        // offset 32: zero
};

// Names the current process function; readable by the host through op 13.
struct ProcessFunctionRecord {
    ProcessFunction function;  // offset 0: the process function
    int32_t reserved[3];       // offsets 4, 8, 12: 0
};

// One per library, returned by dispatcher op 13; rewritten by every op 13.
struct ProcessDescriptor {
    int32_t count;                   // offset 0: 1
    int32_t recordSize;              // offset 4: sizeof(ProcessFunctionRecord)
    ProcessFunctionRecord* current;  // offset 8: the asking instance's record
    int32_t reserved;                // offset 12: 0
};

// Event types handled by a module; others are ignored.
enum HostEventType : int32_t {
    eventPinStatus = 0,  // target: pin index, value: the pin's new status
    eventType2 = 2,      // timeStamp, value and shortValue passed on
    eventRoutine = 21,   // target: address of a ModuleRoutine
};

// An event, owned by the host, passed to the event entry.
struct HostEvent {
    int32_t timeStamp;   // offset 0: passed on by type 2
    int32_t type;        // offset 4: HostEventType
    int32_t value;       // offset 8: type 0: the new status; type 2: passed on
    int16_t shortValue;  // offset 12: passed on by type 2
    int16_t reserved;    // offset 14: not read
    intptr_t target;     // offset 16: type 0: pin index; type 21: routine address
};

// ---------------------------------------------------------------------------
// Pins.

// Pin directions.
enum PinDirection : int32_t { pinInput = 0, pinOutput = 1 };

// Pin data types and what the variable holds.
enum PinDataType : int32_t {
    pinTypeEnum = 0,   // 16-bit index of the chosen list entry
    pinTypeText = 1,   // a text value set by the host
    pinTypeByte = 4,   // one byte
    pinTypeAudio = 5,  // address of a buffer of float samples
    pinTypeWord6 = 6,  // 32-bit word
    pinTypeWord8 = 8,  // 32-bit word
};

// Pin description flags read or set by the module.
enum PinFlags : int32_t {
    pinFlagRepeatLast = 8,     // on the last description: extra pins repeat its type
    pinFlagFileName = 16,      // set on the file-name pin; never read
    pinFlagNoPin = 0x400,      // with pinFlagKeepPin clear: no pin for this description
    pinFlagKeepPin = 0x8000,   // with pinFlagNoPin: the description gets a pin after all
};

// Pin statuses.
enum PinStatus : int32_t { statusStatic = 0, statusOneOff = 1, statusStreaming = 2 };

// Describes one pin. The asker clears all of it first; the module writes only
// the fields that apply. Texts are owned by the library.
struct PinDescription {
    void* variable;           // offset 0: the module's field holding the value, or null
    int32_t direction;        // offset 4: PinDirection
    int32_t dataType;         // offset 8: PinDataType
    const char* name;         // offset 12: pin name
    const char* defaultText;  // offset 16: default value as text
    const char* extra;        // offset 20: choice list (type 0) or file extension
    int32_t flags;            // offset 24: PinFlags bits
    int32_t reserved;         // offset 28: not written
};

}  // extern "C"

// ---------------------------------------------------------------------------
// Layouts.

#define QX_PIN_OFFSET(type, field, off32, off64) \
    static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (off32) : (off64)), #type "." #field)
#define QX_PIN_SIZE(type, size32, size64) \
    static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)), "sizeof " #type)

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32- or 64-bit builds only");
static_assert(sizeof(float) == 4 && sizeof(intptr_t) == sizeof(void*), "4-byte floats");

QX_PIN_OFFSET(ModuleProperties, id, 0, 0);
QX_PIN_OFFSET(ModuleProperties, name, 4, 8);
QX_PIN_OFFSET(ModuleProperties, about, 8, 16);
QX_PIN_OFFSET(ModuleProperties, reserved0, 12, 24);
QX_PIN_OFFSET(ModuleProperties, reserved1, 16, 28);
QX_PIN_OFFSET(ModuleProperties, flags, 20, 32);
QX_PIN_SIZE(ModuleProperties, 24, 40);

QX_PIN_OFFSET(ModuleRecord, magic, 0, 0);
QX_PIN_OFFSET(ModuleRecord, version, 4, 4);
QX_PIN_OFFSET(ModuleRecord, hostData, 8, 8);
QX_PIN_OFFSET(ModuleRecord, module, 12, 16);
QX_PIN_OFFSET(ModuleRecord, reserved0, 16, 24);
QX_PIN_OFFSET(ModuleRecord, dispatcher, 20, 32);
QX_PIN_OFFSET(ModuleRecord, process, 24, 40);
QX_PIN_OFFSET(ModuleRecord, event, 28, 48);
QX_PIN_OFFSET(ModuleRecord, reserved1, 32, 56);
QX_PIN_SIZE(ModuleRecord, 48, 72);

QX_PIN_OFFSET(ProcessFunctionRecord, function, 0, 0);
QX_PIN_OFFSET(ProcessFunctionRecord, reserved, 4, 8);
QX_PIN_SIZE(ProcessFunctionRecord, 16, 24);

QX_PIN_OFFSET(ProcessDescriptor, count, 0, 0);
QX_PIN_OFFSET(ProcessDescriptor, recordSize, 4, 4);
QX_PIN_OFFSET(ProcessDescriptor, current, 8, 8);
QX_PIN_OFFSET(ProcessDescriptor, reserved, 12, 16);
QX_PIN_SIZE(ProcessDescriptor, 16, 24);

QX_PIN_OFFSET(HostEvent, timeStamp, 0, 0);
QX_PIN_OFFSET(HostEvent, type, 4, 4);
QX_PIN_OFFSET(HostEvent, value, 8, 8);
QX_PIN_OFFSET(HostEvent, shortValue, 12, 12);
QX_PIN_OFFSET(HostEvent, reserved, 14, 14);
QX_PIN_OFFSET(HostEvent, target, 16, 16);
QX_PIN_SIZE(HostEvent, 20, 24);

QX_PIN_OFFSET(PinDescription, variable, 0, 0);
QX_PIN_OFFSET(PinDescription, direction, 4, 8);
QX_PIN_OFFSET(PinDescription, dataType, 8, 12);
QX_PIN_OFFSET(PinDescription, name, 12, 16);
QX_PIN_OFFSET(PinDescription, defaultText, 16, 24);
QX_PIN_OFFSET(PinDescription, extra, 20, 32);
QX_PIN_OFFSET(PinDescription, flags, 24, 40);
QX_PIN_OFFSET(PinDescription, reserved, 28, 44);
QX_PIN_SIZE(PinDescription, 32, 48);

#undef QX_PIN_OFFSET
#undef QX_PIN_SIZE
