#include "tools/common/interrupt_cleanup.h"
#include "tools/common/unicode_text.h"

#include <atomic>
#include <csignal>
#include <mutex>

#if defined(_WIN32)
#include <filesystem>
#include <system_error>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillotron {

namespace {

// The list: lock-free pointers, so that a signal handler may read them;
// the first slots hold files, the last few folders.
constexpr int removalSlots = 256;
constexpr int folderSlots = 16;
std::atomic<const char*> removalNames[removalSlots];
std::atomic<intptr_t> watchedChild{0};

#if defined(_WIN32)
// The console handler runs on a thread of its own while the others go on:
// it holds this lock from its start to the end of the process, so that no
// name is taken off the list and freed while it reads it.
std::mutex& listLock() {
    static std::mutex lock;
    return lock;
}
#endif

void removeEnlisted() {
    for (int i = 0; i < removalSlots; ++i) {
        const char* name = removalNames[i].load();
        if (name == nullptr) continue;
#if defined(_WIN32)
        std::error_code ignored;
        std::filesystem::remove(pathOf(name), ignored);
#else
        if (i < removalSlots - folderSlots) unlink(name); else rmdir(name);
#endif
    }
}

#if defined(_WIN32)

BOOL WINAPI consoleHandler(DWORD event) { return onConsoleEvent(event) ? TRUE : FALSE; }

#else

extern "C" void removeEnlistedAndEnd(int signalNumber) {
    if (const pid_t child = static_cast<pid_t>(watchedChild.load()); child > 0) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    removeEnlisted();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

#endif

}  // namespace

#if defined(_WIN32)
bool onConsoleEvent(unsigned long event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return false;
    }
    listLock().lock();  // held until the process ends
    if (const HANDLE child = reinterpret_cast<HANDLE>(watchedChild.load()); child != nullptr) {
        TerminateProcess(child, exitInterrupted);
        WaitForSingleObject(child, 5000);
    }
    removeEnlisted();
    ExitProcess(exitInterrupted);
}
#endif

void installInterruptHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(_WIN32)
        SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = removeEnlistedAndEnd;
            sigemptyset(&action.sa_mask);
            // Another of these signals waits until this one is handled.
            for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
            struct sigaction before {};
            sigaction(signalNumber, nullptr, &before);
            if (before.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
        }
#endif
    });
}

int enlistForRemoval(const char* path, RemovalKind kind) {
    installInterruptHandlers();
    const int first = kind == RemovalKind::file ? 0 : removalSlots - folderSlots;
    const int end = kind == RemovalKind::file ? removalSlots - folderSlots : removalSlots;
    for (int i = first; i < end; ++i) {
        const char* empty = nullptr;
        if (removalNames[i].compare_exchange_strong(empty, path)) return i;
    }
    return -1;
}

void delistForRemoval(int& slot) {
    if (slot >= 0) {
#if defined(_WIN32)
        std::lock_guard<std::mutex> hold(listLock());
#endif
        removalNames[slot].store(nullptr);
    }
    slot = -1;
}

void forgetRemovals() {
    for (std::atomic<const char*>& name : removalNames) name.store(nullptr);
    watchedChild.store(0);
}

void watchChildProcess(intptr_t child) {
#if defined(_WIN32)
    // Once the handler has begun, this waits for the end of the process: the
    // run reports nothing of the child the handler stopped.
    std::lock_guard<std::mutex> hold(listLock());
#endif
    watchedChild.store(child);
}

#if defined(_WIN32)
intptr_t startWatchedChild(const std::function<intptr_t()>& start) {
    std::lock_guard<std::mutex> hold(listLock());
    const intptr_t child = start();
    watchedChild.store(child);
    return child;
}
#endif

}  // namespace quillotron
