/*
 * Copies standard input block by block into a temporary file that can be read and seeked like a
 * named one. spool() is the way to get a SpooledInput, and the object must live as long as its
 * file is read, since its PendingFile removes the file at destruction. named() then swaps the
 * file's name out of messages.
 */
#include "tools/common/standard_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/common/path_checks.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

bool standardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(fileno(stdin)) != 0;
#endif
}

}  // namespace

SpooledInput::SpooledInput(const std::string& folder)
    : file(textOf(pathOf(folder.empty() ? std::string(".") : folder) / "standard-input")) {}

Outcome<std::unique_ptr<SpooledInput>> SpooledInput::spool(const std::string& folder) {
    if (standardInputIsTerminal())
        return badOption("-: standard input is a terminal: pipe a file in (cat in.flac | quillotron ... - ...) or "
                         "name the file");
#if defined(_WIN32)
    // In text mode Windows would turn CR LF into LF and stop at a Ctrl-Z byte, spoiling binary
    // audio.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::unique_ptr<SpooledInput> spooled(new SpooledInput(folder));
    std::FILE* into = spooled->file.open("wb");
    if (into == nullptr) return cannotWrite(spooled->path(), plainReason(errno));
    std::vector<char> block(1 << 16);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), stdin);
        if (got > 0 && std::fwrite(block.data(), 1, got, into) != got) {
            // Kept before fclose(), which may change errno. The file is closed before the return
            // destroys `spooled`, and with it the file.
            const int error = errno;
            std::fclose(into);
            return cannotWrite(spooled->path(), plainReason(error));
        }
        // fread() gives less than a full block only at the end or on an error; an input of exact
        // blocks ends with a read of 0 bytes.
        if (got < block.size()) {
            if (std::ferror(stdin)) {
                const int error = errno;
                std::fclose(into);
                return ToolError{exitInputProblem, std::string("cannot read standard input: ") + plainReason(error)};
            }
            if (std::feof(stdin)) break;
        }
    }
    // Closing writes out what stdio still buffers, so a full disk may show only here.
    if (std::fclose(into) != 0) return cannotWrite(spooled->path(), plainReason(errno));
    return spooled;
}

std::string SpooledInput::named(std::string text) const {
    // The name as messages quote it first (on Windows), then as it is.
    const std::string quoted = shownPath(path());
    // The quoted form goes first: replacing the bare name first would leave its quotes standing.
    // Each search resumes after the inserted text.
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + std::strlen(standardInputName)))
        text.replace(at, quoted.size(), standardInputName);
    const std::string& name = path();
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + std::strlen(standardInputName)))
        text.replace(at, name.size(), standardInputName);
    return text;
}

}  // namespace quillotron
