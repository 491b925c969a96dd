// The checks of this player: they find its pins by name and play files
// whose sound they know, so they run only when the module is this player.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#if defined(__GLIBC__)
#include <fenv.h>
#endif

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/common/module_loader.h"
#include "tools/validate/validate_checks.h"
#include "tools/validate/validate_progress.h"
#include "tools/validate/validate_rig.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

// Sits outside the unnamed namespace; a const object at namespace scope is visible to other source
// files only if an earlier declaration makes it extern.
const char playerModuleId[] = "QX_Quillotron";

namespace {

using hostsim::HostConfig;
using hostsim::ModuleLibrary;

CheckResult pass(std::string detail) { return {true, std::move(detail)}; }
CheckResult fail(std::string detail) { return {false, std::move(detail)}; }

// An absolute sample value, so -5.0 breaks the limit just as 5.0 does. The hostile file check uses
// it to tell garbage read as audio from real sound.
constexpr float largestPlausible = 4.0f;  // no PCM frame decodes anywhere near this loud

// The player's pins, found by name.
struct PlayerPins {
    // -1 stands for "not found yet"; findPins treats any negative index as a missing pin.
    int32_t gate = -1, rewind = -1, file = -1, filePos = -1, startAdj = -1, endAdj = -1, pitch = -1;
    int32_t repeat = -1;
    int32_t outL = -1, outR = -1, filePosOut = -1, playLength = -1;
};

// One instance of the player, fed constants: Gate 10 V, Pitch 5 V, End Adj
// 10 V, Repeat Off.
class PlayerRig {
public:
    PlayerRig(const ModuleLibrary& library, HostConfig config) : rig(library, std::move(config)) {}

    // A Status tests true on success, so `!problem` is the failure branch here and in the checks.
    // The pins are looked up only once the rig has started; if the start fails they all stay -1.
    Status start() {
        if (Status problem = rig.start(); !problem) return problem;
        return findPins();
    }

    // Fills the pin slots from a table and stops at the first name the module lacks, leaving later
    // slots at -1. Every pin in the table is required, even those such as Rewind that no check
    // here drives, so a renamed pin fails each check at its start.
    Status findPins() {
        struct Want {
            int32_t* slot;
            const PlayerPin& pin;
        };
        const Want wants[] = {
            {&pins.gate, playerPins::gate},         {&pins.rewind, playerPins::rewind},
            {&pins.file, playerPins::waveFile},     {&pins.filePos, playerPins::filePos},
            {&pins.startAdj, playerPins::startAdj}, {&pins.endAdj, playerPins::endAdj},
            {&pins.pitch, playerPins::pitch},       {&pins.repeat, playerPins::repeat},
            {&pins.outL, playerPins::outputL},      {&pins.outR, playerPins::outputR},
            {&pins.filePosOut, playerPins::filePosOut}, {&pins.playLength, playerPins::playLength},
        };
        for (const Want& want : wants) {
            *want.slot = findPin(rig.host, want.pin);
            if (*want.slot < 0) return rigFailure(std::string("no pin \"") + want.pin.name + "\"");
        }
        return {};
    }

    // Names the file and announces every input with a one-off status.
    void play(const std::string& path) {
        // The name goes into the host's config and into the pin's text through the same
        // conversion, so the two agree. The config's file name mode is left alone: a caller that
        // wants another mode sets it before calling play.
        rig.host.config().fileName = hostPathOf(path);
        rig.host.setText(pins.file, hostPathOf(path));
        // Constants are tenths of the voltage: 1.0 is 10 V and 0.5 is 5 V.
        rig.host.setInputConstant(pins.gate, 1.0f);
        rig.host.setInputConstant(pins.pitch, 0.5f);
        rig.host.setInputConstant(pins.endAdj, 1.0f);
        rig.host.setChoice(pins.repeat, 0);
        // Comes last, so that every value above is in place when the inputs are announced.
        rig.announceInputs();
    }

    // `frames` frames; Output L and R of each frame appended to `out`.
    Status render(int64_t frames, std::vector<float>& out) {
        // Samples arrive interleaved, one per audio output and frame, so the two wanted channels
        // are picked out by position. With three outputs, L first and R second, frame 2 starts at
        // index 6 and gives all[6] and all[7]. A failed render returns before `out` is touched.
        std::vector<float> all;
        if (Status problem = rig.render(frames, 0, all); !problem) return problem;
        const size_t channels = rig.audioOutputs();
        const size_t left = outputOrdinal(pins.outL), right = outputOrdinal(pins.outR);
        for (size_t i = 0; i + channels <= all.size(); i += channels) {
            out.push_back(all[i + left]);
            out.push_back(all[i + right]);
        }
        return {};
    }

