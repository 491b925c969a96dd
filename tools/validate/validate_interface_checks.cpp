// The checks any module of this interface must pass. They find their way
// by the module's exports, records and pin descriptions alone, and drive
// the module with the rig's scene (validate_rig.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tools/validate/allocation_counter.h"
#include "tools/validate/validate_checks.h"
#include "tools/validate/validate_progress.h"
#include "tools/validate/validate_rig.h"

namespace quillotron {

namespace {

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;
using hostsim::ModuleLibrary;

CheckResult pass(std::string detail) { return {true, std::move(detail)}; }
CheckResult fail(std::string detail) { return {false, std::move(detail)}; }

// The default length of a compared render, about 0.136 s at 44100 Hz; short enough to repeat for
// many settings.
constexpr int64_t referenceFrames = 6000;

// The terminator must lie within the first limit bytes: with a limit of 256, 255 characters pass
// and 256 fail. The search is bounded, so text without an end is not read past the limit. Null and
// empty text fail as well.
bool boundedText(const char* text, size_t limit) {
    return text != nullptr && std::memchr(text, '\0', limit) != nullptr && text[0] != '\0';
}

// The scene at 44100 Hz and 1024-sample blocks: what other ways of driving
// the module must reproduce bit for bit.
Status reference(const ModuleLibrary& library, const CheckContext& context, std::vector<float>& out, size_t& channels,
                 int64_t frames = referenceFrames) {
    ValidationRig rig(library, configWith(44100.0f, 1024));
    if (Status problem = rig.start(); !problem) return problem;
    rig.feedScene(context.goodFile, frames);
    // Set only once the rig has started; after an error the caller must use neither channels nor
    // out.
    channels = rig.audioOutputs();
    return rig.render(frames, 0, out);
}

CheckResult checkExports(const CheckContext&, const ModuleLibrary& library) {
    // Looks at the entry addresses only and calls nothing, so it tells a missing export from one
    // that misbehaves.
    if (library.propertiesEntry() == nullptr || library.makeEntry() == nullptr) return fail("an export is missing");
    return pass("getModuleProperties and makeModule found");
}

CheckResult checkProperties(const CheckContext&, const ModuleLibrary& library) {
    // Zeroed first, so a field the module leaves alone reads as null below.
    ModuleProperties props{};
    if (library.properties(0, props) != 1) return fail("getModuleProperties(0) did not answer 1");
    if (!boundedText(props.id, 256) || !boundedText(props.name, 256)) return fail("index 0 gives no ID or no name text");
    // The about text may be null, but if given it must end within 65536 bytes.
    if (props.about != nullptr && std::memchr(props.about, '\0', 65536) == nullptr) return fail("the about text has no end");
    static const char marker[] = "untouched";
    ModuleProperties other{};
    other.id = other.name = other.about = marker;
    if (library.properties(1, other) != 0) return fail("getModuleProperties(1) did not answer 0");
    // Compares addresses, not text: the pointers must still be the marker's, so even a new pointer
    // to an equal string would show.
    if (other.id != marker || other.name != marker || other.about != marker) {
        return fail("getModuleProperties(1) wrote the texts of a module that does not exist");
    }
    return pass(std::string("ID \"") + props.id + "\", name \"" + props.name + "\"");
}

CheckResult checkMake(const CheckContext&, const ModuleLibrary& library) {
    // Each pair has one wrong value: index 1 or -1 with the valid kind 1, or the valid index 0
    // with kind 0, 2 or -1. The accepted pair (0, 1) is tried after them.
    const struct {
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
    // Closes through the record's own dispatcher, as no HostInstance owns this record. The record
    // is not used after this call.
    const intptr_t closed = record->dispatcher(record, dispatchClose, 0, 0, nullptr, 0.0f);
    if (closed != 1) return fail("op 1 answered " + std::to_string(closed) + ", not 1");
    return pass("wrong index or kind refused, (0, 1) made and closed");
}

CheckResult checkRecord(const CheckContext&, const ModuleLibrary& library) {
    // Both instances live to the end of the check. Were one closed before the other was made, the
    // allocator could hand out the same address again and the comparisons would prove nothing.
    HostInstance a(library), b(library);
    if (a.make() != HostResult::ok || b.make() != HostResult::ok) return fail("makeModule made no instance");
    for (HostInstance* host : {&a, &b}) {
        if (HostResult result = host->checkRecord(); result != HostResult::ok) return fail(hostsim::describe(result));
        const ModuleRecord* record = host->record();
        // The value expected is the host's own address, so each of the two records must lead back
        // to its own host and not to the other's.
        if (record->hostData != host) return fail("the record's hostData is not the value makeModule was given");
        if (record->reserved0 != 0 || std::any_of(std::begin(record->reserved1), std::end(record->reserved1),
                                                  [](int32_t word) { return word != 0; })) {
            return fail("the record's reserved words are not zero");
        }
    }
    const ModuleRecord* ra = a.record();
    const ModuleRecord* rb = b.record();
    if (ra == rb || ra->module == rb->module) return fail("two instances share a record or a module object");
    // The objects must differ but the code is shared: neither instance has been opened or driven,
    // so both still hold their initial entries.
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
    // Kept before the second instance is asked: both get the same descriptor, and asking b makes
    // it name b, so first->current no longer shows a's record after that.
    const ProcessFunctionRecord* currentOfA = first->current;
    const ProcessDescriptor* second = b.processDescriptor();
    if (second != first) return fail("op 13 of a second instance answered another descriptor");
    // The address of the descriptor is shared, but what it names must have moved on to b: not a's
    // record, not null, and a record holding b's process function.
    if (second->current == currentOfA || second->current == nullptr ||
        second->current->function != b.record()->process) {
        return fail("op 13 of a second instance does not name that instance's record");
    }
    return pass("count 1, record size " + std::to_string(sizeof(ProcessFunctionRecord)) + ", names the asker");
}

CheckResult checkUnknownOpcodes(const CheckContext&, const ModuleLibrary& library) {
    // Values near the opcodes in use, and far ones that would show a narrowed comparison: the low
    // byte of -255 is 1, so a dispatcher looking at that byte alone would take it for op 1, the
    // close.
    const int32_t opcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 22, 100, 255, 256, 65535, -1, -2, -255, INT32_MIN, INT32_MAX};
    // A new instance for each state, since an op might be handled differently once the module is
    // open.
    for (bool opened : {false, true}) {
        HostInstance host(library);
        const HostResult result = opened ? host.start() : host.make();
        if (result != HostResult::ok) return fail(std::string("no instance: ") + hostsim::describe(result));
        for (int32_t opcode : opcodes) {
            // Zeroed for each opcode and passed as the pointer, so any nonzero byte afterwards is
            // the module's writing.
            unsigned char scratch[64] = {};
            const ProcessFunction process = host.record()->process;
            // Making and opening may already have called the host, so the log is compared with its
            // size just before the call, not with zero.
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
    // Asked of an instance that is made but not opened: the descriptions must be available before
    // open.
    if (HostResult result = host.fetchDescriptions(); result != HostResult::ok) return fail(hostsim::describe(result));
    const std::vector<PinDescription>& descriptions = host.descriptions();
    if (descriptions.empty()) return fail("op 6 describes no pin");
    for (size_t d = 0; d < descriptions.size(); ++d) {
        const PinDescription& desc = descriptions[d];
        const std::string which = "description " + std::to_string(d);
        if (!boundedText(desc.name, 256)) return fail(which + " has no name");
        if (desc.direction != pinInput && desc.direction != pinOutput) return fail(which + " has no direction");
        // For an enum pin, extra holds the list of choices, which needs an end within 4096 bytes;
        // for other types extra is not looked at.
        if (desc.dataType == pinTypeEnum && !boundedText(desc.extra, 4096)) return fail(which + " is a choice without a list");
    }
    // The size itself is the first index past the end: with 5 descriptions, 0 to 4 exist and 5
    // must be refused.
    const int32_t outside[] = {-1, static_cast<int32_t>(descriptions.size()), INT32_MIN, INT32_MAX};
    for (int32_t index : outside) {
        PinDescription desc;
        // A fill other than zero shows a module that clears the description before it rejects the
        // index. The bytes are only compared, as the pointers among them are not valid.
        std::memset(&desc, 0xAB, sizeof desc);
        PinDescription untouched = desc;
        if (host.dispatch(dispatchGetPinProperties, index, 0, &desc) != 0) {
            return fail("op 6 answered 1 for index " + std::to_string(index));
        }
        if (std::memcmp(&desc, &untouched, sizeof desc) != 0) return fail("op 6 wrote a description for index " + std::to_string(index));
    }
    return pass(std::to_string(descriptions.size()) + " descriptions, indices outside answered 0");
}

CheckResult checkPinCounts(const CheckContext& context, const ModuleLibrary& library) {
    for (int32_t count : {0, 3, 16, 20}) {
        noteProgress("pin count " + std::to_string(count));
        HostConfig config = configWith(44100.0f, 256);
        // The host's count need not match the number of descriptions, so the module must cope with
        // fewer pins than it describes, none at all in the first round.
        config.pinCount = count;
        ValidationRig rig(library, config);
        const std::string which = "pin count " + std::to_string(count) + ": ";
        if (Status problem = rig.start(); !problem) return fail(which + problem.error().message);
        // The host sends status events only for the pins it has.
        rig.feedScene(context.goodFile, 2048);
        std::vector<float> out;
        if (Status problem = rig.render(2048, 0, out); !problem) return fail(which + problem.error().message);
        // Closed here by hand so that the answer to op 1 can be tested.
        if (rig.host.destroy() != 1) return fail(which + "op 1 did not answer 1");
    }
    return pass("0, 3, 16 and 20 pins opened, driven and closed");
}

CheckResult checkNullCallback(const CheckContext& context, const ModuleLibrary& library) {
    HostConfig config = configWith(44100.0f, 256);
    // Leaves out the function the module would call, so the whole life of the instance, from make
    // to close, must do without it.
    config.withCallback = false;
    ValidationRig rig(library, config);
    if (Status problem = rig.start(); !problem) return fail(problem.error().message);
    rig.feedScene(context.goodFile, 4096);
    std::vector<float> out;
    if (Status problem = rig.render(4096, 0, out); !problem) return fail(problem.error().message);
    if (rig.host.log().size() != 0) return fail("the host was called although it gave no callback");
    if (rig.host.destroy() != 1) return fail("op 1 did not answer 1");
    return pass("made, opened, driven and closed without a callback");
}

CheckResult checkManyInstances(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> first;
    size_t channels = 0;
    // Rendered before the other instances exist, so it shows how the module plays alone.
    if (Status problem = renderScene(library, context.goodFile, configWith(44100.0f, 256), referenceFrames, 0, first);
        !problem) {
        return fail(problem.error().message);
    }
    constexpr int instances = 64;
    std::vector<std::unique_ptr<ValidationRig>> rigs;
    for (int k = 0; k < instances; ++k) {
        // Held by pointer so that each rig keeps its address while the vector grows; checkRecord
        // shows that a record's hostData is its host's address.
        rigs.push_back(std::make_unique<ValidationRig>(library, configWith(44100.0f, 256)));
        if (Status problem = rigs.back()->start(); !problem) {
            return fail("instance " + std::to_string(k) + ": " + problem.error().message);
        }
        rigs.back()->feedScene(context.goodFile, referenceFrames);
        channels = rigs.back()->audioOutputs();
    }
    std::vector<std::vector<float>> outs(instances);
    // The instances take turns block by block, so state shared between them would mix their
    // scenes. The last round has 112 frames: 23 blocks of 256 make 5888 of the 6000.
    for (int64_t done = 0; done < referenceFrames; done += 256) {
        for (int k = 0; k < instances; ++k) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(256, referenceFrames - done));
            if (Status problem = rigs[k]->processGuarded(0, count, outs[k]); !problem) {
                return fail("instance " + std::to_string(k) + ": " + problem.error().message);
            }
        }
    }
    for (int k = 0; k < instances; ++k) {
        if (!sameBits(outs[k], first)) {
            return fail("instance " + std::to_string(k) + " of " + std::to_string(instances) +
                        " plays differently: " + firstDifference(outs[k], first, channels));
        }
    }
    // Close them in a mixed order, then one more must play as the first did.
    for (int k = 0; k < instances; k += 2) rigs[k].reset();
    for (int k = instances - 1; k > 0; k -= 2) rigs[k].reset();
    std::vector<float> again;
    // A fresh instance after the last one has gone shows damage that closing did to data kept in
    // the module.
    if (Status problem = renderScene(library, context.goodFile, configWith(44100.0f, 256), referenceFrames, 0, again);
        !problem) {
        return fail("after closing all: " + problem.error().message);
    }
    if (!sameBits(again, first)) {
        return fail("after closing all, a new instance plays differently: " + firstDifference(again, first, channels));
    }
    return pass(std::to_string(instances) + " instances play alike, and a new one after them");
}

CheckResult checkDestroyWithoutOpen(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> before;
    if (Status problem = renderScene(library, context.goodFile, configWith(44100.0f, 256), referenceFrames, 0, before);
        !problem) {
        return fail(problem.error().message);
    }
    for (int k = 0; k < 100; ++k) {
        HostInstance host(library, configWith(44100.0f, 256));
        if (host.make() != HostResult::ok) return fail("makeModule failed at round " + std::to_string(k));
        // Odd rounds go through sample rate, block size, descriptions and pins but stop short of
        // open; even rounds close straight after make.
        if (k % 2 == 1) {
            host.setSampleRate(48000.0f);
            host.setBlockSize(128);
            host.fetchDescriptions();
            host.connectPins();
        }
        if (host.destroy() != 1) return fail("op 1 without open did not answer 1");
    }
    {
        // One ordinary open and close follows the unopened ones, so a module left unable to open
        // is found before the final render.
        HostInstance opened(library, configWith(44100.0f, 256));
        if (opened.start() != HostResult::ok || opened.destroy() != 1) return fail("open then close failed");
    }
    std::vector<float> after;
    if (Status problem = renderScene(library, context.goodFile, configWith(44100.0f, 256), referenceFrames, 0, after);
        !problem) {
        return fail(problem.error().message);
    }
    if (!sameBits(after, before)) return fail("after 100 instances closed unopened, a new one plays differently");
    return pass("100 instances closed unopened; the next one plays as the one before them");
}

CheckResult checkBlockSizes(const CheckContext& context, const ModuleLibrary& library) {
    // Long enough for the scene to change every input several times.
    constexpr int64_t frames = 40000;
    std::vector<float> wanted;
    size_t channels = 0;
    if (Status problem = reference(library, context, wanted, channels, frames); !problem)
        return fail(problem.error().message);
    // 1024 is left out because it is the reference's own size. At size 1 the 40000 frames take
    // 40000 calls.
    for (int32_t block : {1, 2, 3, 5, 16, 64, 100, 128, 512, 1000, 2048, 4096}) {
        noteProgress("block size " + std::to_string(block));
        std::vector<float> out;
        if (Status problem = renderScene(library, context.goodFile, configWith(44100.0f, block), frames, 0, out);
            !problem) {
            return fail("block size " + std::to_string(block) + ": " + problem.error().message);
        }
        if (!sameBits(out, wanted)) {
            return fail("block size " + std::to_string(block) + " plays differently from 1024: " +
                        firstDifference(out, wanted, channels));
        }
    }
    // A host whose calls vary: buffers of 4096, each call a random count at a
    // random start offset, the same sequence on every run.
    constexpr uint32_t seed = 20240611;
    noteProgress("random call sizes, seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ValidationRig rig(library, configWith(44100.0f, 4096));
    if (Status problem = rig.start(); !problem) return fail(problem.error().message);
    rig.feedScene(context.goodFile, frames);
    std::vector<float> out;
    int64_t calls = 0;
    for (int64_t done = 0; done < frames; ++calls) {
        // Sizes spread evenly over their logarithm: short calls as often as long ones.
        const double size = std::exp(std::uniform_real_distribution<double>(0.0, std::log(4096.0))(random));
        // Truncation turns 1.7 into 1, and the clamp holds the result to 1..4096 if rounding puts
        // size slightly outside.
        const int32_t count = std::clamp(static_cast<int32_t>(size), 1, 4096);
        // Keeps offset + count within the buffer: a count of 4000 may start at 0 to 96.
        const int32_t offset = std::uniform_int_distribution<int32_t>(0, 4096 - count)(random);
        // Only the final call can be shortened, so that out ends at exactly 40000 frames and can
        // be compared with the reference.
        const int32_t used = static_cast<int32_t>(std::min<int64_t>(count, frames - done));
        if (Status problem = rig.processGuarded(offset, used, out); !problem) {
            return fail("random call sizes: " + problem.error().message);
        }
        done += used;
    }
    if (!sameBits(out, wanted)) {
        return fail("calls of random sizes (seed " + std::to_string(seed) + ") play differently: " +
                    firstDifference(out, wanted, channels));
    }
    return pass("block sizes 1 to 4096 and " + std::to_string(calls) +
                " calls of random sizes play bit-identically, no sample outside a call touched");
}

CheckResult checkStartOffsets(const CheckContext& context, const ModuleLibrary& library) {
    std::vector<float> wanted;
    size_t channels = 0;
    if (Status problem = reference(library, context, wanted, channels); !problem) return fail(problem.error().message);
    // The buffers hold 512 samples, so offset 511 is the last position a call can start at.
    for (int32_t offset : {1, 17, 255, 511}) {
        noteProgress("start offset " + std::to_string(offset));
        std::vector<float> out;
        if (Status problem =
                renderScene(library, context.goodFile, configWith(44100.0f, 512), referenceFrames, offset, out);
            !problem) {
            return fail("start offset " + std::to_string(offset) + ": " + problem.error().message);
        }
        if (!sameBits(out, wanted)) {
            return fail("start offset " + std::to_string(offset) + " plays differently: " +
                        firstDifference(out, wanted, channels));
        }
    }
    // Blocks split into calls of 100, 1 and the rest.
    ValidationRig rig(library, configWith(44100.0f, 512));
    if (Status problem = rig.start(); !problem) return fail(problem.error().message);
    rig.feedScene(context.goodFile, referenceFrames);
    std::vector<float> split;
    for (int64_t done = 0; done < referenceFrames;) {
        // Start and length of each call; together they cover samples 0 to 511 without a gap or
        // overlap. With 6000 frames, 11 full blocks make 5632 and the last 368 are split into 100,
        // 1 and 267.
        const int32_t pieces[3][2] = {{0, 100}, {100, 1}, {101, 411}};
        for (const auto& piece : pieces) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(piece[1], referenceFrames - done));
            // Ends a block early when the frames run out between two pieces, so that no call of
            // zero samples is made.
            if (count <= 0) break;
            if (Status problem = rig.processGuarded(piece[0], count, split); !problem) {
                return fail("split blocks: " + problem.error().message);
            }
            done += count;
        }
    }
    if (!sameBits(split, wanted)) {
        return fail("split blocks play differently: " + firstDifference(split, wanted, channels));
    }
    return pass("offsets 1, 17, 255, 511 and split blocks play bit-identically");
}

CheckResult checkStatusEvents(const CheckContext& context, const ModuleLibrary& library) {
    ValidationRig rig(library, configWith(44100.0f, 64));
    if (Status problem = rig.start(); !problem) return fail(problem.error().message);
    rig.feedScene(context.goodFile, 0);
    HostInstance& host = rig.host;
    std::vector<int32_t> inputs;
    for (const hostsim::HostPin& pin : host.pins()) {
        // A host pin without a description is left out, as nothing tells what to feed it.
        if (pin.description >= 0 && pin.isInput()) inputs.push_back(pin.index);
    }
    if (inputs.empty()) return pass("no input pins to send status events to");
    ProcessFunction seen = host.record()->process;
    size_t notices = host.processChangedNotices();
    // Holds the rule tested after each step: the process entry must not be null, and if it has
    // changed since the last look, at least one notice must have come. A notice without a change
    // is accepted. It then moves the baseline on, so an earlier notice cannot cover a later
    // change.
    auto noticed = [&]() {
        const ProcessFunction now = host.record()->process;
        if (now == nullptr) return rigFailure("the process entry became null");
        if (now != seen && host.processChangedNotices() == notices) {
            return rigFailure("the process entry changed without op 22");
        }
        seen = now;
        notices = host.processChangedNotices();
        return Status();
    };
    std::vector<float> out;
    for (int k = 0; k < 6000; ++k) {
        // Goes round the inputs; with 5 of them, step 7 takes the third.
        const int32_t pin = inputs[static_cast<size_t>(k) % inputs.size()];
        const hostsim::HostPin* hostPin = host.pin(pin);
        // Choices alternate between entries 0 and 1, and audio values go round 0, 0.25, 0.5, 0.75
        // and 1.
        if (hostPin->desc.dataType == pinTypeEnum) host.setChoice(pin, static_cast<int16_t>((k / 7) % 2));
        if (hostPin->desc.dataType == pinTypeAudio) host.setInputConstant(pin, static_cast<float>((k % 5) * 0.25));
        if (hostPin->desc.dataType == pinTypeText && k % 50 != 0) continue;  // reload the file now and then
        // The status goes 0, 0, 0, 1, 1, 1, 2, 2, 2 and round again as k rises, whether or not the
        // value has changed.
        host.sendPinStatus(pin, (k / 3) % 3);
        if (Status problem = noticed(); !problem) return fail(problem.error().message + " after a status event");
        // Two of three steps make no process call, so events pile up; the third calls at offset 0
        // to 39 for 1 to 23 samples, which ends by sample 62 of the 64-sample block.
        if (k % 3 == 0) {
            if (Status problem = rig.processGuarded(k % 40, 1 + k % 23, out); !problem)
                return fail(problem.error().message);
            // The module may also swap its process function while processing, and must announce
            // that as well.
            if (Status problem = noticed(); !problem) return fail(problem.error().message + " during a process call");
        }
    }
    return pass("6000 status events with process calls between them; every change of process entry announced");
}

CheckResult checkSampleRates(const CheckContext& context, const ModuleLibrary& library) {
    for (int32_t rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        noteProgress("sample rate " + std::to_string(rate));
        for (int16_t choice : {0, 1}) {
            ValidationRig rig(library, configWith(static_cast<float>(rate), 512));
            if (Status problem = rig.start(); !problem)
                return fail(std::to_string(rate) + " Hz: " + problem.error().message);
            // A quarter of a second, whole frames only: 2000 at 8000 Hz, 2756 at 11025 Hz, 48000
            // at 192000 Hz.
            const int64_t frames = rate / 4;
            rig.feedScene(context.goodFile, frames, choice);
            std::vector<float> out;
            // No sample is examined here: the finite and denormal tests reported below rest on the
            // Status that render returns.
            if (Status problem = rig.render(frames, 0, out); !problem) {
                return fail(std::to_string(rate) + " Hz, choices at entry " + std::to_string(choice) + ": " +
                            problem.error().message);
            }
        }
    }
    return pass("8000 to 192000 Hz: opened and driven, outputs finite and free of denormals");
}

// Inputs at the ends of the host's range and beyond it, and the scene with
// each set of choices: no output sample may be infinite, NaN or a denormal.
// Denormal inputs are not fed: a module may pass such a value on.
CheckResult checkFiniteOutputs(const CheckContext& context, const ModuleLibrary& library) {
    constexpr int64_t sceneFrames = 30000;
    for (int16_t choice : {0, 1, 2}) {
        noteProgress("the scene, choices at entry " + std::to_string(choice));
        ValidationRig rig(library, configWith(44100.0f, 256));
        if (Status problem = rig.start(); !problem) return fail(problem.error().message);
        rig.feedScene(context.goodFile, sceneFrames, choice);
        std::vector<float> out;
        if (Status problem = rig.render(sceneFrames, 0, out); !problem) {
            return fail("the scene, choices at entry " + std::to_string(choice) + ": " + problem.error().message);
        }
    }
    // In host units, where 1.0 is 10 V. The smallest nonzero value, 1.0e-6, is far above the
    // denormal range, so a denormal output would arise in the module. The two zeros differ in sign
    // only.
    const float extremes[] = {-1.0f, 1.0f, 0.0f, -0.0f, 0.999999f, 1.0e-6f, 2.0f, -2.0f, 1.0e6f, -1.0e6f};
    for (float value : extremes) {
        char volts[32];
        // Multiplied by 10 for the report: 2.0 is shown as 20 V.
        std::snprintf(volts, sizeof volts, "%g V", static_cast<double>(value) * 10.0);
        const std::string which = std::string("every audio input at ") + volts;
        noteProgress(which);
        ValidationRig rig(library, configWith(44100.0f, 256));
        if (Status problem = rig.start(); !problem) return fail(problem.error().message);
        rig.feedScene(context.goodFile, 0);
        for (const hostsim::HostPin& pin : rig.host.pins()) {
            // Set after feedScene, so that the extreme is what each audio input holds when
            // rendering starts.
            if (pin.isAudio() && pin.isInput()) rig.host.setInputConstant(pin.index, value);
        }
        rig.announceInputs();
        std::vector<float> out;
        if (Status problem = rig.render(8192, 0, out); !problem) return fail(which + ": " + problem.error().message);
    }
    return pass("the scene with three sets of choices and " + std::to_string(std::size(extremes)) +
                " extreme inputs: every output sample finite and free of denormals");
}

// After the first process call of a load, no process call may allocate or
// free: on a host's audio thread either can block.
CheckResult checkNoAllocation(const CheckContext& context, const ModuleLibrary& library) {
    constexpr int64_t sceneFrames = 60000;
    int64_t counted = 0;
    for (int16_t choice : {0, 1}) {
        ValidationRig rig(library, configWith(44100.0f, 256));
        if (Status problem = rig.start(); !problem) return fail(problem.error().message);
        rig.feedScene(context.goodFile, sceneFrames, choice);
        std::vector<float> out;
        // Room for everything before the first call, so that out need not grow between calls. The
        // extra channel leaves space for the last block, which runs past the scene: 235 blocks of
        // 256 make 60160 frames, 160 more than the scene.
        out.reserve(static_cast<size_t>(sceneFrames) * (rig.audioOutputs() + 1));
        if (Status problem = rig.processGuarded(0, 256, out); !problem) return fail(problem.error().message);
        // Clears whatever the first call counted, since a module may still set itself up there.
        resetHeapCalls();
        // Full blocks of 256 from sample 256 on, 234 calls for each set of choices.
        for (int64_t done = 256; done < sceneFrames; done += 256) {
            if (Status problem = rig.processGuarded(0, 256, out); !problem) return fail(problem.error().message);
            ++counted;
            // The counts are not reset between calls; as the loop stops at the first one above
            // zero, the figures belong to the call just made.
            const HeapCalls calls = countedHeapCalls();
            if (calls.allocations != 0 || calls.frees != 0) {
                return fail(std::to_string(calls.allocations) + " allocations and " + std::to_string(calls.frees) +
                            " frees in the process call of samples " + std::to_string(done) + ".." +
                            std::to_string(done + 255) + " (choices at entry " + std::to_string(choice) + ")");
            }
        }
    }
    return pass("no heap call in " + std::to_string(counted) + " process calls after the first, with two sets of choices");
}

}  // namespace

