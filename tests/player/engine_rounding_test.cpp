// The engines switch to rounding toward zero with all exceptions masked,
// derived from the state open found, and give back the state they found on
// entry, even when the host changed it after open.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "player/engine_rounding.h"
#include "tests/player/file_player.h"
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

// A host that runs with division by zero, invalid operations and overflow
// unmasked, and a sticky flag of its own set. Its host rate makes the
// module's own arithmetic overflow (1e-40), divide by zero (0, with a played
// sample before the first load) or meet a NaN or an infinity; the files
// include one that claims a rate of 0. Nothing may trap, every call into the
// module must return with the host's state exactly as it was, flags
// included, and every callback must see that state.
constexpr uint32_t mxcsrPrecisionFlag = 0x20;
constexpr uint32_t mxcsrTrapped = 0x0080 | 0x0200 | 0x0400;  // invalid, divide by zero, overflow unmasked
#if defined(__i386__)
constexpr uint16_t x87Trapped = 0x0001 | 0x0004 | 0x0008;
#endif

FloatControlWords strictState;
int32_t callbacksUnderAnotherState = 0;

FloatControlWords strictFrom(const FloatControlWords& normal) {
    FloatControlWords strict = normal;
    strict.mxcsr = ((normal.mxcsr & ~mxcsrFlags) & ~mxcsrTrapped) | mxcsrPrecisionFlag;
#if defined(__i386__)
    strict.x87ControlWord = static_cast<uint16_t>(normal.x87ControlWord & ~x87Trapped);
#endif
    return strict;
}

void noteStrictCallback(PlayerHost&, const HostCall&) {
    if (!(readFloatControlWords() == strictState)) ++callbacksUnderAnotherState;
}

// Runs one call into the module under the strict state and tells whether it
// came back with that state.
bool strictly(const std::function<void()>& call) {
    const FloatControlWords normal = readFloatControlWords();
#if defined(__i386__)
    const uint16_t x87FlagsBefore = readHostFloatState().x87.statusWord & 0x3F;
    loadFloatControlWords(normal);
#endif
    loadFloatControlWords(strictState);
    call();
    const FloatControlWords after = readFloatControlWords();
#if defined(__i386__)
    const uint16_t x87FlagsAfter = readHostFloatState().x87.statusWord & 0x3F;
#endif
    loadFloatControlWords(normal);
#if defined(__i386__)
    if (x87FlagsAfter != x87FlagsBefore) return false;
#endif
    return after == strictState;
}

TEST(StrictHost, FindsItsStateAsItLeftItAndNothingTraps) {
    WaveFixture zeroRate = counterFile(300, 44100);
    zeroRate.sampleRate = 0;
    const std::string good = counterFile(3000, 22050).write("strict_good.wav");
    const std::string zero = zeroRate.write("strict_zero_rate.wav");
    const float inf = std::numeric_limits<float>::infinity();
    for (float rate : {0.0f, 1e-40f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 44100.0f}) {
        SCOPED_TRACE(testing::Message() << "host rate " << rate);
        strictState = strictFrom(readFloatControlWords());
        callbacksUnderAnotherState = 0;
        PlayerHost host(playerPinCount, 4096, rate);
        host.onCall = noteStrictCallback;
        EXPECT_TRUE(strictly([&] { host.open(); }));
        host.connectStreams();
        host.streams.gate.assign(host.streams.gate.size(), 1.0f);
        host.streams.pitch.assign(host.streams.pitch.size(), 0.3f);
        EXPECT_TRUE(strictly([&] { host.statusEvent(pinGate, statusStreaming); }));
        EXPECT_TRUE(strictly([&] { host.process(0, 64); })) << "a played sample before the first load";
        for (const std::string& file : {good, zero, good}) {
            host.nameToGive = file;
            EXPECT_TRUE(strictly([&] { host.statusEvent(pinWaveFile, statusOneOff); })) << file;
            EXPECT_TRUE(strictly([&] { host.process(0, 3000); })) << file;
            EXPECT_TRUE(strictly([&] { host.choose(pinDirection, directionReverse); })) << file;
            EXPECT_TRUE(strictly([&] { host.process(5, 1200); })) << file;
        }
        EXPECT_EQ(callbacksUnderAnotherState, 0);
    }
}

}  // namespace

