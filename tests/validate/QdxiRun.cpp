/*
 * Runs qdxi.exe as a child process and turns its printed report into a QdxiRun that tests can
 * query. Start builds the command line and environment, waits for the child through
 * ValidateChildProcess, then reads the output line by line. StartAll spreads many such runs over a
 * few threads.
 */
#include "QdxiRun.h"

#include <atomic>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "ValidateChildProcess.h"
#include "ValidateCommandLine.h"
#include "ValidateReport.h"

namespace {

std::string QdxiPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    // The + 1 keeps the backslash; without one in the path, npos + 1 is 0 and the bare file name
    // remains.
    return text.substr(0, text.find_last_of('\\') + 1) + "qdxi.exe";
}

// This process's environment with the validator's after-check wait off, as
// the block CreateProcess takes: NAME=VALUE strings, each ended by a zero,
// and one zero more.
std::string WithoutTheWait()
{
    std::string block;
    if (char* strings = GetEnvironmentStringsA()) {
        for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
            // Drops an inherited setting, so the one appended below is the only one. The 24
            // characters include the equals sign, so longer names with this beginning stay.
            if (_strnicmp(entry, "QDXI_VALIDATE_LINGER_MS=", 24) != 0) block.append(entry).push_back('\0');
        }
        FreeEnvironmentStringsA(strings);
    }
    block.append("QDXI_VALIDATE_LINGER_MS=0").push_back('\0');
    block.push_back('\0');
    return block;
}

}  // namespace

QdxiRun QdxiRun::Start(const std::vector<std::string>& arguments, DWORD timeoutMs, AfterCheck afterCheck)
{
    const std::string program = QdxiPath();
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::string environment = afterCheck == AfterCheck::kNoWait ? WithoutTheWait() : std::string();
    // WithoutTheWait never returns an empty block, so empty means the wait was kept and the child
    // gets a null environment, which for CreateProcess means this process's own.
    const auto outcome = ValidateChildProcess::Run(program, BuildCommandLine(words), timeoutMs,
                                                   environment.empty() ? nullptr : environment.data());
    QdxiRun run;
    run.finished = outcome.started && !outcome.timedOut;
    run.exitCode = outcome.exitCode;
    run.output = outcome.output;
    // "name  PASS  12 ms  some words" gives name, PASS and "some words"; two spaces must follow
    // "ms".
    static const std::regex checkLine(R"(^(\S+) +(PASS|FAIL|SKIP) +\d+ ms  (.*)$)");
    static const std::regex summaryLine(R"(^\d+ checks: \d+ passed, \d+ failed, \d+ skipped in .*$)");
    static const std::regex factsLine(R"(^facts +(.*)$)");
    // --verbose puts a check's detail under its line, indented to its words.
    const std::string detailIndent(kDetailIndent, ' ');
    std::istringstream lines(outcome.output);
    std::string line;
    Line* last = nullptr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch match;
        // Tested before the patterns, so a detail line that resembles a report line stays detail.
        // Any unindented line ends the detail.
        if (last != nullptr && line.compare(0, detailIndent.size(), detailIndent) == 0) {
            last->detail += line.substr(detailIndent.size()) + "\n";
            continue;
        }
        last = nullptr;
        if (std::regex_match(line, match, checkLine)) {
            // A check name printed again replaces the earlier entry.
            last = &(run.checks[match[1]] = {match[2], match[3]});
        } else if (std::regex_match(line, match, factsLine)) {
            run.facts = match[1];
        } else if (std::regex_match(line, summaryLine)) {
            run.summary = true;
        }
    }
    return run;
}

std::vector<QdxiRun> QdxiRun::StartAll(const std::vector<std::vector<std::string>>& argumentLists, DWORD timeoutMs,
                                       int atOnce, const std::vector<AfterCheck>& afterCheck)
{
    std::vector<QdxiRun> runs(argumentLists.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each index to one worker, which writes only that element, so
        // runs needs no lock and keeps the order of argumentLists.
        for (size_t i = next++; i < runs.size(); i = next++) {
            // Runs beyond the end of afterCheck go without the wait.
            runs[i] = Start(argumentLists[i], timeoutMs, i < afterCheck.size() ? afterCheck[i] : AfterCheck::kNoWait);
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < atOnce; ++w) workers.emplace_back(work);
    // The workers use this function's locals by reference, so they must all end before it returns.
    // atOnce must be at least 1 for anything to run.
    for (auto& worker : workers) worker.join();
    return runs;
}