    // The place of an output pin among the audio outputs, in pin order.
    size_t outputOrdinal(int32_t pin) const {
        // Counts the audio outputs listed before the pin. After two inputs, the first audio output
        // gets 0 and the second 1, whatever their pin indexes are. An index that is not in the
        // list yields the total count, which is no valid channel, so pass only pins that findPins
        // has found.
        size_t ordinal = 0;
        for (const hostsim::HostPin& each : rig.host.pins()) {
            // Tested before counting, so the pin does not count itself.
            if (each.index == pin) return ordinal;
            if (each.isAudio() && !each.isInput()) ++ordinal;
        }
        return ordinal;
    }

    // Public because the checks reach through it to the host, to change the config or send a
    // status by hand.
    ValidationRig rig;
    PlayerPins pins;
};

// Any sample that is not exactly zero counts, however quiet; an empty buffer is silent.
bool audible(const std::vector<float>& stereo) {
    return std::any_of(stereo.begin(), stereo.end(), [](float sample) { return sample != 0.0f; });
}

// --- The checks --------------------------------------------------------------

CheckResult checkPlayerPins(const CheckContext& context, const ModuleLibrary& library) {
    PlayerRig player(library, configWith(44100.0f, 256));
    if (Status problem = player.start(); !problem) return fail(problem.error().message);
    player.play(context.goodFile);
    std::vector<float> out;
    // 4096 frames are about 93 ms at 44100 Hz, so the good file has to be heard within that time
    // of being named.
    if (Status problem = player.render(4096, out); !problem) return fail(problem.error().message);
    if (!audible(out)) return fail("the good file plays nothing at Gate 10 V and Pitch 5 V");
    return pass("the player's pins found by name; the good file plays");
}

// Measures the span from the first to the last nonzero frame, so a delay before the sound starts
// does not count and silence inside the file does no harm. Each rate gets its own instance.
CheckResult checkPlayedLength(const CheckContext& context, const ModuleLibrary& library) {
    for (int32_t rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        noteProgress("sample rate " + std::to_string(rate));
        PlayerRig player(library, configWith(static_cast<float>(rate), 512));
        if (Status problem = player.start(); !problem) return fail(problem.error().message);
        player.play(context.goodFile);
        // The file lasts goodFrames at 44100 Hz; at 5 V it plays at that speed.
        const double expected = context.goodFrames * (rate / 44100.0);
        std::vector<float> out;
        // Renders past the expected end so that a file played too long shows up. For 8000 expected
        // samples this is 14048 frames: half as much again, plus 2048 for a late start.
        if (Status problem = player.render(static_cast<int64_t>(expected * 1.5) + 2048, out); !problem) {
            return fail(std::to_string(rate) + " Hz: " + problem.error().message);
        }
        int64_t first = -1, last = -1;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            // One nonzero channel is enough; i steps over L and R pairs, so i / 2 is the frame
            // number.
            if (out[i] != 0.0f || out[i + 1] != 0.0f) {
                if (first < 0) first = static_cast<int64_t>(i / 2);
                last = static_cast<int64_t>(i / 2);
            }
        }
        if (first < 0) return fail(std::to_string(rate) + " Hz: the good file plays nothing");
        const double heard = static_cast<double>(last - first + 1);
        // Allows 1% plus two samples: 82 either way for 8000 expected. The fixed two matter for
        // short files, where 1% is less than a sample.
        if (std::fabs(heard - expected) > 2.0 + expected * 0.01) {
            return fail(std::to_string(rate) + " Hz: played " + std::to_string(last - first + 1) +
                        " samples, expected about " + std::to_string(static_cast<int64_t>(expected)));
        }
    }
    return pass("8000 to 192000 Hz: the file lasts as long as it was recorded");
}

