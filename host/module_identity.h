// What the library tells the host about its one module.
#pragma once

#include <cstdint>

extern const char moduleId[];     // "QX_Quillotron"
extern const char moduleName[];   // display name, ends with one blank
extern const char moduleAbout[];  // about text, lines joined by line feeds
constexpr int32_t moduleFlags = 0x8B6;
