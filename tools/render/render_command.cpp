/*
 * Turns one request from the command line into a played and written render, and reports the
 * outcome as an exit code. The input file is diagnosed first, its rate and length go into a plan,
 * and the plan then steers everything after it: which outputs are opened, what the module is sent
 * and what the summary says. While the session runs, the frames fan out to the statistics, the
 * audio writer and, when asked for, the positions writer and the plot. A silent render is stopped
 * before its outputs are closed, with a cause worked out from the plan and the diagnosis. The
 * summary, as text or JSON, is made only after every output has been finished.
 */
#include "tools/render/render_command.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "hostsim/module_library.h"
#include "tools/common/ascii_name.h"
#include "tools/common/audio_source.h"
#include "tools/common/counted.h"
#include "tools/common/error_line.h"
#include "tools/common/json_writer.h"
#include "tools/common/memory_step.h"
#include "tools/common/module_loader.h"
#include "tools/common/path_checks.h"
#include "tools/common/progress_bar.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/render/overview_plot.h"
#include "tools/render/render_writers.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

// CLI11 prints this below the option list of the help, line breaks as they stand. It promises
// behaviour that code carries out, such as exit code 5 for a silent render in Render::finish, so a
// change to either belongs in both.
constexpr const char* renderFooter = R"(OUT: NAME.wav writes WAVE (--bits 16, 24 or float, the default; PCM is
rounded to nearest, clipped samples are counted, --dither adds TPDF
dither), NAME.f32 raw interleaved float32, and - a WAVE on standard output
(the summary then goes to stderr). Other names are refused. A WAVE holds
at most 4 GiB: a render that may run longer is refused before it starts.

Times: 2.5s, 250ms, a bare number of seconds, m:ss(.fff), h:mm:ss or output
frames (44100smp). Volts: 6 or 6V (1.0 on the host's scale is 10 V).
Breakpoints TIME=VOLTS,... start at 0s; Pitch, Start Adj and End Adj ramp
between them, the other inputs step. --transpose SEMITONES and --speed
RATIO add SEMITONES/12 and log2(RATIO) volts to every Pitch value; the
summary shows the host value sent. Choices take a name or changes
TIME=NAME,... (each change is sent as a one-off status). A constant input is
announced with a one-off status, an automated one as streaming.

A plain render plays IN once at IN's own sample rate (44100 Hz when the
module refuses IN): Gate 10 V, Pitch 5 V, End Adj 10 V, Repeat Off, and ends
when the module reports idle; the silence after the last sounding sample is
left out unless --keep-tail. In "Full" rewind mode without a Rewind input, a
render that starts in reverse, or forward with Start Adj above 0 V, gets a
Rewind edge at 0s, so that it plays from the end, or from Start Adj. Without
--duration a render may take the file's length at the slowest pitch it
reaches plus 10 s, at most 24 h; --duration sets the length (up to 24 h), and
no time may lie beyond either. A render in which the module plays nothing
names the cause, writes no file and exits with code 5 unless
--allow-silence. Start Adj, End Adj and File Pos outside 0..10 V are
warned about, and so is a Pitch outside the module's table (-10 V to
under 10 V), where the speed stays as it was. The summary's RMS is that of
the file written; a File Pos jump is a step against the direction of play
or longer than the fastest Pitch plays in one sample (every loop wrap), and
longer than one step of File Pos itself, a float whose steps far into a
long file span many frames.

Positions files hold one row every block (--positions-every N: every N
frames): CSV in volts and milliseconds, or a two-channel float WAVE at the
render's rate / N, in whole Hz (the summary gives the exact row rate), with
File Pos on the host scale (0..1 over the file) and Play Length in units of
10^8 ms (1.0 is 100000 s).

On Windows the host hands the module IN's path in the PC's ANSI code page:
a path with a character outside it is one the host cannot load. render
warns, says so in the summary, and plays the file through its short (8.3)
name, for an audition; when the file has no short name it stops (code 3).

