/*
 * Examines a module file before the host's library loader gets it, so that a wrong file is refused
 * with a reason the user can act on. loadModuleFile asks first about the path, then about the
 * build named in the library header, then tries the load, and the first step that fails supplies
 * the reason. findPin stands apart and searches an instance that already exists.
 */
#include "tools/common/module_loader.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/common/path_checks.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

// The builds of the module, as their library headers tell them apart.
enum class ModuleBuild { linux64, linux32, windows32, otherLibrary };

#if defined(_WIN32)
constexpr ModuleBuild thisBuild = ModuleBuild::windows32;
#elif defined(__x86_64__)
constexpr ModuleBuild thisBuild = ModuleBuild::linux64;
#else
constexpr ModuleBuild thisBuild = ModuleBuild::linux32;
#endif

// Builds a little-endian number from its highest byte down: the bytes 4C 01 give 0x01, then 0x01
// << 8 | 0x4C, which is 0x14C. The result has room for four bytes at most.
uint32_t little(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int k = count - 1; k >= 0; --k) value = value << 8 | bytes[k];
    return value;
}

// What the first bytes of the file say it is; none when it is no library.
std::optional<ModuleBuild> buildOf(const std::string& path) {
    std::ifstream file(pathOf(path), std::ios::binary);
    // Sixty-four bytes end exactly with the last header field read from here, the four at 0x3C; a
    // shorter file counts as no library.
    unsigned char head[64] = {};
    if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    if (std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        const uint32_t machine = little(head + 18, 2);
        if (head[4] == 2 && machine == 62) return ModuleBuild::linux64;  // 64-bit, x86-64
        if (head[4] == 1 && machine == 3) return ModuleBuild::linux32;   // 32-bit, i386
        return ModuleBuild::otherLibrary;
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        const uint32_t peOffset = little(head + 0x3C, 4);
        unsigned char pe[6] = {};
        file.seekg(peOffset);
        // The offset comes from the file, so one pointing past its end fails this read and the
        // file counts as no library.
        if (!file.read(reinterpret_cast<char*>(pe), sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0) {
            return std::nullopt;
        }
        return little(pe + 4, 2) == 0x14C ? ModuleBuild::windows32 : ModuleBuild::otherLibrary;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> otherBuildNote(const std::string& path) {
    const std::optional<ModuleBuild> build = buildOf(path);
    // No note does not mean a loadable file: one that is no library passes here too, and the
    // loader has to refuse it.
    if (!build || *build == thisBuild) return std::nullopt;
    switch (*build) {
    case ModuleBuild::linux64: return "this is the 64-bit Linux module: use build/native/tools/quillotron";
    case ModuleBuild::linux32: return "this is the 32-bit Linux module: use build/linux-i686/tools/quillotron";
    case ModuleBuild::windows32: return "this is the Windows module: use build/windows-i686/tools/quillotron.exe";
    case ModuleBuild::otherLibrary: return "this library is for another machine: the host loads 32-bit x86 modules";
    }
    return std::nullopt;
}

Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loadModuleFile(const std::string& path) {
    const auto refuse = [&](const std::string& reason) {
        return ToolError{exitModuleProblem, "cannot load module " + shownPath(path) + ": " + reason};
    };
    if (std::optional<std::string> problem = inputFileProblem(path)) return refuse(*problem);
    if (std::optional<std::string> note = otherBuildNote(path)) return refuse(*note);
    auto library = std::make_unique<hostsim::ModuleLibrary>();
    const hostsim::LoadResult result = library->load(path);
    if (result != hostsim::LoadResult::ok) {
        std::string why = hostsim::describe(result);
        if (!library->error().empty() && library->error() != why) why += " (" + library->error() + ")";
        return refuse(why);
    }
    return library;
}

int32_t findPin(const hostsim::HostInstance& host, const char* name, int32_t direction, int32_t dataType) {
    for (const hostsim::HostPin& pin : host.pins()) {
        // This test comes first because strcmp must not be given a null name.
        if (pin.description < 0 || pin.desc.name == nullptr) continue;
        if (pin.desc.direction == direction && pin.desc.dataType == dataType && std::strcmp(pin.desc.name, name) == 0) {
            return pin.index;
        }
    }
    return -1;
}

}  // namespace quillotron
