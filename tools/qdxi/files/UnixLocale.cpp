/*
 * Explains a path that failed when Wine's locale may be the reason. Hint gives words only when the
 * path has a byte outside ASCII, the process runs under Wine and the deciding variable names no
 * UTF-8 character set; otherwise it returns an empty text that can be appended as it is.
 */
#include "UnixLocale.h"

#include <windows.h>


namespace {

std::string Variable(const char* name)
{
    char value[256] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // The call returns the needed size when the buffer is too small, so a value of 256 bytes or
    // more counts as unset.
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool NamesUtf8(std::string value)
{
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

bool OutsideAscii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) return true;
    }
    return false;
}

const char kAdvice[] = "run qdxi under a UTF-8 locale, such as LC_ALL=C.UTF-8";

}  // namespace

bool UnixLocale::UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string UnixLocale::Name(bool& utf8)
{
    // The first of these that is set decides, as in libc.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::string value = Variable(name);
        if (value.empty()) continue;
        utf8 = NamesUtf8(value);
        return std::string(name) + "=" + value;
    }
    utf8 = false;
    return "no locale (LC_ALL, LC_CTYPE and LANG unset)";
}

std::string UnixLocale::Hint(const std::string& path)
{
    bool utf8 = true;
    if (!OutsideAscii(path) || !UnderWine()) return "";
    const std::string name = Name(utf8);
    if (utf8) return "";
    return " (Wine makes Unix file names through the locale, and under " + name + " a letter outside ASCII cannot be made: " +
           kAdvice + ")";
}
