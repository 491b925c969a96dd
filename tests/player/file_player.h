// A player with a loaded fixture file, driven sample by sample or in blocks.
#pragma once

#include <string>

#include "tests/player/player_host.h"
#include "tests/player/wave_fixture.h"

struct FilePlayer {
    explicit FilePlayer(const WaveFixture& fixture, const std::string& name, float hostRate = 44100.0f)
        : host(playerPinCount, 8192, hostRate) {
        host.open();
        host.connectStreams();
        host.loadFile(fixture.write(name));
    }
    SamplePlayer& player() { return host.player(); }
    Streams& streams() { return host.streams; }
    // Holds the gate high (or low) for the whole buffer.
    void gate(float value) { streams().gate.assign(streams().gate.size(), value); }

    PlayerHost host;
};

// A stereo 16-bit counter file (see counterSample).
inline WaveFixture counterFile(int32_t frames, int32_t sampleRate = 44100) {
    WaveFixture f;
    f.frames = frames;
    f.sampleRate = sampleRate;
    f.sample = counterSample;
    return f;
}
