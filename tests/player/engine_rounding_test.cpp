// The engines switch to rounding toward zero with all exceptions masked,
// derived from the state open found, and give back the state they found on
// entry, even when the host changed it after open.
#include <gtest/gtest.h>

#include "player/engine_rounding.h"
#include "tests/player/player_host.h"

namespace {

// MXCSR bits 0 to 5 are sticky exception flags that any arithmetic may set.
constexpr uint32_t mxcsrFlags = 0x3F;
constexpr uint32_t mxcsrFlushToZero = 0x8000;
constexpr uint32_t mxcsrRoundUp = 0x4000;

FloatControlWords stateSeenByHost;
bool hostSawState = false;

void noteStateOnProcessChange(PlayerHost&, const HostCall& call) {
    if (call.opcode != hostOpProcessChanged) return;
    stateSeenByHost = readFloatControlWords();
    hostSawState = true;
}

FloatControlWords differentHostState(const FloatControlWords& atOpen) {
    FloatControlWords changed = atOpen;
    changed.mxcsr = (changed.mxcsr & ~0x6000u) | mxcsrFlushToZero | mxcsrRoundUp;
#if defined(__i386__)
    changed.x87ControlWord = static_cast<uint16_t>((changed.x87ControlWord & ~0x0C00u) | 0x0800u);
#endif
    return changed;
}

TEST(EngineRounding, DerivesTowardZeroWithAllMasksFromTheOpenState) {
    FloatControlWords host;
    host.mxcsr = 0x1F80 | mxcsrFlushToZero;
#if defined(__i386__)
    host.x87ControlWord = 0x027F;  // double precision, nearest, all masked
#endif
    const FloatControlWords engine = engineWordsFrom(host);
    EXPECT_EQ(engine.mxcsr, 0x7F80u | mxcsrFlushToZero);
#if defined(__i386__)
    EXPECT_EQ(engine.x87ControlWord, 0x0E7F);  // precision kept as found
#endif
}

TEST(EngineRounding, ABlockGivesBackTheStateItFoundAndCallsTheHostUnderIt) {
    const FloatControlWords atOpen = readFloatControlWords();
    PlayerHost host;
    host.open();
    host.connectStreams();
    host.onCall = noteStateOnProcessChange;
    hostSawState = false;

    const FloatControlWords handedIn = differentHostState(atOpen);
    loadFloatControlWords(handedIn);
    host.process(0, 1100);  // silence: the handover's op 22 is sent from inside the engine
    const FloatControlWords afterBlock = readFloatControlWords();
    loadFloatControlWords(atOpen);

    EXPECT_EQ(afterBlock.mxcsr & ~mxcsrFlags, handedIn.mxcsr & ~mxcsrFlags);
#if defined(__i386__)
    EXPECT_EQ(afterBlock.x87ControlWord, handedIn.x87ControlWord);
#endif
    // The host is called back under its own state, not the engine's.
    ASSERT_TRUE(hostSawState);
    EXPECT_EQ(stateSeenByHost.mxcsr & ~mxcsrFlags, handedIn.mxcsr & ~mxcsrFlags);
#if defined(__i386__)
    EXPECT_EQ(stateSeenByHost.x87ControlWord, handedIn.x87ControlWord);
#endif
}

}  // namespace
