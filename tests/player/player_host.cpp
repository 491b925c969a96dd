/*
 * Stands in for the host around one module: calls go down through the record's dispatcher, event
 * and process pointers, and the module's own requests come back through the static callback, which
 * finds its PlayerHost in hostData. Input and output samples travel through the Streams buffers,
 * which the module reaches only after connectStreams has stored their addresses. Setting a choice
 * or a file stores the value first and then sends a pin status event.
 */
#include "tests/player/player_host.h"

#include <cstring>

PlayerHost::PlayerHost(int32_t pinCount, size_t blockLength, float sampleRate, int32_t blockSize)
    : streams(blockLength), pinCountToGive(pinCount) {
    // Assigned in the body, when the other members are already constructed, so a callback made
    // during createModule can record its call.
    module = static_cast<SamplePlayer*>(createModule(&PlayerHost::callback, this));
    record()->dispatcher(record(), dispatchSetSampleRate, 0, 0, nullptr, sampleRate);
    record()->dispatcher(record(), dispatchSetBlockSize, 0, blockSize, nullptr, 0.0f);
}

PlayerHost::~PlayerHost() {
    if (module != nullptr) record()->dispatcher(record(), dispatchClose, 0, 0, nullptr, 0.0f);
}

int32_t QX_CDECL PlayerHost::callback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                      void* pointer, float) {
    PlayerHost& host = *static_cast<PlayerHost*>(record->hostData);
    const HostCall call{opcode, index, value, reinterpret_cast<intptr_t>(pointer)};
    host.calls.push_back(call);
    int32_t result = 0;
    switch (opcode) {
    case hostOpGetPinCount:
        result = host.pinCountToGive;
        break;
    case hostOpGetTimeStamp:
        result = host.nextTimeStamp++;
        break;
    case hostOpGetFileName:
        if (pointer != nullptr && value > 0) {
            std::strncpy(static_cast<char*>(pointer), host.nameToGive.c_str(), static_cast<size_t>(value));
        }
        break;
    default:
        break;
    }
    // The result is already fixed here, so a hook that changes nameToGive or pinCountToGive
    // affects later requests, not this one.
    if (host.onCall != nullptr) host.onCall(host, call);
    return result;
}

void PlayerHost::open() { record()->dispatcher(record(), dispatchOpen, 0, 0, nullptr, 0.0f); }

void PlayerHost::setBlockSize(int32_t size) {
    record()->dispatcher(record(), dispatchSetBlockSize, 0, size, nullptr, 0.0f);
}

void PlayerHost::setSampleRate(float rate) {
    record()->dispatcher(record(), dispatchSetSampleRate, 0, 0, nullptr, rate);
}

void PlayerHost::statusEvent(int32_t pin, int32_t status) {
    HostEvent event{};
    event.type = eventPinStatus;
    event.value = status;
    event.target = pin;
    record()->event(record()->module, &event);
}

void* PlayerHost::variableOf(int32_t pin) {
    PinDescription desc{};
    // A zero result means the description was not filled in, so callers get null and skip their
    // write.
    if (record()->dispatcher(record(), dispatchGetPinProperties, pin, 0, &desc, 0.0f) == 0) return nullptr;
    return desc.variable;
}

void PlayerHost::choose(int32_t pin, int16_t value) {
    auto* variable = static_cast<int16_t*>(variableOf(pin));
    if (variable != nullptr) *variable = value;
    statusEvent(pin, statusOneOff);
}

void PlayerHost::loadFile(const std::string& path) {
    nameToGive = path;
    statusEvent(pinWaveFile, statusOneOff);
}

void PlayerHost::connectStreams() {
    // Indexed by pin number; null marks a pin that gets no stream buffer.
    std::vector<float>* buffers[playerPinCount] = {
        &streams.gate,   &streams.rewind, nullptr,       &streams.filePos,    &streams.startAdj,
        &streams.endAdj, &streams.pitch,  nullptr,       nullptr,             nullptr,
        nullptr,         nullptr,         &streams.outL, &streams.outR,       &streams.filePosOut,
        &streams.playLength,
    };
    for (int32_t pin = 0; pin < playerPinCount; ++pin) {
        if (buffers[pin] == nullptr) continue;
        auto* variable = static_cast<float**>(variableOf(pin));
        // The module keeps this raw address, so a vector that reallocates later needs
        // connectStreams again.
        if (variable != nullptr) *variable = buffers[pin]->data();
    }
}

void PlayerHost::process(int32_t startOffset, int32_t sampleCount) {
    record()->process(record()->module, startOffset, sampleCount);
}

// Each block starts at offset 0 and overwrites the last one's output: with 4096-sample buffers,
// 10000 runs as 4096, 4096 and 1808.
void PlayerHost::run(int32_t count) {
    const auto length = static_cast<int32_t>(streams.outL.size());
    while (count > 0) {
        const int32_t n = count < length ? count : length;
        process(0, n);
        count -= n;
    }
}

std::vector<HostCall> PlayerHost::callsWith(int32_t opcode) const {
    std::vector<HostCall> found;
    for (const HostCall& call : calls) {
        if (call.opcode == opcode) found.push_back(call);
    }
    return found;
}

// hostData is null here, so the given callback must not look for a PlayerHost in it.
SamplePlayer* newPlayer(HostCallback callback) {
    return static_cast<SamplePlayer*>(createModule(callback, nullptr));
}
