/*
 * Turns command-line arguments into a flat list of file paths. Each argument is split into folder
 * and last part, then handled as a wildcard (Windows only), a folder or a plain path, and its
 * results are appended in argument order. The first pattern or folder that yields nothing ends the
 * whole expansion with an error. Nothing here opens a file, and a file named twice is listed
 * twice.
 */
#include "tools/common/file_arguments.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "tools/common/unicode_text.h"

#if defined(_WIN32)
#include <windows.h>

#include "tools/common/windows_text.h"
#endif

namespace quillotron {

namespace {

// What libsndfile reads, and the module's own WAVE.
constexpr const char* audioExtensions[] = {".wav", ".wave", ".bwf", ".rf64", ".w64", ".aif", ".aiff", ".aifc",
                                           ".flac", ".ogg", ".oga", ".opus", ".mp3", ".caf", ".au", ".snd"};

std::string lowerCase(std::string text) {
    // The cast matters: tolower is undefined for negative values, which the bytes of non-ASCII
    // names can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where the last part of `path` begins: after its last slash (either kind
// on Windows) or drive colon.
size_t lastPartStart(const std::string& path) {
#if defined(_WIN32)
    const size_t cut = path.find_last_of("/\\:");
#else
    const size_t cut = path.find_last_of('/');
#endif
    // The index just past the cut, or 0 for a bare name: "a/b.wav" gives 2.
    return cut == std::string::npos ? 0 : cut + 1;
}

bool isFolder(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw for a missing path; it answers false, and the
    // argument is then kept as given.
    return std::filesystem::is_directory(pathOf(path), error);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
#if defined(_WIN32)
    // A drive colon counts as a separator: "C:" plus a backslash would mean the drive's root
    // instead of its current folder.
    const bool separated = folder.back() == '\\' || folder.back() == '/' || folder.back() == ':';
    return folder + (separated ? "" : "\\") + name;
#else
    return folder + (folder.back() == '/' ? "" : "/") + name;
#endif
}

// The names of the regular files in `folder` that match `pattern` (Windows'
// wildcards; "*" for all), sorted.
std::vector<std::string> filesIn(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAW found{};
    const std::wstring search = wideFromTool(joined(folder.empty() ? "." : folder, pattern));
    const HANDLE finder = FindFirstFileW(search.c_str(), &found);
    if (finder == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(toolFromWide(found.cFileName));
    } while (FindNextFileW(finder, &found));
    FindClose(finder);
#else
    (void)pattern;
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened gives an empty loop, which the
    // caller reports as a folder without audio files.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(pathOf(folder), error)) {
        std::error_code kind;
        if (entry.is_regular_file(kind)) names.push_back(textOf(entry.path().filename()));
    }
#endif
    // The system's listing order is not relied on. This compares bytes, so "B.wav" comes before
    // "a.wav".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool hasAudioExtension(const std::string& path) {
    const std::string name = lowerCase(path.substr(lastPartStart(path)));
    return std::any_of(std::begin(audioExtensions), std::end(audioExtensions), [&](const char* extension) {
        const std::string suffix = extension;
        // Strictly longer, so a file called just ".wav" does not count as audio.
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

Outcome<std::vector<std::string>> expandFileArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        const size_t nameStart = lastPartStart(argument);
        const std::string folder = argument.substr(0, nameStart);
#if defined(_WIN32)
        if (argument.find_first_of("*?", nameStart) != std::string::npos) {
            const std::vector<std::string> names = filesIn(folder, argument.substr(nameStart));
            if (names.empty()) return ToolError{exitInputProblem, "no file matches " + argument};
            // `folder` still ends in its slash or colon, so plain concatenation is right. Matches
            // are not filtered by extension: the pattern alone decides.
            for (const std::string& name : names) files.push_back(folder + name);
            continue;
        }
#endif
        if (isFolder(argument)) {
            // Compared after the loop to see whether this folder added anything, as earlier
            // arguments may already have filled the list.
            const size_t before = files.size();
            for (const std::string& name : filesIn(argument, "*"))
                if (hasAudioExtension(name)) files.push_back(joined(argument, name));
            if (files.size() == before)
                return ToolError{exitInputProblem, "cannot read " + argument +
                                                       ": the folder holds no audio file (.wav, .aif, .flac, .ogg, "
                                                       ".mp3, ...)"};
            continue;
        }
        files.push_back(argument);
    }
    return files;
}

}  // namespace quillotron
