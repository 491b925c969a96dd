// A count with its noun, singular where the count is one: "1 frame",
// "0 frames", "2 samples clipped".
#pragma once

#include <cstdint>
#include <string>

namespace quillotron {

inline std::string counted(int64_t count, const std::string& singular, const std::string& plural = {}) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural.empty() ? singular + "s" : plural);
}

}  // namespace quillotron
