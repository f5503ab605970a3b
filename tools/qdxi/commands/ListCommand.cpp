#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HostSession.h"
#include "IsolationSetting.h"
#include "ValidateFacts.h"
#include "ValidateRunner.h"
#include "WideText.h"

namespace {

using Step = InstrumentFacts::Step;

// Probes at once at most: past this, more children only slow each other
// (and Wine's one server thread) down.
constexpr size_t kProbesAtOnce = 8;

// What the probe learnt, step by step: a probe that ended early shows the
// steps it finished and then how it ended.
void PrintDetails(const ValidateFacts& known)
{
    const InstrumentFacts& f = known.Facts();
    std::printf("%s %s\n", WideText::AnsiToUtf8(f.description).c_str(), f.clsid.c_str());
    if (known.Reached(Step::kRegistry)) {
        if (f.registered) {
            const bool same = lstrcmpiA(f.server.c_str(), f.serverFound.c_str()) == 0;
            std::printf("  server     %s (%s)\n", f.server.empty() ? "(none)" : f.server.c_str(),
                        f.serverFound.empty() ? "MISSING" : same ? "found" : ("found: " + f.serverFound).c_str());
            std::printf("  threading  %s\n",
                        f.threadingModel.empty() ? "(none given: single-threaded)" : f.threadingModel.c_str());
            if (!f.serverFound.empty()) std::printf("  version    %s\n", f.VersionText().c_str());
        } else {
            std::printf("  server     (not registered)\n");
        }
    }
    // The user's choice, read as the adapter reads it: how a host will run it.
    std::printf("  runs       %s\n", IsolationSetting::Describe(f.clsid).c_str());
    for (const auto& box : f.boxes) std::printf("  box        %s\n", box.c_str());
    const bool moduleKnown = known.Reached(Step::kModule);
    if (!moduleKnown && !known.Finished()) {
        std::printf("  FAILS TO LOAD: %s\n", known.ProbeFailure().c_str());
        return;
    }
    if (!f.Loads()) {
        std::printf("  FAILS TO LOAD: %s\n", f.FailureText().c_str());
        return;
    }
    std::printf("  module     made; renders through %s; %s\n",
                f.directRender ? "its direct-render interface" : "the adapter's filter graph",
                f.eventSink ? "takes notes (event sink)" : "NO event sink: it will not hear notes");
    // A line only for what the probe got to: it may have ended before the pages or the state.
    if (known.PagesKnown() && f.pages.empty()) {
        std::printf("  editor     no property page\n");
    } else if (known.PagesKnown()) {
        std::string pages;
        for (const auto& p : f.pages) {
            pages += (pages.empty() ? "" : ", ") + std::string("page ") + std::to_string(p.index) + " " +
                     (p.width > 0 ? std::to_string(p.width) + " x " + std::to_string(p.height) : std::string("did not open"));
        }
        std::printf("  editor     %s\n", pages.c_str());
    }
    if (!f.persistent) {
        std::printf("  state      none (no IPersistStream): nothing is saved with a song\n");
    } else if (known.StateBytesKnown()) {
        std::printf("  state      saved through IPersistStream: %u bytes\n", static_cast<unsigned>(f.stateBytes));
    }
    if (!f.fault.empty()) std::printf("  FAULT      contained: %s; the adapter silenced it\n", f.fault.c_str());
    for (const auto& change : f.floatingPoint) {
        std::printf("  fp modes   changed %s; the adapter put them back\n", change.c_str());
    }
    if (!f.keptGraphs.empty()) {
        std::printf("  KEPT       when its module ended, the adapter %s; it stays for the rest of the host's run\n",
                    f.keptGraphs.c_str());
    }
    // Made, but foreign code took the probe down later: a host would go down with it.
    if (!known.Finished()) std::printf("  FAILS: %s\n", known.ProbeFailure().c_str());
}

// 0 once the listing is made, whatever it says of the instruments: one that
// fails to load is what the listing reports, not a failure of the listing.
int RunList(bool details)
{
    HostSession session;
    std::string error;
    if (!session.Open(error)) return Fail(1, error);
    const auto& entries = session.Catalogue();
    std::printf("%u DXi instrument%s\n", static_cast<unsigned>(entries.size()), entries.size() == 1 ? "" : "s");
    if (!details) {
        for (const auto& e : entries) std::printf("%-40s %s\n", WideText::AnsiToUtf8(e.description).c_str(), e.clsid.c_str());
        return 0;
    }
    // The probe makes the plug-in and a module, so foreign code runs: in a
    // child process of its own, the validator's, so an instrument that
    // crashes or hangs there ends only its own entry. The children mostly
    // wait (on Wine's start, on the plug-in), so several run at once, and
    // each entry is printed in the catalogue's order as soon as it and the
    // ones before it are probed.
    struct Probed {
        std::string output;
        CheckResult result = CheckFail("");
        bool done = false;
    };
    std::vector<Probed> probed(entries.size());
    std::mutex lock;  // guards probed[].done and the wake-up below
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            // The probe takes no strictness; 0 keeps its own time limit.
            const ValidateRunner runner(entries[i].clsid, 1, 0);
            std::string output;
            const CheckResult result = runner.Probe(output);
            const std::lock_guard<std::mutex> hold(lock);
            probed[i].output = std::move(output);
            probed[i].result = result;
            probed[i].done = true;
            finished.notify_all();
        }
    };
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const size_t atOnce = std::min<size_t>({entries.size(), std::max<DWORD>(system.dwNumberOfProcessors, 1), kProbesAtOnce});
    std::vector<std::thread> workers;
    for (size_t w = 0; w < atOnce; ++w) workers.emplace_back(work);
    for (size_t i = 0; i < entries.size(); ++i) {
        {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return probed[i].done; });
        }
        PrintDetails(ValidateFacts::FromChildOutput(entries[i], probed[i].output, probed[i].result));
        std::fflush(stdout);
    }
    for (auto& worker : workers) worker.join();
    return 0;
}

}  // namespace

void AddListCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand("list", "list the installed DXi instruments the adapter finds");
    auto details = std::make_shared<bool>(false);
    command->add_flag("--details", *details,
                      "also what each one is: its DLL, version, threading, and what a module of it offers (probed in a child process)");
    command->callback([&run, details] { run = [details] { return RunList(*details); }; });
}
