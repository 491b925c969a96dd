// PendingFile: an output written under a temporary name beside its final
// one and renamed into place only when complete, so that a failed or
// interrupted run never leaves a half-written file under the name the user
// asked for.
//
// The temporary name is the final one with ".part-PID-RANDOM" added,
// shortened where needed so that it is never longer than a file name may
// be. open() creates it as a new file and never opens what is already there
// (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW on Windows): a link or file planted
// under the name is left alone and another random name is tried. While a
// PendingFile lives its temporary name is on the list of what an
// interrupted run removes (interrupt_cleanup.h).
#pragma once

#include <cstdint>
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
    // Creates the temporary file, new, and opens it for writing ("w" or
    // "wb"); a name that exists already is passed over for another. Null on
    // failure, with errno saying why. Called at most once.
    std::FILE* open(const char* mode);
    // Renames the temporary file to the final name.
    Status commit();
    // Removes the temporary file; a later commit fails.
    void discard();

private:
    void rename();  // a new random temporary name

    std::string finalName;
    std::string tempName;
    int slot = -1;  // on the list of what an interrupted run removes
    bool created = false;  // by open(): only then is the temporary file this run's
    bool committed = false;
};

// The longest file name, in bytes, a folder entry may have.
constexpr size_t longestEntryName = 255;

// The temporary name of `finalPath` for process `processId`: the final name
// with ".part-PID-RANDOM" (`random` in eight hex digits), its own part
// shortened (at a character boundary, marked with "~") so that the whole
// entry fits within longestEntryName bytes.
std::string temporaryName(const std::string& finalPath, int processId, uint32_t random);

// Opens `path` for writing as std::fopen(path, mode) does ("w" or "wb").
// On Windows the file is opened so that it may be deleted while open: the
// handler of an interrupt removes the temporary files the run still writes,
// and Windows refuses to delete an open file otherwise. On failure errno
// says why.
std::FILE* openForWriting(const std::string& path, const char* mode);
// The same for a file that must not exist yet, not even as a link: EEXIST
// when anything is there.
std::FILE* createForWriting(const std::string& path, const char* mode);

ToolError cannotWrite(const std::string& path, const std::string& reason);

// Creates and removes the temporary file of `path`: an early answer to
// whether the output can be written at all.
Status probeWritable(const std::string& path);

}  // namespace quillotron