Every file is written under a temporary name and renamed when complete, and
the temporary files are removed when the render is interrupted. An output
that exists is replaced only with -y/--force, and only when it is a regular
file.

Exit codes: 0 done, 1 module problem, 2 bad option, 3 input unreadable,
4 output unwritable or existing, 5 silent render, 6 host failure.)";

// Level is linear with 1.0 as full scale: 0.5 gives 20 * log10(0.5), printed as "-6.0 dBFS". Zero
// is caught first, so that silence reads the same whatever the C library prints for an infinity.
std::string decibels(double level) {
    if (level <= 0.0) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
    return text;
}

// The cast makes this a floating-point division, so fractions of a second survive: frame 66150 at
// 44100 Hz gives "1.500 s". The rate must not be 0.
std::string seconds(int64_t frame, int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / rate);
    return text;
}

// What buildPlan may know about the file. Rate and length are filled in only when the module plays
// the file and a format was found; otherwise they keep the defaults of InputFacts. The rate is an
// unsigned 32-bit number in the diagnosis, so it is capped before the cast: 3000000000 becomes
// 2147483647 instead of a negative rate.
InputFacts factsOf(const WaveDiagnosis& diagnosis) {
    InputFacts facts;
    facts.plays = diagnosis.plays;
    if (diagnosis.plays && diagnosis.format) {
        facts.sampleRate = static_cast<int32_t>(std::min<uint32_t>(diagnosis.format->sampleRate, INT32_MAX));
        facts.frames = diagnosis.frames;
    }
    return facts;
}

// Every output must be new (or, with --force, a regular file) before
// anything is loaded or written.
Status checkOutputs(const RenderPlan& plan, bool force) {
    // An empty path is an output nobody asked for. The first path that fails ends the check, so
    // one problem is reported at a time.
    for (const std::string* path : {&plan.outputPath, &plan.positionsPath, &plan.plotPath}) {
        if (path->empty()) continue;
        if (Status status = checkOutputFile(*path, force); !status) return status;
    }
    return {};
}

// Looks at the breakpoints alone, and is true for an input that has none. The test is a plain
// function pointer, so a lambda passed here cannot capture anything.
bool allPoints(const InputPlan& input, bool (*test)(float)) {
    for (const FramePoint& point : input.points) {
        if (!test(point.value)) return false;
    }
    return true;
}

