// The Unix locale qdxi runs under, as Wine sees it: Wine turns Windows file
// names into Unix bytes through its character set, so under a locale that
// is not UTF-8 a letter outside ASCII cannot be made.
#pragma once

#include <string>

class UnixLocale {
public:
    // " (why, and what to do)" for a path that cannot be made or found
    // because of the locale; empty when that is not the reason.
    static std::string Hint(const std::string& path);

private:
    static bool UnderWine();
    // "LANG=C", or "no locale (LC_ALL, LC_CTYPE and LANG unset)".
    static std::string Name(bool& utf8);
};
