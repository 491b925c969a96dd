// Opening a file with libsndfile by its UTF-8 name: on Windows through the
// wide open (sf_open takes a name in the ANSI code page there).
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include "tools/common/unicode_text.h"

namespace quillotron {

inline SNDFILE* openSoundFile(const std::string& utf8, SF_INFO* info) {
#if defined(_WIN32)
    return sf_wchar_open(wideOf(utf8).c_str(), SFM_READ, info);
#else
    return sf_open(utf8.c_str(), SFM_READ, info);
#endif
}

}  // namespace quillotron