// Why a render played nothing, as far as the plan and the file tell.
std::string silentCause(const RenderPlan& plan, const WaveDiagnosis& input) {
    // The causes are tried in order and the first that fits is returned, so a refused file hides
    // whatever the inputs would also have explained. A diagnosis without a reason of its own falls
    // back on the meaning of its reader code.
    if (!input.plays) {
        std::string cause = "the module refuses the file: " + (input.reason.empty() ? std::string(readerCodeMeaning(input.readerCode)) : input.reason);
        // The fix inspect prints: for a file too long for prepare's output to
        // be one the module reads as it is, with the options that make it fit.
        const std::optional<SndfileView> view = input.fix.empty() ? std::nullopt : viewWithSndfile(input.path);
        // Without a view of the file the fix is used as it stands; an empty one adds no brackets
        // to the message.
        const std::string fix = view ? fixThatFitsPlayableWave(input.fix, *view) : input.fix;
        if (!fix.empty()) cause += " (" + fix + ")";
        return cause;
    }
    // plan.input and plan.choice give pointers that are dereferenced unchecked from here on, so
    // the plan must hold an entry for each pin name used, whether or not the user set it.
    const InputPlan& gate = *plan.input(playerPins::gate.name);
    // The Gate's value from 0 s is that of its last breakpoint at 0 s: a
    // jump to 0 V at 0 s (0s=10,0s=0) leaves it at 0 V throughout too.
    size_t fromStart = 0;
    while (fromStart + 1 < gate.points.size() && gate.points[fromStart + 1].frame == 0) ++fromStart;
    // For 0s=10,0s=0 fromStart is 1 and only the 0 V point counts, so the Gate is off. For
    // 0s=0,2s=10 fromStart stays 0 and the 10 V point makes this false.
    const bool gateOff = std::all_of(gate.points.begin() + static_cast<std::ptrdiff_t>(fromStart), gate.points.end(),
                                     [](const FramePoint& point) { return point.value == 0.0f; });
    // A Gate with edges planned is not blamed, even when all its breakpoints are 0 V.
    if (gate.edges.empty() && gateOff) return "the Gate is 0 V throughout (give --gate 10)";
    const InputPlan& start = *plan.input(playerPins::startAdj.name);
    const InputPlan& end = *plan.input(playerPins::endAdj.name);
    // Only a constant Start Adj and End Adj are judged, because automated ones may open the range
    // at some moment. Values are on the host scale: 6 V and 4 V are 0.6 and 0.4, and 0.6 >= 0.4
    // means an empty range, as do equal values. A start above 1.0 or an end below 0.0 puts the
    // range outside the file.
    if (start.points.size() == 1 && end.points.size() == 1 &&
        (start.points[0].value >= end.points[0].value || start.points[0].value > 1.0f || end.points[0].value < 0.0f)) {
        return "the play range from Start Adj to End Adj is empty";
    }
    // A load leaves play at frame 0; forward, with the range starting later,
    // only a Rewind edge or a File Pos change at 0 s moves it in.
    const InputPlan& rewind = *plan.input(playerPins::rewind.name);
    // Rewind counts as given at 0 s through an edge at frame 0 or a first breakpoint that is not 0
    // V. Only the first edge is read, which is enough as long as edges are kept in time order.
    const bool rewoundAtZero = (!rewind.edges.empty() && rewind.edges.front() == 0) || rewind.points.front().value != 0.0f;
    const bool forward = isChoice(*plan.choice(playerPins::direction.name), 0, "Fwd");
    // Example: Direction Fwd, Start Adj 2 V (0.2), File Pos 0 V and no Rewind at 0 s lead here. A
    // File Pos that starts at another value would have moved the play position, so it rules this
    // cause out.
    if (forward && start.points.front().value > 0.0f && !rewoundAtZero &&
        plan.input(playerPins::filePos.name)->points.front().value == 0.0f) {
        return "forward play starts at frame 0, before Start Adj, and nothing moves it into the play range (a Rewind "
               "edge at 0 s in \"Full\" rewind mode would)";
    }
    // The table's upper end is open: -1.0 (-10 V) is still inside it, while 1.0 (10 V) is already
    // outside.
    if (allPoints(*plan.input(playerPins::pitch.name), [](float v) { return v < -1.0f || v >= 1.0f; })) {
        return "the Pitch lies outside -10..10 V throughout, beyond the module's pitch table";
    }
    // The message in Render::finish needs some text after its colon, so a silence that fits none
    // of the checks is said to be unexplained.
    return "no input of this render explains it";
}

// The render itself, once the plan is made and the module is loaded.
class Render {
public:
    // The calls go openOutputs, run, finish, each only after the one before succeeded, since run
    // and finish dereference the writer that openOutputs makes. The plan is held by reference and
    // must outlive this object. Members are initialised in the order of their declaration, so plan
    // has to stay declared above session and stats, which are built from it.
    Render(const RenderPlan& renderPlan, const hostsim::ModuleLibrary& library)
        : plan(renderPlan), session(plan, library), stats(plan) {}

