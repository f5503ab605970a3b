/*
 * Turns a command's paths into full ones, lists them as inputs and outputs, and refuses a run in
 * which an output would land on an input or on another output. Input, Output and ProgramFiles fill
 * the two lists; Check and CheckKinds only read them, so a path added after a check is not covered
 * by it. Paths are kept as UTF-8 and widened around the platform calls. Two paths are compared by
 * file identity when both can be opened, and by their full names otherwise.
 */
#include "PathGuard.h"

#include <windows.h>

#include "AdapterLibrary.h"
#include "InstrumentFacts.h"
#include "KernelHandle.h"
#include "WideText.h"

namespace {

std::wstring FullPath(const std::wstring& path)
{
    // Asked with no buffer, the call returns the size with the terminator; with a buffer that
    // fits, the length without it. For C:\a.wav that is 9, then 8, and the resize below drops the
    // spare character. If the second call fails or needs more room, the path comes back as it was
    // given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD used = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(used < n ? used : 0);
    return full.empty() ? path : full;
}

// The volume and file index of an existing file: one file however it is named.
bool Identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    // Access 0 is enough to ask for the file's identity without reading it, and
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened too.
    const KernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.Get(), &info);
}

std::string ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A result as long as the buffer means the path was cut short, so the buffer doubles, 260
        // to 520 and on, until the terminator fits as well.
        if (n < path.size()) return WideText::ToUtf8(path.substr(0, n));
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::string PathGuard::Full(const std::string& path)
{
    return path.empty() ? path : WideText::ToUtf8(FullPath(WideText::FromUtf8(path)));
}

bool PathGuard::SameFile(const std::string& a, const std::string& b)
{
    const std::wstring wa = WideText::FromUtf8(a);
    const std::wstring wb = WideText::FromUtf8(b);
    BY_HANDLE_FILE_INFORMATION ia = {}, ib = {};
    if (Identity(wa, ia) && Identity(wb, ib)) {
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    }
    // One of them is not there yet: the same only if they name the same path.
    const std::wstring fa = FullPath(wa);
    const std::wstring fb = FullPath(wb);
    // An ordinal comparison that ignores case gives the same answer under any user locale.
    return CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()), TRUE) ==
           CSTR_EQUAL;
}

void PathGuard::Input(const std::string& option, std::string& path)
{
    path = Full(path);
    // An empty path is not listed, so it takes no part in the checks.
    if (!path.empty()) inputs_.push_back({"the " + option + " file", path});
}

void PathGuard::Output(const std::string& option, std::string& path, Kind kind)
{
    path = Full(path);
    if (!path.empty()) outputs_.push_back({option, path, kind});
}

bool PathGuard::NamesAnotherKind(const std::string& path, Kind kind)
{
    if (kind == Kind::kAny) return false;
    // A dot before the last separator belongs to a folder: in C:\a.b\take the dot is at 4 and the
    // separator at 6, so the name has no extension.
    const size_t name = path.find_last_of("\\/");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return false;  // no extension: no other kind named
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (kind == Kind::kWav) return extension != ".wav" && extension != ".wave";
    return extension != ".png";
}

void PathGuard::ProgramFiles(const std::string& clsid)
{
    const std::string program = ProgramPath();
    if (program.empty()) return;
    inputs_.push_back({"qdxi's own program", program});
    // The + 1 keeps the backslash, so the adapter's name is joined straight to the program's
    // folder.
    inputs_.push_back({"the adapter's DLL", program.substr(0, program.find_last_of('\\') + 1) + kAdapterFileName});
    const std::string server = WideText::AnsiToUtf8(InstrumentFacts::ServerPath(clsid));
    if (!server.empty()) inputs_.push_back({"the instrument's DLL", server});
}

bool PathGuard::Check(std::string& error) const
{
    for (size_t o = 0; o < outputs_.size(); ++o) {
        for (const auto& input : inputs_) {
            if (SameFile(outputs_[o].path, input.path)) {
                error = outputs_[o].what + " " + outputs_[o].path + " is " + input.what + ": qdxi never writes over what it reads";
                return false;
            }
        }
        // Starting at o + 1 compares each pair of outputs once, and no output with itself.
        for (size_t other = o + 1; other < outputs_.size(); ++other) {
            if (SameFile(outputs_[o].path, outputs_[other].path)) {
                error = outputs_[o].what + " and " + outputs_[other].what + " name the same file, " + outputs_[o].path;
                return false;
            }
        }
    }
    return true;
}

bool PathGuard::CheckKinds(std::string& error) const
{
    for (const auto& output : outputs_) {
        if (!NamesAnotherKind(output.path, output.kind)) continue;
        const char* kind = output.kind == Kind::kWav ? "WAV" : "PNG";
        const char* extension = output.kind == Kind::kWav ? ".wav" : ".png";
        error = output.what + " " + output.path + ": qdxi writes " + kind + " files only, and this name says another kind: " +
                "give a name ending in " + extension;
        return false;
    }
    return true;
}
