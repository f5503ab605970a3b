/*
 * Writes a file so that its path receives all of it or nothing. The order is Open, then Write and
 * Seek as needed, then Commit, which renames the temporary file into place. The first failure
 * sticks in failure_ and blocks later writes, so a caller may ignore each result and rely on
 * Commit. Whatever was not committed is deleted by Abandon, at the latest from the destructor.
 */
#include "OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "SystemError.h"
#include "WideText.h"

namespace {

// For the tests: a disk that holds only this many bytes of each file, so a
// full disk is met on the very write path a real one fails on.
uint64_t TestDiskBytes()
{
    char text[32] = {};
    const DWORD n = GetEnvironmentVariableA("QDXI_TEST_DISK_BYTES", text, sizeof text);
    // A variable that is unset, empty or too long for the buffer means no limit.
    if (n == 0 || n >= sizeof text) return UINT64_MAX;
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const std::string& path, std::string& error)
{
    // Opening again drops an unfinished file first.
    Abandon();
    path_ = path;
    const std::wstring wide = WideText::FromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // The temporary file could well be made beside a folder, and the mistake would surface only at
    // the rename.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // Beside the file, so putting it in place is a rename on the same disk.
    temporary_ = wide + L".qdxi-" + std::to_wstring(GetCurrentProcessId()) + L".partial";
    // The process id keeps two running copies apart, and CREATE_NEW fails on an existing file of
    // that name where another mode might empty it.
    file_ = KernelHandle(CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        error = "cannot write " + path + ": " + SystemError::Text(GetLastError());
        // Forgets the name, or Abandon would delete a file that this object did not create.
        temporary_.clear();
        return false;
    }
    position_ = 0;
    failure_ = 0;
    return true;
}

void OutputFile::Failed(unsigned long code)
{
    // Later errors do not replace the first. A code of 0 would read as no failure, so it is stored
    // as a general write fault.
    if (failure_ == 0) failure_ = code != 0 ? code : ERROR_WRITE_FAULT;
}

bool OutputFile::Write(const void* data, size_t count)
{
    if (!file_) return false;
    if (failure_ != 0) return false;
    // Read once, at the first write of the process; later changes to the variable have no effect.
    static const uint64_t diskBytes = TestDiskBytes();
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 20));
        // Refuses the whole piece: with a limit of 1000 bytes and position 900, a piece of 200
        // writes nothing.
        if (position_ + chunk > diskBytes) {
            Failed(ERROR_DISK_FULL);
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(file_.Get(), bytes + done, chunk, &written, nullptr) || written != chunk) {
            Failed(GetLastError());
            return false;
        }
        done += chunk;
        position_ += chunk;
    }
    return true;
}

bool OutputFile::Seek(uint64_t offset)
{
    if (!file_ || failure_ != 0) return false;
    LARGE_INTEGER to = {};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN)) {
        Failed(GetLastError());
        return false;
    }
    // Keeps position_ a file offset, so bytes written over earlier ones are not counted twice
    // against the test limit.
    position_ = offset;
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    if (!file_) {
        error = "cannot write " + path_ + ": it was never opened";
        return false;
    }
    // Forces buffered data out now, so a late disk error is seen before the old file is replaced.
    if (failure_ == 0 && !FlushFileBuffers(file_.Get())) Failed(GetLastError());
    if (failure_ != 0) {
        error = "writing " + path_ + " failed: " + SystemError::Text(failure_) + "; nothing was kept";
        Abandon();
        return false;
    }
    // The file was opened without sharing, so it must be closed before it can be renamed.
    file_.Reset();
    if (!MoveFileExW(temporary_.c_str(), WideText::FromUtf8(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot write " + path_ + ": " + SystemError::Text(GetLastError()) + "; nothing was kept";
        Abandon();
        return false;
    }
    // The temporary name no longer exists; clearing it leaves the destructor nothing to delete.
    temporary_.clear();
    return true;
}

void OutputFile::Abandon()
{
    // Close first: an open handle without sharing would block the delete.
    file_.Reset();
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    OutputFile file;
    if (!file.Open(path, error)) return false;
    // The result can be ignored, as Commit reports a failed write. Empty bytes give an empty file.
    file.Write(bytes.data(), bytes.size());
    return file.Commit(error);
}
