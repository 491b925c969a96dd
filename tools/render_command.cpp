/*
 * Carries one render from the parsed command line to the exit code: the plan is built, the paths
 * are checked, the module is loaded, and then a Render opens the outputs, runs the session and
 * finishes the files. The session hands its frames to a fan of sinks, so that statistics, audio,
 * positions and plot see the same runs of frames. The first failing step ends the chain with one
 * printed error, whose exit code is returned. The summary comes from the plan, the counts and the
 * statistics once the files are finished. The command line setup just stores the run as an action
 * for the caller to start later.
 */
#include "tools/render_command.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "hostsim/module_library.h"
#include "tools/module_location.h"
#include "tools/module_session.h"
#include "tools/overview_plot.h"
#include "tools/path_checks.h"
#include "tools/progress_bar.h"
#include "tools/render_writers.h"

namespace quillotron {

namespace {

// The limits, defaults and exit codes quoted in this text are typed in, not taken from the
// constants or the option tables, so a change there has to be repeated here. Being a raw string,
// it ends at the first closing parenthesis followed by a double quote.
constexpr const char* renderFooter = R"(Times: 2.5s, 250ms or a bare number of seconds. Volts: 6 or 6V (1.0 on
the host's scale is 10 V). Breakpoints TIME=VOLTS,... start at 0s; Pitch,
Start Adj and End Adj ramp between them, the other inputs step. Choices
take a name or changes TIME=NAME,... (each change is sent as a one-off
status). A constant input is announced with a one-off status, an automated
one as streaming.

A plain render plays IN once: Gate 10 V, Pitch 5 V, End Adj 10 V, Repeat Off,
and ends when the module reports idle. A render that starts in reverse with
Rewind Mode "Full" and no Rewind input gets a Rewind edge at 0s, so that it
plays from the end. Without --duration a render stops at 600 s of audio
at the latest (and fails); --duration allows up to 3600 s. A render in
which the module plays nothing writes no file and exits with code 5 unless
--allow-silence is given. Every file is written under a temporary name and
renamed when complete; an output that exists is replaced only with
-y/--force, and only when it is a regular file.

Exit codes: 0 done, 1 module problem, 2 bad option, 3 input unreadable,
4 output unwritable, 5 silent render, 6 host failure.)";

// Takes a linear level where 1.0 is full scale: 1.0 gives "0.0 dBFS" and 0.5 gives "-6.0 dBFS".
std::string decibels(double level) {
    // The logarithm of 0 is not finite, so a silent channel gets a fixed text.
    if (level <= 0.0) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
    return text;
}

// The division is done in double, so fractions of a second survive: frame 72000 at 48000 Hz reads
// "1.500 s". The rate must not be 0; the plan's range check on it comes first.
std::string seconds(int64_t frame, int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / rate);
    return text;
}

// The input must be a regular file and every output new (or, with
// --force, a regular file), before anything is loaded or written.
Status checkPaths(const RenderPlan& plan, bool force) {
    // Unlike the function of the same name used while planning, which compares the names as text,
    // this one asks about the files themselves.
    if (Status status = checkInputFile(plan.inputPath); !status) return status;
    for (const std::string* path : {&plan.outputPath, &plan.positionsPath, &plan.plotPath}) {
        // An empty path stands for an optional output that was not asked for.
        if (path->empty()) continue;
        if (Status status = checkOutputFile(*path, force); !status) return status;
    }
    return {};
}

// The render itself, once the plan is made and the module is loaded.
class Render {
public:
    // The plan is kept by reference, so it must outlive this object; runRender holds both the plan
    // and the library in its outer scope.
    Render(const RenderPlan& renderPlan, const hostsim::ModuleLibrary& library) : plan(renderPlan), session(plan, library) {}

    // Opens whatever the plan names before the session starts, so that an output that cannot be
    // opened is reported before time is spent on rendering. On a failure the writers made so far
    // are owned by this object and go away with it.
    Status openOutputs() {
        // Checked ahead of the first file being created, so that a refused plot name leaves
        // nothing begun.
        if (Status status = OverviewPlot::checkName(plan.plotPath); !status) return status;
        Outcome<std::unique_ptr<StereoFile>> file = StereoFile::create(plan.outputPath, plan.format, plan.sampleRate);
        if (!file) return file.error();
        audio = std::make_unique<AudioWriter>(std::move(*file));
        if (!plan.positionsPath.empty()) {
            Outcome<std::unique_ptr<PositionsWriter>> writer = PositionsWriter::create(plan.positionsPath, plan.sampleRate);
            if (!writer) return writer.error();
            positions = std::move(*writer);
        }
        if (!plan.plotPath.empty()) {
            // The plot is not written until finish(), after the whole render; probing its path
            // here brings a bad one to light at the start.
            if (Status status = probeWritable(plan.plotPath); !status) return status;
            plot = std::make_unique<OverviewPlot>();
            plot->showControls(plan);
            // A file without loop positions is no error: the plot simply shows none.
            if (std::optional<FileLoopPositions> loop = fileLoopOf(plan.inputPath)) plot->showFileLoop(*loop);
        }
        return {};
    }

