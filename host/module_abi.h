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
//
// Calling contexts. Every entry and every callback operation is tagged with
// the context it is called from:
//   [control]  outside the instance's process calls. The host never runs an
//              instance's event entry while a process function of the same
//              instance runs, and never opens or destroys two instances at
//              the same time.
//   [process]  from inside a process call of the instance.
// The module creates no threads and takes no locks: it relies on the host
// keeping the two contexts apart. A callback sent from inside a process call
// runs under the floating-point control words the host had on entry to that
// call.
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

// Host callback operation codes. No other code is ever sent; the results of
// hostOpPinStatus, hostOpIdle, hostOpGetFileName and hostOpProcessChanged are
// ignored.
enum HostOpcode : int32_t {
    // [control][process] index: an output pin, value: its new PinStatus,
    // pointer: the time stamp fetched by hostOpGetTimeStamp just before. Sent
    // with statusStreaming after every status event, and with statusOneOff
    // from a process call before hostOpIdle.
    hostOpPinStatus = 0,
    // [control][process] Returns the host's current time stamp; fetched anew
    // before every hostOpPinStatus.
    hostOpGetTimeStamp = 3,
    // [control] During open. index: a pin of type pinTypeAudio whose
    // description names no variable; returns its initial 32-bit value.
    hostOpPinInitialValue = 7,
    // [process] The idle notice: every output was just reported with
    // statusOneOff.
    hostOpIdle = 10,
    // [control] During open. Returns the instance's pin count.
    hostOpGetPinCount = 14,
    // [control] From the file pin's status event. index: the file pin, value:
    // the buffer's size (300), pointer: the buffer, which the host fills with
    // the zero-terminated file name.
    hostOpGetFileName = 16,
    // [control][process] The record's process entry changed; the host takes
    // the new one for its following calls. Sent from open and status events,
    // and from inside a process call when the engine hands over by itself
    // after a run of silence: the host allows that, and the call in progress
    // runs to its end.
    hostOpProcessChanged = 22,
};

// The host's service function. Arguments: the instance's record, the
// operation code, an index, a value, a pointer-sized value, and a float the
// module always passes as 0. Returns a 32-bit result. May be null: the module
// then sends nothing and counts every result as 0.
typedef int32_t(QX_CDECL* HostCallback)(ModuleRecord* record, int32_t opcode, int32_t index,
                                         int32_t value, void* pointer, float opt);

// ---------------------------------------------------------------------------
// The two exports.

// Filled by getModuleProperties; owned by the host. The texts are owned by the
// library and live as long as it is loaded.
struct ModuleProperties {
    const char* id;     // module ID text
    const char* name;   // display name text
    const char* about;  // about text
    int32_t reserved0;  // not written by the module
    int32_t reserved1;  // not written by the module
    int32_t flags;      // module flags, written whatever the index
};

// [control] getModuleProperties(index, props): 1 when props was filled, else 0.
typedef int32_t(QX_CDECL* GetModulePropertiesFn)(int32_t index, ModuleProperties* props);
// [control] makeModule(index, kind, callback, hostData): the new instance's
// record or null.
typedef ModuleRecord*(QX_CDECL* MakeModuleFn)(int32_t index, int32_t kind, HostCallback callback,
                                              void* hostData);

#define QX_EXPORT_GET_PROPERTIES "getModuleProperties"
#define QX_EXPORT_MAKE_MODULE "makeModule"

// ---------------------------------------------------------------------------
// Entries of an instance.

// [control] The dispatcher: record, opcode, index, value, pointer, float. The
// result is a 32-bit integer on 32-bit builds; it is pointer-sized so that
// op 13 can return the descriptor's address on 64-bit builds as well.
typedef intptr_t(QX_CDECL* DispatcherEntry)(ModuleRecord* record, int32_t opcode, int32_t index,
                                            int32_t value, void* pointer, float opt);

struct HostEvent;

// [control] The event entry: the record's `module` word and the event.
typedef void(QX_CDECL* EventEntry)(void* module, HostEvent* event);

// [process] A process function: the record's `module` word, the offset of the
// first sample within the current buffers, and the number of samples.
typedef void(QX_CDECL* ProcessFunction)(void* module, int32_t startOffset, int32_t sampleCount);

