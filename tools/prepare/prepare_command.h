// `quillotron prepare IN... (OUT | -o DIR)`: writes WAVE files the module
// plays (16- or 24-bit PCM, mono or stereo) from anything libsndfile reads,
// with the source's loop written in this module's terms.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/loop_edit.h"
#include "tools/common/tool_result.h"
#include "tools/common/value_syntax.h"

namespace quillotron {

struct PrepareOptions {
    std::vector<std::string> paths;  // IN... and, without outputFolder, OUT last
    std::string outputFolder;        // -o DIR
    int bits = 0;                    // --bits 16|24; 0: from the source
    bool noDither = false;
    std::string channels;            // --channels 1,2 (1-based)
    std::string downmix;             // --downmix mono|stereo
    std::string loop;                // --loop START:END
    std::string snap;                // --snap zero
    std::optional<std::string> findLoop;  // --find-loop[=FROM:TO]; "" for the default region
    double findFloorDb = -20.0;      // --find-floor: the level a found loop keeps, against the file's
    std::string findShortest = "100ms";  // --find-min: the shortest loop --find-loop considers
    std::optional<double> crossfadeMs;    // --crossfade MS
    int loopIndex = 0;               // --loop-index N (from 1): the stored loop the module repeats; 0: the first that plays
    std::optional<std::string> minLoopLength;  // --min-loop-length: repeat a shorter loop whole until it is this long
    bool noUnfold = false;           // --no-unfold: keep alternating and backward loops as stored
    bool json = false;               // --json: the summary as JSON
    bool force = false;
    bool asciiNames = false;         // --ascii-names: output file names in ASCII only
    bool terminal = false;           // draw the progress bar (stderr is a terminal)
    int64_t blockFrames = 65536;     // frames read at a time where the input streams (tests make it small)
};

// Runs prepare; the summary goes to `out`, one line per error to `err`.
// Returns exitOk, exitFileRefused (some inputs refused, the others
// written), exitUsage, exitInputProblem or exitOutputProblem.
int runPrepare(const PrepareOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillotron
