// One block per period of real time, as a host's audio callback comes: the
// wait sleeps, naps and spins the last stretch, so each period starts on
// time; a late period does not move the ones after it.
#pragma once

#include <windows.h>

#include "Stopwatch.h"

class Pacer {
public:
    explicit Pacer(double periodMicros);
    // Returns when the next period starts.
    void NextPeriod();

private:
    using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

    double period_;
    double due_ = 0.0;
    Stopwatch clock_;
    DelayExecution delay_ = nullptr;  // the platform's sleep in units of 100 ns
};
