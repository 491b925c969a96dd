#include "player/engine_rounding.h"

FloatControlState savedControlWord;
FloatControlState engineControlWord;

void recordOpenControlState() {
    savedControlWord = readFloatControlState();
    engineControlWord = engineStateFrom(savedControlWord);
}
