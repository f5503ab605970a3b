/*
 * Reads a whole file into memory, or says why it cannot. Read narrows down step by step, from
 * attributes to handle to size to content, and whenever it returns false, bytes is empty. SizeText
 * words the sizes in its message about the limit.
 */
#include "InputFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "KernelHandle.h"
#include "SystemError.h"
#include "UnixLocale.h"
#include "WideText.h"

std::string InputFile::SizeText(uint64_t bytes)
{
    char text[32];
    // Units are powers of 1024, and rounding comes after the unit is chosen: 1536 gives "1.5 KB",
    // and 1048575, one byte short of a megabyte, gives "1024 KB".
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1024ull * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    }
    std::string s(text);
    // "16.0 MB" reads better as "16 MB".
    const size_t zero = s.find(".0 ");
    if (zero != std::string::npos) s.erase(zero, 2);
    return s;
}

bool InputFile::Read(const std::string& path, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error)
{
    bytes.clear();
    const std::wstring wide = WideText::FromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a folder. A missing file goes on to CreateFileW, whose error gives the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    KernelHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = "cannot read " + path + ": " + SystemError::Text(GetLastError()) + UnixLocale::Hint(path);
        return false;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size)) {
        error = "cannot read " + path + ": " + SystemError::Text(GetLastError()) + UnixLocale::Hint(path);
        return false;
    }
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    // Comes before the resize, so the limit also bounds the memory taken.
    if (length > limit) {
        error = "cannot read " + path + ": it is " + SizeText(length) + ", and " + kind + " may be at most " + SizeText(limit);
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    size_t done = 0;
    // Takes at most 1 MB per call, so 2.5 MB needs at least three. What is appended after the size
    // was taken is not read.
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, chunk, &got, nullptr)) {
            error = "cannot read " + path + ": " + SystemError::Text(GetLastError()) + UnixLocale::Hint(path);
            bytes.clear();
            return false;
        }
        if (got == 0) break;  // it shrank while read: what is there is the file
        done += got;
    }
    // Cuts off the unread rest if the file shrank. An empty file skips the loop and succeeds with
    // no bytes.
    bytes.resize(done);
    return true;
}