    // Needs openOutputs() to have succeeded, since the audio writer is dereferenced here. The
    // counts are filled in on success alone.
    Status run() {
        if (Status status = session.start(); !status) return status;
        // The fan keeps plain pointers and calls the sinks in the order they are added, stopping
        // at the first that fails. The statistics come first, so they have taken a run of frames
        // before a writer can fail on it.
        SinkFan sinks;
        sinks.add(stats);
        sinks.add(*audio);
        if (positions) sinks.add(*positions);
        if (plot) sinks.add(*plot);
        // The bar goes to stderr, and is drawn only on a terminal, so that logs and redirected
        // errors stay free of it.
        ProgressBar bar(!plan.quiet && stderrIsTerminal(), plan.durationFrames, plan.sampleRate);
        Outcome<RenderCounts> result = session.run(sinks, [&](int64_t done) { bar.update(done); });
        // Ended before the result is looked at, so that an error message printed afterwards does
        // not land in the middle of the bar.
        bar.finish();
        if (!result) return result.error();
        counts = *result;
        return {};
    }

    // Completes the files after a successful run().
    Status finish() {
        // Leaving before any writer is closed means no pending file is committed, so neither the
        // audio nor the positions appear under their final names. The plot has not been written at
        // this point either.
        if (stats.silent() && !plan.allowSilence) {
            return ToolError{exitSilentRender,
                             "the module played nothing from " + plan.inputPath +
                                 ": it plays 16- and 24-bit PCM WAVE files, mono or stereo, while the Gate lets it "
                                 "(nothing written; --allow-silence writes the silence)"};
        }
        // The files are completed one after another, the audio first. A failure in a later one is
        // returned as the error, while those already committed keep their names.
        if (Status status = audio->close(); !status) return status;
        if (positions) {
            if (Status status = positions->close(); !status) return status;
        }
        if (plot) {
            // The title shows the bare file name, without its directories.
            const std::string title = std::filesystem::path(plan.inputPath).filename().string() + " at " +
                                      std::to_string(plan.sampleRate) + " Hz";
            if (Status status = plot->write(plan.plotPath, title, plan.sampleRate); !status) return status;
        }
        return {};
    }

    // Members are initialised in the order they are declared, and the session is built from this
    // reference, so it has to stay ahead of the session.
    const RenderPlan& plan;
    RenderSession session;
    RenderStats stats;
    RenderCounts counts;
    std::unique_ptr<AudioWriter> audio;
    // Null unless the plan names a positions file; the plot likewise. run() and finish() test for
    // this.
    std::unique_ptr<PositionsWriter> positions;
    std::unique_ptr<OverviewPlot> plot;
};

}  // namespace

// Builds the whole text without printing it. The labels are padded to 13 columns so that the
// values line up.
std::string formatSummary(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "rendered     %lld frames (%s at %d Hz, block %d)\n",
                  static_cast<long long>(counts.frames), seconds(counts.frames, plan.sampleRate).c_str(),
                  plan.sampleRate, plan.blockSize);
    out += line;
    // Both arrays are indexed by the same c, so the order left, right must match in the two.
    const ChannelStats* channels[2] = {&stats.left(), &stats.right()};
    const char* names[2] = {playerPins::outputL.name, playerPins::outputR.name};
    for (int c = 0; c < 2; ++c) {
        const double rms = stats.rms(*channels[c]);
        std::snprintf(line, sizeof line, "%-12s peak %.6f (%s), rms %.6f (%s)\n", names[c], channels[c]->peak,
                      decibels(channels[c]->peak).c_str(), rms, decibels(rms).c_str());
        out += line;
    }
    // When silent, the first and last sounding frames hold no value; this test is what allows them
    // to be dereferenced in the other branch.
    if (stats.silent()) {
        out += "sound        none: every sample is 0\n";
    } else {
        std::snprintf(line, sizeof line, "sound        frames %lld .. %lld (%s .. %s)\n",
                      static_cast<long long>(*stats.firstNonSilent()), static_cast<long long>(*stats.lastNonSilent()),
                      seconds(*stats.firstNonSilent(), plan.sampleRate).c_str(),
                      seconds(*stats.lastNonSilent(), plan.sampleRate).c_str());
        out += line;
    }
    std::snprintf(line, sizeof line, "module       %zu process-function switches (%zu notices), %zu idle notices%s\n",
                  counts.processSwitches, counts.processNotices, counts.idleNotices,
                  counts.endedAtIdle ? ", ended at the idle notice" : "");
    out += line;
    std::snprintf(line, sizeof line, "file pos     %lld jumps (loop wraps, rewinds, position changes)\n",
                  static_cast<long long>(stats.filePosJumps()));
    out += line;
    std::snprintf(line, sizeof line, "hash         fnv1a-64 audio %016llx, all outputs %016llx\n",
                  static_cast<unsigned long long>(stats.hash()), static_cast<unsigned long long>(stats.outputsHash()));
    out += line;
    // Paths can be longer than the line buffer, where snprintf would cut them off, so these lines
    // are joined as strings.
    out += "wrote        " + plan.outputPath + " (" + describe(plan.format) + ")\n";
    if (!plan.positionsPath.empty()) out += "wrote        " + plan.positionsPath + " (File Pos, Play Length)\n";
    if (!plan.plotPath.empty()) out += "wrote        " + plan.plotPath + " (overview)\n";
    return out;
}

