// The table that turns a Pitch value into a rate factor, shared by every
// opened player of the process.
//
// Entry i stands for the Pitch value i/256 - 1 on the host scale (-10 V at
// entry 0 to +10 V at entry 512) and holds 2 ^ (volts - 5): 1.0 at 5 V,
// doubling every volt.
#pragma once

#include <cstdint>

constexpr int32_t pitchTableSize = 513;

struct PitchTable {
    float entry[pitchTableSize];
};

// Process-wide: the shared table (null while no opened player holds it) and
// the number of opened players that joined it.
extern PitchTable* pitchTable;
extern int32_t instanceCount;  // opened players that joined the table, not every instance made

// Entry i of the table: 2 ^ ((i / 256 - 1) * 10 - 5), the power taken in
// double precision and stored as float.
float pitchFactor(int32_t i);

// An opened player joins: counts it and builds the table when there is none.
// A table that cannot be allocated leaves `pitchTable` null (the players then
// play silence) and is tried again by the next join.
void joinPitchTable();
// A joined player leaves: the last one to go frees the table.
void leavePitchTable();