const std::vector<ValidationCheck>& interfaceChecks() {
    constexpr CheckScope any = CheckScope::anyModule;
    // Built at the first call and then kept, so whether no-allocation is listed is decided once.
    static const std::vector<ValidationCheck> checks = [] {
        std::vector<ValidationCheck> list = {
            {"exports", "the library loads and exports both entry points", any, checkExports},
            {"properties", "getModuleProperties describes module 0 and only it", any, checkProperties},
            {"make", "makeModule refuses a wrong index or kind", any, checkMake},
            {"record", "record magic, version, hostData and relations", any, checkRecord},
            {"process-descriptor", "op 13 descriptor names the asking instance's process function", any,
             checkProcessDescriptor},
            {"unknown-opcodes", "unknown dispatcher opcodes answer 0 and change nothing", any, checkUnknownOpcodes},
            {"pin-descriptions", "op 6 describes named pins and nothing beyond them", any, checkPinDescriptions},
            {"pin-counts", "host pin counts 0, 3, 16 and 20", any, checkPinCounts},
            {"null-callback", "an instance made without a host callback", any, checkNullCallback},
            {"many-instances", "64 instances at once, closed in mixed order", any, checkManyInstances},
            {"destroy-without-open", "instances closed without being opened", any, checkDestroyWithoutOpen},
            {"block-sizes", "block sizes 1 to 4096 and calls of random sizes", any, checkBlockSizes},
            {"start-offsets", "process calls at start offsets and split blocks", any, checkStartOffsets},
            {"status-events", "rapid pin status events between process calls", any, checkStatusEvents},
            {"sample-rates", "sample rates 8000 to 192000 Hz", any, checkSampleRates},
            {"finite-outputs", "outputs finite and free of denormals, extreme inputs included", any, checkFiniteOutputs},
        };
        // Without counting, the counters would stay at zero and the check would pass on nothing,
        // so it is listed only where it can fail. leftOutChecks uses the same condition to name it
        // elsewhere.
        if (allocationsCounted()) {
            list.push_back({"no-allocation", "no heap call in process calls after the first", any, checkNoAllocation});
        }
        return list;
    }();
    return checks;
}

}  // namespace quillotron