    // Opens the outputs before the first frame is played, so that an unwritable path fails at once
    // and not after a long render. positions and plot stay null when their paths are empty, which
    // is how run and finish know to skip them.
    Status openOutputs() {
        Outcome<std::unique_ptr<StereoFile>> file = StereoFile::create(plan.outputPath, plan.audio, plan.sampleRate);
        if (!file) return file.error();
        audio = std::make_unique<AudioWriter>(std::move(*file), plan.keepTail);
        if (!plan.positionsPath.empty()) {
            Outcome<std::unique_ptr<PositionsWriter>> writer =
                PositionsWriter::create(plan.positionsPath, plan.sampleRate, plan.positionsEvery);
            if (!writer) return writer.error();
            positions = std::move(*writer);
        }
        if (!plan.plotPath.empty()) {
            // The picture is written only in finish, when all frames are in. Probing its path here
            // brings a bad one to light before the render starts.
            if (Status status = probeWritable(plan.plotPath); !status) return status;
            plot = std::make_unique<OverviewPlot>(plan);
            plot->showControls(plan);
            // A file without a usable loop is no error: the plot is then drawn without loop marks.
            if (std::optional<FileLoopPositions> loop = fileLoopOf(plan.inputPath)) plot->showFileLoop(*loop);
        }
        return {};
    }

    // Starts the session and plays it to its end. The fan of sinks is local, but what it feeds are
    // members, so the statistics and writers keep their results for finish.
    Status run() {
        if (Status status = session.start(); !status) return status;
        SinkFan sinks;
        sinks.add(stats);
        sinks.add(*audio);
        if (positions) sinks.add(*positions);
        if (plot) sinks.add(*plot);
        const std::optional<int64_t> total = plan.durationFrames;
        // The bar shows only on a terminal, which keeps it out of a redirected stderr. Without a
        // planned duration total is empty, as the end is then unknown until the module reports
        // idle.
        ProgressBar bar(!plan.quiet && stderrIsTerminal(), total, plan.sampleRate);
        Outcome<RenderCounts> result = session.run(sinks, [&](int64_t done) { bar.update(done); });
        // The bar is ended before the result is looked at, so that an error message does not land
        // in the middle of it.
        bar.finish();
        if (!result) return result.error();
        counts = *result;
        return {};
    }

    // Judges silence first and only then completes the outputs. Returning ahead of close is what
    // makes the message's "nothing written" hold, since files get their final names only when
    // complete. The diagnosis is needed just to name the cause.
    Status finish(const WaveDiagnosis& input) {
        if (stats.silent() && !plan.allowSilence) {
            return ToolError{exitSilentRender, "the module played nothing from " + plan.inputPath + ": " +
                                                   silentCause(plan, input) +
                                                   " (nothing written; --allow-silence writes the silence)"};
        }
        // Audio, positions and plot are completed in this order, and a failure skips those that
        // follow.
        if (Status status = audio->close(); !status) return status;
        if (positions) {
            if (Status status = positions->close(); !status) return status;
        }
        if (plot) {
            const std::string title = textOf(pathOf(plan.inputPath).filename()) + " at " +
                                      std::to_string(plan.sampleRate) + " Hz";
            if (Status status = plot->write(plan.plotPath, title, plan.sampleRate); !status) return status;
        }
        return {};
    }

    // These members are public because runRender reads counts, stats and audio for the summary
    // once finish has succeeded.
    const RenderPlan& plan;
    RenderSession session;
    RenderStats stats;
    // Keeps its default values until run succeeds.
    RenderCounts counts;
    std::unique_ptr<AudioWriter> audio;
    std::unique_ptr<PositionsWriter> positions;
    std::unique_ptr<OverviewPlot> plot;
};

// The first Pitch breakpoint on the host scale, where 0.5 stands for 5 V. The plan must hold at
// least one Pitch point.
float pitchSent(const RenderPlan& plan) { return plan.input(playerPins::pitch.name)->points.front().value; }

// Pads to 16 digits, so 255 ends in "ff" after 14 zeros and all hashes are equally long. The JSON
// carries them as strings too, because many JSON readers hold numbers as doubles, which are exact
// only up to 2^53.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Takes its figures from the file writer and not from RenderStats: with the silence at the end
// left out, the file can be shorter than the render, and its RMS then differs. Meant for after
// finish, when the writer has been closed.
RenderResult summarise(const AudioWriter& audio) {
    RenderResult result;
    result.framesWritten = audio.output().frames();
    result.trimmedFrames = audio.trimmedFrames();
    result.clippedSamples = audio.output().clippedSamples();
    result.rms[0] = audio.output().rms(0);
    result.rms[1] = audio.output().rms(1);
    return result;
}

}  // namespace

