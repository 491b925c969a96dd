// The floating-point state the playback engines run under.
//
// `open` records the control words the host runs with (`savedControlWord`) and
// derives the engines' words from them (`engineControlWord`): rounding toward
// zero and every exception masked, everything else (precision, flush-to-zero)
// as found.
// An engine call switches to the engine state on entry and, on exit, goes back
// to the state it found on entry, flags included, so a host that changed its
// own state after `open` gets it back unchanged (see host/float_state.h).
//
// x86-64 keeps the whole state in MXCSR. On i686 the x87 control word is
// switched as well, so that any x87 arithmetic inside the engines rounds the
// same way as the SSE2 arithmetic.
//
// Loading a state is a compiler barrier (asm volatile with a memory clobber):
// no memory access, and with it no arithmetic on values loaded from memory,
// moves across the switch.
#pragma once

#include <cstdint>

#include "host/module_base.h"

// The unit's control words taken together: MXCSR, and on i686 the x87 control
// word as well. They are always read and loaded as one record.
struct FloatControlWords {
    uint32_t mxcsr = 0;
#if defined(__i386__)
    uint16_t x87ControlWord = 0;
#endif
    bool operator==(const FloatControlWords&) const = default;
};

// MXCSR: rounding toward zero (RC = 11); the exception masks are
// mxcsrExceptionMasks of host/float_state.h.
constexpr uint32_t mxcsrTowardZero = 0x6000;
// x87 control word: rounding toward zero (0x0C00) and the six exception masks.
constexpr uint16_t x87TowardZeroAllMasks = 0x0C3F;

// Reads and loads both control words.
FloatControlWords readFloatControlWords();
void loadFloatControlWords(const FloatControlWords& state);

// The engine's control words derived from the host's.
FloatControlWords engineWordsFrom(const FloatControlWords& hostState);

// Process-wide: the control words the latest `open` found, and the engine's
// derived from them. Despite the singular names, each is a whole
// FloatControlWords record (two words on i686), not one word.
extern FloatControlWords savedControlWord;
extern FloatControlWords engineControlWord;

// The control words of a host state.
FloatControlWords controlWordsOf(const HostFloatState& host);

// Called by `open`: records the host's control words and derives the
// engine's.
void recordOpenControlWords(const HostFloatState& host);

#if defined(QX_ENGINES_KEEP_HOST_FP_STATE)
// Benchmark builds only (Module-noswitch.sem, never shipped): the engines run
// under the host's own state, so that the cost of the switch can be measured.
// The scope then only keeps the compiler from moving memory accesses across
// it, as the real switch does.
class EngineRoundingScope {
public:
    explicit EngineRoundingScope(ModuleBase&) { asm volatile("" : : : "memory"); }
    ~EngineRoundingScope() { asm volatile("" : : : "memory"); }
    EngineRoundingScope(const EngineRoundingScope&) = delete;
    EngineRoundingScope& operator=(const EngineRoundingScope&) = delete;
};
#else
// Scope of one engine call, a call from the host like any other: the host's
// state is kept (and lent to callHost, which calls the host back under it),
// `engineControlWord` is loaded, and the host's state returns on exit.
class EngineRoundingScope {
public:
    explicit EngineRoundingScope(ModuleBase& module)
#if defined(__i386__)
        : work(&module, engineControlWord.mxcsr, engineControlWord.x87ControlWord) {
    }
#else
        : work(&module, engineControlWord.mxcsr, 0) {
    }
#endif
    EngineRoundingScope(const EngineRoundingScope&) = delete;
    EngineRoundingScope& operator=(const EngineRoundingScope&) = delete;

private:
    ModuleWorkScope work;
};
#endif

inline FloatControlWords readFloatControlWords() {
    const HostFloatState words = readHostWords();
    FloatControlWords state;
    state.mxcsr = words.mxcsr;
#if defined(__i386__)
    state.x87ControlWord = words.x87.controlWord;
#endif
    return state;
}

inline void loadFloatControlWords(const FloatControlWords& state) {
#if defined(__i386__)
    loadControlWords(state.mxcsr, state.x87ControlWord);
#else
    loadControlWords(state.mxcsr, 0);
#endif
}

inline FloatControlWords controlWordsOf(const HostFloatState& host) {
    FloatControlWords state;
    state.mxcsr = host.mxcsr;
#if defined(__i386__)
    state.x87ControlWord = host.x87.controlWord;
#endif
    return state;
}

inline FloatControlWords engineWordsFrom(const FloatControlWords& hostState) {
    FloatControlWords engine = hostState;
    engine.mxcsr |= mxcsrTowardZero | mxcsrExceptionMasks;
#if defined(__i386__)
    engine.x87ControlWord |= x87TowardZeroAllMasks;
#endif
    return engine;
}
