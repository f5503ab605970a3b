/*
 * Converts text between UTF-8, the ANSI code page and UTF-16, with UTF-16 as the middle form
 * whenever both ends are narrow. Empty or failed conversions come back as empty strings.
 */
#include "WideText.h"

#include <windows.h>

namespace {

std::wstring ToWide(UINT codePage, const std::string& text)
{
    if (text.empty()) return {};
    // The first call only measures and the second fills. The explicit length keeps a terminator
    // out of the count: the two UTF-8 bytes C3 A9 give n = 1.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string FromWide(UINT codePage, const std::wstring& text)
{
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::wstring WideText::FromUtf8(const std::string& text)
{
    return ToWide(CP_UTF8, text);
}

std::string WideText::ToUtf8(const std::wstring& text)
{
    return FromWide(CP_UTF8, text);
}

std::string WideText::AnsiToUtf8(const std::string& text)
{
    return ToUtf8(ToWide(CP_ACP, text));
}

std::string WideText::Utf8ToAnsi(const std::string& text)
{
    // This can lose text: a character the ANSI code page lacks becomes a substitute.
    return FromWide(CP_ACP, FromUtf8(text));
}