// Builds the summary for people, with labels padded so that the values start in column 14. counts
// and stats describe the whole render, written only what reached the file, so the frame counts in
// the "rendered" and "wrote" lines may differ.
std::string formatSummary(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats,
                          const RenderResult& written) {
    std::string out;
    // snprintf cuts off what does not fit here. Text of unbounded length, such as paths, is
    // therefore appended to out directly and never formatted through this buffer.
    char line[320];
    std::snprintf(line, sizeof line, "rendered     %s (%s at %d Hz%s, block %d)\n",
                  counted(counts.frames, "frame").c_str(), seconds(counts.frames, plan.sampleRate).c_str(),
                  plan.sampleRate, plan.rateFromInput ? ", the input's rate" : "", plan.blockSize);
    out += line;
    if (plan.inputShortName)
        out += "input        played through its short name " + shownPath(*plan.inputShortName) +
               ": the host cannot load its path\n";
    // Nine significant digits are enough to identify a float exactly: 3 V shows as "3 V, sent as
    // 0.300000012". The volts are rounded to six digits, which hides that float error.
    const InputPlan& pitch = *plan.input(playerPins::pitch.name);
    std::snprintf(line, sizeof line, "pitch        %.6g V%s, sent as %.9g", pitchSent(plan) * 10.0,
                  pitch.points.size() > 1 ? " at 0 s (automated)" : "", pitchSent(plan));
    out += line;
    // The sign is printed for positive offsets too: --transpose 12 adds 12/12 V and shows as "+1
    // V".
    if (plan.pitchOffsetVolts != 0.0) {
        std::snprintf(line, sizeof line, " (%+.6g V from --transpose/--speed)", plan.pitchOffsetVolts);
        out += line;
    }
    out += "\n";
    // The peak comes from the render's statistics, the RMS from the written file.
    const ChannelStats* channels[2] = {&stats.left(), &stats.right()};
    const char* names[2] = {playerPins::outputL.name, playerPins::outputR.name};
    for (int c = 0; c < 2; ++c) {
        const double rms = written.rms[c];
        std::snprintf(line, sizeof line, "%-12s peak %.6f (%s), rms %.6f (%s)\n", names[c], channels[c]->peak,
                      decibels(channels[c]->peak).c_str(), rms, decibels(rms).c_str());
        out += line;
    }
    // The first and last sounding frames exist only when something sounded, so this test has to
    // guard their dereferencing.
    if (stats.silent()) {
        out += "sound        none: every sample is 0\n";
    } else {
        std::snprintf(line, sizeof line, "sound        frames %lld .. %lld (%s .. %s)\n",
                      static_cast<long long>(*stats.firstNonSilent()), static_cast<long long>(*stats.lastNonSilent()),
                      seconds(*stats.firstNonSilent(), plan.sampleRate).c_str(),
                      seconds(*stats.lastNonSilent(), plan.sampleRate).c_str());
        out += line;
    }
    const auto count = [](size_t n, const char* noun, const char* nouns = "") {
        return counted(static_cast<int64_t>(n), noun, nouns);
    };
    out += "module       " + count(counts.processSwitches, "process-function switch", "process-function switches") + " (" +
           count(counts.processNotices, "notice") + "), " + count(counts.idleNotices, "idle notice") +
           (counts.endedAtIdle ? ", ended at the idle notice" : "") + "\n";
    out += "file pos     " + counted(stats.filePosJumps(), "jump") + " (loop wraps, rewinds, position changes)\n";
    std::snprintf(line, sizeof line, "hash         fnv1a-64 audio %s, all outputs %s\n", hex(stats.hash()).c_str(),
                  hex(stats.outputsHash()).c_str());
    out += line;
    out += "wrote        " + (plan.audio.toStdout ? std::string("standard output") : plan.outputPath) + " (" +
           describe(plan.audio) + ", " + counted(written.framesWritten, "frame");
    if (written.trimmedFrames > 0) out += "; " + seconds(written.trimmedFrames, plan.sampleRate) + " of silence at the end left out";
    // A clip count is shown for PCM WAVEs alone; raw and float output hold float samples. The JSON
    // gives its clipped_samples field for every format.
    if (!plan.audio.raw && plan.audio.format != WaveSampleFormat::float32) {
        out += "; " + counted(written.clippedSamples, "sample") + " clipped";
        if (plan.audio.dither) out += ", dithered";
    }
    out += ")\n";
    if (!plan.positionsPath.empty()) {
        // The WAVE's rate is whole Hz: the rows' own rate is said exactly.
        std::snprintf(line, sizeof line, "%.10g", static_cast<double>(plan.sampleRate) / plan.positionsEvery);
        out += "wrote        " + plan.positionsPath + " (File Pos, Play Length; a row every " +
               (plan.positionsEvery == 1 ? std::string("frame") : std::to_string(plan.positionsEvery) + " frames") + ", " +
               line + " rows a second";
        // A CSV has no sample rate in a header, so only a WAVE gets a label to report.
        if (endsWithIgnoringCase(plan.positionsPath, ".wav"))
            out += ", labelled " + std::to_string(positionsWaveRate(plan.sampleRate, plan.positionsEvery)) + " Hz";
        out += ")\n";
    }
    if (!plan.plotPath.empty()) out += "wrote        " + plan.plotPath + " (overview)\n";
    return out;
}

