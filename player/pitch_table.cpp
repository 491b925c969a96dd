#include "player/pitch_table.h"

#include <cmath>
#include <new>

PitchTable* pitchTable = nullptr;
int32_t instanceCount = 0;

float pitchFactor(int32_t i) {
    // Every step is exact: i / 256 and the small integers involved need far
    // fewer than 53 bits.
    const double volts = (i * (1.0 / 256.0) - 1.0) * 10.0;
    return static_cast<float>(std::pow(2.0, volts - 5.0));
}

void joinPitchTable() {
    ++instanceCount;
    if (pitchTable != nullptr) return;
    pitchTable = new (std::nothrow) PitchTable;
    if (pitchTable == nullptr) return;
    for (int32_t i = 0; i < pitchTableSize; ++i) pitchTable->entry[i] = pitchFactor(i);
}

void leavePitchTable() {
    if (instanceCount > 0) --instanceCount;
    if (instanceCount > 0) return;
    delete pitchTable;
    pitchTable = nullptr;
}
