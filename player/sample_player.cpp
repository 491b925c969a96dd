#include "player/sample_player.h"

#include <algorithm>
#include <new>

#include "player/engine_rounding.h"
#include "player/pitch_table.h"

ModuleBase* createModule(HostCallback callback, void* hostData) {
    return new (std::nothrow) SamplePlayer(callback, hostData);
}

namespace {

struct PinRow {
    const char* name;
    int32_t direction;
    int32_t dataType;
    const char* defaultText;
    const char* extra;
    int32_t flags;
};

constexpr PinRow pinRows[playerPinCount] = {
    {"Gate", pinInput, pinTypeAudio, "0", nullptr, 0},
    {"Rewind", pinInput, pinTypeAudio, "0", nullptr, 0},
    {"Wave File in", pinInput, pinTypeText, nullptr, "wav", pinFlagFileName},
    {"File Pos", pinInput, pinTypeAudio, "0", nullptr, 0},
    {"Start Adj", pinInput, pinTypeAudio, "0", nullptr, 0},
    {"End Adj", pinInput, pinTypeAudio, "10", nullptr, 0},
    {"Pitch", pinInput, pinTypeAudio, "5", nullptr, 0},
    {"Direction", pinInput, pinTypeEnum, "0", "Fwd,Rev", 0},
    {"Repeat", pinInput, pinTypeEnum, "1", "Off,On", 0},
    {"Use File Loop", pinInput, pinTypeEnum, "0", "Off,On", 0},
    {"Rewind Mode", pinInput, pinTypeEnum, "0", "Full,File Pos", 0},
    {"Gate Mode", pinInput, pinTypeEnum, "0", "Off/On,Trigger", 0},
    {"Output L", pinOutput, pinTypeAudio, nullptr, nullptr, 0},
    {"Output R", pinOutput, pinTypeAudio, nullptr, nullptr, 0},
    {"File Pos", pinOutput, pinTypeAudio, nullptr, nullptr, 0},
    {"Play Length (ms)", pinOutput, pinTypeAudio, nullptr, nullptr, 0},
};

constexpr int32_t lastInputPin = pinGateMode;

// The File Pos factor of a file of `frames` frames: 1 / (frames - 1), and 0
// while fewer than two frames give no span to scale.
float posScaleOf(int32_t frames) {
    return frames > 1 ? static_cast<float>(1.0 / static_cast<double>(frames - 1)) : 0.0f;
}

}  // namespace

SamplePlayer::SamplePlayer(HostCallback callback, void* hostData) : ModuleBase(callback, hostData) {}

SamplePlayer::~SamplePlayer() {
    // The window goes with its reader (closing the file) and its arrays.
    // Only an opened player was counted.
    if (joinedPitchTable) leavePitchTable();
}

bool SamplePlayer::getPinProperties(int32_t index, PinDescription* desc) {
    // No description to fill: nothing is described.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(playerPinCount) || desc == nullptr) return false;
    void* const variables[playerPinCount] = {
        &streams.gateIn,     &streams.rewindIn,    &fileNamePin,        &streams.filePosIn,
        &streams.startAdjIn, &streams.endAdjIn,    &streams.pitchIn,    &choices.direction,
        &choices.repeat,     &choices.useFileLoop, &choices.rewindMode, &choices.gateMode,
        &streams.outL,       &streams.outR,        &streams.filePosOut, &streams.playLengthOut,
    };
    const PinRow& row = pinRows[index];
    desc->variable = variables[index];
    desc->direction = row.direction;
    desc->dataType = row.dataType;
    desc->name = row.name;
    if (row.defaultText != nullptr) desc->defaultText = row.defaultText;
    if (row.extra != nullptr) desc->extra = row.extra;
    if (row.flags != 0) desc->flags = row.flags;
    return true;
}

void SamplePlayer::open() {
    if (joinedPitchTable) return;  // a second open changes nothing
    setProcessFunction(processOneShot);
    ModuleBase::open();
    atOpen.blockSize = getBlockSize();
    atOpen.hostRate = getSampleRate();

    // Without both halves the window holds nothing and the player is silent.
    window.allocate();

    // The host's state as it called open (open itself runs masked); without
    // a call from the host around it, the state found now.
    recordOpenControlWords(hostFloat != nullptr ? *hostFloat : readHostFloatState());
    joinPitchTable();
    joinedPitchTable = true;
}

void SamplePlayer::onPinStatusChange(Pin* pin) {
    if (pin == nullptr) return;
    if (pin->index == pinWaveFile) loadFile();
    if (pin->index == pinDirection) flipDirection();
    chooseProcessFunction();
    announceOutputs();
}

void SamplePlayer::loadFile() {
    window.closeFile();
    callHost(hostOpGetFileName, pinWaveFile, fileNameBytes, fileName, 0.0f);
    // Whatever the host wrote, the name ends within the buffer.
    fileName[fileNameBytes - 1] = '\0';
    resetPlayState();

    WaveReader* reader = window.newReader();
    if (reader == nullptr) return;
    if (reader->openFile(fileName) != waveOpenOk) return;
    takeFileProperties(*reader);
}

