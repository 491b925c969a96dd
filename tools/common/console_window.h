// The tool started from Explorer (a double click, or files dropped on the
// exe): Windows gives it a console window of its own, which closes the
// moment the tool ends, so that nothing it printed could be read.
#pragma once

#include <ostream>

namespace quillotron {

// True when the console window is the tool's alone (GetConsoleProcessList
// counts one process: no cmd or PowerShell shares it). Always false on
// Linux, and when there is no console at all.
bool ownsConsoleWindow();

// Prints "Press a key to close this window." on `out` and waits for a key
// on the console (not on standard input, which may be redirected).
void waitForKeyBeforeClosing(std::ostream& out);

}  // namespace quillotron
