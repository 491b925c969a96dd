/*
 * Runs one check on a freshly loaded module and gathers the lists of checks a build offers or
 * lacks. runValidationCheck loads the library, lets the check drive it and adds the process-call
 * timing to its result; the library lives in that call, so it stays loaded for as long as the
 * check runs.
 */
#include "tools/validate/validate_checks.h"

#include "tools/validate/allocation_counter.h"
#include "tools/validate/validate_rig.h"

namespace quillotron {

namespace {

CheckResult identify(const CheckContext&, const hostsim::ModuleLibrary& library) {
    ModuleProperties props{};
    // A module without properties still passes here, with an empty ID: this check fails only when
    // the library does not load.
    if (library.properties(0, props) != 1 || props.id == nullptr) return {true, ""};
    return {true, props.id};
}

}  // namespace

CheckResult runValidationCheck(const ValidationCheck& check, const CheckContext& context) {
    hostsim::ModuleLibrary library;
    const hostsim::LoadResult result = library.load(context.modulePath);
    if (result != hostsim::LoadResult::ok) {
        return {false, std::string(hostsim::describe(result)) + (library.error().empty() ? "" : " (" + library.error() + ")")};
    }
    // The timing totals are shared state; clearing them just before the check keeps earlier calls
    // out of its figures.
    resetCallTiming();
    CheckResult outcome = check.run(context, library);
    outcome.processCalls = callTiming().calls;
    outcome.processSeconds = callTiming().seconds;
    return outcome;
}

std::vector<LeftOutCheck> leftOutChecks() {
    std::vector<LeftOutCheck> left;
    if (!allocationsCounted())
        left.push_back({"no-allocation", "this build cannot count heap calls (the Linux build replaces malloc and free)"});
#if !defined(__GLIBC__)
    left.push_back({"strict-host", "this build cannot trap floating-point faults (the Linux build sets them with glibc)"});
#endif
    return left;
}

const ValidationCheck& identifyCheck() {
    static const ValidationCheck check{"identify", "loads the module and reads module 0's ID", CheckScope::anyModule,
                                       identify};
    return check;
}

const std::vector<ValidationCheck>& validationChecks() {
    static const std::vector<ValidationCheck> checks = [] {
        std::vector<ValidationCheck> all = interfaceChecks();
        all.insert(all.end(), playerChecks().begin(), playerChecks().end());
        return all;
    }();
    return checks;
}

}  // namespace quillotron
