#include "player/engine_rounding.h"

FloatControlWords savedControlWord;
FloatControlWords engineControlWord;

void recordOpenControlWords() {
    savedControlWord = readFloatControlWords();
    engineControlWord = engineWordsFrom(savedControlWord);
}
