// Every input the whole-module fuzz target found a fault with, replayed
// through the same driver: each must now run clean, invariant included.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/module_driver.h"
#include "tests/reliability/reliability_paths.h"
#include "tests/reliability/reliability_support.h"

namespace {

// Entries that are not regular files, such as subfolders, are skipped. A folder that cannot be
// opened sets error and gives an empty list instead of throwing, and the test then stops at its
// check for inputs.
std::vector<std::string> regressionInputs() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(qxRegressionFolder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path().generic_string());
    }
    // A directory is listed in no fixed order; sorting makes every run replay the inputs in the
    // same one.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegression, EveryFoundInputRunsClean) {
    const std::vector<std::string> inputs = regressionInputs();
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << qxRegressionFolder;
    std::filesystem::create_directories(reliability::testFile("spare"));
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const qxfuzz::DriverOutcome outcome = qxfuzz::runModuleInput(
            reliability::moduleLibrary(), reliability::testFile("regression.wav"), reliability::testFile("spare"),
            readBytes(input));
        EXPECT_TRUE(outcome.held) << outcome.failure;
        // An invariant that held over zero actions would prove nothing, so at least one must have
        // run.
        EXPECT_GT(outcome.actions, 0);
    }
}

}  // namespace
