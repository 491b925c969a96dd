// PendingFile: an output written under a temporary name beside its final
// one and renamed into place only when complete, so that a failed run never
// leaves a half-written file under the name the user asked for.
#pragma once

#include <string>

#include "tools/tool_result.h"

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
    void discard();

private:
    std::string finalName;
    std::string tempName;
    bool committed = false;
};

ToolError cannotWrite(const std::string& path, const std::string& reason);

}  // namespace quillotron

namespace quillotron {
// Creates and removes the temporary file of `path`: an early answer to
// whether the output can be written at all.
Status probeWritable(const std::string& path);
}  // namespace quillotron
