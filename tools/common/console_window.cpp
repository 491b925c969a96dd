/*
 * Counts the processes attached to the console and pauses for a key, both on Windows only;
 * elsewhere just the prompt is printed.
 */
#include "tools/common/console_window.h"

#if defined(_WIN32)
#include <conio.h>
#include <windows.h>
#endif

namespace quillotron {

bool ownsConsoleWindow() {
#if defined(_WIN32)
    // Two entries are enough: with more processes the call returns the larger count it needs, not
    // 1.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
#else
    return false;
#endif
}

void waitForKeyBeforeClosing(std::ostream& out) {
    out << "\nPress a key to close this window." << std::endl;
#if defined(_WIN32)
    _getch();
#endif
}

}  // namespace quillotron
