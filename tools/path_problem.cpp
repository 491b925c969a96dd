/*
 * Checks what the path names and then opens the file once as a trial, because the type alone does
 * not show whether this process may read it.
 */
#include "tools/path_problem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quillotron {

std::optional<std::string> unreadablePathReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Tested before the error code, which may be set for a missing file too.
    if (status.type() == fs::file_type::not_found) return "no such file";
    if (error) {
        if (error == std::errc::permission_denied) return "permission denied";
        return error.message();
    }
    if (status.type() == fs::file_type::directory) return "is a folder";
    // A FIFO or a device would block or never end: only regular files are read.
    if (status.type() != fs::file_type::regular) return "not a regular file";
    // Cleared so that a failed fopen that sets no errno gets the general reason, not one left by
    // an earlier call.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno == EACCES || errno == EPERM) return "permission denied";
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    std::fclose(file);
    return std::nullopt;
}

}  // namespace quillotron
