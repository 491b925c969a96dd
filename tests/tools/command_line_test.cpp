// The tool's command line run in this process through runCommandLine, the
// entry main hands its arguments to: a row per command, with the exit code,
// the first line of err (the only one when the command fails), what out
// must say and the files the run adds to its folder. Each row runs in a
// folder of its own, laid out with the same few fixtures, which is also the
// run's temporary folder: afterwards it holds the fixtures as they were and
// the files the row names, nothing else, and it is removed.
//
// The runs where the process itself matters (the binary's exit status and
// standard streams, standard input, JSON read by CMake's parser, the
// demo's bytes from the binary, the binary starting itself for a check
// that crashes or hangs) stay in CMakeLists.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tests/tools/tool_paths.h"
#include "tools/commands.h"
#include "tools/common/exit_code.h"
#include "tools/common/unicode_text.h"
#include "tools/validate/validate_checks.h"

namespace quillotron {
namespace {

namespace fs = std::filesystem;

void setVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Sets environment variables for the lifetime of the object, then puts the
// old values back.
class Environment {
public:
    void set(const char* name, const std::string& value) {
        saved.emplace_back(name, variable(name));
        setVariable(name, value);
    }
    ~Environment() {
        for (auto k = saved.rbegin(); k != saved.rend(); ++k) setVariable(k->first, k->second);
    }

private:
    std::vector<std::pair<const char*, std::string>> saved;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A path with / between its parts, as the rows write them on every system.
std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The folder of one row: an output of an earlier run (existing.f32, empty),
// a folder without audio (no_audio), one with a refused and a playing file
// and a note (two_samples), on Linux a FIFO where a file is expected
// (fifo.wav), and temp/, the run's temporary folder.
class CaseFolder {
public:
    explicit CaseFolder(const std::string& name) : root(fs::path(qxToolScratch) / "command_line" / name) {
        fs::remove_all(root);
        fs::create_directories(root / "temp");
        writeFile(root / "existing.f32", "");
        fs::create_directories(root / "no_audio");
        writeFile(root / "no_audio" / "notes.txt", "not audio");
        fs::create_directories(root / "two_samples");
        writeFile(root / "two_samples" / "notes.txt", "not audio");
        fs::copy_file(qxExamplePath, root / "two_samples" / "b.WAV");
        fs::copy_file(fs::path(qxEverydayFiles) / "sox_u8.wav", root / "two_samples" / "a.wav");
#if !defined(_WIN32)
        mkfifo((root / "fifo.wav").c_str(), 0600);
#endif
        fixtures = contents();
#if defined(_WIN32)
        temporary.set("TMP", textOf(root / "temp"));
        temporary.set("TEMP", textOf(root / "temp"));
#else
        temporary.set("TMPDIR", textOf(root / "temp"));
#endif
    }
    ~CaseFolder() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    std::string path() const {
        return slashed(textOf(root));
    }

    // Every file and folder below the root by its name from there, with
    // the file's size (-1 for a folder or a FIFO).
    std::map<std::string, long long> contents() const {
        std::map<std::string, long long> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = slashed(textOf(fs::relative(entry.path(), root)));
            found[name] = entry.is_regular_file() ? static_cast<long long>(entry.file_size()) : -1;
        }
        return found;
    }

    // What the run changed: the names of what it added, removed or resized
    // beyond the files `written` ({case}/... names) that it was to add.
    std::vector<std::string> changes(const std::vector<std::string>& written) const {
        std::map<std::string, long long> now = contents();
        std::vector<std::string> changed;
        for (const std::string& file : written) {
            const std::string name = file.substr(file.find('/') + 1);
            if (now.erase(name) == 0) changed.push_back(name + " was not written");
        }
        for (const auto& [name, size] : fixtures) {
            const auto left = now.find(name);
            if (left == now.end()) {
                changed.push_back(name + " was removed");
            } else if (left->second != size) {
                changed.push_back(name + " was changed");
            }
            if (left != now.end()) now.erase(left);
        }
        for (const auto& [name, size] : now) changed.push_back(name + " was left");
        return changed;
    }

private:
    fs::path root;
    std::map<std::string, long long> fixtures;
    Environment temporary;
};

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size()) text.replace(at, name.size(), value);
    return text;
}

