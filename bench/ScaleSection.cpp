// The scale section: isolated modules at a host's real size. One host
// thread renders 1 to 64 modules in turn each period, in an order rotated
// by one every period, at 64 and 256 frames, paced as a host's audio
// callback comes (with a pause of the host's now and then) and back to
// back; beside the same number of modules in process, in alternating
// stretches of the same run. The CPU counted is everything's: the
// instruments' processes, this whole process (the host's thread included)
// and the prefix's wineserver, every thread of each.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchModule.h"
#include "ChildCpu.h"
#include "HostSession.h"
#include "Pacer.h"
#include "SampleClsids.h"
#include "ScratchChoice.h"
#include "Stopwatch.h"
#include "Summary.h"

namespace {

constexpr double kSampleRate = 44100.0;
constexpr int kCounts[] = {1, 4, 16, 32, 64};
constexpr int32_t kFrames[] = {64, 256};
// Periods per stretch of one kind before the other kind's stretch.
constexpr int kStretch = 250;
// Every this many periods the host is busy elsewhere first for this long,
// as a host is with its own work now and then.
constexpr int kPauseEvery = 97;
constexpr double kPauseMicros = 150.0;
// Back to back: rounds of all modules, each one period's work.
constexpr int kBackToBackRounds = 200;

std::string Read(const std::string& path, size_t most)
{
    std::string text;
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    std::vector<char> buffer(most);
    DWORD got = 0;
    if (ReadFile(file, buffer.data(), static_cast<DWORD>(most), &got, nullptr)) text.assign(buffer.data(), got);
    CloseHandle(file);
    return text;
}

// Microseconds run by every task of the Unix process in folder (Z:\proc\<pid>).
double TaskMicros(const std::string& folder)
{
    double total = 0.0;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\task\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0.0;
    do {
        if (found.cFileName[0] == '.') continue;
        const std::string stat = Read(folder + "\\task\\" + found.cFileName + "\\schedstat", 256);
        total += std::strtod(stat.c_str(), nullptr) / 1000.0;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return total;
}

// The first Unix process folder (Z:\proc\<pid>) that matches.
template <typename Matches>
std::string FirstProcessFolder(Matches matches)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::string result;
    do {
        const std::string name = found.cFileName;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = "Z:\\proc\\" + name;
        if (matches(folder)) result = folder;
    } while (result.empty() && FindNextFileA(search, &found));
    FindClose(search);
    return result;
}

// The wineserver of this process's prefix: the one whose environment names
// the same WINEPREFIX (the machine may run others, of other prefixes).
std::string WineserverFolder()
{
    char prefix[MAX_PATH] = {};
    if (GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH) == 0) return {};
    const std::string wanted = std::string("WINEPREFIX=") + prefix;
    return FirstProcessFolder([&wanted](const std::string& folder) {
        if (Read(folder + "\\comm", 64).rfind("wineserver", 0) != 0) return false;
        const std::string environment = Read(folder + "\\environ", 256 * 1024);
        for (size_t at = 0; at < environment.size();) {
            const size_t end = environment.find('\0', at);
            if (environment.compare(at, end == std::string::npos ? std::string::npos : end - at, wanted) == 0) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    });
}

struct Cpu {
    double children = 0.0;
    double host = 0.0;
    double server = 0.0;
    double All() const { return children + host + server; }
};

// This process's own folder: the one whose Unix command line starts with
// this program's path. Not Z:\proc\self: Wine's server opens the
// files a process names, so "self" there is the wineserver.
std::string OwnFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program = path;
    // Started from a shell, the command line names the Unix path instead.
    std::string unixPath = program.size() > 2 && (program[0] == 'Z' || program[0] == 'z') && program[1] == ':'
                               ? program.substr(2)
                               : std::string();
    for (char& c : unixPath) c = c == '\\' ? '/' : c;
    return FirstProcessFolder([&program, &unixPath](const std::string& folder) {
        const std::string line = Read(folder + "\\cmdline", 4096);
        return line.rfind(program, 0) == 0 || (!unixPath.empty() && line.rfind(unixPath, 0) == 0);
    });
}

class CpuReader {
public:
    CpuReader() : own_(OwnFolder()), server_(WineserverFolder()) {}
    bool HasServer() const { return !server_.empty(); }
    bool HasOwn() const { return !own_.empty(); }
    int Children() const { return children_.Processes(); }
    Cpu Now() const
    {
        Cpu cpu;
        cpu.children = children_.Micros();
        cpu.host = own_.empty() ? 0.0 : TaskMicros(own_);
        cpu.server = server_.empty() ? 0.0 : TaskMicros(server_);
        return cpu;
    }

private:
    ChildCpu children_;
    std::string own_;
    std::string server_;
};

