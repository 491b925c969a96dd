// CallLog: every host callback an instance received, in order.
//
// The log's room is reserved up front so that recording never allocates;
// calls beyond its capacity are not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/module_abi.h"

namespace hostsim {

struct CallRecord {
    ModuleRecord* record;         // the record the module passed
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t pointer;             // the pointer-sized argument, as a number
    float opt;
    ProcessFunction processAtCall;  // the record's process entry when the call came
    int32_t result;               // what the host answered
};

class CallLog {
public:
    explicit CallLog(size_t capacity) { entries.reserve(capacity); }

    void add(const CallRecord& call) {
        if (entries.size() < entries.capacity()) entries.push_back(call);
    }
    void clear() { entries.clear(); }

    const std::vector<CallRecord>& all() const { return entries; }
    size_t size() const { return entries.size(); }

    // The opcodes in order: handy for asserting on a sequence.
    std::vector<int32_t> opcodes() const {
        std::vector<int32_t> codes;
        codes.reserve(entries.size());
        for (const CallRecord& call : entries) codes.push_back(call.opcode);
        return codes;
    }
    size_t count(int32_t opcode) const {
        size_t n = 0;
        for (const CallRecord& call : entries) n += call.opcode == opcode ? 1 : 0;
        return n;
    }

private:
    std::vector<CallRecord> entries;
};

}  // namespace hostsim