// A row's words with {case} (its folder), {out} ({case}/out.f32, raw float32,
// which every build writes), {example}, {module}, {broken} (BrokenModule.sem),
// {everyday}, {source}, {tests_tools} and {long} (a name of 300 letters)
// filled in.
std::string expanded(std::string text, const std::string& folder) {
    const std::string source = qxSourceRoot;
    text = replaced(text, "{out}", "{case}/out.f32");
    const std::pair<const char*, std::string> names[] = {
        {"{case}", folder},
        {"{example}", qxExamplePath},
        {"{module}", qxModulePath},
        {"{broken}", qxBrokenModulePath},
        {"{everyday}", qxEverydayFiles},
        {"{source}", source},
        {"{tests_tools}", source + "/tests/tools"},
        {"{long}", std::string(300, 'x')},
    };
    for (const auto& [name, value] : names) text = replaced(text, name, value);
    return text;
}

// A pattern with {q} for the double quote Windows puts around the paths of
// messages (where Linux puts none).
std::regex patternOf(const std::string& text) {
    return std::regex(replaced(text, "{q}", "\"?"));
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& words, const std::string& folder) {
    std::vector<std::string> line{"quillotron"};
    for (const std::string& word : words) line.push_back(expanded(word, folder));
    std::ostringstream out, err;
    Outcome outcome;
    outcome.code = runCommandLine(line, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A command and what it must do; by default exit 0, say nothing on err and
// write nothing.
struct Row {
    Row(std::string name, std::vector<std::string> words) : name(std::move(name)), words(std::move(words)) {}
    Row& exits(int value) {
        code = value;
        return *this;
    }
    Row& says(std::string pattern) {
        err = std::move(pattern);
        return *this;
    }
    Row& prints(std::vector<std::string> patterns) {
        out = std::move(patterns);
        return *this;
    }
    Row& writes(std::vector<std::string> files) {
        written = std::move(files);
        return *this;
    }
    Row& withFaults(std::string names) {
        faults = std::move(names);
        return *this;
    }

    std::string name;
    std::vector<std::string> words;
    int code = exitOk;
    std::string err;                   // what the first line of err says (a regex); none: err stays empty
    std::vector<std::string> out;      // each must match out somewhere ([\s\S] crosses lines)
    std::vector<std::string> written;  // the files the run adds ({case}/...)
    std::string faults;                // what BrokenModule.sem does wrong (QX_BROKEN_FAULTS)
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

std::string count(size_t n) {
    return std::to_string(n);
}

bool hasCheck(const char* name) {
    const std::vector<ValidationCheck>& all = validationChecks();
    return std::any_of(all.begin(), all.end(), [&](const ValidationCheck& check) { return std::string(check.name) == name; });
}

// --- Refusals: the exit code, one line on err, nothing written ------------------
Row refused(std::string name, std::vector<std::string> words, int code, std::string err) {
    return Row(std::move(name), std::move(words)).exits(code).says(std::move(err));
}

std::vector<Row> refusals() {
    const std::vector<std::string> render = {"render", "{example}", "{out}", "--module", "{module}"};
    auto renderWith = [&](std::vector<std::string> more) {
        std::vector<std::string> words = render;
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    std::vector<Row> rows = {
        refused("missing_output", {"render", "{example}"}, exitUsage, "OUT is required"),
        refused("unknown_option", renderWith({"--loudness", "3"}), exitUsage, "--loudness"),
        refused("rate_too_low", renderWith({"--rate", "10"}), exitUsage, "--rate must lie between 1000 and 768000 Hz"),
        refused("rate_not_a_number", renderWith({"--rate", "fast"}), exitUsage, "--rate"),
        refused("block_zero", renderWith({"--block", "0"}), exitUsage, "--block must lie between 1 and 65536"),
        refused("duration_not_a_time", renderWith({"--duration", "soon"}), exitUsage, "--duration: not a time: \"soon\""),
        refused("pitch_not_volts", renderWith({"--pitch", "six"}), exitUsage, "--pitch: not a voltage: \"six\""),
        refused("breakpoints_not_from_zero", renderWith({"--gate", "1s=10"}), exitUsage,
                "--gate: the first breakpoint must be at 0s"),
        refused("breakpoints_falling", renderWith({"--pitch", "0s=5,2s=6,1s=5"}), exitUsage,
                "--pitch: breakpoint times must rise"),
        refused("breakpoint_without_value", renderWith({"--end-adj", "0s=10,1s"}), exitUsage,
                "--end-adj: breakpoint \"1s\" is not TIME=VOLTS"),
        refused("rewind_twice", renderWith({"--rewind-at", "1s,1s"}), exitUsage, "--rewind-at: a time is given twice"),
        refused("rewind_and_edges", renderWith({"--rewind", "1", "--rewind-at", "1s"}), exitUsage,
                "--rewind and --rewind-at cannot be combined"),
        refused("unknown_choice", renderWith({"--direction", "Sideways"}), exitUsage,
                "--direction: \"Sideways\" is not one of Fwd, Rev"),
        refused("choice_changes_falling", renderWith({"--direction", "0s=Fwd,2s=Rev,1s=Fwd"}), exitUsage,
                "--direction: change times must rise"),
        refused("repeat_without_duration", renderWith({"--repeat", "On"}), exitUsage,
                "--repeat On plays on without end: give --duration"),
        refused("output_not_wave_or_raw", {"render", "{example}", "{case}/out.flac", "--module", "{module}"}, exitUsage,
                "OUT must end in .wav \\(WAVE\\) or .f32"),
        refused("bad_bits", renderWith({"--bits", "8"}), exitUsage, "--bits must be 16, 24 or float"),
        refused("bits_of_raw", renderWith({"--bits", "16"}), exitUsage, "--bits 16 is for .wav outputs"),
        refused("dither_of_float", {"render", "{example}", "{case}/dither.wav", "--module", "{module}", "--dither"}, exitUsage,
                "--dither needs --bits 16 or 24"),
        refused("time_text_whole", renderWith({"--duration", "66150sample"}), exitUsage, "not a time: \"66150sample\""),
        refused("breakpoint_beyond_duration", renderWith({"--duration", "2s", "--gate", "0s=10,3s=0"}), exitUsage,
                "--gate: a time lies beyond the render's end at 2.000 s"),
        refused("breakpoint_beyond_any_render", renderWith({"--gate", "0s=10,1e15s=0"}), exitUsage,
                "--gate: a time lies beyond the render's end"),
        refused("huge_breakpoint", renderWith({"--pitch", "0s=5,1e300s=6"}), exitUsage,
                "--pitch: a time lies beyond the render's end"),
        refused("rewind_beyond", renderWith({"--rewind-at", "1e15"}), exitUsage,
                "--rewind-at: a time lies beyond the render's end"),
        refused("duration_too_long", renderWith({"--duration", "25:00:00"}), exitUsage, "--duration is limited to 24 h"),
        refused("speed_zero", renderWith({"--speed", "0"}), exitUsage, "--speed 0: not a ratio above 0"),
        refused("speed_not_a_number", renderWith({"--speed", "2x"}), exitUsage, "--speed 2x: not a ratio above 0"),
        refused("transpose_not_a_number", renderWith({"--transpose", "x"}), exitUsage,
                "--transpose x: not a number of semitones"),
        refused("plot_name", renderWith({"--plot", "{case}/plot.jpg"}), exitUsage, "--plot must name a .svg or a .png file"),
        refused("mistyped_option", renderWith({"--pich", "6"}), exitUsage,
                "--pich: did you mean --pitch\\? \\(see quillotron render --help\\)"),
        refused("mistyped_subcommand", {"rendr", "{example}"}, exitUsage,
                "rendr: did you mean render\\? \\(see quillotron --help\\)"),
        refused("bad_option_points_to_help", renderWith({"--block", "0"}), exitUsage,
                "--block must lie between 1 and 65536 samples \\(see quillotron render --help\\)"),
        refused("positions_name", renderWith({"--positions", "{case}/pos.txt"}), exitUsage,
                "--positions must name a .csv or a .wav file"),
        refused("positions_every_zero", renderWith({"--positions", "{case}/every.csv", "--positions-every", "0"}), exitUsage,
                "--positions-every must lie from 1 to the render's length"),
        refused("name_too_long", {"render", "{case}/{long}.wav", "{out}"}, exitUsage,
                "the module takes file names of at most 299 bytes"),
        refused("output_is_input", {"render", "{example}", "{example}", "--module", "{module}"}, exitUsage,
                "an output would overwrite the input"),
        refused("output_is_input_spelt_otherwise",
                {"render", "{case}/existing.f32", "{case}/./existing.f32", "--module", "{module}", "-y"}, exitUsage,
                "an output would overwrite the input"),
        refused("missing_module", {"render", "{example}", "{out}", "--module", "{case}/none/Module.sem"}, exitModuleProblem,
                "cannot load module .*no such file"),
        refused("not_a_module", {"render", "{example}", "{out}", "--module", "{example}"}, exitModuleProblem,
                "cannot load module .*not a loadable module library"),
        refused("missing_input", {"render", "{case}/none.wav", "{out}", "--module", "{module}"}, exitInputProblem,
                "cannot read .*none.wav{q}: no such file"),
        refused("input_is_a_folder", {"render", "{case}", "{out}", "--module", "{module}"}, exitInputProblem,
                "cannot read .*: is a folder"),
        refused("output_exists",
                {"render", "{example}", "{case}/existing.f32", "--module", "{module}", "--positions", "{case}/existing.f32.csv"},
                exitOutputProblem, "existing.f32{q} exists: give -y or --force to replace it"),
        refused("unwritable_output", {"render", "{example}", "{case}/none/out.f32", "--module", "{module}"}, exitOutputProblem,
                "cannot write .*none/out.f32"),
        refused("unwritable_wave_output", {"render", "{example}", "{case}/none/out.wav", "--module", "{module}"},
                exitOutputProblem, "cannot write .*none/out.wav{q}: no such folder .*none{q} \\(make it first\\)"),
        refused("silent_render", {"render", "{tests_tools}/broken_module.def", "{out}", "--module", "{module}"}, exitSilentRender,
                "played nothing from .*: the module refuses the file: .*RIFF WAVE"),
        refused("silent_without_gate", renderWith({"--gate", "0"}), exitSilentRender,
                "played nothing from .*: the Gate is 0 V throughout"),
        refused("silent_gate_to_zero_at_start", renderWith({"--gate", "0s=10,0s=0"}), exitSilentRender,
                "played nothing from .*: the Gate is 0 V throughout"),
        refused("silent_empty_range", renderWith({"--pitch", "6", "--start-adj", "7", "--end-adj", "3"}), exitSilentRender,
                "played nothing from .*: the play range from Start Adj to End Adj is empty"),
        refused("silent_before_start_adj", renderWith({"--start-adj", "5", "--rewind-mode", "File Pos"}), exitSilentRender,
                "played nothing from .*: forward play starts at frame 0, before Start Adj"),
        refused("validate_missing_module", {"validate", "{case}/none/Module.sem"}, exitModuleProblem, "cannot read module"),
        refused("validate_without_module", {"validate"}, exitUsage,
                "give the module file to check \\(see quillotron validate --help\\)"),
        refused("validate_unknown_check", {"validate", "{module}", "--check", "loudness"}, exitUsage,
                "no check named \"loudness\""),
        refused("validate_unknown_in_list", {"validate", "--check", "exports,loudness", "{module}"}, exitUsage,
                "no check named \"loudness\""),
        refused("validate_not_a_module", {"validate", "{example}"}, exitModuleProblem,
                "cannot load module .*chime_loop.wav.*: not a loadable module library"),
        refused("inspect_without_files", {"inspect"}, exitUsage, "files is required"),
        refused("inspect_missing_file", {"inspect", "{case}/none.wav"}, exitInputProblem,
                "cannot read .*none.wav{q}: no such file"),
        refused("inspect_folder_without_audio", {"inspect", "{case}/no_audio"}, exitInputProblem,
                "cannot read .*no_audio{q}: the folder holds no audio file"),
#if defined(_WIN32)
        // cmd hands a wildcard over as typed.
        refused("inspect_wildcard_without_match", {"inspect", "{case}/two_samples/*.flac"}, exitInputProblem,
                "no file matches .*two_samples.\\*\\.flac"),
#else
        refused("input_is_a_fifo", {"render", "{case}/fifo.wav", "{out}", "--module", "{module}"}, exitInputProblem,
                "cannot read .*fifo.wav: is a FIFO, not a regular file"),
        refused("output_is_a_fifo", {"render", "{example}", "{case}/fifo.wav", "--module", "{module}", "-y"}, exitOutputProblem,
                "fifo.wav exists and is not a regular file \\(a FIFO\\)"),
#endif
#if defined(QX_HAVE_SNDFILE)
        refused("prepare_missing_input", {"prepare", "{case}/none.wav", "{case}/out.wav"}, exitInputProblem,
                "cannot read .*none.wav{q}: no such file"),
        refused("prepare_unreadable_format", {"prepare", "{everyday}/empty.wav", "{case}/out.wav"}, exitInputProblem,
                "cannot read .*empty.wav{q}: libsndfile does not read it"),
        refused("prepare_output_exists", {"prepare", "{everyday}/sox_u8.wav", "{example}"}, exitOutputProblem,
                "chime_loop.wav{q} exists: give -y or --force to replace it"),
        refused("prepare_output_folder_missing", {"prepare", "{everyday}/sox_u8.wav", "-o", "{case}/none"}, exitOutputProblem,
                "cannot write .*none{q}: no such folder \\(make it first\\)"),
        refused("prepare_same_output_name",
                {"prepare", "{everyday}/sox_u8.wav", "{everyday}/../sox_s16_stereo.wav", "{source}/tests/data/sox_s16_stereo.wav",
                 "-o", "{case}"},
                exitUsage, "would both be written to .*sox_s16_stereo.wav"),
        refused("prepare_too_many_channels", {"prepare", "{everyday}/sox_6ch.wav", "{case}/out.wav"}, exitFileRefused,
                "6 channels: give --channels 1,2 \\(pick channels\\) or --downmix mono"),
        refused("prepare_crossfade_too_long",
                {"prepare", "{everyday}/sndfile_s16_loop.wav", "{case}/out.wav", "--crossfade", "50"}, exitFileRefused,
                "--crossfade 50 ms needs as many frames before the loop's start and within the loop, and at least one: "
                "give --crossfade 4.535 or less"),
        refused("prepare_loop_backwards", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.wav", "--loop", "900:100"}, exitUsage,
                "--loop: START must come before END"),
        refused("prepare_loop_outside", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.wav", "--loop", "100:5000"},
                exitFileRefused, "the loop 100:5000 does not lie within the 220 frames"),
        refused("prepare_snap_without_loop", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.wav", "--snap", "zero"},
                exitFileRefused, "--snap needs a loop, and the source has none: give --loop or --find-loop"),
        refused("prepare_not_wav", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.flac"}, exitUsage,
                "OUT must name a .wav file.* \\(see quillotron prepare --help\\)"),
        refused("prepare_find_loop_range_apart", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.wav", "--find-loop", "1s:2.5s"},
                exitUsage, "--find-loop takes its range with =: --find-loop=1s:2.5s"),
#else
        refused("prepare_needs_libsndfile", {"prepare", "{everyday}/sox_u8.wav", "{case}/out.wav"}, exitUsage,
                "prepare needs libsndfile"),
#endif
#if !defined(QX_HAVE_RSVG)
        refused("plot_png", {"render", "{example}", "{out}", "--module", "{module}", "--plot", "{case}/picture.png"}, exitUsage,
                "this build draws no PNG"),
#endif
    };
    return rows;
}

// --- Runs that do their work: what out says and the files written ----------------
std::vector<Row> runs() {
    std::vector<Row> rows = {
        Row("allow_silence",
            {"render", "{tests_tools}/broken_module.def", "{case}/silence.f32", "--module", "{module}", "--allow-silence"})
            .prints({"sound        none"})
            .writes({"{case}/silence.f32"}),
        // Forward from Start Adj 2.5 V: the Rewind edge at 0 s puts play in the range.
        Row("start_adj_plays", {"render", "{example}", "{case}/start_adj.wav", "--module", "{module}", "--start-adj", "2.5",
                                "--end-adj", "7.5", "--force"})
            .prints({"sound        frames 0 \\.\\."})
            .writes({"{case}/start_adj.wav"}),
        Row("start_adj_outside_warns", {"render", "{example}", "{case}/start_adj_12.wav", "--module", "{module}", "--start-adj",
                                        "0s=0,0.5s=12", "--force", "--allow-silence"})
            .says("warning: --start-adj 12 V lies outside 0..10 V")
            .writes({"{case}/start_adj_12.wav"}),
        // inspect prints the verdict, the reason and the fix; exit 1 for a refused file.
        Row("inspect_names_reason_and_fix", {"inspect", "{example}", "{everyday}/sox_u8.wav"})
            .exits(exitFileRefused)
            .prints({"chime_loop.wav: plays \\(reader code 0\\)", "this module repeats 9900 … 20899 \\(11000 frames\\)",
                     "seam +seamless: ",
                     "sox_u8.wav: refused \\(reader code 3\\): 8-bit PCM: the module plays 16- and 24-bit PCM",
                     "fix +quillotron prepare .*sox_u8.wav .*sox_u8-prepared.wav"}),
        // A folder stands for the audio files in it, in name order.
        Row("inspect_folder", {"inspect", "{case}/two_samples"})
            .exits(exitFileRefused)
            .prints({"a.wav: refused \\(reader code 3\\)[\\s\\S]*b.WAV: plays"}),
#if defined(_WIN32)
        // On Windows a wildcard stands for the files it matches.
        Row("inspect_wildcard", {"inspect", "{case}/two_samples/*.wav"})
            .exits(exitFileRefused)
            .prints({"a.wav: refused \\(reader code 3\\)[\\s\\S]*b.WAV: plays"}),
#endif
#if defined(QX_HAVE_SNDFILE)
        // A folder stands for its audio files in prepare too; -o names the folder of the outputs.
        Row("prepare_folder", {"prepare", "{case}/two_samples", "-o", "{case}", "-y"})
            .prints({"two_samples.a.wav .*prepare_folder.a.wav[\\s\\S]*two_samples.b.WAV .*prepare_folder.b.wav"})
            .writes({"{case}/a.wav", "{case}/b.wav"}),
        // --ascii-names: the output's name in ASCII, its folder as given.
        Row("prepare_ascii_names", {"prepare", "{everyday}/sox_u8.wav", "{case}/Händel – Chor.wav", "--ascii-names", "-y"})
            .prints({"wrote +.*/Handel - Chor.wav"})
            .writes({"{case}/Handel - Chor.wav"}),
#endif
        Row("render_help", {"render", "--help"}).prints({"Usage:[\\s\\S]*render"}),
        Row("validate_help", {"validate", "--help"}).prints({"Usage:[\\s\\S]*validate"}),
        Row("inspect_help", {"inspect", "--help"}).prints({"Usage:[\\s\\S]*inspect[\\s\\S]*Exit codes: 0 every file plays"}),
        // `help SUBCOMMAND` prints what SUBCOMMAND --help does; `help` alone the tool's own help.
        Row("help_subcommand", {"help", "render"})
            .prints({"^Play a WAVE file[^\\n]*\\nUsage: [^\\n]*quillotron(\\.exe)? render \\[OPTIONS\\] IN "
                     "OUT\\r?\\n[\\s\\S]*--keep-tail"}),
        Row("help_alone", {"help"})
            .prints({"^quillotron: load a module file[^\\n]*\\nUsage: [^\\n]*quillotron(\\.exe)? \\[OPTIONS\\] "
                     "SUBCOMMAND\\r?\\n[\\s\\S]*Subcommands:"}),
        Row("version", {"--version"}).prints({"^quillotron " QX_VERSION "\\n$"}),
    };

    // validate: the counts follow the checks this build has.
    const size_t all = validationChecks().size();
    const size_t interface = interfaceChecks().size();
    rows.push_back(Row("validate_passes_module", {"validate", "{module}"})
                       .prints({"Interface checks:", "Player checks:", "PASS  hostile-files",
                                count(all) + " checks: " + count(all) + " passed, 0 failed"}));
    // --check takes one name, or a comma list, and leaves the module path alone.
    rows.push_back(
        Row("validate_check_before_module", {"validate", "--check", "exports", "{module}"}).prints({"1 check: 1 passed"}));
    rows.push_back(Row("validate_check_list", {"validate", "--check", "record,hostile-files", "--check", "make", "{module}"})
                       .prints({"PASS  make", "PASS  record", "PASS  hostile-files", "3 checks: 3 passed"}));
#if defined(_WIN32)
    // --list names what this build leaves out, and why.
    rows.push_back(Row("validate_list_says_what_is_left_out", {"validate", "--list"})
                       .prints({"Not in this build:\\r?\\n  no-allocation +this build cannot count heap calls",
                                "  strict-host +this build cannot trap"}));
#endif

    // BrokenModule.sem passes every call to Module.sem with the faults named
    // put in. Each check runs in a child process: a crash or a hang fails
    // that check and the run goes on.
#if defined(_WIN32)
    const std::string crashed = "crashed with exception 0xC0000005 \\(access violation\\)";
#else
    const std::string crashed = "crashed with signal";
#endif
    Row faults = Row("validate_catches_broken_module", {"validate", "{broken}", "--timeout", "5"})
                     .exits(exitChecksFailed)
                     .prints({"FAIL  unknown-opcodes +answered 7 \\(op 255", "FAIL  null-callback +" + crashed,
                              "FAIL  block-sizes +did not finish within 5 s during: block size 1", "PASS  hostile-files",
                              count(all) + " checks: " + count(all - 3) + " passed, 3 failed"})
                     .withFaults("opcode,crash,hang");
    if (hasCheck("strict-host")) faults.out.push_back("PASS  strict-host");
    rows.push_back(faults);
    // A module of this interface that is not the player: the interface checks
    // pass without the player's ID or pin names, and the player checks do not run.
    rows.push_back(Row("validate_foreign_module", {"validate", "{broken}"})
                       .prints({"module ID \"QX_Foreign\"", "PASS  block-sizes", "Player checks: not run",
                                count(interface) + " checks: " + count(interface) + " passed, 0 failed"})
                       .withFaults("foreign"));
    // A process call that allocates, after the first, fails the check.
    if (hasCheck("no-allocation")) {
        rows.push_back(
            Row("validate_catches_allocation", {"validate", "{broken}", "--check", "no-allocation"})
                .exits(exitChecksFailed)
                .prints({"FAIL  no-allocation .*1 allocations and 1 frees in the process call of samples 256\\.\\.511"})
                .withFaults("allocate"));
    }
    // A denormal output sample fails every check that drives the module.
    rows.push_back(
        Row("validate_catches_denormal", {"validate", "{broken}", "--check", "exports,finite-outputs,block-sizes"})
            .exits(exitChecksFailed)
            .prints({"PASS  exports", "FAIL  finite-outputs .*sample 0 of pin 12 .Output L. is a denormal .9.99995e-0?41.",
                     "FAIL  block-sizes .*is a denormal", "3 checks: 1 passed, 2 failed"})
            .withFaults("denormal"));
    return rows;
}

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, ExitCodeMessageOutputAndFiles) {
    const Row& row = GetParam();
    const CaseFolder folder(row.name);
    Environment broken;
    if (!row.faults.empty()) {
        broken.set("QX_WRAPPED_MODULE", qxModulePath);
        broken.set("QX_BROKEN_FAULTS", row.faults);
    }
    const Outcome outcome = run(row.words, folder.path());

    EXPECT_EQ(outcome.code, row.code) << "err: " << outcome.err << "\nout: " << outcome.out;
    if (row.err.empty()) {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_TRUE(std::regex_search(firstLine(outcome.err), patternOf(row.err)))
            << "the first line of err does not match " << row.err << ":\n"
            << outcome.err;
    }
    // A command that fails says so in one line.
    if (row.code != exitOk) {
        EXPECT_LE(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    for (const std::string& pattern : row.out) {
        EXPECT_TRUE(std::regex_search(outcome.out, patternOf(pattern))) << "out does not match " << pattern << ":\n"
                                                                        << outcome.out;
    }
    EXPECT_EQ(folder.changes(row.written), std::vector<std::string>{}) << "in " << folder.path();
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Refusals, CommandLine, ::testing::ValuesIn(refusals()), rowName);
INSTANTIATE_TEST_SUITE_P(Runs, CommandLine, ::testing::ValuesIn(runs()), rowName);

// --- The picture ---------------------------------------------------------------------
std::string bytesOf(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A long render that changes Pitch and Direction: their lanes, the file loop
// and m:ss times; Gate, which does not change, gets no lane.
TEST(CommandLinePlot, DrawsALaneForEachInputThatChanges) {
    const CaseFolder folder("plot_lanes");
    const Outcome lanes = run(
        {"render", "{example}", "{case}/overview.f32", "--module", "{module}", "--quiet", "-y", "--rate", "8000", "--repeat",
         "On", "--duration", "65s", "--pitch", "0s=5,30s=6", "--direction", "0s=Fwd,40s=Rev", "--plot", "{case}/overview.svg"},
        folder.path());
    ASSERT_EQ(lanes.code, exitOk) << lanes.err;
    const std::string svg = bytesOf(folder.path() + "/overview.svg");
    for (const char* part : {">Pitch</text>", ">Direction</text>", ">Fwd</text>", ">Rev</text>", "loop start 3.74 V",
                             "loop end 7.90 V", ">1:00</text>"}) {
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    }

    const Outcome plain =
        run({"render", "{example}", "{case}/plain.f32", "--module", "{module}", "--quiet", "-y", "--plot", "{case}/plain.svg"},
            folder.path());
    ASSERT_EQ(plain.code, exitOk) << plain.err;
    const std::string plainSvg = bytesOf(folder.path() + "/plain.svg");
    EXPECT_NE(plainSvg.find(">Output L</text>"), std::string::npos);
    EXPECT_FALSE(std::regex_search(plainSvg, std::regex(">(Pitch|Gate|Direction)</text>")));
    EXPECT_EQ(folder.changes({"{case}/overview.f32", "{case}/overview.svg", "{case}/plain.f32", "{case}/plain.svg"}),
              std::vector<std::string>{});
}

#if defined(QX_HAVE_RSVG)
TEST(CommandLinePlot, DrawsPngThroughLibrsvg) {
    const CaseFolder folder("plot_png");
    const Outcome result = run(
        {"render", "{example}", "{out}", "--module", "{module}", "--quiet", "-y", "--plot", "{case}/picture.png"}, folder.path());
    ASSERT_EQ(result.code, exitOk) << result.err;
    const std::string png = bytesOf(folder.path() + "/picture.png");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GE(png.size(), 1000u);
    EXPECT_EQ(folder.changes({"{case}/out.f32", "{case}/picture.png"}), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace quillotron
