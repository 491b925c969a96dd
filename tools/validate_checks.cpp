/*
 * Holds the validator's checks and the table that lists them. runValidationCheck loads the module
 * library and hands it to one check, which returns a verdict with a detail text. Checks of the
 * binary interface work on the library or on plain HostInstances; those about playing use Rig,
 * whose start finds the player's pins, whose play names a file and announces the inputs, and whose
 * render then makes the guarded calls, in that order. Rendered frames are L, R and File Pos
 * interleaved, and several checks compare them bit for bit with a reference render. Rig's methods
 * report success as an empty string.
 */
#include "tools/validate_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/module_session.h"
#include "tools/validate_progress.h"

namespace quillotron {

namespace {

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;
using hostsim::ModuleLibrary;

CheckResult pass(std::string detail) { return {true, std::move(detail)}; }
CheckResult fail(std::string detail) { return {false, std::move(detail)}; }

constexpr float sentinel = 1.0e30f;       // stands in buffer samples the module must not touch
// In host values, where 1.0 is 10 V, so the limit is 40 V.
constexpr float largestPlausible = 4.0f;  // no PCM frame decodes anywhere near this loud
// Renders that are compared must have the same number of frames, since sameBits fails on a
// difference in length, so references and comparisons share this count. At 44100 Hz it is about
// 136 ms.
constexpr int64_t referenceFrames = 6000;


// The null test must come first, and the search stays within `limit` bytes, so a text without an
// end is refused instead of read on. With a limit of 256, a text of 255 characters passes and one
// of 256 fails; an empty text fails too.
bool boundedText(const char* text, size_t limit) {
    return text != nullptr && std::memchr(text, '\0', limit) != nullptr && text[0] != '\0';
}

// The pins a host of this interface drives, found by name.
struct PlayerPins {
    // An index of -1 stands for a pin not found. findPins returns at the first one missing, so the
    // slots after it stay at -1 and the rig must not be played.
    int32_t gate = -1, rewind = -1, file = -1, filePos = -1, startAdj = -1, endAdj = -1, pitch = -1;
    int32_t repeat = -1;
    int32_t outL = -1, outR = -1, filePosOut = -1, playLength = -1;
};

// One instance with the player's pins, fed constants: Gate 10 V, Pitch 5 V,
// End Adj 10 V, Repeat Off.
class Rig {
public:
    Rig(const ModuleLibrary& library, HostConfig config) : host(library, std::move(config)) {}

    std::string start() {
        const HostResult result = host.start();
        if (result != HostResult::ok) return std::string("the instance did not open: ") + hostsim::describe(result);
        return findPins();
    }

    // Fills `pins` from a table of slot, name, direction and type. The direction is needed to tell
    // the two pins named "File Pos" apart, one an input and one an output. All twelve must be
    // there, so a host with fewer pins cannot use this rig; checkPinCounts drives a plain
    // HostInstance for that.
    std::string findPins() {
        struct Want {
            int32_t* slot;
            const char* name;
            int32_t direction;
            int32_t type;
        };
        const Want wants[] = {
            {&pins.gate, "Gate", pinInput, pinTypeAudio},
            {&pins.rewind, "Rewind", pinInput, pinTypeAudio},
            {&pins.file, "Wave File in", pinInput, pinTypeText},
            {&pins.filePos, "File Pos", pinInput, pinTypeAudio},
            {&pins.startAdj, "Start Adj", pinInput, pinTypeAudio},
            {&pins.endAdj, "End Adj", pinInput, pinTypeAudio},
            {&pins.pitch, "Pitch", pinInput, pinTypeAudio},
            {&pins.repeat, "Repeat", pinInput, pinTypeEnum},
            {&pins.outL, "Output L", pinOutput, pinTypeAudio},
            {&pins.outR, "Output R", pinOutput, pinTypeAudio},
            {&pins.filePosOut, "File Pos", pinOutput, pinTypeAudio},
            {&pins.playLength, "Play Length (ms)", pinOutput, pinTypeAudio},
        };
        for (const Want& want : wants) {
            *want.slot = findPin(host, want.name, want.direction, want.type);
            if (*want.slot < 0) return std::string("no pin \"") + want.name + "\"";
        }
        return {};
    }

    // Names the file and announces every input with a one-off status.
    void play(const std::string& path) {
        // The name and the constants are set before the statuses go out, so that a module that
        // reacts to an event at once finds the new values. Rewind, File Pos and Start Adj are not
        // set here and keep what the host holds. Calling this again on the same instance names
        // another file, as checkHostileFiles does.
        host.config().fileName = path;
        host.setText(pins.file, path);
        host.setInputConstant(pins.gate, 1.0f);
        host.setInputConstant(pins.pitch, 0.5f);
        host.setInputConstant(pins.endAdj, 1.0f);
        host.setChoice(pins.repeat, 0);
        for (const hostsim::HostPin& pin : host.pins()) {
            if (pin.description >= 0 && pin.isInput()) host.sendPinStatus(pin.index, statusOneOff);
        }
    }

