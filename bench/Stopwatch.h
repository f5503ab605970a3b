// Elapsed time from the performance counter, in microseconds.
#pragma once

#include <windows.h>

// Timing starts at construction and never stops; each reading takes the counter afresh. At
// 10,000,000 ticks per second, 25 ticks read as 2.5 microseconds.
class Stopwatch {
public:
    Stopwatch() { QueryPerformanceCounter(&start_); }

    double Microseconds() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start_.QuadPart) * 1e6 / static_cast<double>(Frequency());
    }

private:
    static LONGLONG Frequency()
    {
        // Queried once, because the frequency is fixed while the system runs.
        static const LONGLONG frequency = [] {
            LARGE_INTEGER f;
            QueryPerformanceFrequency(&f);
            return f.QuadPart;
        }();
        return frequency;
    }

    LARGE_INTEGER start_;
};
