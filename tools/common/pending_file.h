// PendingFile: an output written under a temporary name beside its final
// one and renamed into place only when complete, so that a failed or
// interrupted run never leaves a half-written file under the name the user
// asked for.
//
// The temporary name is the final one with ".part-PID" added, shortened
// where needed so that it is never longer than a file name may be. While a
// PendingFile lives its temporary name is on a list that a handler of
// SIGINT, SIGTERM and SIGHUP removes from the disk before the process ends
// the way the signal would have ended it.
#pragma once

#include <cstdio>
#include <string>

#include "tools/common/tool_result.h"

namespace quillotron {

class PendingFile {
public:
    explicit PendingFile(std::string finalPath);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return finalName; }
    const std::string& tempPath() const { return tempName; }
    // Renames the temporary file to the final name.
    Status commit();
    // Removes the temporary file; a later commit fails.
    void discard();

private:
    std::string finalName;
    std::string tempName;
    int slot = -1;  // on the list of names the signal handler removes
    bool committed = false;
};

// The longest file name, in bytes, a folder entry may have.
constexpr size_t longestEntryName = 255;

// The temporary name of `finalPath` for process `processId`: the final name
// with ".part-PID", its own part shortened (at a character boundary) so
// that the whole entry fits within longestEntryName bytes; a shortened name
// also carries `sequence`, so that two long names with the same beginning
// get two temporary names.
std::string temporaryName(const std::string& finalPath, int processId, unsigned sequence);

// Opens `path` for writing as std::fopen(path, mode) does ("w" or "wb").
// On Windows the file is opened so that it may be deleted while open: the
// handler of an interrupt removes the temporary files the run still writes,
// and Windows refuses to delete an open file otherwise. On failure errno
// says why.
std::FILE* openForWriting(const std::string& path, const char* mode);

ToolError cannotWrite(const std::string& path, const std::string& reason);

// Creates and removes the temporary file of `path`: an early answer to
// whether the output can be written at all.
Status probeWritable(const std::string& path);

}  // namespace quillotron
