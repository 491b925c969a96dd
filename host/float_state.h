// The floating-point state at the boundary between the host and the module.
//
// A host may run with any rounding and with floating-point exceptions
// unmasked. The module's own arithmetic (a file load, the rate ratio, the
// pitch table) must not trap there, and the host must never find its state
// changed by the module. So every entry from the host (makeModule, the
// dispatcher, the event entry and the playback engines) runs inside a
// `ModuleWorkScope`:
//
// - on entry it keeps the host's whole state: control words and status
//   flags, sticky flags included;
// - the module then works with every exception masked under the host's
//   rounding (the engines load their own state on top, see
//   player/engine_rounding.h);
// - `ModuleBase::callHost` hands the host its kept state for the length of
//   the call and keeps what the host leaves on return;
// - on exit the host's state is loaded again, as the host left it.
//
// x86-64 holds the whole state in MXCSR. On i686 the x87 unit has a state of
// its own: its environment (control word, status word with its flags, and
// the rest) is kept with fnstenv and loaded with fldenv; the engines' scope
// keeps only its control word (readHostWords).
#pragma once

#include <cstdint>

// The x87 environment as fnstenv stores it in 32-bit protected mode.
struct X87Environment {
    uint16_t controlWord;
    uint16_t unused0;
    uint16_t statusWord;
    uint16_t unused1;
    uint16_t tagWord;
    uint16_t unused2;
    uint32_t instructionOffset;
    uint16_t instructionSelector;
    uint16_t lastOpcode;
    uint32_t operandOffset;
    uint16_t operandSelector;
    uint16_t unused3;
};
static_assert(sizeof(X87Environment) == 28);

struct HostFloatState {
    uint32_t mxcsr = 0;
#if defined(__i386__)
    // Only the parts that x87Kept names are set. Not cleared first: the
    // engines read the state on every call, and clearing its 28 bytes there
    // put a store across a cache line just before the MXCSR and control word
    // loads; where the stack placed the record so, a block of 16 took twice
    // as long.
    X87Environment x87;
    // How much of `x87` is the host's: all of it (readHostFloatState), or
    // only the control word (readHostWords), or the control and status words
    // (readHostWords, then keepX87StatusWord before a system call).
    enum class X87Kept : uint8_t { whole, controlWord, controlAndStatus };
    X87Kept x87Kept = X87Kept::whole;
#endif
};

// MXCSR: the six exception masks.
constexpr uint32_t mxcsrExceptionMasks = 0x1F80;
// x87 control word: the six exception masks.
constexpr uint16_t x87ExceptionMasks = 0x003F;

// MXCSR stored straight into the state being read (0 on other processors):
// the store waits for the flags of every floating-point operation still in
// flight, and a copy through a register would wait with it.
inline void storeMxcsr([[maybe_unused]] uint32_t& into) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("stmxcsr %0" : "=m"(into) : : "memory");
#endif
}

// Reads the whole state. (On i686 fnstenv masks every x87 exception as it
// stores the environment; a state read is always followed by a load.)
inline HostFloatState readHostFloatState() {
    HostFloatState state;
    storeMxcsr(state.mxcsr);
#if defined(__i386__)
    asm volatile("fnstenv %0" : "=m"(state.x87) : : "memory");
#endif
    return state;
}

// Reads MXCSR and, on i686, only the x87 control word: for the playback
// engines, called for every block, which run no x87 instruction besides
// loading a control word (their arithmetic is SSE2; the engine tests check
// that blocks leave the x87 environment as they found it). Storing and
// loading the whole x87 environment costs more than a short block's work;
// with no x87 instruction in between, everything but the control word stays
// the host's all along. Before a file read, which runs the system's code,
// the player adds the status word with keepX87StatusWord.
inline HostFloatState readHostWords() {
    HostFloatState state;
    storeMxcsr(state.mxcsr);
#if defined(__i386__)
    asm volatile("fnstcw %0" : "=m"(state.x87.controlWord) : : "memory");
    state.x87Kept = HostFloatState::X87Kept::controlWord;
#endif
    return state;
}

// Completes a state read with readHostWords before the module calls code
// that may run x87 instructions (the system's file read): the status word
// as it stands (flags, condition bits, stack top) is still the host's and is
// kept now; on exit it returns with the control word. The rest of the x87
// environment needs no keeping: the calling convention has the x87 stack
// empty at every call, so the tag word is the same before and after a
// call, and the last instruction's pointers are the operating system's to
// keep or drop. Storing and loading the whole environment (fnstenv and
// fldenv) costs many times what the status word (fnstsw) does: the figures
// are in bench/NOTES.md.
inline void keepX87StatusWord([[maybe_unused]] HostFloatState& state) {
#if defined(__i386__)
    if (state.x87Kept != HostFloatState::X87Kept::controlWord) return;
    asm volatile("fnstsw %0" : "=m"(state.x87.statusWord) : : "memory");
    state.x87Kept = HostFloatState::X87Kept::controlAndStatus;
#endif
}

#if defined(__i386__)
// Loads the kept control and status words. When the status word is as kept
// (the system's code ran no x87 instruction that changed it), loading the
// control word is enough; otherwise the environment as it stands is loaded
// again with both words in it.
inline void loadX87ControlAndStatus(const X87Environment& kept) {
    uint16_t status;
    asm volatile("fnstsw %0" : "=m"(status) : : "memory");
    if (status == kept.statusWord) {
        asm volatile("fldcw %0" : : "m"(kept.controlWord) : "memory");
        return;
    }
    X87Environment now;
    asm volatile("fnstenv %0" : "=m"(now) : : "memory");
    now.controlWord = kept.controlWord;
    now.statusWord = kept.statusWord;
    asm volatile("fldenv %0" : : "m"(now) : "memory");
}
#endif

// Loads a state read before, flags included; of a state read with
// readHostWords, the x87 words it kept.
inline void loadHostFloatState(const HostFloatState& state) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr) : "memory");
#endif
#if defined(__i386__)
    switch (state.x87Kept) {
    case HostFloatState::X87Kept::whole:
        asm volatile("fldenv %0" : : "m"(state.x87) : "memory");
        break;
    case HostFloatState::X87Kept::controlWord:
        asm volatile("fldcw %0" : : "m"(state.x87.controlWord) : "memory");
        break;
    case HostFloatState::X87Kept::controlAndStatus:
        loadX87ControlAndStatus(state.x87);
        break;
    }
#endif
}

// Loads MXCSR and, on i686, the x87 control word.
// Both are loaded from where they lie: no copy to the stack first.
inline void loadControlWords(const uint32_t& mxcsr, [[maybe_unused]] const uint16_t& x87ControlWord) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
#endif
#if defined(__i386__)
    asm volatile("fldcw %0" : : "m"(x87ControlWord) : "memory");
#endif
}

// Loads the host's rounding and everything else of its control words, with
// every exception masked.
inline void loadMaskedUnder(const HostFloatState& host) {
#if defined(__i386__)
    loadControlWords(host.mxcsr | mxcsrExceptionMasks, static_cast<uint16_t>(host.x87.controlWord | x87ExceptionMasks));
#else
    loadControlWords(host.mxcsr | mxcsrExceptionMasks, 0);
#endif
}
