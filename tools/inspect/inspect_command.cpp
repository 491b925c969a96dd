/*
 * Reports for each given file whether the module plays or refuses it, why, and what fixes it, as
 * text or as one JSON array. A file whose path the host cannot pass on is reported at once; for
 * the others diagnoseWave fills a WaveDiagnosis that later steps amend in place. Refused files may
 * gain libsndfile's view, a tagged loop and a fitted fix, and standard input's copy is renamed
 * last, just before printing. A problem with one file does not stop the rest, and the highest exit
 * code is returned.
 */
#include "tools/inspect/inspect_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <memory>
#include <optional>

#include "tools/commands.h"
#include "tools/common/ascii_name.h"
#include "tools/common/audio_source.h"
#include "tools/common/error_line.h"
#include "tools/common/exit_code.h"
#include "tools/common/file_arguments.h"
#include "tools/common/json_writer.h"
#include "tools/common/path_checks.h"
#include "tools/common/module_loader.h"
#include "tools/common/standard_input.h"
#include "tools/common/wave_diagnosis.h"
#include "tools/common/wave_writer.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace fs = std::filesystem;

namespace {

std::string channelWords(int channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

std::string seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string sndfileLine(const SndfileView& view) {
    return view.container + ", " + view.encoding + ", " + channelWords(view.channels) + ", " +
           std::to_string(view.sampleRate) + " Hz, " + std::to_string(view.frames) + " frames";
}

// The loop's stored points and what this module and other players repeat.
// A refused file's loop is what its fix, prepare, keeps, with the stored end
// (its last frame) moved one on, where the module wraps.
std::vector<std::string> loopLines(const DiagnosedLoops& loops, bool plays, bool prepareFix) {
    std::vector<std::string> lines;
    // A playing file shows its loop only if the module reads it; a refused one shows what is
    // stored, since prepare may keep it. A stored end of 0 or less counts as no loop.
    if ((plays && !loops.readByModule) || loops.loopCount == 0 || loops.storedEnd <= 0) return lines;
    const int64_t start = loops.storedStart;
    const int64_t end = loops.storedEnd;
    if (loops.tagged)
        lines.push_back("tagged: start " + std::to_string(start) + ", last frame " + std::to_string(end));
    else
        lines.push_back(std::to_string(loops.loopCount) + (loops.loopCount == 1 ? " loop" : " loops") +
                        "; the first stored as start " + std::to_string(start) + ", end " + std::to_string(end));
    const auto frames = [](int64_t count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); };
    if (!plays) {
        // The stored end is the last frame, while the end in start:end is excluded: 100 and 199
        // print as 100:200, repeating 100 … 199, 100 frames. A loop of one frame, start equal to
        // end, still qualifies.
        if (prepareFix && start <= end)
            lines.push_back("prepare keeps it as " + std::to_string(start) + ":" + std::to_string(end + 1) +
                            ": this module then repeats " + std::to_string(start) + " … " + std::to_string(end) +
                            " (" + frames(end - start + 1) + ")");
        return lines;
    }
    if (start < end && loops.silentPerWrap > 0) {
        // The frames up to the last but one, then silence until the wrap.
        const int64_t last = end - loops.silentPerWrap - 1;
        lines.push_back("this module repeats " + std::to_string(start) + " … " + std::to_string(last) + " and " +
                        std::to_string(loops.silentPerWrap) + (loops.silentPerWrap == 1 ? " sample" : " samples") +
                        " of silence (" + std::to_string(end - start) + " samples a pass), forward");
    } else if (start < end) {
        // Start 100 and end 200 give 100 … 199 (100 frames) here and 100 … 200 (101 frames) for
        // players that include the end. A start at or past the end gets neither line, only the
        // stored points.
        lines.push_back("this module repeats " + std::to_string(start) + " … " + std::to_string(end - 1) + " (" +
                        frames(end - start) + ")");
        lines.push_back("players that include the end frame repeat " + std::to_string(start) + " … " +
                        std::to_string(end) + " (" + frames(end - start + 1) + ")");
    }
    return lines;
}

std::string playCountWords(uint32_t count) {
    return count == 0 ? "forever" : std::to_string(count) + (count == 1 ? " time" : " times");
}

// Every loop record the chunk holds, with its type and play count, and the
// one the module uses (the first; it plays every type forward).
std::vector<std::string> storedLoopLines(const DiagnosedLoops& loops, bool plays) {
    std::vector<std::string> lines;
    // A single loop of type 0 gets no list; two or more records do, and so does one of another
    // type. The empty test must come before front(), which needs an element.
    if (loops.stored.size() < 2 && (loops.stored.empty() || loops.stored.front().type == 0)) return lines;
    for (size_t i = 0; i < loops.stored.size(); ++i) {
        const StoredLoop& l = loops.stored[i];
        std::string line = std::to_string(i + 1) + ": " + loopTypeName(l.type) + " " + std::to_string(l.start) + " … " +
                           std::to_string(l.end) + ", plays " + playCountWords(l.playCount);
        // The remark on the first record is built in up to three pieces inside one pair of
        // brackets, so the opening and closing pieces must keep the same i == 0 condition. A first
        // loop of another type than 0 in a playing file ends in "(the one the module uses, played
        // forward: prepare unfolds it)".
        if (i == 0) line += plays ? "  (the one the module uses" : "  (the one prepare writes first";
        if (i == 0 && l.type != 0) line += ", played forward: prepare unfolds it";
        if (i == 0) line += ")";
        lines.push_back(line);
    }
    return lines;
}

void printText(const WaveDiagnosis& d, const std::optional<SndfileView>& view, std::ostream& out) {
    auto row = [&](const char* label, const std::string& text) {
        std::string padded = label;
        // Pads labels to 11 characters so the texts line up; max keeps a longer label whole where
        // resize would cut it. An empty label makes a continuation line under the row above.
        padded.resize(std::max<size_t>(padded.size(), 11), ' ');
        out << "  " << padded << text << '\n';
    };
    // Must be tested before plain plays, since both flags are set for such a file: the reader
    // accepts it, but it holds no frame or only one.
    if (d.plays && d.playsNothing)
        out << d.path
            << (d.frames == 0 ? ": plays nothing (reader code 0): no whole frame"
                              : ": plays a single sample (reader code 0): one frame, then silence")
            << '\n';
    else if (d.plays)
        out << d.path << ": plays (reader code 0)\n";
    else
        out << d.path << ": refused (reader code " << d.readerCode << "): " << d.reason << '\n';
    // A build without libsndfile has no prepare of its own to run the fix.
    if (!d.fix.empty()) row("fix", canReadSources() ? d.fix : d.fix + "   (with the Linux build of quillotron)");
    if (view) row("libsndfile", sndfileLine(*view));
    if (d.format) {
        const DiagnosedFormat& f = *d.format;
        row("format", f.coding + ", " + channelWords(f.channels) + ", " + std::to_string(f.bitsPerSample) + " bits, " +
                          std::to_string(f.sampleRate) + " Hz");
    } else if (!view) {
        // A fallback for when there is neither a parsed format nor libsndfile's view, whose own
        // line already starts with the container.
        row("container", d.container);
    }
    if (d.plays) row("frames", std::to_string(d.frames) + " (" + seconds3(d.seconds) + ")");
    if (d.dataClaimed && d.dataHeld && *d.dataClaimed != *d.dataHeld)
        row("data", std::to_string(*d.dataClaimed) + " bytes claimed, " + std::to_string(*d.dataHeld) + " held");
    for (const std::string& line : d.warnings) row("warning", line);
    // A refused file gets this section only if it has a sampler chunk or loop tags. The last
    // argument to loopLines treats any remaining fix as a sign that prepare can keep the loop.
    if (d.plays || d.loops.samplerChunk || d.loops.tagged) {
        const std::vector<std::string> lines = loopLines(d.loops, d.plays, !d.fix.empty());
        for (size_t i = 0; i < lines.size(); ++i) row(i == 0 ? "loop" : "", lines[i]);
        if (const std::optional<SeamReport>& seam = d.loops.seam) {
            char text[256];
            char step[48] = "does not step";
            // A step of -200 dB or less keeps the default words, so that no huge negative number
            // is printed for a wrap without a step.
            if (seam->stepDb > -200.0) std::snprintf(step, sizeof step, "steps %.1f dB", seam->stepDb);
            char score[120];
            // When play turns at the wrap, an explanation replaces the score; writeJson writes a
            // null score in the same case.
            if (seam->turn)
                std::snprintf(score, sizeof score, "play turns there (the frames before the end mirror those after the start)");
            else
                std::snprintf(score, sizeof score, "seam score %.1f dB", seam->score);
            std::snprintf(text, sizeof text, "%s: the wrap %s against the loop's level (%.1f dB the largest step within 5 ms of it); %s",
                          seam->seamless ? "seamless" : "an audible step", step, seam->aroundDb, score);
            row("seam", text);
        }
        for (const std::string& note : d.loops.notes) row("note", note);
        const std::vector<std::string> stored = storedLoopLines(d.loops, d.plays);
        for (size_t i = 0; i < stored.size(); ++i) row(i == 0 ? "stored" : "", stored[i]);
        for (const std::string& line : d.loops.warnings) row("warning", line);
    }
}

// Writes one object into the array that runInspect has opened. Each object or array begun here
// must be ended before returning, on the early path too, or later entries land at the wrong depth.
void writeJson(const WaveDiagnosis& d, const std::optional<SndfileView>& view, JsonWriter& json) {
    json.beginObject();
    json.key("path").value(d.path);
    // An unreadable file gets only path, verdict and reason, so a consumer has to check the
    // verdict before expecting other keys.
    if (d.unreadable) {
        json.key("verdict").value("unreadable");
        json.key("reason").value(*d.unreadable);
        json.endObject();
        return;
    }
    json.key("verdict").value(d.plays ? "plays" : "refused");
    json.key("plays_nothing").value(d.playsNothing);
    json.key("reader_code").value(d.readerCode);
    json.key("container").value(d.container);
    // A readable file has both reason and fix, null when there is none, whereas format and the
    // data sizes are left out when unknown and frames when the file is refused.
    if (d.plays) json.key("reason").null(); else json.key("reason").value(d.reason);
    if (d.fix.empty()) json.key("fix").null(); else json.key("fix").value(d.fix);
    if (d.format) {
        const DiagnosedFormat& f = *d.format;
        json.key("format").value(f.coding);
        json.key("format_tag").value(int64_t{f.formatTag});
        json.key("channels").value(int64_t{f.channels});
        json.key("bits").value(int64_t{f.bitsPerSample});
        json.key("sample_rate").value(int64_t{f.sampleRate});
    }
    if (d.plays) {
        json.key("frames").value(d.frames);
        json.key("seconds").value(d.seconds);
    }
    if (d.dataClaimed) json.key("data_bytes_claimed").value(*d.dataClaimed);
    if (d.dataHeld) json.key("data_bytes_held").value(*d.dataHeld);
    json.key("sizes_unwritten").value(d.sizesUnwritten);
    if (view) {
        json.key("libsndfile").beginObject();
        json.key("container").value(view->container);
        json.key("encoding").value(view->encoding);
        json.key("channels").value(int64_t{view->channels});
        json.key("sample_rate").value(int64_t{view->sampleRate});
        json.key("frames").value(view->frames);
        json.endObject();
    }
    json.key("loops").beginObject();
    json.key("smpl_chunk").value(d.loops.samplerChunk);
    json.key("read_by_module").value(d.loops.readByModule);
    json.key("count").value(d.loops.loopCount);
    // Mirrors the early return in loopLines, so that text and JSON agree on whether there is a
    // loop to show.
    const bool hasLoop = (d.loops.readByModule || !d.plays) && d.loops.loopCount > 0 && d.loops.storedEnd > 0;
    if (hasLoop) {
        json.key("stored_start").value(d.loops.storedStart);
        json.key("stored_end").value(d.loops.storedEnd);
    }
    if (hasLoop && d.loops.readByModule) {
        // Both numbers are inclusive: stored points 0 and 100 with one silent sample give [0, 98]
        // for the module and [0, 100] for other players. Widening to 64 bits comes before the
        // subtraction.
        json.key("module_repeats").beginArray().value(d.loops.storedStart).value(int64_t{d.loops.storedEnd} - 1 - d.loops.silentPerWrap)
            .endArray();
        json.key("others_repeat").beginArray().value(d.loops.storedStart).value(d.loops.storedEnd).endArray();
        json.key("silent_samples_per_wrap").value(d.loops.silentPerWrap);
    }
    if (const std::optional<SeamReport>& seam = d.loops.seam) {
        json.key("seam").beginObject();
        json.key("verdict").value(seam->seamless ? "seamless" : "an audible step");
        json.key("step_db").value(seam->stepDb);
        json.key("largest_step_around_db").value(seam->aroundDb);
        json.key("turn").value(seam->turn);
        if (seam->turn) json.key("score_db").null();
        else json.key("score_db").value(seam->score);
        json.endObject();
    }
    json.key("notes").beginArray();
    for (const std::string& note : d.loops.notes) json.value(note);
    json.endArray();
    json.key("stored").beginArray();
    for (const StoredLoop& l : d.loops.stored) {
        json.beginObject();
        json.key("type").value(loopTypeName(l.type));
        json.key("start").value(l.start);
        json.key("end").value(l.end);
        json.key("play_count").value(int64_t{l.playCount});
        json.endObject();
    }
    json.endArray();
    json.key("warnings").beginArray();
    for (const std::string& line : d.loops.warnings) json.value(line);
    json.endArray();
    json.endObject();
    // The file's own warnings; the array of the same name above sits inside the loops object, so
    // the keys do not collide.
    json.key("warnings").beginArray();
    for (const std::string& line : d.warnings) json.value(line);
    json.endArray();
    json.endObject();
}

// A FLAC or Ogg file's loop tags, which prepare keeps as its loop, in the
// diagnosis's terms (the end its last frame); a start alone runs to the
// `frames` libsndfile decodes.
void addTaggedLoop(WaveDiagnosis& d, const std::string& path, int64_t frames) {
    if (d.plays || (d.container != "FLAC" && d.container != "Ogg")) return;
    const std::optional<LoopPoints> loop = taggedLoop(path, frames);
    // The end is still exclusive here. These tests leave 0 <= start < end <= INT32_MAX, so the
    // loop holds at least one frame and neither cast below loses anything.
    if (!loop || loop->start < 0 || loop->end <= loop->start || loop->end > INT32_MAX) return;
    d.loops.storedStart = static_cast<int32_t>(loop->start);
    // Tags giving 1000 to 5000 are stored as 1000 and 4999; loopLines adds the one back and prints
    // 1000:5000.
    d.loops.storedEnd = static_cast<int32_t>(loop->end - 1);
    d.loops.loopCount = 1;
    d.loops.tagged = true;
}

// The diagnosis of standard input's copy in standard input's terms: named
// so, and its fix reads "-" again, into an output the user names.
void nameAsStandardInput(WaveDiagnosis& d, const SpooledInput& spooled) {
    d.path = standardInputName;
    if (d.unreadable) d.unreadable = spooled.named(*d.unreadable);
    d.reason = spooled.named(d.reason);
    const std::string spooledFix = prepareCommand(spooled.path());
    // Searching backwards from position 0 makes this a starts-with test. Only a fix that begins
    // with the prepare command for the copy is rewritten, and whatever follows that command is
    // kept.
    if (d.fix.rfind(spooledFix, 0) == 0) d.fix = "quillotron prepare - OUT.wav" + d.fix.substr(spooledFix.size());
}

}  // namespace

