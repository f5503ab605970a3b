// Text between the platform's UTF-16 and the UTF-8 qdxi keeps its words and
// paths in, so any file name the platform can hold reaches the file calls.
#pragma once

#include <string>

class WideText {
public:
    static std::wstring FromUtf8(const std::string& text);
    static std::string ToUtf8(const std::wstring& text);
    // A text of the ANSI code page (the adapter's descriptions) as UTF-8.
    static std::string AnsiToUtf8(const std::string& text);
    // UTF-8 words for the adapter, whose texts are in the ANSI code page.
    static std::string Utf8ToAnsi(const std::string& text);
};
