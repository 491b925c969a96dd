// Text beyond ASCII: well-formed UTF-8 told from bytes that are none, JSON
// that stays valid, and on Windows the conversions, the wide file functions,
// the name the host can hand the module and the console writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/tools/tool_paths.h"
#include "tools/common/json_writer.h"
#include "tools/common/text_table.h"
#include "tools/common/unicode_text.h"

namespace quillotron {
namespace {

TEST(UnicodeText, Utf8CharactersAreToldFromBytesThatAreNone) {
    const struct {
        const char* text;
        size_t length;
    } cases[] = {
        {"A", 1},           {"\xC3\xA4", 2},          {"\xE2\x82\xAC", 3},      {"\xE2\x9D\x84", 3},
        {"\xF0\x9D\x84\x9E", 4},                      // U+1D11E
        {"\x80", 0},                                  // a continuation byte alone
        {"\xC0\xAF", 0},    {"\xE0\x80\xAF", 0},      // overlong
        {"\xED\xA0\x80", 0},                          // a surrogate
        {"\xF4\x90\x80\x80", 0},                      // beyond U+10FFFF
        {"\xE2\x9D", 0},    {"\xFC", 0},              // cut off; Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(utf8CharacterLength(c.text, 0), c.length) << c.text;
}

TEST(UnicodeText, TableColumnsLineUpOnTheScreenWhateverTheLetters) {
    // Each second column starts 2 columns after the widest first ones, 10
    // columns: "Café €.wav" (10 characters of 14 bytes) and "出力 ❄.wav" (8
    // characters, the two ideographs two columns each). An e with a
    // combining accent and a byte that is no character take 2.
    std::ostringstream out;
    printTable(out, {{"a.wav", "x"}, {"Café €.wav", "y"}, {"出力 ❄.wav", "z"}, {"e\xCC\x81\xFC", "w"}});
    EXPECT_EQ(out.str(), "a.wav       x\n"
                         "Café €.wav  y\n"
                         "出力 ❄.wav  z\n"
                         "e\xCC\x81\xFC          w\n");
}

TEST(UnicodeText, JsonKeepsUtf8AndReplacesBytesThatAreNone) {
    EXPECT_EQ(JsonWriter::quoted("出力 ❄.wav"), "\"出力 ❄.wav\"");
    EXPECT_EQ(JsonWriter::quoted("J\xF6rg.wav"), "\"J\\ufffdrg.wav\"");  // a Latin-1 name on Linux
    EXPECT_EQ(JsonWriter::quoted("\xE2\x9D"), "\"\\ufffd\\ufffd\"");
}

#if defined(_WIN32)

TEST(UnicodeText, PathsAndWideTextRoundTrip) {
    const std::string name = "合唱ループ – Händel ❄ 𝄞.wav";
    EXPECT_EQ(utf8Of(wideOf(name)), name);
    EXPECT_EQ(wideOf(name), L"合唱ループ – Händel ❄ \U0001D11E.wav");
    EXPECT_EQ(textOf(pathOf(name)), name);
    EXPECT_EQ(textOf(pathOf("Jörg Synth/Module.sem").parent_path()), "Jörg Synth");
    EXPECT_EQ(shownPath("C:\\Jörg Synth\\a.wav"), "\"C:\\Jörg Synth\\a.wav\"");
}

TEST(UnicodeText, FilesOpenByTheirUtf8NamesAndTheHostGetsAnAnsiName) {
    const std::string folder = std::string(qxToolScratch) + "/unicode_text_test";
    std::filesystem::create_directories(pathOf(folder));
    for (const std::string name : {"合唱ループ.wav", "Händel – Chor.wav", "出力 ❄.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        std::FILE* out = openFile(path, "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("RIFF", out);
        std::fclose(out);
        EXPECT_TRUE(std::filesystem::exists(pathOf(path)));
        EXPECT_EQ(std::filesystem::file_size(pathOf(path)), 4u);
        // The host's 8-bit name opens the same file with the ANSI functions.
        const std::optional<std::string> ansi = ansiPathOf(path);
        ASSERT_TRUE(ansi.has_value());
        std::FILE* in = std::fopen(ansi->c_str(), "rb");
        EXPECT_NE(in, nullptr) << *ansi;
        if (in != nullptr) std::fclose(in);
        std::filesystem::remove(pathOf(path));
    }
}

TEST(UnicodeText, TheConsoleGetsWholeCharactersAsUtf16) {
    std::wstring shown;
    {
        ConsoleTextBuffer buffer([&](std::wstring_view text) { shown += text; });
        std::ostream console(&buffer);
        const std::string text = "出力 ❄ \xF0\x9D\x84\x9E Händel\n";
        for (char c : text) console.write(&c, 1);  // every character cut between writes
        console << "J\xF6rg\n" << std::flush;       // a byte that is no UTF-8
        console << "\xE2\x9D";                      // cut off at the end
    }
    EXPECT_EQ(shown, L"出力 ❄ \U0001D11E Händel\nJ\xFFFDrg\n\xFFFD\xFFFD");
}

#endif

}  // namespace
}  // namespace quillotron
