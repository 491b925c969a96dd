// The player's pins as the tools look them up: by name, direction and data
// type in what the module describes, never by index, so that the tools keep
// working (or say which pin is missing) when the pin order changes.
#pragma once

#include <cstdint>

#include "host/module_abi.h"

namespace quillotron {

struct PlayerPin {
    const char* name;
    int32_t direction;  // pinInput or pinOutput
    int32_t dataType;   // pinTypeAudio, pinTypeText or pinTypeEnum
};

namespace playerPins {
inline constexpr PlayerPin gate{"Gate", pinInput, pinTypeAudio};
inline constexpr PlayerPin rewind{"Rewind", pinInput, pinTypeAudio};
inline constexpr PlayerPin waveFile{"Wave File in", pinInput, pinTypeText};
inline constexpr PlayerPin filePos{"File Pos", pinInput, pinTypeAudio};
inline constexpr PlayerPin startAdj{"Start Adj", pinInput, pinTypeAudio};
inline constexpr PlayerPin endAdj{"End Adj", pinInput, pinTypeAudio};
inline constexpr PlayerPin pitch{"Pitch", pinInput, pinTypeAudio};
inline constexpr PlayerPin direction{"Direction", pinInput, pinTypeEnum};
inline constexpr PlayerPin repeat{"Repeat", pinInput, pinTypeEnum};
inline constexpr PlayerPin useFileLoop{"Use File Loop", pinInput, pinTypeEnum};
inline constexpr PlayerPin rewindMode{"Rewind Mode", pinInput, pinTypeEnum};
inline constexpr PlayerPin gateMode{"Gate Mode", pinInput, pinTypeEnum};
inline constexpr PlayerPin outputL{"Output L", pinOutput, pinTypeAudio};
inline constexpr PlayerPin outputR{"Output R", pinOutput, pinTypeAudio};
inline constexpr PlayerPin filePosOut{"File Pos", pinOutput, pinTypeAudio};
inline constexpr PlayerPin playLength{"Play Length (ms)", pinOutput, pinTypeAudio};
}  // namespace playerPins

}  // namespace quillotron
