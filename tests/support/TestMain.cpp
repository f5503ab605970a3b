// The test programs' entry: GoogleTest's run, then the process ends itself at
// once. Ending through ExitProcess runs every DLL's detach under the loader
// lock after the platform has stopped the other threads; under Wine a thread
// stopped while it starts or leaves (the COM runtime's, the filter graph's,
// the watchdog's) can leave that lock held or its state half made, and a
// program whose every test passed then hangs or faults on its way out. The
// results are all written by then, and nothing a test checks happens later.
#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
