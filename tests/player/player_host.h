// A small host for driving one SamplePlayer directly: it answers the
// player's callback, records every operation it receives, owns the stream
// buffers and writes their addresses and the choices through the variables
// the pin descriptions name, as the real host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_base.h"
#include "player/sample_player.h"

struct HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t pointer;
};

// The ten streams, each one host block long.
struct Streams {
    explicit Streams(size_t length)
        : gate(length), rewind(length), filePos(length), startAdj(length), endAdj(length, 1.0f),
          pitch(length, 0.5f), outL(length), outR(length), filePosOut(length), playLength(length) {}
    std::vector<float> gate, rewind, filePos, startAdj, endAdj, pitch;
    std::vector<float> outL, outR, filePosOut, playLength;
};

class PlayerHost {
public:
    explicit PlayerHost(int32_t pinCount = playerPinCount, size_t blockLength = 4096,
                        float sampleRate = 44100.0f, int32_t blockSize = 1024);
    ~PlayerHost();
    PlayerHost(const PlayerHost&) = delete;
    PlayerHost& operator=(const PlayerHost&) = delete;

    SamplePlayer& player() { return *module; }
    ModuleRecord* record() { return module->moduleRecord(); }

    // Dispatcher operations.
    void open();
    void setBlockSize(int32_t size);
    void setSampleRate(float rate);
    // A pin status event.
    void statusEvent(int32_t pin, int32_t status);
    // Writes a choice through the pin's variable and sends a one-off event.
    void choose(int32_t pin, int16_t value);
    // Loads a file: the name op 16 will give, then a status event of pin 2.
    void loadFile(const std::string& path);
    // Writes the stream buffers' addresses through the pin variables.
    void connectStreams();
    // Calls the installed process function.
    void process(int32_t startOffset, int32_t sampleCount);
    // Runs `count` samples from offset 0 in blocks of at most the buffer length.
    void run(int32_t count);

    // The operations with a given opcode, in order.
    std::vector<HostCall> callsWith(int32_t opcode) const;
    void forgetCalls() { calls.clear(); }

    Streams streams;
    std::vector<HostCall> calls;
    std::string nameToGive;
    int32_t pinCountToGive;
    int32_t nextTimeStamp = 100;
    // Called on every host operation, after it was recorded.
    void (*onCall)(PlayerHost& host, const HostCall& call) = nullptr;

private:
    static int32_t QX_CDECL callback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                     void* pointer, float opt);
    void* variableOf(int32_t pin);

    SamplePlayer* module;
};

// Creates a player without opening it.
SamplePlayer* newPlayer(HostCallback callback = nullptr);