// The steps run from cheap to costly: options first, then the file checks, then loading the
// module. An error in these three returns before any output has been opened.
int runRender(const RenderRequest& request) {
    Outcome<RenderPlan> plan = buildPlan(request);
    if (!plan) {
        printError("render", plan.error());
        return plan.error().exitCode;
    }
    if (Status status = checkPaths(*plan, request.force); !status) {
        printError("render", status.error());
        return status.error().exitCode;
    }
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> library = loadModuleFile(plan->modulePath);
    if (!library) {
        printError("render", library.error());
        return library.error().exitCode;
    }
    int code = exitOk;
    {
        // The inner block ends the session and the writers before the function returns, while the
        // module library, declared outside it, is still loaded.
        Render render(*plan, **library);
        Status status = render.openOutputs();
        // Each step runs only if the one before it succeeded, and status keeps the first error.
        if (status) status = render.run();
        if (status) status = render.finish();
        if (!status) {
            printError("render", status.error());
            code = status.error().exitCode;
        } else {
            // Printed after finish(), so that the "wrote" lines name files that are complete.
            std::fputs(formatSummary(*plan, render.counts, render.stats).c_str(), stdout);
        }
    }
    return code;
}

void addRenderCommand(CLI::App& app, CommandAction& action) {
    // The options are bound to fields of this object, and parsing happens after this function has
    // returned. The shared pointer captured by the callback keeps the fields alive until the
    // render has run.
    auto request = std::make_shared<RenderRequest>();
    CLI::App* render = app.add_subcommand("render", "Play a WAVE file through the module and write its outputs");
    render->footer(renderFooter);
    render->add_option("IN", request->inputPath, "The WAVE file to play, named on \"Wave File in\"")->required();
    render->add_option("OUT", request->outputPath, "Output L and R: .wav, or .f32 for raw float32")->required();
    render->add_option("--module", request->modulePath,
                       "The module file (default: Module.sem of this tool's build)");
    // The default shown in the help is the value the request holds at this moment, so it needs no
    // copy in the text.
    render->add_option("--rate", request->sampleRate, "Sample rate in Hz")->capture_default_str();
    render->add_option("--block", request->blockSize, "Block size in samples, any size")->capture_default_str();
    render->add_option("--duration", request->duration,
                       "Length of the render (default: until the module reports idle)");
    const std::vector<AudioInputSpec>& inputs = audioInputSpecs();
    // Slot i of the request belongs to entry i of the table, and buildPlan() pairs them in the
    // same way. The request must have a slot for each entry of the table, here and for the choices
    // below.
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Keeps the option from also taking the arguments after its value, which may be IN or OUT.
        render->add_option(inputs[i].option, request->inputs[i], inputs[i].help)->allow_extra_args(false);
    }
    render->add_option("--rewind-at", request->rewindAt, "Rewind edges at these times: TIME,TIME,...");
    const std::vector<ChoiceSpec>& choices = choiceSpecs();
    for (size_t i = 0; i < choices.size(); ++i) {
        render->add_option(choices[i].option, request->choices[i], choices[i].help);
    }
    render->add_option("--format", request->format,
                       "float (32-bit float WAVE, default), pcm24 (24-bit WAVE, clipped) or f32 (raw float32)");
    render->add_option("--positions", request->positionsPath,
                       "Also write File Pos and Play Length: .csv (volts, ms) or .wav (host scale)");
    render->add_option("--plot", request->plotPath,
                       "Also draw an overview of the render: SVG, or PNG when the name ends in .png");
    addForceOption(*render, request->force);
    render->add_flag("--quiet", request->quiet, "No progress bar");
    render->add_flag("--allow-silence", request->allowSilence, "Write the output even when it is silent");
    // Parsing only sets the action; the render starts when the caller invokes it and gets its exit
    // code. The action is held by reference and must still exist when the callback fires.
    render->callback([&action, request] { action = [request] { return runRender(*request); }; });
}

}  // namespace quillotron
