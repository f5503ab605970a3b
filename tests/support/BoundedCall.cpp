#include "BoundedCall.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

DWORD WINAPI RunStep(void* step)
{
    (*static_cast<std::function<void()>*>(step))();
    return 0;
}

}  // namespace

bool CallWithin(DWORD millis, const char* what, std::function<void()> step)
{
    HANDLE thread = CreateThread(nullptr, 0, &RunStep, &step, 0, nullptr);
    if (thread == nullptr) {
        ADD_FAILURE() << "no thread for " << what;
        return false;
    }
    const DWORD waited = WaitForSingleObject(thread, millis);
    CloseHandle(thread);
    if (waited == WAIT_OBJECT_0) return true;
    std::fprintf(stderr, "FAILED: %s did not return within %lu ms\n", what, static_cast<unsigned long>(millis));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
    return false;
}