void SamplePlayer::resetPlayState() {
    play.position = 0.0;
    window.reset();  // windowFirst and windowEnd 0, frameCount 0
    play.playing = false;
    file.lastFrame = 0.0f;
    file.posScale = 0.0f;
    play.prevPitch = 0.0f;
    // The rate follows the new file at the first played sample, whatever its
    // Pitch: a steady 0 V is as good a setting as any other.
    play.rateStale = true;
}

void SamplePlayer::takeFileProperties(WaveReader& reader) {
    const int32_t frames = reader.countFrames();
    window.setFrameCount(frames);
    if (frames > 1) file.lastFrame = static_cast<float>(frames - 1);
    file.posScale = posScaleOf(frames);

    const int32_t oldRate = file.fileRate;
    file.fileRate = static_cast<int32_t>(reader.formatRecord().samplesPerSecond);
    if (file.fileRate != oldRate) {
        // A change of rate rescales the Play Length factor; the first file
        // (old rate 0) leaves it at 0 until the first rate update.
        play.lengthScale = static_cast<float>(static_cast<double>(play.lengthScale) *
                                          (static_cast<double>(oldRate) / static_cast<double>(file.fileRate)));
    }

    file.rateRatio = 1.0f;
    if (atOpen.hostRate != 0.0f) {
        file.rateRatio = static_cast<float>(static_cast<double>(file.fileRate) / static_cast<double>(atOpen.hostRate));
    }

    file.loopStart = static_cast<float>(reader.samplerRecord().firstLoopStart);
    file.loopEnd = static_cast<float>(reader.samplerRecord().firstLoopEnd);
    if (file.loopEnd <= 0.0f) file.loopEnd = file.lastFrame;
}

void SamplePlayer::flipDirection() {
    const int16_t direction = choices.direction;
    if ((direction == directionReverse && play.increment > 0.0f) || (direction == 0 && play.increment < 0.0f)) {
        play.increment = -play.increment;
    }
}

void SamplePlayer::chooseProcessFunction() {
    int32_t strongest = statusOneOff;
    for (int32_t i = 0; i <= lastInputPin; ++i) {
        const Pin* input = pinAt(i);
        if (input != nullptr) strongest = std::max(strongest, input->status);
    }
    ProcessFunction choice = processSettling;
    if (strongest >= statusStreaming) choice = choices.repeat != 0 ? processRepeat : processOneShot;
    setProcessFunction(choice);
}

void SamplePlayer::announceOutputs() {
    for (int32_t i = pinOutputL; i <= pinPlayLength; ++i) {
        Pin* output = pinAt(i);
        if (output != nullptr) output->transmitStatus(statusStreaming);
    }
}

void SamplePlayer::readInterpolated(double at, float* left, float* right) {
    // Without the pitch table the player plays silence: nothing is read.
    using Refill = SampleWindow::Refill;
    Refill refill = play.increment > 0.0f ? Refill::forward : Refill::backward;
    if (pitchTable == nullptr) refill = Refill::never;
    // A position the window does not serve may refill it: a file read.
    const SampleWindow::Span served = window.served();
    if (!(served.first <= at && at < served.end)) keepHostX87Status();
    switch (window.read(at, refill, left, right)) {
    case SampleWindow::Read::frame:
        play.silentCount = 0;
        return;
    case SampleWindow::Read::silent:
        addSilentSample();
        return;
    case SampleWindow::Read::endOfData:
        // The file ends where the data did: the File Pos output follows.
        file.posScale = posScaleOf(window.frames());
        return;
    case SampleWindow::Read::frameOfShrunkFile:
        play.silentCount = 0;
        followShrunkFile();
        return;
    case SampleWindow::Read::beyondShrunkFile:
        followShrunkFile();
        // Play goes on from the new last frame: the next sample wraps or
        // ends there forward, and plays on from it in reverse.
        play.position = file.lastFrame;
        return;
    }
}

// The file holds fewer frames than the load found: play goes on within the
// frames it holds now. lastFrame and posScale follow them, and so does a
// stored loop that reaches beyond them (one that starts there is gone: the
// loop is what is left, as for a file that stores none); the play range and
// the wrap bounds follow lastFrame from the next sample on.
void SamplePlayer::followShrunkFile() {
    const int32_t frames = window.frames();
    file.lastFrame = frames > 1 ? static_cast<float>(frames - 1) : 0.0f;
    file.posScale = posScaleOf(frames);
    if (file.loopStart >= file.lastFrame) {
        file.loopStart = 0.0f;
        file.loopEnd = file.lastFrame;
    } else if (file.loopEnd > file.lastFrame) {
        file.loopEnd = file.lastFrame;
    }
}

void SamplePlayer::countSilentSample() {
    addSilentSample();
    // The host hears of the switch under its own floating-point state.
    if (play.silentCount > atOpen.blockSize && installedProcess() != processSettling) {
        setProcessFunction(processSettling);
    }
}