    // `frames` frames in host blocks of the buffer length, each block processed
    // from `startOffset` on; L, R and File Pos are appended to `out`,
    // interleaved. Fails when the module touched a sample outside the call's
    // range, changed an input buffer, or wrote a sample that is not finite.
    std::string render(int64_t frames, int32_t startOffset, std::vector<float>& out) {
        const int32_t length = host.config().blockSize;
        if (startOffset < 0 || startOffset >= length) return "bad start offset";
        while (frames > 0) {
            // With a block of 512 and an offset of 511 each call holds one sample, so 6000 frames
            // take 6000 calls; with offset 0 they take 11 calls of 512 and one of 368.
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(length - startOffset, frames));
            if (std::string problem = processGuarded(startOffset, count, out); !problem.empty()) return problem;
            frames -= count;
        }
        return {};
    }

    // Marks the outputs, copies the inputs, makes the call and then compares. offset + count must
    // not exceed the block size, as the frames are read from the buffers at those places. Inputs
    // are expected to hold their constants, so a rig whose inputs are fed by streams would fail
    // here. `out` grows only when the call has passed.
    std::string processGuarded(int32_t offset, int32_t count, std::vector<float>& out) {
        const int32_t outputs[3] = {pins.outL, pins.outR, pins.filePosOut};
        // Play Length is guarded like the others but left out of the render, which keeps a frame
        // at three values; audible, firstDifference and the frame loops count on that.
        const int32_t allOutputs[4] = {pins.outL, pins.outR, pins.filePosOut, pins.playLength};
        for (int32_t pin : allOutputs) {
            float* buffer = host.buffer(pin);
            std::fill(buffer, buffer + host.config().blockSize, sentinel);
        }
        std::vector<std::vector<float>> inputs;
        std::vector<int32_t> inputPins;
        for (const hostsim::HostPin& pin : host.pins()) {
            if (pin.isAudio() && pin.isInput()) {
                inputPins.push_back(pin.index);
                inputs.push_back(pin.buffer);
            }
        }
        if (HostResult result = host.processBlock(offset, count); result != HostResult::ok) {
            return std::string("process call failed: ") + hostsim::describe(result);
        }
        const int32_t length = host.config().blockSize;
        for (int32_t pin : allOutputs) {
            const float* buffer = host.buffer(pin);
            for (int32_t k = 0; k < length; ++k) {
                const bool inside = k >= offset && k < offset + count;
                if (!inside && buffer[k] != sentinel) {
                    return "a process call of samples " + std::to_string(offset) + ".." +
                           std::to_string(offset + count - 1) + " wrote output sample " + std::to_string(k);
                }
                if (inside && !std::isfinite(buffer[k])) {
                    if (pin == pins.playLength && !strictPlayLength) {
                        // Counts samples, not calls: a call of 512 with an infinite length
                        // throughout adds 512. checkHostileFiles asks only whether the count is
                        // above 0.
                        ++infinitePlayLengths;
                        continue;
                    }
                    return "output sample " + std::to_string(k) + " of pin " + std::to_string(pin) + " is not finite";
                }
            }
        }
        for (size_t i = 0; i < inputPins.size(); ++i) {
            const float* buffer = host.buffer(inputPins[i]);
            const float constant = host.pin(inputPins[i])->constant;
            for (int32_t k = 0; k < length; ++k) {
                const bool inside = k >= offset && k < offset + count;
                // Inside the call the host has put the constant there, so the copy from before may
                // be stale; outside it, the old content must still stand.
                const float expected = inside ? constant : inputs[i][static_cast<size_t>(k)];
                // Bits are compared, so a 0.0 turned into -0.0 is reported, which == would let
                // through.
                if (std::memcmp(&buffer[k], &expected, sizeof expected) != 0) {
                    return "the module wrote input pin " + std::to_string(inputPins[i]) + " sample " + std::to_string(k);
                }
            }
        }
        for (int32_t k = offset; k < offset + count; ++k) {
            for (int32_t pin : outputs) out.push_back(host.buffer(pin)[k]);
        }
        return {};
    }

