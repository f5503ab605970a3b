/*
 * Holds a thread to a fixed period by waiting in ever finer steps until each due time.
 */
#include "Pacer.h"

Pacer::Pacer(double periodMicros) : period_(periodMicros)
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr) {
        delay_ = reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    }
}

void Pacer::NextPeriod()
{
    // Counted from the last due time, not from now, so a late call does not shift later periods;
    // an overdue one returns at once.
    due_ += period_;
    for (;;) {
        const double left = due_ - clock_.Microseconds();
        if (left <= 0.0) return;
        // Whole milliseconds while far, a nap while near, a spin for the rest.
        if (left > 2500.0) {
            Sleep(static_cast<DWORD>((left - 1500.0) / 1000.0));
        } else if (left > 300.0 && delay_ != nullptr) {
            LARGE_INTEGER relative;
            // A negative value is a relative time in 100 ns units: with 1,000 us left it is -8000,
            // a nap of 800 us.
            relative.QuadPart = -static_cast<LONGLONG>((left - 200.0) * 10.0);
            delay_(FALSE, &relative);
        } else {
            __builtin_ia32_pause();
        }
    }
}
