/*
 * Adds up the processor time of the processes whose command line starts with the isolated
 * program's path. The constructor lists their folders once, and Micros reads the counters of their
 * tasks afresh on each call, so the cost of a stretch of work is the difference between two calls.
 * Processes started later are not counted; they need a new object.
 */
#include "ChildCpu.h"

#include <windows.h>

#include <cstdlib>

namespace {

constexpr char kIsolatedProgram[] = "Quillmere DXi Isolated.exe";

// Gives at most the first 512 bytes, and an empty string on failure, which matches no program and
// counts as zero time.
std::string Read(const std::string& path)
{
    std::string text;
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[512];
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) text.assign(buffer, got);
    CloseHandle(file);
    return text;
}

}  // namespace

ChildCpu::ChildCpu()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program = path;
    program = program.substr(0, program.find_last_of('\\') + 1) + kIsolatedProgram;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        // Only folders named by digits alone are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = "Z:\\proc\\" + name;
        // The Unix command line starts with the program's Windows path.
        if (Read(folder + "\\cmdline").find(program) == 0) folders_.push_back(folder);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

double ChildCpu::Micros() const
{
    double total = 0.0;
    for (const auto& folder : folders_) {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((folder + "\\task\\*").c_str(), &found);
        // A process that has ended adds nothing, so the total can fall between calls.
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.cFileName[0] == '.') continue;
            // Its first figure: nanoseconds on a processor.
            const std::string stat = Read(folder + "\\task\\" + found.cFileName + "\\schedstat");
            // strtod stops at the first space: "2500000 300 7" adds 2500 microseconds.
            total += std::strtod(stat.c_str(), nullptr) / 1000.0;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return total;
}