    HostInstance host;
    PlayerPins pins;
    // A hostile file's Play Length may be infinite; everything else must
    // stay finite.
    bool strictPlayLength = true;
    int64_t infinitePlayLengths = 0;
};

HostConfig configWith(float rate, int32_t block) {
    HostConfig config;
    config.sampleRate = rate;
    config.blockSize = block;
    config.logCapacity = 64;
    return config;
}

// A render of the good file: the reference others are compared with.
std::string renderGood(const ModuleLibrary& library, const CheckContext& context, HostConfig config,
                       int32_t startOffset, std::vector<float>& out) {
    // A fresh instance for each render, so nothing played before carries over within the instance.
    // Frames are appended to `out`, so the vector must be empty for a comparison with a reference
    // to hold.
    Rig rig(library, std::move(config));
    if (std::string problem = rig.start(); !problem.empty()) return problem;
    rig.play(context.goodFile);
    return rig.render(referenceFrames, startOffset, out);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The first frame at which two interleaved L, R, File Pos renders differ.
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return "lengths differ";
    for (size_t i = 0; i < a.size(); ++i) {
        // Three values make a frame: index 7 is the R of frame 2, since 7 / 3 = 2.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return "first difference at frame " + std::to_string(i / 3);
    }
    return "no difference";
}

// One nonzero L or R sample is enough, however small; File Pos is not looked at, as it is no
// sound. The bound i + 2 keeps the last access inside the vector, and an empty render is not
// audible.
bool audible(const std::vector<float>& interleaved) {
    for (size_t i = 0; i + 2 < interleaved.size(); i += 3) {
        if (interleaved[i] != 0.0f || interleaved[i + 1] != 0.0f) return true;
    }
    return false;
}

// --- The checks --------------------------------------------------------------

CheckResult checkExports(const CheckContext&, const ModuleLibrary& library) {
    if (library.propertiesEntry() == nullptr || library.makeEntry() == nullptr) return fail("an export is missing");
    return pass("getModuleProperties and makeModule found");
}

CheckResult checkProperties(const CheckContext&, const ModuleLibrary& library) {
    // Starts zeroed, so a text the module does not fill in is null and boundedText refuses it.
    ModuleProperties props{};
    if (library.properties(0, props) != 1) return fail("getModuleProperties(0) did not answer 1");
    if (!boundedText(props.id, 256) || !boundedText(props.name, 256)) return fail("index 0 gives no ID or no name text");
    if (props.about != nullptr && std::memchr(props.about, '\0', 65536) == nullptr) return fail("the about text has no end");
    static const char marker[] = "untouched";
    ModuleProperties other{};
    // The three pointers are later compared as addresses, not as text, so even a write of an equal
    // text would show.
    other.id = other.name = other.about = marker;
    if (library.properties(1, other) != 0) return fail("getModuleProperties(1) did not answer 0");
    if (other.id != marker || other.name != marker || other.about != marker) {
        return fail("getModuleProperties(1) wrote the texts of a module that does not exist");
    }
    return pass(std::string("ID \"") + props.id + "\", name \"" + props.name + "\"");
}

CheckResult checkMake(const CheckContext&, const ModuleLibrary& library) {
    const struct {
        // Index and kind are varied one at a time around the accepted pair (0, 1), so each refusal
        // has one cause: (1, 1) and (-1, 1) are wrong in the index, the rest in the kind.
        int32_t index, kind;
    } refused[] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}};
    for (const auto& call : refused) {
        if (ModuleRecord* record = library.makeModule(call.index, call.kind, nullptr, nullptr); record != nullptr) {
            return fail("makeModule(" + std::to_string(call.index) + ", " + std::to_string(call.kind) +
                        ") made an instance");
        }
    }
    ModuleRecord* record = library.makeModule(0, 1, nullptr, nullptr);
    if (record == nullptr) return fail("makeModule(0, 1) made no instance");
    if (record->dispatcher == nullptr) return fail("the record has no dispatcher");
    // The dispatcher is called directly because no HostInstance owns this record. Closing is the
    // last use of the record; nothing here reads it after this call.
    const intptr_t closed = record->dispatcher(record, dispatchClose, 0, 0, nullptr, 0.0f);
    if (closed != 1) return fail("op 1 answered " + std::to_string(closed) + ", not 1");
    return pass("wrong index or kind refused, (0, 1) made and closed");
}

CheckResult checkRecord(const CheckContext&, const ModuleLibrary& library) {
    HostInstance a(library), b(library);
    if (a.make() != HostResult::ok || b.make() != HostResult::ok) return fail("makeModule made no instance");
    for (HostInstance* host : {&a, &b}) {
        if (HostResult result = host->checkRecord(); result != HostResult::ok) return fail(hostsim::describe(result));
        const ModuleRecord* record = host->record();
        // The value expected for each instance is the address of its own HostInstance, so a module
        // that mixed the two up fails here.
        if (record->hostData != host) return fail("the record's hostData is not the value makeModule was given");
        if (record->reserved0 != 0 || std::any_of(std::begin(record->reserved1), std::end(record->reserved1),
                                                  [](int32_t word) { return word != 0; })) {
            return fail("the record's reserved words are not zero");
        }
    }
    const ModuleRecord* ra = a.record();
    const ModuleRecord* rb = b.record();
    if (ra == rb || ra->module == rb->module) return fail("two instances share a record or a module object");
    if (ra->dispatcher != rb->dispatcher || ra->event != rb->event || ra->process != rb->process) {
        return fail("two new instances differ in their dispatcher, event or process entries");
    }
    return pass("magic, version 1, hostData kept, two instances distinct with equal entries");
}

