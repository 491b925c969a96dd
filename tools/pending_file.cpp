/*
 * Derives a temporary name from the final one and the process id, and has the destructor remove
 * that file unless commit has renamed it.
 */
#include "tools/pending_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <filesystem>

#include "tools/process_id.h"

namespace quillotron {

// finalName is declared first and so is set before tempName reads it: out.svg in process 41 gives
// out.svg.part-41.
PendingFile::PendingFile(std::string finalPath)
    : finalName(std::move(finalPath)), tempName(finalName + ".part-" + std::to_string(currentProcessId())) {}

PendingFile::~PendingFile() { discard(); }

Status PendingFile::commit() {
    std::error_code error;
    std::filesystem::rename(tempName, finalName, error);
    if (error) return cannotWrite(finalName, error.message());
    committed = true;
    return {};
}

void PendingFile::discard() {
    if (committed) return;
    std::error_code ignored;
    std::filesystem::remove(tempName, ignored);
}

ToolError cannotWrite(const std::string& path, const std::string& reason) {
    return ToolError{exitOutputProblem, "cannot write " + path + ": " + reason};
}

}  // namespace quillotron

namespace quillotron {
Status probeWritable(const std::string& path) {
    PendingFile pending(path);
    std::FILE* file = std::fopen(pending.tempPath().c_str(), "wb");
    if (file == nullptr) return cannotWrite(path, std::strerror(errno));
    // Closed before the destructor of pending removes it; a file already under the final name is
    // not touched.
    std::fclose(file);
    return {};
}
}  // namespace quillotron
