#include "OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "Interruption.h"
#include "SystemError.h"
#include "UnixLocale.h"
#include "WideText.h"

namespace {

// For the tests: a disk that holds only this many bytes of each file. A
// write past them is taken in part and reported done, as Wine's WriteFile
// does on a full disk, so the test meets the very path a real one takes.
uint64_t TestDiskBytes()
{
    char text[32] = {};
    const DWORD n = GetEnvironmentVariableA("QDXI_TEST_DISK_BYTES", text, sizeof text);
    // A variable that is unset, empty or too long for the buffer means no limit.
    if (n == 0 || n >= sizeof text) return UINT64_MAX;
    return std::strtoull(text, nullptr, 10);
}

const uint64_t kDiskBytes = TestDiskBytes();

// Where a file's old content waits while the new files go in place.
std::wstring Aside(const std::wstring& path)
{
    return path + L".qdxi-" + std::to_wstring(GetCurrentProcessId()) + L".old";
}

}  // namespace

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const std::string& path, std::string& error)
{
    Abandon();
    path_ = path;
    const std::wstring wide = WideText::FromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // Beside the file, so putting it in place is a rename on the same disk.
    temporary_ = wide + L".qdxi-" + std::to_wstring(GetCurrentProcessId()) + L".partial";
    file_ = KernelHandle(CreateFileW(temporary_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        error = "cannot write " + path + ": " + SystemError::Text(GetLastError()) + UnixLocale::Hint(path);
        temporary_.clear();
        return false;
    }
    // Marked for deletion while it is written: however qdxi ends (a signal
    // the platform does not pass on, a crash, a closed console), the system
    // removes it when the handle goes. Close clears the mark.
    MarkForDeletion(true);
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
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 20));
        const DWORD room = static_cast<DWORD>(std::min<uint64_t>(chunk, kDiskBytes - std::min(kDiskBytes, position_)));
        DWORD written = 0;
        // A successful WriteFile leaves the last error as it was: cleared, a
        // code after a short write is the platform's own reason.
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(file_.Get(), bytes + done, room, &written, nullptr)) {
            Failed(GetLastError());
            return false;
        }
        position_ += written;
        if (written != chunk) {
            Failed(ShortWriteReason(GetLastError(), chunk - written));
            return false;
        }
        done += chunk;
    }
    return true;
}

unsigned long OutputFile::ShortWriteReason(unsigned long lastError, uint64_t unwritten) const
{
    ULARGE_INTEGER free = {};
    const std::wstring folder = temporary_.substr(0, temporary_.find_last_of(L"\\/") + 1);
    const bool full = kDiskBytes != UINT64_MAX ? position_ >= kDiskBytes
                                               : GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) && free.QuadPart < unwritten;
    if (full) return ERROR_DISK_FULL;
    return lastError != ERROR_SUCCESS ? lastError : ERROR_WRITE_FAULT;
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

bool OutputFile::MarkForDeletion(bool deleted)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool OutputFile::Close(std::string& error)
{
    if (!file_) {
        error = "cannot write " + path_ + ": it was never opened";
        return false;
    }
    if (failure_ == 0 && !FlushFileBuffers(file_.Get())) Failed(GetLastError());
    if (failure_ == 0 && !MarkForDeletion(false)) Failed(GetLastError());
    if (failure_ != 0) {
        error = "writing " + path_ + " failed: " + SystemError::Text(failure_) + "; " + OldFileFate(path_);
        return false;
    }
    file_.Reset();
    return true;
}

std::string OutputFile::OldFileFate(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WideText::FromUtf8(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? "no " + path + " was made" : "the old " + path + " is unchanged";
}

bool OutputFile::Commit(std::string& error)
{
    return CommitTogether({this}, error);
}

bool OutputFile::CommitTogether(std::initializer_list<OutputFile*> files, std::string& error)
{
    // Until every file is in place or none is: an old file set aside must be put back.
    const Interruption::Held held;
    const auto abandonAll = [&files] {
        for (OutputFile* f : files) f->Abandon();
    };
    for (OutputFile* f : files) {
        if (!f->Close(error)) return abandonAll(), false;
    }
    // The old files step aside first: a file another program holds open, or
    // one that may not be changed, stops all of them before any is touched.
    std::vector<std::pair<std::wstring, std::wstring>> moved;  // path, where its old file waits
    const auto putBack = [&moved] {
        for (const auto& [path, aside] : moved) MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    };
    const auto fail = [&](const std::string& path, DWORD code) {
        putBack();
        abandonAll();
        error = "cannot write " + path + ": " + SystemError::Text(code) + "; " + OldFileFate(path);
        return false;
    };
    for (OutputFile* f : files) {
        const std::wstring path = WideText::FromUtf8(f->path_);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(f->path_, ERROR_ACCESS_DENIED);
        if (!MoveFileExW(path.c_str(), Aside(path).c_str(), MOVEFILE_REPLACE_EXISTING)) return fail(f->path_, GetLastError());
        moved.emplace_back(path, Aside(path));
    }
    for (auto f = files.begin(); f != files.end(); ++f) {
        if (!MoveFileExW((*f)->temporary_.c_str(), WideText::FromUtf8((*f)->path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const DWORD code = GetLastError();
            for (auto placed = files.begin(); placed != f; ++placed) DeleteFileW(WideText::FromUtf8((*placed)->path_).c_str());
            return fail((*f)->path_, code);
        }
        (*f)->temporary_.clear();
    }
    for (const auto& [path, aside] : moved) DeleteFileW(aside.c_str());
    Interruption::Written();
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
