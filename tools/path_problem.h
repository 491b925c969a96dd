// Why a path cannot be read, in the words users know from other tools: "no
// such file", "is a folder", "permission denied", "not a regular file".
#pragma once

#include <optional>
#include <string>

namespace quillotron {

// None when `path` names a regular file this process can open for reading;
// otherwise the reason it cannot be read.
std::optional<std::string> unreadablePathReason(const std::string& path);

}  // namespace quillotron
