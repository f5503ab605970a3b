/*
 * Prints the instrument catalogue, either one line per entry or, with --details, a block of
 * labelled lines for each. RunList checks the arguments, opens the session and walks the
 * catalogue; for details it hands each entry to InstrumentFacts::Probe and prints the result
 * before probing the next. The plain list needs only the catalogue, while details creates each
 * plug-in and opens its editor pages.
 */
#include <windows.h>

#include <cstdio>

#include "Commands.h"
#include "HostSession.h"
#include "InstrumentFacts.h"

namespace {

void PrintDetails(const InstrumentFacts& f)
{
    std::printf("%s %s\n", f.description.c_str(), f.clsid.c_str());
    if (f.registered) {
        // Ignores case, so a path that differs only in case prints plain "found"; a bare file name
        // resolved by the search prints the full path as well.
        const bool same = lstrcmpiA(f.server.c_str(), f.serverFound.c_str()) == 0;
        std::printf("  server     %s (%s)\n", f.server.empty() ? "(none)" : f.server.c_str(),
                    f.serverFound.empty() ? "MISSING" : same ? "found" : ("found: " + f.serverFound).c_str());
        std::printf("  threading  %s\n", f.threadingModel.empty() ? "(none given: single-threaded)" : f.threadingModel.c_str());
        if (!f.serverFound.empty()) std::printf("  version    %s\n", f.VersionText().c_str());
    } else {
        std::printf("  server     (not registered)\n");
    }
    // Printed ahead of the load test, since a box may explain the failure.
    for (const auto& box : f.boxes) std::printf("  box        %s\n", box.c_str());
    if (!f.Loads()) {
        std::printf("  FAILS TO LOAD: %s\n", f.FailureText().c_str());
        return;
    }
    std::printf("  module     made; renders through %s; %s\n",
                f.directRender ? "its direct-render interface" : "the adapter's filter graph",
                f.eventSink ? "takes notes (event sink)" : "NO event sink: it will not hear notes");
    if (f.pages.empty()) {
        std::printf("  editor     no property page\n");
    } else {
        std::string pages;
        for (const auto& p : f.pages) {
            // A width of 0 marks a page that did not open, as in "page 0 640 x 480, page 1 did not
            // open".
            pages += (pages.empty() ? "" : ", ") + std::string("page ") + std::to_string(p.index) + " " +
                     (p.width > 0 ? std::to_string(p.width) + " x " + std::to_string(p.height) : std::string("did not open"));
        }
        std::printf("  editor     %s\n", pages.c_str());
    }
    if (f.persistent) {
        std::printf("  state      saved through IPersistStream: %u bytes\n", static_cast<unsigned>(f.stateBytes));
    } else {
        std::printf("  state      none (no IPersistStream): nothing is saved with a song\n");
    }
    if (!f.fault.empty()) std::printf("  FAULT      contained: %s; the adapter silenced it\n", f.fault.c_str());
}

}  // namespace

int RunList(const Args& args)
{
    const bool details = args.size() == 1 && args[0] == "--details";
    // Refused before the session opens; a repeated --details fails too, as exactly one argument is
    // accepted.
    if (!args.empty() && !details) return Fail(2, "list takes only --details");
    HostSession session;
    std::string error;
    if (!session.Open(error)) return Fail(1, error);
    const auto& entries = session.Catalogue();
    std::printf("%u DXi instrument%s\n", static_cast<unsigned>(entries.size()), entries.size() == 1 ? "" : "s");
    for (const auto& e : entries) {
        if (details) {
            PrintDetails(InstrumentFacts::Probe(session, e));
        } else {
            std::printf("%-40s %s\n", e.description.c_str(), e.clsid.c_str());
        }
    }
    return 0;
}