int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
    // Folders (and on Windows wildcards) stand for their files.
    const Outcome<std::vector<std::string>> files = expandFileArguments(options.files);
    // A failed expansion or a second "-" ends the run before the JSON array is opened, so neither
    // leaves half an array behind.
    if (!files) {
        err << errorLine("inspect", files.error());
        return files.error().exitCode;
    }
    if (std::count_if(files.value().begin(), files.value().end(), isStandardInput) > 1) {
        err << errorLine("inspect", badOption("- is given twice: standard input is read once"));
        return exitUsage;
    }
    int code = exitOk;
    // Relies on the codes growing with severity: a refused file (1), one that cannot be opened (3)
    // and a playing one (0) give 3 in whatever order they come.
    auto worsen = [&code](int c) { code = std::max(code, c); };
    // Set only in JSON mode, so its presence also selects the output format below. The array stays
    // open across the whole loop.
    std::optional<JsonWriter> json;
    if (options.json) {
        json.emplace(out);
        json->beginArray();
    }
    for (const std::string& given : files.value()) {
        // Standard input is read from a copy in the temporary folder.
        std::unique_ptr<SpooledInput> spooled;
        if (isStandardInput(given)) {
            std::error_code error;
            // With the error_code overload a missing temporary folder does not throw; it yields an
            // empty path. If no copy can be made, standard input gets an error line and no report,
            // and the other files are still inspected.
            Outcome<std::unique_ptr<SpooledInput>> got = SpooledInput::spool(textOf(fs::temp_directory_path(error)));
            if (!got) {
                err << errorLine("inspect", got.error());
                worsen(got.error().exitCode);
                continue;
            }
            spooled = std::move(*got);
        }
        const std::string& path = spooled ? spooled->path() : given;
        // The host hands the module ANSI paths: a path outside the code page
        // never reaches it, whatever the file holds (a file that cannot be
        // read at all is reported as such below).
        if (const std::optional<HostPathRefusal> refusal =
                spooled || inputFileProblem(path) ? std::nullopt : hostPathRefusal(path)) {
            // Neither a spooled copy nor a file with an input problem gets here: the first needs
            // no path check, and the second goes on to the diagnosis to be reported there.
            worsen(exitFileRefused);
            const std::string& reason = refusal->reason;
            const std::string& fix = refusal->fix;
            if (json) {
                json->beginObject();
                json->key("path").value(path);
                json->key("verdict").value("refused");
                json->key("reason").value(reason);
                json->key("fix").value(fix);
                json->endObject();
            } else {
                out << path << ": refused: " << reason << "\n  fix        " << fix << '\n';
            }
            continue;
        }
        WaveDiagnosis d = diagnoseWave(path, true);
        worsen(d.unreadable ? exitInputProblem : d.plays ? exitOk : exitFileRefused);
        // libsndfile's view only adds to a file the module cannot play as it is.
        const std::optional<SndfileView> view = d.unreadable || d.plays ? std::nullopt : viewWithSndfile(path);
        // Without a view, and with a file that prepareReads turns down, the suggested fix is
        // dropped: JSON then shows null and the text has no fix row.
        if (!view && !d.fix.empty() && !prepareReads(d.path)) d.fix.clear();
        if (view) addTaggedLoop(d, path, view->frames);
        if (view) d.fix = fixThatFitsPlayableWave(d.fix, *view);
        // Has to be the last change, since the steps above need the real path of the copy, and the
        // renaming looks for that path in the finished fix.
        if (spooled) nameAsStandardInput(d, *spooled);
        // An unreadable file becomes an entry in the JSON array, but in text mode it goes to the
        // error stream, so printText receives only readable ones.
        if (json)
            writeJson(d, view, *json);
        else if (d.unreadable)
            err << errorLine("inspect", ToolError{exitInputProblem, *d.unreadable});
        else
            printText(d, view, out);
    }
    if (json) json->endArray();
    return code;
}

void addInspectCommand(CLI::App& app, CommandAction& action) {
    CLI::App* inspect = app.add_subcommand(
        "inspect", "Say what the module will make of each file: plays or refused, why, and the fix");
    auto options = std::make_shared<InspectOptions>();
    inspect->add_option("files", options->files,
                        "The files to inspect; a folder stands for its audio files, and on Windows *.wav for the "
                        "files it matches; - is standard input")
        ->required();
    inspect->add_flag("--json", options->json, "Print the reports as a JSON array (bytes of names that are not UTF-8 become U+FFFD)");
    inspect->footer(
        "Exit codes: 0 every file plays, 1 the module refuses one, 2 bad usage, 3 a file cannot be opened.\n"
        "The verdict comes from the module's own WAVE reader; only headers are read, and the frames of the loop\n"
        "the module uses (its level, and the seam: the step at the wrap).");
    // The callback only records what to run; the streams come from whoever calls the action.
    // action is captured by reference and must still exist when parsing happens, while the shared
    // pointer keeps the parsed options alive for the later run.
    inspect->callback([&action, options] {
        action = [options](std::ostream& out, std::ostream& err) { return runInspect(*options, out, err); };
    });
}

}  // namespace quillotron
