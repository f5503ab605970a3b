// qdxi: a host written for trying the adapter. It drives the adapter only
// through its exports and tables, as a host does.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "Commands.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  qdxi list [--details]\n"
    "  qdxi render INSTRUMENT [--notes \"C-4 E-4 G-4 - off\" [--step-ms N] [--velocity V]]\n"
    "              [--midi FILE.mid [--tracks LIST] [--channels LIST]] [--tail S | --seconds S]\n"
    "              [--frames F] [--float] [--waveform FILE.png] --out FILE.wav\n"
    "  qdxi state save INSTRUMENT FILE\n"
    "  qdxi state load INSTRUMENT FILE [--render render-options...]\n"
    "  qdxi editor INSTRUMENT [--page N] [--screenshot FILE.png]\n"
    "  qdxi validate INSTRUMENT [--strictness 1..10] [--seed N] [--repeat N] [--json FILE] [--timeout SECONDS]\n"
    "INSTRUMENT is a CLSID text or a unique prefix of a description.\n";

// A crash inside an instrument ends the program with a message, not a hang
// in a debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "qdxi: crashed (exception %08lX at %p)\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(4);
}

}  // namespace

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "qdxi: %s\n", message.c_str());
    return code;
}

int main(int argc, char** argv)
{
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const Args args(argv + 2, argv + argc);
    const struct {
        const char* name;
        int (*run)(const Args&);
    } commands[] = {{"list", RunList}, {"render", RunRender}, {"state", RunState}, {"editor", RunEditor},
                    {"validate", RunValidate}};
    for (const auto& c : commands) {
        if (command == c.name) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            int status = 1;
            // Nothing ends qdxi with the runtime's own words.
            try {
                status = c.run(args);
            } catch (const std::bad_alloc&) {
                status = Fail(1, "out of memory: the input is too large for qdxi");
            } catch (const std::exception& e) {
                status = Fail(1, std::string("failed: ") + e.what());
            } catch (...) {
                status = Fail(1, "failed with an unexpected error");
            }
            CoUninitialize();
            return status;
        }
    }
    if (command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
