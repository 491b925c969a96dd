// Progress notes of a running check. In a child process they go to the
// parent through a pipe, so that a crash or a hang can be reported with the
// step the check was at; in-process they go nowhere.
#pragma once

#include <string>

namespace quillotron {

void noteProgress(const std::string& step);
// The pipe descriptor of a child process; -1 for none.
void setProgressChannel(int descriptor);

}  // namespace quillotron
