/*
 * Stores the process-wide control words engine calls load.
 */
#include "player/engine_rounding.h"

FloatControlWords savedControlWord;
// All zero until the first recording, which would unmask every exception.
FloatControlWords engineControlWord;

void recordOpenControlWords(const HostFloatState& host) {
    savedControlWord = controlWordsOf(host);
    engineControlWord = engineWordsFrom(savedControlWord);
}
