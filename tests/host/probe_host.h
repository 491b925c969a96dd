// Test helpers around the probe module: loading TestModule.sem once,
// bringing an instance up with a chosen layout and reading its report.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tests/host/probe_protocol.h"
#include "tests/host/test_paths.h"

namespace probe {

inline const hostsim::ModuleLibrary& library() {
    static hostsim::ModuleLibrary lib;
    if (!lib.loaded()) {
        const hostsim::LoadResult result = lib.load(qxTestModulePath);
        EXPECT_EQ(result, hostsim::LoadResult::ok) << qxTestModulePath << ": " << lib.error();
    }
    return lib;
}

inline std::unique_ptr<ProbeReport> report(hostsim::HostInstance& host) {
    auto out = std::make_unique<ProbeReport>();
    std::memset(out.get(), 0, sizeof *out);
    host.dispatch(dispatchOperation12, 0, probeReport, out.get());
    return out;
}

inline void command(hostsim::HostInstance& host, ProbeCommand what, int32_t index = 0) {
    host.dispatch(dispatchOperation12, index, what, nullptr);
}

// The steps of HostInstance::start with a layout chosen before the
// descriptions are fetched.
inline hostsim::HostResult start(hostsim::HostInstance& host, ProbeLayout layout) {
    hostsim::HostResult result = host.make();
    if (result != hostsim::HostResult::ok) return result;
    command(host, probeSelectLayout, layout);
    if ((result = host.checkRecord()) != hostsim::HostResult::ok) return result;
    if ((result = host.setSampleRate(host.config().sampleRate)) != hostsim::HostResult::ok) return result;
    if ((result = host.setBlockSize(host.config().blockSize)) != hostsim::HostResult::ok) return result;
    if ((result = host.fetchDescriptions()) != hostsim::HostResult::ok) return result;
    if ((result = host.connectPins()) != hostsim::HostResult::ok) return result;
    return host.open();
}

inline std::vector<int32_t> pinPropertiesCalls(const ProbeReport& r) {
    const int32_t n = r.pinPropertiesCalls < probeMaxEntries ? r.pinPropertiesCalls : probeMaxEntries;
    return std::vector<int32_t>(r.pinPropertiesIndex, r.pinPropertiesIndex + n);
}

// The index argument of every callback with this opcode, in order.
inline std::vector<int32_t> indicesOf(const hostsim::HostInstance& host, int32_t opcode) {
    std::vector<int32_t> out;
    for (const hostsim::CallRecord& call : host.log().all()) {
        if (call.opcode == opcode) out.push_back(call.index);
    }
    return out;
}

}  // namespace probe