Cpu Minus(const Cpu& a, const Cpu& b) { return {a.children - b.children, a.host - b.host, a.server - b.server}; }

struct Paced {
    std::vector<double> rounds;  // microseconds from the period's start to the round's end
    int missed = 0;
    int periods = 0;
    double wall = 0.0;  // microseconds the stretches took: the audio's length when none ran late
    Cpu cpu;
};

// One round: every module once, starting at first, then on round the ring.
void Round(std::vector<std::unique_ptr<BenchModule>>& modules, size_t first, double* buffer, int32_t frames)
{
    const size_t n = modules.size();
    for (size_t i = 0; i < n; ++i) modules[(first + i) % n]->Render(buffer, frames, 1);
}

void PaceStretch(std::vector<std::unique_ptr<BenchModule>>& modules, int32_t frames, int periods, size_t& rotation,
                 const CpuReader& reader, Paced& into)
{
    const double period = 1e6 * frames / kSampleRate;
    std::vector<double> buffer(2 * static_cast<size_t>(frames));
    Pacer pacer(period);
    pacer.NextPeriod();
    const Cpu before = reader.Now();
    Stopwatch stretch;
    for (int p = 0; p < periods; ++p) {
        pacer.NextPeriod();
        Stopwatch round;
        if ((into.periods + p) % kPauseEvery == kPauseEvery - 1) {
            while (round.Microseconds() < kPauseMicros) __builtin_ia32_pause();
        }
        Round(modules, rotation++, buffer.data(), frames);
        const double took = round.Microseconds();
        into.rounds.push_back(took);
        if (took > period) ++into.missed;
    }
    const Cpu spent = Minus(reader.Now(), before);
    into.wall += stretch.Microseconds();
    into.cpu = {into.cpu.children + spent.children, into.cpu.host + spent.host, into.cpu.server + spent.server};
    into.periods += periods;
}

void AddRow(BenchContext& c, const std::string& subject, int frames, const std::string& figure, const char* unit,
            const std::vector<double>& values)
{
    c.table->Add({"scale", subject, frames, figure, unit, Summary::Of(values)});
}

void AddPaced(BenchContext& c, const std::string& subject, int frames, const char* kind, int modules,
              const Paced& paced)
{
    // Per second of real time: the same as of audio while no period runs late.
    const double audio = paced.wall * modules;
    const std::string k = kind;
    AddRow(c, subject, frames, "paced round, " + k, "us/period", paced.rounds);
    AddRow(c, subject, frames, "paced round p99, " + k, "us/period", {Summary::Percentile(paced.rounds, 0.99)});
    AddRow(c, subject, frames, "paced round p99.9, " + k, "us/period", {Summary::Percentile(paced.rounds, 0.999)});
    AddRow(c, subject, frames, "periods missed, " + k, "%", {100.0 * paced.missed / std::max(1, paced.periods)});
    AddRow(c, subject, frames, "CPU per instrument, all, " + k, "% core", {100.0 * paced.cpu.All() / audio});
    AddRow(c, subject, frames, "CPU per instr.: children, " + k, "% core", {100.0 * paced.cpu.children / audio});
    AddRow(c, subject, frames, "CPU per instr.: host, " + k, "% core", {100.0 * paced.cpu.host / audio});
    AddRow(c, subject, frames, "wineserver, " + k, "% core",
           {100.0 * paced.cpu.server / paced.wall});
}

