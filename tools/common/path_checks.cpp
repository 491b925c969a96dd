/*
 * Judges paths by asking the file system what stands there, and turns error codes into short
 * phrases that fit inside a longer message. inputFileProblem does the work for inputs and returns
 * a bare reason, which checkInputFile wraps into an error with its exit code. checkOutputFile
 * looks at the entry without opening or changing it, so its answer holds only for the moment of
 * the check.
 */
#include "tools/common/path_checks.h"
#include "tools/common/unicode_text.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace quillotron {

namespace fs = std::filesystem;

namespace {

// The kind of a folder entry that is not a regular file, for messages.
const char* kindOf(fs::file_type type) {
    // The symbolic link case can come only from checkOutputFile, since inputFileProblem follows
    // links before it asks for the type.
    switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return "an entry of another kind";
    }
}

}  // namespace

std::string plainReason(const std::error_code& error) {
    // Comparing with std::errc matches by meaning, so codes of the system category and of the
    // generic one reach the same phrase.
    if (error == std::errc::no_such_file_or_directory) return "no such file";
    if (error == std::errc::is_a_directory) return "is a folder";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "permission denied";
    }
    if (error == std::errc::not_a_directory) return "a part of the path is not a folder";
    if (error == std::errc::no_space_on_device) return "the disk is full";
    if (error == std::errc::read_only_file_system) return "the file system is read-only";
    if (error == std::errc::filename_too_long) return "the name is too long";
    if (error == std::errc::file_exists) return "it exists";
    std::string text = error.message();
    // The phrase follows a colon in the messages, hence the small first letter. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string plainReason(int errnoValue) { return plainReason(std::error_code(errnoValue, std::generic_category())); }

std::optional<std::string> inputFileProblem(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(pathOf(path), error);
    if (error) return plainReason(error);
    if (status.type() == fs::file_type::directory) return "is a folder";
    if (status.type() != fs::file_type::regular) return std::string("is ") + kindOf(status.type()) + ", not a regular file";
    // Only a real open shows whether this process may read the file; the type test above has to
    // come first, as opening a FIFO could block.
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return plainReason(errno);
    std::fclose(file);
    return std::nullopt;
}

std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const std::string resolved = textOf(fs::weakly_canonical(pathOf(path), error));
    // weakly_canonical resolves names that do not exist without an error; a
    // failed allocation inside it comes back as not_enough_memory, or, from
    // the Windows build's library, as no_such_file_or_directory. Either goes
    // on to the command boundary as the allocation failure it is.
    if (error == std::errc::not_enough_memory || error == std::errc::no_such_file_or_directory) throw std::bad_alloc();
    return error ? path : resolved;
}

Status checkInputFile(const std::string& path) {
    if (std::optional<std::string> problem = inputFileProblem(path)) {
        return ToolError{exitInputProblem, "cannot read " + shownPath(path) + ": " + *problem};
    }
    return {};
}

Status checkOutputFile(const std::string& path, bool force) {
    if (path == "-") return {};
    std::error_code error;
    // symlink_status describes the link and not its target, so a link to a regular file is refused
    // below even with force.
    const fs::file_status status = fs::symlink_status(pathOf(path), error);
    // Any error counts as nothing being there, so a path in a missing folder passes this check.
    if (error || status.type() == fs::file_type::not_found) return {};
    if (status.type() != fs::file_type::regular) {
        return ToolError{exitOutputProblem, shownPath(path) + " exists and is not a regular file (" +
                                                kindOf(status.type()) + "): give another name"};
    }
    if (!force) return ToolError{exitOutputProblem, shownPath(path) + " exists: give -y or --force to replace it"};
    return {};
}

void addForceOption(CLI::App& command, bool& force) {
    command.add_flag("-y,--force", force, "Replace output files that exist (regular files only)");
}

// Only the text is lowered, so a suffix with capitals never matches. For "TAKE.WAV" and ".wav" the
// comparison starts at index 8 - 4 = 4; the size test keeps that subtraction from wrapping round.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t k = 0; k < suffix.size(); ++k) {
        const char c = text[text.size() - suffix.size() + k];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[k]) return false;
    }
    return true;
}

}  // namespace quillotron
