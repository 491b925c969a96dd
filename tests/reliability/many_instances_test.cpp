// A thousand players open at once, each with its own file, then all
// destroyed: they share one pitch table, which the last one frees, and no
// file stays open. The player is linked in here so that its process-wide
// state can be looked at.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "host/module_base.h"
#include "player/pitch_table.h"
#include "player/sample_player.h"
#include "tests/reliability/reliability_support.h"

namespace {

constexpr int32_t instances = 1000;
constexpr int32_t block = 64;

// The host side of one instance: its file name and nothing else.
struct Host {
    std::string fileName;
};

// Finds the instance's Host through the record's hostData, so each Host must stay at its address
// for as long as its module may call back. strncpy fills the rest of the module's buffer with
// zeros; a name of value bytes or more arrives without a terminator.
int32_t QX_CDECL callback(ModuleRecord* record, int32_t opcode, int32_t, int32_t value, void* pointer, float) {
    const Host& host = *static_cast<const Host*>(record->hostData);
    switch (opcode) {
    case hostOpGetPinCount: return playerPinCount;
    case hostOpGetFileName:
        if (pointer != nullptr && value > 0) {
            std::strncpy(static_cast<char*>(pointer), host.fileName.c_str(), static_cast<size_t>(value));
        }
        return 0;
    default: return 0;
    }
}

// One block of every stream, shared by all instances.
struct Buffers {
    // Constant inputs: gate and end at 1, pitch at 0.5, the rest at 0. As all instances are
    // connected to the same four outputs, each one writes over what the one before it rendered.
    std::vector<float> gate = std::vector<float>(block, 1.0f);
    std::vector<float> zero = std::vector<float>(block, 0.0f);
    std::vector<float> end = std::vector<float>(block, 1.0f);
    std::vector<float> pitch = std::vector<float>(block, 0.5f);
    std::vector<float> outputs[4] = {std::vector<float>(block), std::vector<float>(block), std::vector<float>(block),
                                     std::vector<float>(block)};
};

intptr_t dispatch(ModuleRecord* record, int32_t opcode, int32_t value = 0, void* pointer = nullptr) {
    return record->dispatcher(record, opcode, 0, value, pointer, 0.0f);
}

// Asks the module for each pin's description and stores the stream's address in the pointer
// variable that desc.variable refers to. The memcpy copies the pointer, not samples, so the
// buffers must outlive the process calls. The array is indexed by pin number; a null entry marks a
// pin without a stream, which is left alone.
void connect(ModuleRecord* record, Buffers& buffers) {
    float* const streams[playerPinCount] = {
        buffers.gate.data(), buffers.zero.data(), nullptr, buffers.zero.data(), buffers.zero.data(),
        buffers.end.data(), buffers.pitch.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
        buffers.outputs[0].data(), buffers.outputs[1].data(), buffers.outputs[2].data(), buffers.outputs[3].data()};
    for (int32_t pin = 0; pin < playerPinCount; ++pin) {
        if (streams[pin] == nullptr) continue;
        PinDescription desc{};
        record->dispatcher(record, dispatchGetPinProperties, pin, 0, &desc, 0.0f);
        std::memcpy(desc.variable, &streams[pin], sizeof streams[pin]);
    }
}

void statusEvent(ModuleRecord* record, int32_t pin, int32_t status) {
    HostEvent event{};
    event.type = eventPinStatus;
    event.value = status;
    event.target = pin;
    record->event(record->module, &event);
}

#if !defined(_WIN32)
// The iterator's own descriptor for the folder is counted too. That happens in every call, so it
// cancels out when two counts are compared.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Raises the soft limit only and returns false if the hard limit is below the wanted number, which
// lets the test skip instead of failing on such a machine.
bool raiseOpenFileLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
#endif

TEST(ManyInstances, AThousandOpenAtOnceThenAllDestroyed) {
#if !defined(_WIN32)
    // 1000 files plus 256 descriptors for whatever else the process holds open: 1256 in all.
    if (!raiseOpenFileLimit(instances + 256)) GTEST_SKIP() << "the open-file limit cannot be raised";
    const size_t descriptorsBefore = openDescriptors();
#endif
    // The state is process-wide, so the checks at the end mean something only if no opened
    // instance is left over from before.
    ASSERT_EQ(pitchTable, nullptr);
    ASSERT_EQ(instanceCount, 0);

    PcmWave wave;
    wave.frames = 200;
    wave.sample = reliability::loudSample;
    const std::vector<uint8_t> bytes = pcmWaveBytes(wave);
    // Sized once and never grown: the modules keep pointers to the elements, which a reallocation
    // would leave dangling.
    std::vector<Host> hosts(instances);
    for (int32_t i = 0; i < instances; ++i) {
        hosts[i].fileName = reliability::testFile("instance_" + std::to_string(i) + ".wav");
        ASSERT_TRUE(writeBytes(hosts[i].fileName, bytes));
    }

    Buffers buffers;
    std::vector<ModuleRecord*> records;
    for (int32_t i = 0; i < instances; ++i) {
        ModuleBase* module = createModule(&callback, &hosts[i]);
        ASSERT_NE(module, nullptr);
        ModuleRecord* record = module->moduleRecord();
        records.push_back(record);
        connect(record, buffers);
        // Open has to come before the status events, because events sent to a module that is not
        // open yet are dropped.
        dispatch(record, dispatchOpen);
        statusEvent(record, pinWaveFile, statusOneOff);
        for (int32_t pin = 0; pin < pinOutputL; ++pin) statusEvent(record, pin, statusStreaming);
        record->process(record->module, 0, block);
        ASSERT_NE(buffers.outputs[0][block - 1], 0.0f) << "instance " << i << " plays its file";
    }
    EXPECT_EQ(instanceCount, instances);
    const PitchTable* shared = pitchTable;
    ASSERT_NE(shared, nullptr);

#if !defined(_WIN32)
    EXPECT_EQ(openDescriptors(), descriptorsBefore + instances) << "one open file per instance";
#endif
    // Closes all but the last instance, indexes 0 to 998, so that freeing the table can be pinned
    // to the last close alone.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(dispatch(records[i], dispatchClose), 1);
        ASSERT_EQ(pitchTable, shared) << "the table stays while an instance remains";
    }
    EXPECT_EQ(dispatch(records.back(), dispatchClose), 1);
    EXPECT_EQ(pitchTable, nullptr);
    EXPECT_EQ(instanceCount, 0);
#if !defined(_WIN32)
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "no descriptor left open";
#endif
}

// Instances that were never opened, or opened twice, leave the count as the
// opened ones set it.
TEST(ManyInstances, UnopenedAndTwiceOpenedInstancesKeepTheCount) {
    Host host;
    ModuleRecord* unopened = createModule(&callback, &host)->moduleRecord();
    ModuleRecord* twice = createModule(&callback, &host)->moduleRecord();
    dispatch(twice, dispatchOpen);
    dispatch(twice, dispatchOpen);
    // Two instances and two open calls count as one: creation adds nothing, and neither does the
    // second open.
    EXPECT_EQ(instanceCount, 1);
    ASSERT_NE(pitchTable, nullptr);
    // Closing an instance that never opened must not lower the count, or the table would be freed
    // while the other instance still uses it.
    EXPECT_EQ(dispatch(unopened, dispatchClose), 1);
    EXPECT_EQ(instanceCount, 1);
    EXPECT_NE(pitchTable, nullptr);
    EXPECT_EQ(dispatch(twice, dispatchClose), 1);
    EXPECT_EQ(instanceCount, 0);
    EXPECT_EQ(pitchTable, nullptr);
}

}  // namespace
