// A Win32 error code in a person's words: the common ones said plainly, the
// rest as the platform's own message.
#pragma once

#include <windows.h>

#include <string>

class SystemError {
public:
    static std::string Text(DWORD code);
};
