#include "tools/common/pending_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "tools/common/path_checks.h"
#include "tools/common/process_id.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quillotron {

namespace {

// The temporary names of the live PendingFiles, for the signal handler. It
// reads them through lock-free pointers and removes each with unlink, which
// may be called from a signal handler.
constexpr int pendingSlots = 64;
std::atomic<const char*> pendingNames[pendingSlots];

extern "C" void removePendingAndExit(int signalNumber) {
    for (std::atomic<const char*>& slot : pendingNames) {
        if (const char* name = slot.load()) {
#if defined(_WIN32)
            std::remove(name);
#else
            unlink(name);
#endif
        }
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : {SIGINT, SIGTERM
#if defined(SIGHUP)
                                 , SIGHUP
#endif
             }) {
#if defined(_WIN32)
            std::signal(signalNumber, removePendingAndExit);
#else
            struct sigaction action {};
            action.sa_handler = removePendingAndExit;
            sigemptyset(&action.sa_mask);
            // A signal the user's shell ignores (nohup) stays ignored.
            struct sigaction before {};
            sigaction(signalNumber, nullptr, &before);
            if (before.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
#endif
        }
    });
}

int enlist(const char* name) {
    installSignalHandlers();
    for (int i = 0; i < pendingSlots; ++i) {
        const char* empty = nullptr;
        if (pendingNames[i].compare_exchange_strong(empty, name)) return i;
    }
    return -1;  // the list is full: this file is only removed by its destructor
}

void delist(int& slot) {
    if (slot >= 0) pendingNames[slot].store(nullptr);
    slot = -1;
}

std::atomic<unsigned> shortenedNames{0};

}  // namespace

std::string temporaryName(const std::string& finalPath, int processId, unsigned sequence) {
    const std::string suffix = ".part-" + std::to_string(processId);
    const size_t slash = finalPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameLength = finalPath.size() - nameStart;
    if (nameLength + suffix.size() <= longestEntryName) return finalPath + suffix;
    const std::string marked = "~" + std::to_string(sequence) + suffix;
    size_t keep = longestEntryName - marked.size();
    // Never cut a UTF-8 sequence in two: back up over continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(finalPath[nameStart + keep]) & 0xC0) == 0x80) --keep;
    return finalPath.substr(0, nameStart + keep) + marked;
}

PendingFile::PendingFile(std::string finalPath) : finalName(std::move(finalPath)) {
    tempName = temporaryName(finalName, currentProcessId(), shortenedNames.fetch_add(1));
    slot = enlist(tempName.c_str());
}

PendingFile::~PendingFile() { discard(); }

Status PendingFile::commit() {
    if (committed) return {};
    std::error_code error;
    std::filesystem::rename(tempName, finalName, error);
    if (error) return cannotWrite(finalName, plainReason(error));
    committed = true;
    delist(slot);
    return {};
}

void PendingFile::discard() {
    if (committed) return;
    delist(slot);
    std::error_code ignored;
    std::filesystem::remove(tempName, ignored);
}

std::FILE* openForWriting(const std::string& path, const char* mode) {
#if defined(_WIN32)
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_WRITE_PROTECT: errno = EROFS; break;
        default: errno = EIO; break;
        }
        return nullptr;
    }
    const bool binary = std::string(mode).find('b') != std::string::npos;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, mode);
    if (file == nullptr) _close(descriptor);
    return file;
#else
    return std::fopen(path.c_str(), mode);
#endif
}

ToolError cannotWrite(const std::string& path, const std::string& reason) {
    return ToolError{exitOutputProblem, "cannot write " + path + ": " + reason};
}

Status probeWritable(const std::string& path) {
    PendingFile pending(path);
    std::FILE* file = openForWriting(pending.tempPath(), "wb");
    if (file == nullptr) return cannotWrite(path, plainReason(errno));
    std::fclose(file);
    return {};
}

}  // namespace quillotron