// The same facts as formatSummary for programs to read: plain numbers in place of rounded text,
// and every key present in every render, with null where there is no value.
std::string formatJson(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats,
                       const RenderResult& written) {
    std::ostringstream text;
    {
        // The inner block ends the writer's life before the stream's state and text are read
        // below.
        JsonWriter json(text);
        json.beginObject();
        json.key("input").value(plan.inputPath);
        // runRender sets inputShortName only when the host cannot load the path, so its absence
        // means that the host can.
        json.key("host_can_load").value(!plan.inputShortName);
        json.key("short_name");
        if (plan.inputShortName) json.value(*plan.inputShortName); else json.null();
        json.key("output").value(plan.audio.toStdout ? std::string("-") : plan.outputPath);
        json.key("format").value(describe(plan.audio));
        json.key("module").value(plan.modulePath);
        json.key("sample_rate").value(plan.sampleRate);
        json.key("rate_from_input").value(plan.rateFromInput);
        json.key("block_size").value(plan.blockSize);
        json.key("frames").value(counts.frames);
        json.key("seconds").value(static_cast<double>(counts.frames) / plan.sampleRate);
        json.key("frames_written").value(written.framesWritten);
        json.key("trimmed_frames").value(written.trimmedFrames);
        json.key("clipped_samples").value(written.clippedSamples);
        json.key("pitch_volts").value(static_cast<double>(pitchSent(plan)) * 10.0);
        json.key("pitch_sent").value(static_cast<double>(pitchSent(plan)));
        json.key("peak").beginArray().value(stats.left().peak).value(stats.right().peak).endArray();
        json.key("rms").beginArray().value(written.rms[0]).value(written.rms[1]).endArray();
        json.key("first_sound_frame");
        // Null and not 0, because frame 0 is a valid place for the first sound.
        if (stats.silent()) json.null(); else json.value(*stats.firstNonSilent());
        json.key("last_sound_frame");
        if (stats.silent()) json.null(); else json.value(*stats.lastNonSilent());
        json.key("process_switches").value(static_cast<int64_t>(counts.processSwitches));
        json.key("idle_notices").value(static_cast<int64_t>(counts.idleNotices));
        json.key("ended_at_idle").value(counts.endedAtIdle);
        json.key("file_pos_jumps").value(stats.filePosJumps());
        json.key("audio_hash").value(hex(stats.hash()));
        json.key("outputs_hash").value(hex(stats.outputsHash()));
        json.key("warnings").beginArray();
        for (const std::string& warning : plan.warnings) json.value(warning);
        json.endArray();
        json.endObject();
    }
    // A string stream fails only when it cannot grow, and says so only by
    // its state: the failure goes on as what it is.
    if (text.bad()) throw std::bad_alloc();
    return text.str();
}

