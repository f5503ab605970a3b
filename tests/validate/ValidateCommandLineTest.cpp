// The child processes' command lines: every word comes back out of the
// platform's own parser exactly as it went in.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "ValidateCommandLine.h"

namespace {

std::wstring Wide(const std::string& text)
{
    // The length of -1 makes the size include the terminator, so "ab" gives 3; the last resize
    // cuts it off again.
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], size);
    wide.resize(static_cast<size_t>(size - 1));
    return wide;
}

TEST(ValidateCommandLineTest, WordsSurviveTheParser)
{
    // Backslashes are literal to the parser unless a quote follows them, so the hard words end in
    // one or have one before a quote. The empty word vanishes unless it is quoted.
    const std::vector<std::string> words = {
        "plain",
        "two words",
        "",
        "say \"hi\"",
        "\"",
        "back\\slash",
        "trailing\\",
        "trailing space\\",
        "slashes before quote\\\\\"",
        "\\\\server\\share\\a b\\",
        "tab\there",
        "--strictness",
        "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}",
    };
    // The parser reads the first word by rules of its own, as a program path, so the words under
    // test come after one.
    std::vector<std::string> line = {"C:\\Program Files\\qdxi\\qdxi.exe"};
    line.insert(line.end(), words.begin(), words.end());
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(Wide(BuildCommandLine(line)).c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // Fatal on a mismatch, because the loop below indexes line by the parsed count.
    ASSERT_EQ(count, static_cast<int>(line.size())) << BuildCommandLine(line);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::wstring(parsed[i]), Wide(line[static_cast<size_t>(i)])) << "word " << i << ": " << line[static_cast<size_t>(i)];
    }
    LocalFree(parsed);
}

}  // namespace