#if defined(__i386__)
namespace {

X87Environment x87EnvironmentNow() {
    X87Environment env;
    asm volatile("fnstenv %0" : "=m"(env) : : "memory");
    asm volatile("fldenv %0" : : "m"(env) : "memory");  // fnstenv masked every exception
    return env;
}

// The square root of -1 on the x87 unit: sets its invalid-operation flag
// (masked, so nothing traps) and its instruction and operand pointers.
void x87InvalidOperation() { asm volatile("fld1\n\tfchs\n\tfsqrt\n\tfstp %%st(0)" : : : "memory", "st"); }

// Sets the four condition bits of the x87 status word. Nearly every x87
// instruction that is not a control instruction rewrites some of them (a
// load, a store or fabs clears C1), so a block that ran one changes them.
void x87SetConditionBits() {
    X87Environment env;
    asm volatile("fnstenv %0" : "=m"(env) : : "memory");
    env.statusWord = static_cast<uint16_t>(env.statusWord | 0x4700);
    asm volatile("fldenv %0" : : "m"(env) : "memory");
}

// The pointers of the last x87 instruction are not compared: the operating
// system saves and reloads the unit at every context switch, and AMD
// processors keep those pointers through that only while an unmasked
// exception is pending, so they may read 0 afterwards whatever the module did.
void expectSameEnvironment(const X87Environment& before, const X87Environment& after) {
    EXPECT_EQ(after.controlWord, before.controlWord);
    EXPECT_EQ(after.statusWord, before.statusWord);
    EXPECT_EQ(after.tagWord, before.tagWord);
}

}  // namespace

// The engines keep and give back only the x87 control word, which holds
// only while they run no x87 instruction: blocks that play (steady runs and
// refills, forward and reverse) leave the whole environment as they found
// it, the host's flag and condition bits included;
// a block of silence that hands over to processSettling, calling the host
// back in between, leaves its words.
TEST(EngineRounding, BlocksLeaveTheX87EnvironmentAsTheyFoundIt) {
    const X87Environment atStart = x87EnvironmentNow();
    FilePlayer fp(counterFile(5000), "x87_environment.wav");
    fp.host.statusEvent(pinGate, statusStreaming);
    fp.gate(1.0f);
    X87Environment hostOwn = atStart;
    hostOwn.controlWord = 0x0A7F;  // rounding up, 53-bit precision, all masked
    asm volatile("fldcw %0" : : "m"(hostOwn.controlWord) : "memory");
    for (const int16_t direction : {int16_t{0}, directionReverse}) {
        SCOPED_TRACE(direction);
        fp.host.choose(pinDirection, direction);
        x87InvalidOperation();
        x87SetConditionBits();
        const X87Environment before = x87EnvironmentNow();
        for (int block = 0; block < 40; ++block) fp.host.process(0, 256);
        expectSameEnvironment(before, x87EnvironmentNow());
    }
    fp.gate(0.0f);
    x87InvalidOperation();
    x87SetConditionBits();
    const X87Environment beforeSilence = x87EnvironmentNow();
    fp.host.process(0, 8192);
    fp.host.process(0, 8192);
    expectSameEnvironment(beforeSilence, x87EnvironmentNow());
    asm volatile("fnclex\n\tfldcw %0" : : "m"(atStart.controlWord) : "memory");
}
// Around a call into the system's code (the refill's file read) the engine
// scope keeps the host's x87 status word besides its control word. Code
// there that changes the status (sets a flag, the condition bits) or the
// control word gives the host back both words as they were; code that leaves
// them alone leaves the whole environment as it was.
TEST(EngineRounding, ASystemCallGivesTheHostItsX87WordsBack) {
    const X87Environment atStart = x87EnvironmentNow();
    const uint16_t hostControl = 0x0A7F;  // rounding up, 53-bit precision, all masked
    for (const bool systemUsesX87 : {false, true}) {
        SCOPED_TRACE(systemUsesX87);
        asm volatile("fnclex\n\tfldcw %0" : : "m"(hostControl) : "memory");
        x87SetConditionBits();
        const X87Environment before = x87EnvironmentNow();
        HostFloatState kept = readHostWords();
        const uint16_t engineControl = x87TowardZeroAllMasks;
        asm volatile("fldcw %0" : : "m"(engineControl) : "memory");
        keepX87StatusWord(kept);
        if (systemUsesX87) {
            x87InvalidOperation();
            const uint16_t systemControl = 0x007F;
            asm volatile("fldcw %0" : : "m"(systemControl) : "memory");
        }
        loadHostFloatState(kept);
        expectSameEnvironment(before, x87EnvironmentNow());
    }
    asm volatile("fnclex\n\tfldcw %0" : : "m"(atStart.controlWord) : "memory");
}
#endif
