// Every test program runs on a thread where COM is initialised, as the host's
// are, and a crash ends the program with a message instead of waiting in a
// debugger.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "crash: exception %08lX at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(3);
}

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetUnhandledExceptionFilter(ReportCrash);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override { CoUninitialize(); }
};

const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
