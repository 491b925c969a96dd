// FNV-1a (64-bit) hashes of the player's rendered output for the scenarios of
// tests/player/render_hash_test.cpp: per sample the bits of Output L,
// Output R, File Pos and Play Length, in that order, each little-endian.
// Every build must reproduce them exactly.
#pragma once

#include <cstdint>

struct RenderHash {
    const char* name;
    uint64_t hash;
};

constexpr RenderHash renderHashes[] = {
    {"one_shot_forward_fractional_rate", 0x0491D6CE734BFE6Bull},
    {"one_shot_reverse_48k_range", 0x287A17ED087200D9ull},
    {"repeat_file_loop_seams_pitch_sweep", 0xA21A1C161EBC214Cull},
    {"repeat_reverse_file_pos_modulated", 0x9591960AC4915FFCull},
};

// The same hash over the 513 entries of the pitch table.
constexpr uint64_t pitchTableHash = 0x4963A699933C9AB3ull;
