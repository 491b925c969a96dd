// What the host can hand the module. On Windows the host gives the module a
// file's path in the PC's ANSI code page (8-bit: 1252 in Western Europe and
// the Americas, 1250, 1251, 932 elsewhere), so a path with a character that
// code page lacks cannot reach the module at all. Only ASCII is in every
// code page, so only an ASCII name is sure to reach it wherever the file
// goes.
//
// asciiFileName: the name in ASCII. The name keeps what it can: letters with marks
// lose them (é e, Ł L), ß æ œ become ss ae oe, dashes become -, and every
// other character outside ASCII becomes _ (one for a run of them).
#pragma once

#include <optional>
#include <string>

namespace quillotron {

// On Windows, why the host cannot hand `path` (the tool's text, or UTF-8)
// to the module: "its path holds characters outside this PC's ANSI code
// page (1252)"; none when it can. Always none on Linux, where the module
// takes the bytes as they are.
std::optional<std::string> ansiCodePageProblem(const std::string& path);

// Why the host cannot hand `path` to the module, in the words inspect and
// render both use; none when it can (always none on Linux).
struct HostPathRefusal {
    std::string reason;  // "the host cannot hand it to the module: its path holds ..."
    std::string fix;     // "rename the file or move it, ..."
    // The file's short (8.3) name, through which the tool still reaches it
    // (the host does not); none when its volume gives it none.
    std::optional<std::string> shortName;
};
std::optional<HostPathRefusal> hostPathRefusal(const std::string& path);

// `name` (a file name, without its folder) in ASCII as above; "sample"
// before the extension when no letter or digit would be left.
std::string asciiFileName(const std::string& name);

// `path` with its last part, the file name, made ASCII.
std::string withAsciiFileName(const std::string& path);

}  // namespace quillotron
