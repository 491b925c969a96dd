// Every subcommand that runs out of memory ends in one line naming the step
// and the exit code of that step (3 reading an input, 4 making an output),
// and leaves no file behind. Allocations are made to fail, one at a time, at
// points spread over a whole run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "tests/tools/tool_paths.h"
#include "tools/common/memory_step.h"
#include "tools/common/process_id.h"
#include "tools/info/info_command.h"
#include "tools/inspect/inspect_command.h"
#include "tools/prepare/prepare_command.h"
#include "tools/render/render_command.h"
#include "tools/validate/validate_command.h"

namespace {

// -1: no allocation fails; n: the allocation after n more fails, in this
// process only (a child process of info or validate has its own copy).
std::atomic<long> allocationsBeforeFailure{-1};
std::atomic<long> allocationsMade{0};
const int testProcess = quillotron::currentProcessId();

void* allocate(std::size_t size) {
    allocationsMade.fetch_add(1);
    if (allocationsBeforeFailure.load() >= 0 && quillotron::currentProcessId() == testProcess &&
        allocationsBeforeFailure.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
// The module asks for memory without exceptions and copes with a refusal in
// its own way: those requests are left alone here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace quillotron {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;

fs::path scratchFolder() { return fs::path(qxToolScratch) / "out_of_memory_test"; }

struct Case {
    const char* subcommand;
    std::function<int(std::ostream& out, std::ostream& err)> run;
};

std::vector<Case> cases() {
    const std::string folder = scratchFolder().string();
    std::vector<Case> all;
    all.push_back({"info", [](std::ostream& out, std::ostream& err) { return runInfo({qxModulePath}, out, err); }});
    all.push_back({"inspect", [](std::ostream& out, std::ostream& err) {
                       InspectOptions options;
                       options.files = {qxExamplePath, std::string(qxEverydayFiles) + "/sox_u8.wav"};
                       return runInspect(options, out, err);
                   }});
    all.push_back({"render", [folder](std::ostream& out, std::ostream& err) {
                       RenderOptions request;
                       request.inputPath = qxExamplePath;
                       request.outputPath = folder + "/render.wav";
                       request.modulePath = qxModulePath;
                       request.positionsPath = folder + "/render.csv";
                       request.plotPath = folder + "/render.svg";
                       request.duration = "0.5s";
                       request.quiet = true;
                       request.json = true;
                       return runRender(request, out, err);
                   }});
#if defined(QX_HAVE_SNDFILE)
    all.push_back({"prepare", [folder](std::ostream& out, std::ostream& err) {
                       PrepareOptions options;
                       options.paths = {std::string(qxEverydayFiles) + "/sox_u8.wav", folder + "/prepared.wav"};
                       options.loop = "10:200";
                       return runPrepare(options, out, err);
                   }});
#endif
#if !defined(_WIN32)
    all.push_back({"validate", [](std::ostream& out, std::ostream& err) {
                       ValidateOptions request;
                       request.modulePath = qxModulePath;
                       request.only = {"exports", "record"};
                       return runValidate(request, out, err);
                   }});
#endif
    return all;
}

TEST(OutOfMemory, EverySubcommandEndsInOneLineWithTheStepsCodeAndLeavesNothing) {
    for (const Case& c : cases()) {
        fs::remove_all(scratchFolder());
        fs::create_directories(scratchFolder());
        std::ostringstream out, err;
        allocationsMade = 0;
        const int plainCode = c.run(out, err);
        ASSERT_TRUE(plainCode == exitOk || plainCode == exitFileRefused) << c.subcommand << ": " << err.str();
        const long total = allocationsMade.load();
        ASSERT_GT(total, 10) << c.subcommand;
        for (int point = 0; point < 64; ++point) {
            fs::remove_all(scratchFolder());
            fs::create_directories(scratchFolder());
            std::ostringstream failedOut, failedErr;
            // A stream that cannot grow says so, as a full console or disk would.
            failedOut.exceptions(std::ios::badbit);
            failedErr.exceptions(std::ios::badbit);
            const std::function<int()> run = [&] { return c.run(failedOut, failedErr); };
            allocationsBeforeFailure = total * point / 64;
            const int code = runCatchingOutOfMemory(c.subcommand, failedErr, run);
            const bool failed = allocationsBeforeFailure.exchange(-1) < 0;
            const std::string where = std::string(c.subcommand) + " at allocation " + std::to_string(total * point / 64);
            if (!failed) continue;  // this run took another way, with fewer allocations
            const std::string line = failedErr.str();
            // A library call that takes an error code turns a failed
            // allocation into that code (the MinGW runtime's path functions
            // do); a run that goes on from there ends as it would have.
            const bool recovered = code == plainCode && line.find("out of memory") == std::string::npos;
            if (!recovered) {
                EXPECT_TRUE(code == exitInputProblem || code == exitOutputProblem) << where << ": " << code;
                EXPECT_EQ(line.rfind(std::string("quillotron ") + c.subcommand + ": out of memory while ", 0), 0u)
                    << where << ": " << line;
                EXPECT_EQ(line.find('\n'), line.size() - 1) << where << ": " << line;
            }
            // Outputs complete before the failure may stay; no temporary file does.
            for (const fs::directory_entry& entry : fs::directory_iterator(scratchFolder())) {
                EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << where << ": " << entry.path();
            }
        }
    }
    fs::remove_all(scratchFolder());
}

// The code is the one of the innermost step the failure left.
TEST(OutOfMemory, TheInnermostStepNamesTheFailureAndGivesItsCode) {
    std::ostringstream err;
    const int code = runCatchingOutOfMemory("prepare", err, [] {
        const MemoryStep outer("preparing out.wav", exitOutputProblem);
        const MemoryStep inner("reading in.wav", exitInputProblem);
        throw std::bad_alloc();
        return exitOk;
    });
    EXPECT_EQ(code, exitInputProblem);
    EXPECT_THAT(err.str(), ContainsRegex("^quillotron prepare: out of memory while reading in.wav "));
    std::ostringstream again;
    EXPECT_EQ(runCatchingOutOfMemory("render", again, [] {
                  { const MemoryStep done("reading in.wav", exitInputProblem); }
                  const MemoryStep writing("rendering in.wav to out.wav", exitOutputProblem);
                  throw std::bad_alloc();
                  return exitOk;
              }),
              exitOutputProblem);
    EXPECT_THAT(again.str(), ContainsRegex("while rendering in.wav to out.wav"));
}

}  // namespace
}  // namespace quillotron