// groups: 0, each isolated module in a process of its own; else as many
// groups, the modules made a share each under another group's name.
void RunCount(BenchContext& c, ScratchChoice& choice, const std::string& text, int count, int groups)
{
    std::vector<std::unique_ptr<BenchModule>> here, there;
    choice.Isolate(text, false);
    for (int i = 0; i < count; ++i) {
        here.push_back(std::make_unique<BenchModule>(c.adapter->Handler(), text));
        c.sampleGraph->TakeLast();
    }
    choice.Isolate(text, true);
    for (int i = 0; i < count; ++i) {
        if (groups > 0 && i % ((count + groups - 1) / groups) == 0) {
            choice.Group(text, "bench group " + std::to_string(i / ((count + groups - 1) / groups) + 1));
        }
        there.push_back(std::make_unique<BenchModule>(c.adapter->Handler(), text));
    }
    for (int i = 0; i < count; ++i) {
        if (!here[i]->Ready() || !there[i]->Ready()) {
            std::fprintf(stderr, "bench: no %d isolated modules\n", count);
            return;
        }
        here[i]->SendNotes(48, 16, 100);
        there[i]->SendNotes(48, 16, 100);
    }
    const CpuReader reader;
    // The spare waits beside them: one process more than the modules take.
    const int processes = std::max(0, reader.Children() - 1);
    if (groups == 0 && processes < count) {
        std::fprintf(stderr, "bench: found %d instruments' processes, fewer than %d\n", processes, count);
    }
    if (!reader.HasServer()) std::fprintf(stderr, "bench: no wineserver of this prefix found; its CPU reads 0\n");
    if (!reader.HasOwn()) std::fprintf(stderr, "bench: this process's own tasks not found; its CPU reads 0\n");
    std::string subject = std::to_string(count) + " isolated x sample synth (graph)";
    if (groups > 0) {
        subject = std::to_string(count) + " isolated in " + std::to_string(groups) + " groups x sample synth (graph), " +
                  std::to_string(processes) + " processes";
        // Where groups are not read, the setting's REG_SZ counts as missing.
        if (processes == 0) subject += ": groups not in effect, all in-process";
        if (processes > groups) subject += ": groups not in effect";
    }
    for (const int32_t frames : kFrames) {
        if (c.scaleFrames > 0 && frames != c.scaleFrames) continue;
        std::vector<double> buffer(2 * static_cast<size_t>(frames));
        for (int warm = 0; warm < 50; ++warm) {
            Round(there, static_cast<size_t>(warm), buffer.data(), frames);
            Round(here, static_cast<size_t>(warm), buffer.data(), frames);
        }
        // Back to back: per module-block, in rounds of every module in rotated order.
        std::vector<double> apart, inside;
        for (int r = 0; r < kBackToBackRounds; ++r) {
            Stopwatch a;
            Round(there, static_cast<size_t>(r), buffer.data(), frames);
            apart.push_back(a.Microseconds() / count);
            Stopwatch b;
            Round(here, static_cast<size_t>(r), buffer.data(), frames);
            inside.push_back(b.Microseconds() / count);
        }
        AddRow(c, subject, frames, "back to back per module-block, isolated", "us/block", apart);
        AddRow(c, subject, frames, "back to back per module-block, in-process", "us/block", inside);
        // Paced, in alternating stretches.
        Paced isolated, inProcess;
        size_t rotateThere = 0, rotateHere = 0;
        for (int done = 0; done < c.pacedPeriods; done += kStretch) {
            const int periods = std::min(kStretch, c.pacedPeriods - done);
            PaceStretch(there, frames, periods, rotateThere, reader, isolated);
            PaceStretch(here, frames, periods, rotateHere, reader, inProcess);
        }
        AddPaced(c, subject, frames, "isolated", count, isolated);
        AddPaced(c, subject, frames, "in-process", count, inProcess);
        std::vector<double> ratio = {Summary::Percentile(isolated.rounds, 0.5) /
                                     std::max(1e-9, Summary::Percentile(inProcess.rounds, 0.5))};
        AddRow(c, subject, frames, "paced median ratio isolated/in-process", "x", ratio);
    }
    // Making one more while these live: from the spare that waits ready
    // (given time to be started again after each make), then ended.
    std::vector<double> make;
    const int rounds = std::min(c.repetitions, 11);
    for (int r = 0; r < rounds; ++r) {
        Sleep(400);
        Stopwatch makeWatch;
        void* module = reinterpret_cast<void*>(CallSlot(c.adapter->Handler(), 3, {Word(text.c_str())}));
        const double made = makeWatch.Microseconds();
        if (module == nullptr) break;
        CallSlot(module, 23, {kDeleteFlags});
        make.push_back(made / 1000.0);
    }
    AddRow(c, subject, 0, "make one more isolated, from the spare", "ms", make);
    // The host stopped: what everything spends over a second with no block.
    Sleep(200);
    const Cpu before = reader.Now();
    Stopwatch idle;
    Sleep(1000);
    const Cpu spent = Minus(reader.Now(), before);
    const double micros = idle.Microseconds();
    AddRow(c, subject, 0, "host stopped: CPU per instrument, all", "% core", {100.0 * spent.All() / (micros * count)});
    AddRow(c, subject, 0, "host stopped: children per instrument", "% core",
           {100.0 * spent.children / (micros * count)});
}

}  // namespace

void RunScale(BenchContext& c)
{
    ScratchChoice choice;
    const std::string text = ClsidText(CLSID_SampleSynth);
    for (const int count : kCounts) {
        if (c.scaleMost > 0 && count > c.scaleMost) break;
        if (c.scaleOnly > 0 && count != c.scaleOnly) continue;
        RunCount(c, choice, text, count, 0);
        if (count == 64 && c.scaleGroups > 0) RunCount(c, choice, text, count, c.scaleGroups);
    }
}
