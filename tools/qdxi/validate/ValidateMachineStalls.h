// How often the machine itself keeps a paced thread from its work, measured
// beside the blocks it excuses: after each block's pacing sleep, how late the
// thread woke and what a trip to the wineserver cost. A block the plug-in
// renders late on a starved machine is the machine's as often as these are.
#pragma once

#include <windows.h>

class ValidateMachineStalls {
public:
    explicit ValidateMachineStalls(double blockMs);
    ~ValidateMachineStalls();
    ValidateMachineStalls(const ValidateMachineStalls&) = delete;
    ValidateMachineStalls& operator=(const ValidateMachineStalls&) = delete;

    // Called once a period, as the pacing sleep returns; lateMs is how far
    // past its due time it woke.
    void Measure(double lateMs);

    int Periods() const { return periods_; }
    int Stalled() const { return stalled_; }
    double WorstWakeMs() const { return worstWakeMs_; }
    double WorstTripMs() const { return worstTripMs_; }

private:
    double blockMs_;
    HANDLE event_;  // set for good: waiting on it is one trip to the wineserver
    int periods_ = 0;
    int stalled_ = 0;
    double worstWakeMs_ = 0.0;
    double worstTripMs_ = 0.0;
};