CheckResult checkHostileFiles(const CheckContext& context, const ModuleLibrary& library) {
    struct Case {
        std::string name;
        std::string path;
        hostsim::FileNameMode mode;
        // Cases that leave this out may play or stay silent; only a file marked refused has to be
        // silent.
        bool refused = false;
    };
    std::vector<Case> cases;
    for (const HostileFilePath& file : context.hostileFiles) {
        cases.push_back({file.name, file.path, hostsim::FileNameMode::terminated, file.refused});
    }
    cases.push_back({"a file that does not exist", context.folder + "/missing.wav", hostsim::FileNameMode::terminated});
    cases.push_back({"a folder", context.folder, hostsim::FileNameMode::terminated});
    cases.push_back({"an empty name", "", hostsim::FileNameMode::terminated});
    // The path itself is good here; only the way the host hands over the name differs.
    cases.push_back({"a 300-byte name without an end", context.goodFile, hostsim::FileNameMode::unterminated});
    for (const Case& item : cases) {
        noteProgress(item.name);
        HostConfig config = configWith(44100.0f, 512);
        config.fileNameMode = item.mode;
        // A new instance for each case, so a failure belongs to the file or name in the message
        // and not to an earlier one.
        PlayerRig player(library, config);
        if (Status problem = player.start(); !problem) return fail(item.name + ": " + problem.error().message);
        player.play(item.path);
        std::vector<float> out;
        if (Status problem = player.render(4096, out); !problem)
            return fail(item.name + ": " + problem.error().message);
        for (float sample : out) {
            if (std::fabs(sample) > largestPlausible) {
                return fail(item.name + ": the audio reached " + std::to_string(std::fabs(sample)));
            }
        }
        if (item.refused && audible(out)) return fail(item.name + ": the module plays a file it must refuse");
        // The same instance must play a good file afterwards.
        player.rig.host.config().fileNameMode = hostsim::FileNameMode::terminated;
        player.play(context.goodFile);
        // A separate buffer, because render appends: `out` may already hold sound from the hostile
        // file and would pass as audible even if the good file stayed silent.
        std::vector<float> good;
        if (Status problem = player.render(4096, good); !problem) {
            return fail(item.name + ", then the good file: " + problem.error().message);
        }
        if (!audible(good)) return fail(item.name + ": the good file loaded after it plays nothing");
    }
    return pass(std::to_string(cases.size()) +
                " hostile files and names: no crash, every output finite, a good file plays after each");
}

#if defined(__GLIBC__)
// A strict host: division by zero, invalid operations and overflow trap
// while the module runs. At host rates that make the module's own
// arithmetic divide by zero, overflow or meet a NaN, with a played sample
// before the first load and then every hostile file and the good one, no
// call may trap, and every call must hand the host back its state (masks,
// rounding, sticky flags) and call the host back under it.
CheckResult checkStrictHost(const CheckContext& context, const ModuleLibrary& library) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        // 1e-40 is subnormal as a float, and its reciprocal, 1e40, is beyond the largest float of
        // about 3.4e38, so dividing by this rate overflows where dividing by 0 traps as a division
        // by zero.
        float rate;
    } rates[] = {{"44100", 44100.0f}, {"0", 0.0f}, {"1e-40", 1e-40f},
                 {"NaN", std::numeric_limits<float>::quiet_NaN()}, {"+inf", inf}, {"-inf", -inf}};
    std::vector<std::string> files;
    for (const HostileFilePath& file : context.hostileFiles) files.push_back(file.path);
    files.push_back(context.goodFile);
    for (const auto& rate : rates) {
        const std::string at = std::string("host rate ") + rate.name + ": ";
        noteProgress(at + "strict host");
        HostConfig config = configWith(rate.rate, 512);
        config.trappedExceptions = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
        PlayerRig player(library, config);
        if (Status problem = player.start(); !problem) return fail(at + problem.error().message);
        // The gate is set and announced by hand because play() would also name a file, and this
        // first render has to run with none loaded.
        player.rig.host.setInputConstant(player.pins.gate, 1.0f);
        player.rig.host.sendPinStatus(player.pins.gate, statusStreaming);
        std::vector<float> out;
        if (Status problem = player.render(512, out); !problem)
            return fail(at + "before a load: " + problem.error().message);
        // One instance takes all the files in turn, so each load replaces the one before, and the
        // good file comes last. What is heard is not judged here; `out` just collects it.
        for (const std::string& file : files) {
            player.play(file);
            if (Status problem = player.render(2048, out); !problem)
                return fail(at + file + ": " + problem.error().message);
        }
        // Read once per rate after the last file, so the message can name the rate but not the
        // file.
        if (const size_t breaches = player.rig.host.floatStateBreaches(); breaches > 0) {
            return fail(at + std::to_string(breaches) +
                        " calls returned to the host, or called it back, with its floating-point state changed");
        }
    }
    return pass("host rates 44100, 0, 1e-40, NaN and ±inf with " + std::to_string(files.size()) +
                " files: no trap, the host's state handed back on every call and callback");
}
#endif

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The check functions are local to this file and are reached only through this table: a
// new check needs an entry here, under the same #if as its function.
const std::vector<ValidationCheck>& playerChecks() {
    constexpr CheckScope player = CheckScope::player;
    static const std::vector<ValidationCheck> checks = {
        {"player-pins", "the player's pins by name; the good file plays", player, checkPlayerPins},
        {"played-length", "at 8000 to 192000 Hz a file lasts as long as it was recorded", player, checkPlayedLength},
        {"hostile-files", "broken, hostile and missing files", player, checkHostileFiles},
#if defined(__GLIBC__)
        {"strict-host", "a host that traps division by zero, invalid operations and overflow", player, checkStrictHost},
#endif
    };
    return checks;
}

}  // namespace quillotron
