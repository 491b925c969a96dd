// The exit codes of every quillotron subcommand. A code keeps one number
// wherever it means the same; where a subcommand gives a number a meaning of
// its own (1), each meaning has its own name.
#pragma once

namespace quillotron {

enum ExitCode : int {
    exitOk = 0,
    exitModuleProblem = 1,  // render, info: the module is missing, unloadable or refuses to run
    exitChecksFailed = 1,   // validate: at least one check failed
    exitFileRefused = 1,    // inspect, prepare: at least one file is one the module refuses
    exitUsage = 2,          // the command line or an option value is wrong
    exitInputProblem = 3,   // an input file cannot be read
    exitOutputProblem = 4,  // an output file cannot be written, or exists
    exitSilentRender = 5,   // render: the module played nothing
    exitRenderFailed = 6,   // render: the stand-in host could not drive the module
};

}  // namespace quillotron