CheckResult checkProcessDescriptor(const CheckContext&, const ModuleLibrary& library) {
    HostInstance a(library), b(library);
    if (a.start() != HostResult::ok || b.start() != HostResult::ok) return fail("the instances did not open");
    const ProcessDescriptor* first = a.processDescriptor();
    if (first == nullptr) return fail("op 13 answered no descriptor");
    if (first->count != 1 || first->recordSize != static_cast<int32_t>(sizeof(ProcessFunctionRecord))) {
        return fail("op 13's descriptor holds count " + std::to_string(first->count) + " and size " +
                    std::to_string(first->recordSize));
    }
    if (first->current == nullptr || first->current->function != a.record()->process) {
        return fail("op 13's descriptor does not name the installed process function");
    }
    // Must be saved before the second instance is asked: the descriptor is expected to be one
    // shared object whose `current` is set anew for each asker, so after the next call
    // first->current names the record of b, not of a.
    const ProcessFunctionRecord* currentOfA = first->current;
    const ProcessDescriptor* second = b.processDescriptor();
    if (second != first) return fail("op 13 of a second instance answered another descriptor");
    if (second->current == currentOfA || second->current == nullptr ||
        second->current->function != b.record()->process) {
        return fail("op 13 of a second instance does not name that instance's record");
    }
    return pass("count 1, record size " + std::to_string(sizeof(ProcessFunctionRecord)) + ", names the asker");
}

// 19 opcodes in two states, made and opened, give 38 calls. Each gets arguments that are not zero
// and a pointer to 64 zeroed bytes, so that a handler that acts on one of them can leave a trace.
CheckResult checkUnknownOpcodes(const CheckContext&, const ModuleLibrary& library) {
    const int32_t opcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 22, 100, 255, 256, 65535, -1, -2, -255, INT32_MIN, INT32_MAX};
    for (bool opened : {false, true}) {
        HostInstance host(library);
        const HostResult result = opened ? host.start() : host.make();
        if (result != HostResult::ok) return fail(std::string("no instance: ") + hostsim::describe(result));
        for (int32_t opcode : opcodes) {
            unsigned char scratch[64] = {};
            const ProcessFunction process = host.record()->process;
            // The host logs the module's calls to it, so a longer log after the dispatch means the
            // module called back.
            const size_t calls = host.log().size();
            const intptr_t answer = host.dispatch(opcode, 1, 1, scratch, 1.0f);
            const std::string where = " (op " + std::to_string(opcode) + (opened ? ", opened)" : ", not opened)");
            if (answer != 0) return fail("answered " + std::to_string(answer) + where);
            if (host.record()->process != process) return fail("changed the process entry" + where);
            if (std::any_of(std::begin(scratch), std::end(scratch), [](unsigned char c) { return c != 0; })) {
                return fail("wrote through the pointer" + where);
            }
            if (host.log().size() != calls) return fail("called the host" + where);
        }
    }
    return pass(std::to_string(std::size(opcodes)) + " opcodes answered 0, before and after open");
}

CheckResult checkPinDescriptions(const CheckContext&, const ModuleLibrary& library) {
    HostInstance host(library);
    if (host.make() != HostResult::ok) return fail("no instance");
    if (HostResult result = host.fetchDescriptions(); result != HostResult::ok) return fail(hostsim::describe(result));
    const std::vector<PinDescription>& descriptions = host.descriptions();
    if (descriptions.empty()) return fail("op 6 describes no pin");
    for (size_t d = 0; d < descriptions.size(); ++d) {
        const PinDescription& desc = descriptions[d];
        const std::string which = "description " + std::to_string(d);
        if (!boundedText(desc.name, 256)) return fail(which + " has no name");
        if (desc.direction != pinInput && desc.direction != pinOutput) return fail(which + " has no direction");
        if (desc.dataType == pinTypeEnum && !boundedText(desc.extra, 4096)) return fail(which + " is a choice without a list");
    }
    // The first index past the end and -1 catch a bound that is off by one, the extremes one lost
    // in a conversion or an overflow. With 12 descriptions the list is -1, 12 and the two ends of
    // int32_t.
    const int32_t outside[] = {-1, static_cast<int32_t>(descriptions.size()), INT32_MIN, INT32_MAX};
    for (int32_t index : outside) {
        PinDescription desc;
        // A nonzero pattern, so that a module that merely clears the record is caught as well.
        std::memset(&desc, 0xAB, sizeof desc);
        PinDescription untouched = desc;
        if (host.dispatch(dispatchGetPinProperties, index, 0, &desc) != 0) {
            return fail("op 6 answered 1 for index " + std::to_string(index));
        }
        if (std::memcmp(&desc, &untouched, sizeof desc) != 0) return fail("op 6 wrote a description for index " + std::to_string(index));
    }
    return pass(std::to_string(descriptions.size()) + " descriptions, indices outside answered 0");
}

