// "-" as an input of inspect and prepare: the bytes of standard input, as
// sox and ffmpeg take them (cat in.flac | quillotron prepare - out.wav).
//
// Standard input is copied whole into a temporary file, which is then read
// as any named input is: every format libsndfile reads, and the tool's own
// walk of a WAVE's chunks, need to seek. The file is created as a pending
// output's temporary file is (new, under a random name, on the list of what
// an interrupted run removes) and removed when the SpooledInput goes.
// Messages and summaries name it "standard input"; no output name is
// derived from it.
#pragma once

#include <memory>
#include <string>

#include "tools/common/pending_file.h"
#include "tools/common/tool_result.h"

namespace quillotron {

constexpr const char* standardInputName = "standard input";

inline bool isStandardInput(const std::string& argument) { return argument == "-"; }

class SpooledInput {
public:
    // Copies standard input into a new file in `folder` (binary mode on
    // Windows). A terminal is refused (exitUsage), naming the fix; a failed
    // read is exitInputProblem, a failed write exitOutputProblem.
    static Outcome<std::unique_ptr<SpooledInput>> spool(const std::string& folder);

    // The file holding the bytes, to be read as the input.
    const std::string& path() const { return file.tempPath(); }
    // `text` with the file's name put as "standard input".
    std::string named(std::string text) const;

private:
    explicit SpooledInput(const std::string& folder);
    PendingFile file;  // never committed: removed at the end
};

}  // namespace quillotron