// Runs the command from request to summary and returns the process's exit code. The checks go from
// cheap to costly, and each failure is reported and returned on the spot, so the module is loaded
// only once the options, the input and the output paths have passed.
int runRender(const RenderOptions& request, std::ostream& out, std::ostream& err) {
    const std::optional<std::string> inputProblem = inputFileProblem(request.inputPath);
    WaveDiagnosis input;
    // An unreadable file is not diagnosed, yet the plan is still built, from an empty diagnosis. A
    // bad option is thus reported ahead of an unreadable input when both are wrong.
    if (!inputProblem) {
        input = diagnoseWave(request.inputPath);
        // The suggested fix is dropped when prepare could not read the file either; silentCause
        // then names the cause without it.
        if (!input.fix.empty() && !prepareReads(input.path)) input.fix.clear();
    }
    Outcome<RenderPlan> plan = buildPlan(request, factsOf(input));
    if (!plan) return reportError(err, "render", plan.error());
    if (inputProblem) {
        return reportError(err, "render", ToolError{exitInputProblem, "cannot read " + shownPath(request.inputPath) + ": " + *inputProblem});
    }
    // A path the host cannot hand the module (Windows: outside the ANSI code
    // page) reaches it here only through the file's short name, which the
    // host never uses: the render plays it that way, for an audition, and
    // says that the host could not; without a short name nothing reaches
    // the module, and the render would only be silence.
    if (const std::optional<HostPathRefusal> refusal = hostPathRefusal(request.inputPath)) {
        if (!refusal->shortName) {
            return reportError(err, "render", ToolError{exitInputProblem, "cannot play " + shownPath(request.inputPath) +
                                                                             ": " + refusal->reason +
                                                                             ", and it has no short name either (" +
                                                                             refusal->fix + ")"});
        }
        plan->inputShortName = refusal->shortName;
        plan->warnings.push_back(shownPath(request.inputPath) + ": " + refusal->reason +
                                 "; this render plays it through its short name " + shownPath(*refusal->shortName) +
                                 " (" + refusal->fix + ")");
    }
    if (Status status = checkOutputs(*plan, request.force); !status) return reportError(err, "render", status.error());
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> library = loadModuleFile(plan->modulePath);
    if (!library) return reportError(err, "render", library.error());
    // Warnings are held back until the module has loaded, so a failure up to that point prints its
    // error alone. They do not change the exit code.
    for (const std::string& warning : plan->warnings) err << errorLine("render", ToolError{exitOk, "warning: " + warning});
    const MemoryStep step("rendering " + plan->inputPath + " to " + (plan->audio.toStdout ? "standard output" : plan->outputPath),
                          exitOutputProblem);
    // Declared after library and so destroyed before it: the session goes away while the module is
    // still loaded.
    Render render(*plan, **library);
    // Each step runs only if the status so far is good, and the first failure is the one reported.
    Status status = render.openOutputs();
    if (status) status = render.run();
    if (status) status = render.finish(input);
    if (!status) return reportError(err, "render", status.error());
    // audio cannot be null here, as openOutputs succeeded.
    const RenderResult written = summarise(*render.audio);
    const std::string summary = plan->json ? formatJson(*plan, render.counts, render.stats, written)
                                           : formatSummary(*plan, render.counts, render.stats, written);
    // With the audio on standard output, the summary goes to `err`.
    (plan->audio.toStdout ? err : out) << summary << std::flush;
    return exitOk;
}