// The four counts run on a plain HostInstance because Rig needs its twelve pins; there the check
// is that opening, statuses, processing and closing succeed. Twenty pins are then driven a second
// time through Rig, to find out whether the good file is heard.
CheckResult checkPinCounts(const CheckContext& context, const ModuleLibrary& library) {
    for (int32_t count : {0, 3, 16, 20}) {
        noteProgress("pin count " + std::to_string(count));
        HostConfig config = configWith(44100.0f, 256);
        config.pinCount = count;
        config.fileName = context.goodFile;
        HostInstance host(library, config);
        if (HostResult result = host.start(); result != HostResult::ok) {
            return fail("pin count " + std::to_string(count) + ": " + hostsim::describe(result));
        }
        // The host sends status events only for the pins it has.
        for (const hostsim::HostPin& pin : host.pins()) {
            if (pin.description >= 0 && pin.isInput()) host.sendPinStatus(pin.index, statusOneOff);
        }
        if (host.run(2048) != HostResult::ok) return fail("pin count " + std::to_string(count) + ": process failed");
        if (host.destroy() != 1) return fail("pin count " + std::to_string(count) + ": op 1 did not answer 1");
    }
    std::vector<float> out;
    HostConfig config = configWith(44100.0f, 256);
    config.pinCount = 20;
    if (std::string problem = renderGood(library, context, config, 0, out); !problem.empty()) {
        return fail("pin count 20: " + problem);
    }
    if (!audible(out)) return fail("pin count 20: the good file plays nothing");
    return pass("0, 3, 16 and 20 pins opened, driven and closed; 20 pins play");
}

// Without a callback the module has no way to call the host, so the log must stay empty. Whether
// the file can be heard is not asked: the render only has to pass the buffer guards.
CheckResult checkNullCallback(const CheckContext& context, const ModuleLibrary& library) {
    HostConfig config = configWith(44100.0f, 256);
    config.withCallback = false;
    Rig rig(library, config);
    if (std::string problem = rig.start(); !problem.empty()) return fail(problem);
    rig.play(context.goodFile);
    std::vector<float> out;
    if (std::string problem = rig.render(4096, 0, out); !problem.empty()) return fail(problem);
    if (rig.host.log().size() != 0) return fail("the host was called although it gave no callback");
    if (rig.host.destroy() != 1) return fail("op 1 did not answer 1");
    return pass("made, opened, driven and closed without a callback");
}

// Compares 64 instances playing side by side with one that played alone. State kept per module
// instead of per instance, such as a play position in a static variable, can show up as a render
// that differs.
CheckResult checkManyInstances(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> reference;
    if (std::string problem = renderGood(library, context, configWith(44100.0f, 256), 0, reference); !problem.empty()) {
        return fail(problem);
    }
    constexpr int instances = 64;
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int k = 0; k < instances; ++k) {
        rigs.push_back(std::make_unique<Rig>(library, configWith(44100.0f, 256)));
        if (std::string problem = rigs.back()->start(); !problem.empty()) return fail("instance " + std::to_string(k) + ": " + problem);
        rigs.back()->play(context.goodFile);
    }
    std::vector<std::vector<float>> outs(instances);
    for (int64_t done = 0; done < referenceFrames; done += 256) {
        // One block from each instance in turn, so their calls interleave; rendering them one
        // after another would hide state that is only disturbed between blocks. 6000 frames make
        // 23 rounds of 256 and a last one of 112.
        for (int k = 0; k < instances; ++k) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(256, referenceFrames - done));
            if (std::string problem = rigs[k]->processGuarded(0, count, outs[k]); !problem.empty()) {
                return fail("instance " + std::to_string(k) + ": " + problem);
            }
        }
    }
    for (int k = 0; k < instances; ++k) {
        if (!sameBits(outs[k], reference)) {
            return fail("instance " + std::to_string(k) + " of " + std::to_string(instances) + " plays differently: " +
                        firstDifference(outs[k], reference));
        }
    }
    // Close them in a mixed order, then one more must play as the first did.
    for (int k = 0; k < instances; k += 2) rigs[k].reset();
    // The even ones went first, 0 up to 62; now 63 down to 1, so each of the 64 is closed once.
    for (int k = instances - 1; k > 0; k -= 2) rigs[k].reset();
    std::vector<float> again;
    if (std::string problem = renderGood(library, context, configWith(44100.0f, 256), 0, again); !problem.empty()) {
        return fail("after closing all: " + problem);
    }
    if (!sameBits(again, reference)) return fail("after closing all, a new instance plays differently: " + firstDifference(again, reference));
    return pass(std::to_string(instances) + " instances play alike, and a new one after them");
}

