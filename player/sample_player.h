// SamplePlayer: the module. It shows sixteen pins, loads the WAVE file named
// on its file pin, keeps the state its playback engines share, and installs
// after every pin status change the process function the host is to call.
#pragma once

#include <cstdint>

#include "host/module_base.h"
#include "player/engine_rounding.h"
#include "player/sample_window.h"

constexpr int32_t playerPinCount = 16;
constexpr int32_t fileNameBytes = 300;

// Pin indices.
enum PlayerPin : int32_t {
    pinGate = 0,
    pinRewind = 1,
    pinWaveFile = 2,
    pinFilePosIn = 3,
    pinStartAdj = 4,
    pinEndAdj = 5,
    pinPitch = 6,
    pinDirection = 7,
    pinRepeat = 8,
    pinUseFileLoop = 9,
    pinRewindMode = 10,
    pinGateMode = 11,
    pinOutputL = 12,
    pinOutputR = 13,
    pinFilePosOut = 14,
    pinPlayLength = 15,
};

// Choice values the engines test.
constexpr int16_t directionReverse = 1;    // 0 "Fwd", 1 "Rev"
constexpr int16_t rewindToFilePos = 1;     // 0 "Full", 1 "File Pos"
constexpr int16_t gateOffOn = 0;           // 0 "Off/On", 1 "Trigger"

class SamplePlayer : public ModuleBase {
public:
    SamplePlayer(HostCallback callback, void* hostData);
    ~SamplePlayer() override;

    void onPinStatusChange(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinDescription* desc) override;

    // The stereo frame at a fractional position, from the sample window,
    // refilling it from the file in the direction of play when the position
    // lies outside it; counts the sample in silentCount when it delivers no
    // frame, and follows a lowered frame count with posScale.
    void readInterpolated(double position, float* left, float* right);

    // True when none of the ten stream buffers is null.
    bool streamsConnected() const;
    // Counts one silent output sample and hands over to processSettling
    // once more than a block of them has passed.
    void countSilentSample();
    // One more sample without a frame of the file; the count stops at its
    // largest value instead of wrapping.
    void addSilentSample() {
        if (silentCount < INT32_MAX) ++silentCount;
    }
    // The host's block size as the host set it last (dispatcher op 3), which
    // may differ from `blockSize`, the copy taken at open.
    int32_t latestHostBlockSize() { return getBlockSize(); }

    // Stream buffers, written by the host through the pin variables.
    float* gateIn = nullptr;
    float* rewindIn = nullptr;
    float* filePosIn = nullptr;
    float* startAdjIn = nullptr;
    float* endAdjIn = nullptr;
    float* pitchIn = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    float* filePosOut = nullptr;
    float* playLengthOut = nullptr;

    // Play range and outputs.
    float startPos = 0.0f;      // frames
    float lastFrame = 0.0f;     // frameCount - 1; 0 while fewer than two frames
    float endPos = 1.0f;        // frames
    float playLength = 0.0f;    // host scale, one volt per millisecond
    float lengthScale = 0.0f;   // frames of range to the Play Length value
    float prevRewind = 0.0f;
    double position = 0.0;      // frames: the frame output next
    int16_t rewindMode = 0;     // pin 10
    int16_t direction = 0;      // pin 7
    float prevGate = 0.0f;
    int16_t gateMode = 0;       // pin 11
    bool playing = false;
    float prevFilePos = 0.0f;
    int16_t useFileLoop = 0;    // pin 9
    float loopStart = 0.0f;     // frames
    float loopEnd = 0.0f;       // frames
    float prevPitch = 0.5f;     // the Pitch sample of the last rate update
    bool rateStale = false;     // a load happened since the last rate update: the next played sample runs one
    float increment = 1.0f;     // frames per output sample, negative in reverse
    float rateRatio = 1.0f;     // fileRate / hostRate
    float hostRate = 44100.0f;  // hertz, taken at open

    // The sample window, with the file's reader and frame count.
    SampleWindow window;
    float posScale = 0.0f;      // 1 / (frameCount - 1)
    int32_t silentCount = 0;
    // The host's block size as it stood at open; a later op 3 changes only
    // ModuleBase's hostBlockSize (see latestHostBlockSize).
    int32_t blockSize = 0;
    int32_t fileRate = 0;       // hertz of the last file that loaded
    int16_t repeat = 1;         // pin 8
    char fileName[fileNameBytes] = {};
    void* fileNamePin = nullptr;  // pin 2's variable; never read

private:
    void loadFile();
    void resetPlayState();
    void takeFileProperties(WaveReader& reader);
    void flipDirection();
    void chooseProcessFunction();
    void announceOutputs();

    bool joinedPitchTable = false;
};

// The process functions the player installs.
extern "C" void QX_CDECL processOneShot(void* module, int32_t startOffset, int32_t sampleCount);
extern "C" void QX_CDECL processRepeat(void* module, int32_t startOffset, int32_t sampleCount);
extern "C" void QX_CDECL processSettling(void* module, int32_t startOffset, int32_t sampleCount);

// The player behind a process function's first argument.
inline SamplePlayer& playerOf(void* module) {
    return *static_cast<SamplePlayer*>(static_cast<ModuleBase*>(module));
}
