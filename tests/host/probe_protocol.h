// What the probe module (TestModule.sem) and its tests exchange through
// dispatcher op 12. The probe is a module class with its own pin
// descriptions; it shows its pin table and the calls it received only through
// the host interface: op 12 with a command in `value`, an argument in `index`
// and, for reports, the address of a ProbeReport in `pointer`.
#pragma once

#include <cstdint>

#include "host/module_abi.h"

enum ProbeCommand : int32_t {
    probeSelectLayout = 1,   // index: ProbeLayout; before open
    probeReport = 2,         // pointer: ProbeReport to fill
    probeSetProcess = 3,     // index: ProbeProcess to install through setProcessFunction
    probeTransmit = 4,       // index: first pin; the next 4 pins report status 2 (transmitStatus)
    probeAskFileName = 5,    // calls host op 16 for pin 2 with a 300-byte buffer, kept in the report
    probeSendIdle = 6,       // calls host op 10
};

enum ProbeLayout : int32_t {
    layoutMixed = 0,         // every kind of description; the last has flag 8, type 5, no variable
    layoutNoRepeat = 1,      // the same without flag 8 on the last
    layoutNone = 2,          // no descriptions at all
    layoutLastHidden = 3,    // last description has flag 8 but 0x400 without 0x8000
};

enum ProbeProcess : int32_t {
    processIsNothing = 0,    // processNothing
    processIsAdd = 1,        // out = in + 1 over the call's samples
    processIsAddMarked = 2,  // the same function with a non-zero second word
    processIsToggle = 3,     // like processIsAdd, then installs processIsToggleB
    processIsToggleB = 4,    // like processIsAdd, then installs processIsToggle
};

constexpr int32_t probeMaxEntries = 64;
constexpr int32_t probeFileNameRoom = 300;

struct ProbePinView {
    intptr_t value;       // the pin's value address
    intptr_t owner;       // the module that holds it
    int32_t index;
    int32_t status;
    int32_t dataType;
    int32_t storageWord;  // the 4 storage bytes as a 32-bit word
    int32_t valueIsStorage;
};

struct ProbeStatusCall {
    int32_t pinIndex;      // pin->index
    int32_t statusSeen;    // pin->status during onPinStatusChange
    intptr_t pinAddress;
};

struct ProbeProcessCall {
    int32_t function;      // ProbeProcess
    int32_t startOffset;
    int32_t count;
};

struct ProbeReport {
    intptr_t moduleAddress;         // this
    intptr_t recordAddress;         // the ModuleRecord inside it
    intptr_t currentProcessAddress;  // &currentProcess
    float sampleRate;
    int32_t blockSize;
    int32_t layout;

    // The module's own variables, as the host left them.
    intptr_t audioInVariable;
    intptr_t audioOutVariable;
    intptr_t textVariable;
    int16_t choiceVariable;
    uint8_t byteVariable;
    // Their addresses, as the descriptions name them.
    intptr_t audioInAddress;
    intptr_t audioOutAddress;
    intptr_t textAddress;
    intptr_t choiceAddress;
    intptr_t byteAddress;

    int32_t pinTableLength;          // 0: no table
    int32_t pinViewCount;            // pins shown below (the first probeMaxEntries)
    ProbePinView pins[probeMaxEntries];

    int32_t pinPropertiesCalls;      // getPinProperties calls, by description index
    int32_t pinPropertiesIndex[probeMaxEntries];

    int32_t statusCalls;             // onPinStatusChange calls
    ProbeStatusCall status[probeMaxEntries];

    int32_t type2Calls;
    int32_t type2TimeStamp, type2Value, type2Short;  // the last one

    int32_t operation8Calls;
    int32_t operation8IndexCalls;
    int32_t operation8LastIndex;
    int32_t operation12Calls;        // all of them, this one included

    int32_t processCalls;
    ProbeProcessCall process[probeMaxEntries];

    int32_t fileNameCalls;
    char fileName[probeFileNameRoom + 4];  // the buffer after op 16; 4 guard bytes stay 0x5A
};