// Declares the subcommand and ties each option to a field of one shared request. Parsing fills the
// fields; nothing is rendered until the caller runs the action that the callback leaves behind.
void addRenderCommand(CLI::App& app, CommandAction& action) {
    // CLI11 keeps references to these fields and writes to them after this function has returned,
    // so the request lives on the heap, owned by the callback below.
    auto request = std::make_shared<RenderOptions>();
    CLI::App* render = app.add_subcommand("render", "Play a WAVE file through the module and write its outputs");
    render->footer(renderFooter);
    render->add_option("IN", request->inputPath, "The WAVE file to play, named on \"Wave File in\"")->required();
    render->add_option("OUT", request->outputPath, "Output L and R: NAME.wav, NAME.f32 (raw float32) or -")->required();
    render->add_option("--module", request->modulePath,
                       "The module file (default: Module.sem of this tool's build)");
    render->add_option("--rate", request->sampleRate, "Sample rate in Hz (default: the input's)");
    // capture_default_str copies the field's present value into the help, so the default shown is
    // the one RenderOptions starts with.
    render->add_option("--block", request->blockSize, "Block size in samples, any size")->capture_default_str();
    render->add_option("--duration", request->duration,
                       "Length of the render (default: until the module reports idle)");
    const std::vector<AudioInputSpec>& inputs = audioInputSpecs();
    // Option i fills request->inputs[i], so the request must have a place for every entry of
    // audioInputSpecs, and whoever reads it has to use the same order. Refusing extra arguments
    // keeps an option from swallowing the words after its value, such as IN and OUT.
    for (size_t i = 0; i < inputs.size(); ++i) {
        render->add_option(inputs[i].option, request->inputs[i], inputs[i].help)->allow_extra_args(false);
    }
    render->add_option("--transpose", request->transpose, "Semitones added to Pitch (1/12 V each)")->type_name("FLOAT");
    render->add_option("--speed", request->speed, "Playback speed ratio added to Pitch (log2(RATIO) V)")->type_name("FLOAT");
    render->add_option("--rewind-at", request->rewindAt, "Rewind edges at these times: TIME,TIME,...");
    const std::vector<ChoiceSpec>& choices = choiceSpecs();
    // Paired by index with choiceSpecs in the same way.
    for (size_t i = 0; i < choices.size(); ++i) {
        render->add_option(choices[i].option, request->choices[i], choices[i].help);
    }
    render->add_option("--bits", request->bits, "WAVE sample format: 16, 24 or float")->capture_default_str();
    render->add_flag("--dither", request->dither, "TPDF dither for --bits 16 or 24");
    render->add_flag("--keep-tail", request->keepTail, "Keep the silence after the last sounding sample");
    render->add_option("--positions", request->positionsPath,
                       "Also write File Pos and Play Length: .csv (volts, ms) or .wav (see below)");
    render->add_option("--positions-every", request->positionsEvery,
                       "Frames per row of the positions file, 1 to the render's length (default: the block size)")
        ->type_name("FRAMES");
    render->add_option("--plot", request->plotPath,
                       "Also draw an overview of the render: NAME.svg, or NAME.png (PNG)");
    addForceOption(*render, request->force);
    render->add_flag("--json", request->json, "The summary as JSON (bytes of names that are not UTF-8 become U+FFFD)");
    render->add_flag("--quiet", request->quiet, "No progress bar");
    render->add_flag("--allow-silence", request->allowSilence, "Write the output even when it is silent");
    // Called by CLI11 when the subcommand was given. It only stores the work in action, which is
    // captured by reference and must still exist at parsing; the request is captured by value, so
    // the stored action keeps it alive until it has run.
    render->callback([&action, request] {
        action = [request](std::ostream& out, std::ostream& err) { return runRender(*request, out, err); };
    });
}

}  // namespace quillotron
