// Elapsed wall time from the performance counter, in milliseconds.
#pragma once

#include <windows.h>

// Runs from construction or the last Restart; reading it does not stop it.
class ValidateStopwatch {
public:
    ValidateStopwatch() { Restart(); }
    void Restart() { QueryPerformanceCounter(&start_); }
    double Milliseconds() const
    {
        LARGE_INTEGER now;
        LARGE_INTEGER frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // The ticks are subtracted as integers and scaled as doubles, keeping fractions: 15000
        // ticks at 10 MHz give 1.5 ms.
        return 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER start_;
};
