#include "tools/common/pending_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "tools/common/interrupt_cleanup.h"
#include "tools/common/path_checks.h"
#include "tools/common/process_id.h"
#include "tools/common/unicode_text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quillotron {

namespace {

// Removes a file without allocating: from a destructor while the stack
// unwinds for want of memory.
void removeName(const char* name) {
#if defined(_WIN32)
    // The UTF-8 name in wide characters, on the stack.
    wchar_t wide[2048];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 2048) > 0) _wremove(wide);
#else
    unlink(name);
#endif
}

// The random part of temporary names: a seed from the system's random
// source and the clock, stepped by a counter and mixed (splitmix64), so that
// names differ between processes, runs and files of one run.
uint32_t randomPart() {
    static const uint64_t seed = [] {
        std::random_device device;
        const uint64_t drawn = (uint64_t{device()} << 32) ^ device();
        return drawn ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(currentProcessId()) << 16);
    }();
    static std::atomic<uint64_t> counter{0};
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

#if defined(_WIN32)
std::FILE* openHandle(const std::string& path, const char* mode, DWORD disposition) {
    // Nothing is allocated once the file exists: a failed allocation then
    // would leave it open and behind.
    const bool binary = std::strchr(mode, 'b') != nullptr;
    const std::wstring wide = wideOf(path);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_WRITE_PROTECT: errno = EROFS; break;
        default: errno = EIO; break;
        }
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, mode);
    if (file == nullptr) _close(descriptor);
    return file;
}
#endif

}  // namespace

std::string temporaryName(const std::string& finalPath, int processId, uint32_t random) {
    char randomText[12];
    std::snprintf(randomText, sizeof randomText, "%08x", static_cast<unsigned>(random));
    const std::string suffix = ".part-" + std::to_string(processId) + "-" + randomText;
    const size_t slash = finalPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameLength = finalPath.size() - nameStart;
    if (nameLength + suffix.size() <= longestEntryName) return finalPath + suffix;
    const std::string marked = "~" + suffix;
    size_t keep = longestEntryName - marked.size();
    // Never cut a UTF-8 sequence in two: back up over continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(finalPath[nameStart + keep]) & 0xC0) == 0x80) --keep;
    return finalPath.substr(0, nameStart + keep) + marked;
}

PendingFile::PendingFile(std::string finalPath) : finalName(std::move(finalPath)) { rename(); }

void PendingFile::rename() {
    delistForRemoval(slot);
    tempName = temporaryName(finalName, currentProcessId(), randomPart());
    slot = enlistForRemoval(tempName.c_str(), RemovalKind::file);
}

std::FILE* PendingFile::open(const char* mode) {
    // A clash with a name that exists is a planted file or, rarely, a name
    // drawn twice: a few more names are tried before giving up.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (attempt > 0) rename();
        std::FILE* file = createForWriting(tempName, mode);
        if (file != nullptr) {
            created = true;
            return file;
        }
        if (errno != EEXIST) return nullptr;
        delistForRemoval(slot);  // what is there is not this run's to remove
    }
    return nullptr;
}

PendingFile::~PendingFile() { discard(); }

Status PendingFile::commit() {
    if (committed) return {};
    std::error_code error;
    std::filesystem::rename(pathOf(tempName), pathOf(finalName), error);
    if (error) return cannotWrite(finalName, plainReason(error));
    committed = true;
    delistForRemoval(slot);
    return {};
}

void PendingFile::discard() {
    if (committed) return;
    delistForRemoval(slot);
    if (!created) return;
    removeName(tempName.c_str());
}

std::FILE* openForWriting(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return openHandle(path, mode, CREATE_ALWAYS);
#else
    return openFile(path, mode);
#endif
}

std::FILE* createForWriting(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return openHandle(path, mode, CREATE_NEW);
#else
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, mode);
    if (file == nullptr) {
        const int reason = errno;
        close(descriptor);
        errno = reason;
    }
    return file;
#endif
}

ToolError cannotWrite(const std::string& path, const std::string& reason) {
    // A file being made finds no such entry only where its folder is missing.
    if (reason == "no such file") {
        const std::string folder = textOf(pathOf(path).parent_path());
        return ToolError{exitOutputProblem, "cannot write " + shownPath(path) + ": no such folder " +
                                                shownPath(folder.empty() ? "." : folder) + " (make it first)"};
    }
    return ToolError{exitOutputProblem, "cannot write " + shownPath(path) + ": " + reason};
}

Status probeWritable(const std::string& path) {
    PendingFile pending(path);
    std::FILE* file = pending.open("wb");
    if (file == nullptr) return cannotWrite(path, plainReason(errno));
    std::fclose(file);
    return {};
}

}  // namespace quillotron