// [control] A routine named by an event of type 21: called with the module
// object.
typedef void(QX_CDECL* ModuleRoutine)(void* module);

// Dispatcher operation codes handled by a module; every other code answers 0.
// All are [control]; set-sample-rate, set-block-size and get-pin-properties
// are answered at any point of the instance's life, before open as well.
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
    int32_t magic;               // qxRecordMagic
    int32_t version;             // qxRecordVersion
    void* hostData;              // makeModule's hostData, never read by the module
    void* module;                // the module object, first argument of the event and process entries
    int32_t reserved0;           // 0
    DispatcherEntry dispatcher;  // the dispatcher entry
    ProcessFunction process;     // the current process function
    EventEntry event;            // the event entry
    int32_t reserved1[4];        // zero
};

// Names the current process function; readable by the host through op 13.
struct ProcessFunctionRecord {
    ProcessFunction function;  // the process function
    int32_t reserved[3];       // 0
};

// One per library, returned by dispatcher op 13; rewritten by every op 13.
struct ProcessDescriptor {
    int32_t count;                   // 1
    int32_t recordSize;              // sizeof(ProcessFunctionRecord)
    ProcessFunctionRecord* current;  // the asking instance's record
    int32_t reserved;                // 0
};

// Event types handled by a module; others are ignored.
enum HostEventType : int32_t {
    eventPinStatus = 0,  // target: pin index, value: the pin's new PinStatus
    eventType2 = 2,      // timeStamp, value and shortValue passed on
    eventRoutine = 21,   // target: address of a ModuleRoutine
};

// An event, owned by the host, passed to the event entry.
struct HostEvent {
    int32_t timeStamp;   // passed on by type 2
    int32_t type;        // HostEventType
    int32_t value;       // type 0: the new PinStatus; type 2: passed on
    int16_t shortValue;  // passed on by type 2
    int16_t reserved;    // not read
    intptr_t target;     // type 0: pin index; type 21: routine address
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

// Pin description flags read or set by the module; other bits are not read.
//
// The no-pin rule: a description whose flags hold pinFlagNoPin without
// pinFlagKeepPin gets no pin, and the next description that gets one takes
// its pin index; with both bits set it gets a pin like any other. Module,
// host and tools count pins through describesNoPin alone.
enum PinFlags : int32_t {
    pinFlagRepeatLast = 8,     // on the last description: extra pins repeat its type
    pinFlagFileName = 16,      // set on the file-name pin; never read
    pinFlagNoPin = 0x400,      // see the no-pin rule above
    pinFlagKeepPin = 0x8000,   // see the no-pin rule above
};

// True when a description with these flags gets no pin.
constexpr bool describesNoPin(int32_t flags) {
    return (flags & pinFlagNoPin) != 0 && (flags & pinFlagKeepPin) == 0;
}

// Pin statuses: the host sends them for inputs in eventPinStatus, the module
// sends them for outputs in hostOpPinStatus. A pin holds the status of the
// last event for it (any value is stored as sent), except that statusOneOff
// falls back.
enum PinStatus : int32_t {
    // The value holds still. Every pin starts so, and a one-off status falls
    // back to it.
    statusStatic = 0,
    // The value changed once and holds from then on. The pin shows it only
    // while the event's onPinStatusChange runs and falls back to statusStatic
    // when that call returns. Sent for an output: it has settled (before the
    // idle notice).
    statusOneOff = 1,
    // The value may change from sample to sample; the pin keeps this status
    // until the next event for it. Sent for an output: it changes from sample
    // to sample.
    statusStreaming = 2,
};

// Describes one pin. The asker clears all of it first; the module writes only
// the fields that apply. Texts are owned by the library.
struct PinDescription {
    void* variable;           // the module's field holding the value, or null
    int32_t direction;        // PinDirection
    int32_t dataType;         // PinDataType
    const char* name;         // pin name
    const char* defaultText;  // default value as text
    const char* extra;        // choice list (type 0) or file extension
    int32_t flags;            // PinFlags bits
    int32_t reserved;         // not written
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