CheckResult checkDestroyWithoutOpen(const CheckContext& context, const ModuleLibrary& library) {
    for (int k = 0; k < 100; ++k) {
        HostInstance host(library, configWith(44100.0f, 256));
        if (host.make() != HostResult::ok) return fail("makeModule failed at round " + std::to_string(k));
        // Odd rounds do part of the set-up first, so both a bare instance and one with rate, block
        // size and pins set are closed unopened, 50 of each. The results of these set-up calls are
        // not looked at; only the close has to answer 1.
        if (k % 2 == 1) {
            host.setSampleRate(48000.0f);
            host.setBlockSize(128);
            host.fetchDescriptions();
            host.connectPins();
        }
        if (host.destroy() != 1) return fail("op 1 without open did not answer 1");
    }
    {
        HostInstance opened(library, configWith(44100.0f, 256));
        if (opened.start() != HostResult::ok || opened.destroy() != 1) return fail("open then close failed");
    }
    std::vector<float> after;
    if (std::string problem = renderGood(library, context, configWith(44100.0f, 256), 0, after); !problem.empty()) {
        return fail(problem);
    }
    if (!audible(after)) return fail("after 100 instances closed unopened, the good file plays nothing");
    return pass("100 instances closed unopened; the next one plays");
}

CheckResult checkBlockSizes(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> reference;
    if (std::string problem = renderGood(library, context, configWith(44100.0f, 1024), 0, reference); !problem.empty()) {
        return fail(problem);
    }
    // A silent reference would match a silent render, so without this test the comparisons below
    // could pass with nothing played.
    if (!audible(reference)) return fail("the good file plays nothing");
    // The sizes run from one sample a call, which takes 6000 calls, to 4096, where the render is
    // one call of 4096 and one of 1904. Sizes such as 3, 5 and 1000 put the boundaries at places
    // that mostly do not line up with those of the 1024 reference.
    for (int32_t block : {1, 2, 3, 5, 16, 64, 100, 128, 512, 1000, 2048, 4096}) {
        noteProgress("block size " + std::to_string(block));
        std::vector<float> out;
        if (std::string problem = renderGood(library, context, configWith(44100.0f, block), 0, out); !problem.empty()) {
            return fail("block size " + std::to_string(block) + ": " + problem);
        }
        if (!sameBits(out, reference)) {
            return fail("block size " + std::to_string(block) + " plays differently from 1024: " + firstDifference(out, reference));
        }
    }
    return pass("block sizes 1 to 4096 play bit-identically, no sample outside a call touched");
}

CheckResult checkStartOffsets(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> reference;
    if (std::string problem = renderGood(library, context, configWith(44100.0f, 1024), 0, reference); !problem.empty()) {
        return fail(problem);
    }
    for (int32_t offset : {1, 17, 255, 511}) {
        noteProgress("start offset " + std::to_string(offset));
        std::vector<float> out;
        if (std::string problem = renderGood(library, context, configWith(44100.0f, 512), offset, out); !problem.empty()) {
            return fail("start offset " + std::to_string(offset) + ": " + problem);
        }
        if (!sameBits(out, reference)) {
            return fail("start offset " + std::to_string(offset) + " plays differently: " + firstDifference(out, reference));
        }
    }
    // Blocks split into calls of 100, 1 and the rest.
    Rig rig(library, configWith(44100.0f, 512));
    if (std::string problem = rig.start(); !problem.empty()) return fail(problem);
    rig.play(context.goodFile);
    std::vector<float> split;
    for (int64_t done = 0; done < referenceFrames;) {
        // 100 + 1 + 411 fill the 512 samples exactly, so each call continues where the last ended.
        // The final block has 368 frames left and becomes 100, 1 and 267.
        const int32_t pieces[3][2] = {{0, 100}, {100, 1}, {101, 411}};
        for (const auto& piece : pieces) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(piece[1], referenceFrames - done));
            if (count <= 0) break;
            if (std::string problem = rig.processGuarded(piece[0], count, split); !problem.empty()) {
                return fail("split blocks: " + problem);
            }
            done += count;
        }
    }
    if (!sameBits(split, reference)) return fail("split blocks play differently: " + firstDifference(split, reference));
    return pass("offsets 1, 17, 255, 511 and split blocks play bit-identically");
}

