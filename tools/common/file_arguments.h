// The file arguments of inspect and prepare as the user means them.
//
// A folder stands for the audio files directly in it (by their extension:
// .wav, .aif, .flac, .mp3, ...), in name order. On Windows, whose shells
// hand a program `*.wav` as typed, an argument with * or ? in its last
// part stands for the files it matches (FindFirstFileW), in name order;
// folders it matches are left out. Anything else is kept as given, so that
// a missing file is reported where it is opened.
#pragma once

#include <string>
#include <vector>

#include "tools/common/tool_result.h"

namespace quillotron {

// The expanded list; exitInputProblem when a pattern matches no file
// ("no file matches X") or a folder holds no audio file.
Outcome<std::vector<std::string>> expandFileArguments(const std::vector<std::string>& arguments);

// Whether `path` names an audio file by its extension, in any case.
bool hasAudioExtension(const std::string& path);

}  // namespace quillotron
