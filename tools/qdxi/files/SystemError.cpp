/*
 * Turns a Win32 error code into a short phrase: frequent file errors get fixed words, and other
 * codes get the platform's message followed by the number.
 */
#include "SystemError.h"

#include <cstdio>

std::string SystemError::Text(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_PATH_NOT_FOUND: return "its folder is not there";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "another program has it open";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case ERROR_INVALID_NAME: return "not a valid file name";
    case ERROR_WRITE_PROTECT: return "the disk is write-protected";
    default: break;
    }
    char text[256] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 as they are, because no arguments are passed
    // for them. A failed lookup gives n = 0, so only the number is returned, as in "error 87".
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) message.pop_back();
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    return message.empty() ? std::string(number) : message + " (" + number + ")";
}