CheckResult checkStatusEvents(const CheckContext& context, const ModuleLibrary& library) {
    Rig rig(library, configWith(44100.0f, 64));
    if (std::string problem = rig.start(); !problem.empty()) return fail(problem);
    rig.play(context.goodFile);
    HostInstance& host = rig.host;
    std::vector<int32_t> inputs;
    for (const hostsim::HostPin& pin : host.pins()) {
        if (pin.description >= 0 && pin.isInput()) inputs.push_back(pin.index);
    }
    ProcessFunction seen = host.record()->process;
    size_t notices = host.processChangedNotices();
    // Gives a text when the process entry is null, or when it differs from the last one seen and
    // no notice has come from the module since then. Otherwise both remembered values are brought
    // up to date, so an old notice cannot excuse a later change.
    auto noticed = [&]() {
        const ProcessFunction now = host.record()->process;
        if (now == nullptr) return std::string("the process entry became null");
        if (now != seen && host.processChangedNotices() == notices) {
            return std::string("the process entry changed without op 22");
        }
        seen = now;
        notices = host.processChangedNotices();
        return std::string();
    };
    std::vector<float> out;
    // k picks the pin and, at different paces, its value and status, so the combinations keep
    // shifting: a choice switches every 7 steps, an audio value runs through 0, 0.25, 0.5, 0.75
    // and 1.0, and the status takes 0, 1 and 2 for three steps each.
    for (int k = 0; k < 6000; ++k) {
        const int32_t pin = inputs[static_cast<size_t>(k) % inputs.size()];
        const hostsim::HostPin* hostPin = host.pin(pin);
        if (hostPin->desc.dataType == pinTypeEnum) host.setChoice(pin, static_cast<int16_t>((k / 7) % 2));
        if (hostPin->desc.dataType == pinTypeAudio) host.setInputConstant(pin, static_cast<float>((k % 5) * 0.25));
        if (hostPin->desc.dataType == pinTypeText && k % 50 != 0) continue;  // reload the file now and then
        host.sendPinStatus(pin, (k / 3) % 3);
        if (std::string problem = noticed(); !problem.empty()) return fail(problem + " after a status event");
        if (k % 3 == 0) {
            // The offset reaches 39 at most and the count 23, so the range covers no more than the
            // first 62 of the block's 64 samples. Calls need not join up, since the rendered
            // frames are not compared with anything.
            if (std::string problem = rig.processGuarded(k % 40, 1 + k % 23, out); !problem.empty()) return fail(problem);
            if (std::string problem = noticed(); !problem.empty()) return fail(problem + " during a process call");
        }
    }
    return pass("6000 status events with process calls between them; every change of process entry announced");
}

CheckResult checkSampleRates(const CheckContext& context, const ModuleLibrary& library) {
    for (int32_t rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        noteProgress("sample rate " + std::to_string(rate));
        Rig rig(library, configWith(static_cast<float>(rate), 512));
        if (std::string problem = rig.start(); !problem.empty()) return fail(problem);
        rig.play(context.goodFile);
        // The file lasts goodFrames at 44100 Hz; at 5 V it plays at that speed.
        const double expected = context.goodFrames * (rate / 44100.0);
        // For a file of 4410 frames at 88200 Hz, 8820 samples are expected, 15278 are rendered and
        // a deviation of up to 90.2 is accepted. Rendering half as long again leaves room to
        // notice a file that plays too long.
        std::vector<float> out;
        if (std::string problem = rig.render(static_cast<int64_t>(expected * 1.5) + 2048, 0, out); !problem.empty()) {
            return fail(std::to_string(rate) + " Hz: " + problem);
        }
        // The length is taken from the first to the last nonzero frame, so silence inside the file
        // counts and a delay before it does not. Silence at the file's ends is not seen, so the
        // good file has to begin and end with sound to within the tolerance.
        int64_t first = -1, last = -1;
        for (size_t i = 0; i + 2 < out.size(); i += 3) {
            if (out[i] != 0.0f || out[i + 1] != 0.0f) {
                if (first < 0) first = static_cast<int64_t>(i / 3);
                last = static_cast<int64_t>(i / 3);
            }
        }
        if (first < 0) return fail(std::to_string(rate) + " Hz: the good file plays nothing");
        const double heard = static_cast<double>(last - first + 1);
        if (std::fabs(heard - expected) > 2.0 + expected * 0.01) {
            return fail(std::to_string(rate) + " Hz: played " + std::to_string(last - first + 1) + " samples, expected about " +
                        std::to_string(static_cast<int64_t>(expected)));
        }
    }
    return pass("8000 to 192000 Hz: the file lasts as long as it was recorded");
}

