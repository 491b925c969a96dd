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
    // frame, and follows a lowered frame count with posScale (and, when the
    // file has shrunk, with lastFrame, the loop and the position).
    void readInterpolated(double position, float* left, float* right);

    // True when none of the ten stream buffers is null. Inline: every engine
    // call asks first.
    bool streamsConnected() const {
        const HostStreams& s = streams;
        return s.gateIn != nullptr && s.rewindIn != nullptr && s.filePosIn != nullptr && s.startAdjIn != nullptr &&
               s.endAdjIn != nullptr && s.pitchIn != nullptr && s.outL != nullptr && s.outR != nullptr &&
               s.filePosOut != nullptr && s.playLengthOut != nullptr;
    }
    // Counts one silent output sample and hands over to processSettling
    // once more than a block of them has passed.
    void countSilentSample();
    // One more sample without a frame of the file; the count stops at its
    // largest value instead of wrapping.
    void addSilentSample() {
        if (play.silentCount < INT32_MAX) ++play.silentCount;
    }
    // The host's block size as the host set it last (dispatcher op 3), which
    // may differ from `blockSize`, the copy taken at open.
    int32_t latestHostBlockSize() { return getBlockSize(); }

    // The host's streams: the buffer of one block for each audio pin, written
    // by the host through the pin variables; the engines read and write
    // sample startOffset + i of each.
    struct HostStreams {
        float* gateIn = nullptr;         // pin 0
        float* rewindIn = nullptr;       // pin 1
        float* filePosIn = nullptr;      // pin 3
        float* startAdjIn = nullptr;     // pin 4
        float* endAdjIn = nullptr;       // pin 5
        float* pitchIn = nullptr;        // pin 6
        float* outL = nullptr;           // pin 12
        float* outR = nullptr;           // pin 13
        float* filePosOut = nullptr;     // pin 14
        float* playLengthOut = nullptr;  // pin 15
    };
    // The choices: the chosen item of each enumeration pin, written by the
    // host through the pin variables.
    struct Choices {
        int16_t direction = 0;    // pin 7: 0 "Fwd", 1 "Rev"
        int16_t repeat = 1;       // pin 8: 0 "Off", 1 "On"
        int16_t useFileLoop = 0;  // pin 9: 0 "Off", 1 "On"
        int16_t rewindMode = 0;   // pin 10: 0 "Full", 1 "File Pos"
        int16_t gateMode = 0;     // pin 11: 0 "Off/On", 1 "Trigger"
    };
    // The play range, set from Start Adj and End Adj for every sample, and
    // the Play Length it gives.
    struct PlayRange {
        float startPos = 0.0f;    // frames: Start Adj x lastFrame, never below 0
        float endPos = 1.0f;      // frames: End Adj x lastFrame, never above lastFrame
        float playLength = 0.0f;  // host scale, one volt per millisecond
    };
    // The play state: where play stands, how fast it moves, and the input
    // samples its edges and changes are found against.
    struct PlayState {
        double position = 0.0;     // frames: the frame output next
        bool playing = false;
        float increment = 1.0f;    // frames per output sample, negative in reverse
        float lengthScale = 0.0f;  // frames of range to the Play Length value
        float prevRewind = 0.0f;
        float prevGate = 0.0f;
        float prevFilePos = 0.0f;  // the File Pos input last acted upon
        float prevPitch = 0.5f;    // the Pitch sample of the last rate update
        bool rateStale = false;    // a load happened since the last rate update: the next played sample runs one
        int32_t silentCount = 0;   // consecutive output samples without a frame of the file
    };
    // What the load took from the file.
    struct LoadedFile {
        float lastFrame = 0.0f;  // frameCount - 1; 0 while fewer than two frames
        float posScale = 0.0f;   // 1 / (frameCount - 1), recomputed when the window lowers frameCount
                                 // (lastFrame, loopStart and loopEnd too when the file has shrunk)
        float loopStart = 0.0f;  // frames
        float loopEnd = 0.0f;    // frames; lastFrame when the file stores no loop
        int32_t fileRate = 0;    // hertz of the last file that loaded
        float rateRatio = 1.0f;  // fileRate / hostRate
    };
    // What open took from the host.
    struct TakenAtOpen {
        float hostRate = 44100.0f;  // hertz
        // The host's block size as it stood at open; a later op 3 changes
        // only ModuleBase's hostBlockSize (see latestHostBlockSize).
        int32_t blockSize = 0;
    };

    HostStreams streams;
    Choices choices;
    PlayRange range;
    PlayState play;
    LoadedFile file;
    TakenAtOpen atOpen;
    // The sample window, with the file's reader and frame count.
    SampleWindow window;
    char fileName[fileNameBytes] = {};
    void* fileNamePin = nullptr;  // pin 2's variable; never read

private:
    void loadFile();
    void resetPlayState();
    void takeFileProperties(WaveReader& reader);
    void followShrunkFile();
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
