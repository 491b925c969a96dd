// Pin: one entry of a module's pin table.
#pragma once

#include <cstdint>

#include "host/module_abi.h"

class ModuleBase;

class Pin {
public:
    // A pin that was never set up: no value, static, no type. Pins the host
    // counts beyond the descriptions stay like this (with index and owner).
    Pin() = default;
    virtual ~Pin() = default;

    // Sets the pin up from a description's variable and data type. Without a
    // variable the pin gets storage of its own for types 0, 4, 5, 6 and 8.
    void init(void* variable, ModuleBase* owner, int32_t index, int32_t dataType);

    // Reports the pin's new status to the host (ops 3 then 0).
    void transmitStatus(int32_t newStatus);

    void* value = nullptr;        // the description's variable, `storage`, or null
    ModuleBase* owner = nullptr;  // the module whose table holds the pin
    int32_t index = 0;            // index in table order, from 0
    int32_t status = statusStatic;
    int32_t dataType = -1;        // the description's data type; -1 while not set up
    union {
        int16_t choice;  // type 0
        uint8_t byte;    // type 4
        int32_t word;    // types 5, 6, 8
    } storage{};
};
