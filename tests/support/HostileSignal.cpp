/*
 * Creates a named semaphore, publishes its name through the environment and counts its releases
 * against one deadline.
 */
#include "HostileSignal.h"

#include "TestInstrumentClasses.h"

HostileSignal::HostileSignal()
    : name_("QuillmereHostileSignal" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++))
{
    semaphore_ = CreateSemaphoreA(nullptr, 0, 16, name_.c_str());
    SetEnvironmentVariableA(kHostileSignalVariable, name_.c_str());
}

HostileSignal::~HostileSignal()
{
    SetEnvironmentVariableA(kHostileSignalVariable, nullptr);
    CloseHandle(semaphore_);
}

bool HostileSignal::Reached(int count, DWORD withinMs)
{
    const DWORD start = GetTickCount();
    for (int i = 0; i < count; ++i) {
        // The limit covers the whole count: with 1000 ms given and 400 spent, the next wait gets
        // 600. Unsigned subtraction stays right when the tick count wraps.
        const DWORD spent = GetTickCount() - start;
        if (spent >= withinMs || WaitForSingleObject(semaphore_, withinMs - spent) != WAIT_OBJECT_0) return false;
    }
    return true;
}