CheckResult checkHostileFiles(const CheckContext& context, const ModuleLibrary& library) {
    struct Case {
        std::string name;
        std::string path;
        hostsim::FileNameMode mode;
        // Marks a file that must stay silent; for the others either outcome is accepted, playing
        // or silence, as long as the output keeps within bounds. The cases added by hand below
        // leave it false.
        bool refused = false;
    };
    std::vector<Case> cases;
    for (const HostileFilePath& file : context.hostileFiles)
        cases.push_back({file.name, file.path, hostsim::FileNameMode::terminated, file.refused});
    cases.push_back({"a file that does not exist", context.folder + "/missing.wav", hostsim::FileNameMode::terminated});
    cases.push_back({"a folder", context.folder, hostsim::FileNameMode::terminated});
    cases.push_back({"an empty name", "", hostsim::FileNameMode::terminated});
    // The path here is the good one; what is tested is the mode in which the host hands over the
    // name. That mode has to be switched back before the good file is played on the same instance.
    cases.push_back({"a 300-byte name without an end", context.goodFile, hostsim::FileNameMode::unterminated});
    std::vector<std::string> unboundedLengths;
    for (const Case& item : cases) {
        noteProgress(item.name);
        HostConfig config = configWith(44100.0f, 512);
        config.fileNameMode = item.mode;
        Rig rig(library, config);
        if (std::string problem = rig.start(); !problem.empty()) return fail(item.name + ": " + problem);
        rig.strictPlayLength = false;
        rig.play(item.path);
        std::vector<float> out;
        if (std::string problem = rig.render(4096, 0, out); !problem.empty()) return fail(item.name + ": " + problem);
        for (size_t i = 0; i + 2 < out.size(); i += 3) {
            // Only L and R are held to the limit. A NaN cannot reach this comparison, where it
            // would pass unnoticed, because render has already failed on it.
            const float loudest = std::max(std::fabs(out[i]), std::fabs(out[i + 1]));
            if (loudest > largestPlausible) return fail(item.name + ": the audio reached " + std::to_string(loudest));
        }
        if (item.refused && audible(out)) return fail(item.name + ": the module plays a file it must refuse");
        if (rig.infinitePlayLengths > 0) unboundedLengths.push_back(item.name);
        rig.infinitePlayLengths = 0;
        // The same instance must play a good file afterwards.
        rig.host.config().fileNameMode = hostsim::FileNameMode::terminated;
        rig.play(context.goodFile);
        std::vector<float> good;
        if (std::string problem = rig.render(4096, 0, good); !problem.empty()) return fail(item.name + ", then the good file: " + problem);
        if (!audible(good)) return fail(item.name + ": the good file loaded after it plays nothing");
    }
    std::string detail = std::to_string(cases.size()) + " hostile files and names: no crash, audio finite, a good file plays after each";
    for (const std::string& name : unboundedLengths) detail += "; infinite Play Length for " + name;
    return pass(detail);
}

}  // namespace

// The library lives just as long as this call, so nothing a check returns may point into the
// module: details are strings of their own, and checkProperties copies the ID and name into one.
// The instances a check makes are its locals and are gone before the library is.
CheckResult runValidationCheck(const ValidationCheck& check, const CheckContext& context) {
    ModuleLibrary library;
    const hostsim::LoadResult result = library.load(context.modulePath);
    if (result != hostsim::LoadResult::ok) {
        return fail(std::string("cannot load: ") + hostsim::describe(result) +
                    (library.error().empty() ? "" : " (" + library.error() + ")"));
    }
    return check.run(context, library);
}

// Built on the first call and kept, so references to its entries stay valid; runCheckForParent
// keeps a pointer to one. That function picks a check by name and the last match wins, so names
// must be distinct, also from that of identifyCheck.
const std::vector<ValidationCheck>& validationChecks() {
    static const std::vector<ValidationCheck> checks = {
        {"exports", "the library loads and exports both entry points", checkExports},
        {"properties", "getModuleProperties describes module 0 and only it", checkProperties},
        {"make", "makeModule refuses a wrong index or kind", checkMake},
        {"record", "record magic, version, hostData and relations", checkRecord},
        {"process-descriptor", "op 13 descriptor names the asking instance's process function", checkProcessDescriptor},
        {"unknown-opcodes", "unknown dispatcher opcodes answer 0 and change nothing", checkUnknownOpcodes},
        {"pin-descriptions", "op 6 describes named pins and nothing beyond them", checkPinDescriptions},
        {"pin-counts", "host pin counts 0, 3, 16 and 20", checkPinCounts},
        {"null-callback", "an instance made without a host callback", checkNullCallback},
        {"many-instances", "64 instances at once, closed in mixed order", checkManyInstances},
        {"destroy-without-open", "instances closed without being opened", checkDestroyWithoutOpen},
        {"block-sizes", "block sizes 1 to 4096", checkBlockSizes},
        {"start-offsets", "process calls at start offsets and split blocks", checkStartOffsets},
        {"status-events", "rapid pin status events between process calls", checkStatusEvents},
        {"sample-rates", "sample rates 8000 to 192000 Hz", checkSampleRates},
        {"hostile-files", "broken, hostile and missing files", checkHostileFiles},
    };
    return checks;
}

}  // namespace quillotron
