#include "ValidateMachineStalls.h"

#include "ValidateStopwatch.h"

namespace {
// A wake a whole block late, or a trip to the wineserver as long as a block
// (tens of microseconds on an idle machine), is a stall that makes a block
// late when its render meets it: the graph path's every block waits on
// events. Shorter stalls are common on a loaded machine and make none late.
constexpr double kLateWakeShare = 1.0;
constexpr double kSlowTripShare = 1.0;
}  // namespace

ValidateMachineStalls::ValidateMachineStalls(double blockMs)
    : blockMs_(blockMs), event_(CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
}

ValidateMachineStalls::~ValidateMachineStalls()
{
    if (event_ != nullptr) CloseHandle(event_);
}

void ValidateMachineStalls::Measure(double lateMs)
{
    ++periods_;
    double tripMs = 0.0;
    if (event_ != nullptr) {
        const ValidateStopwatch trip;
        WaitForSingleObject(event_, 0);
        tripMs = trip.Milliseconds();
    }
    if (lateMs > worstWakeMs_) worstWakeMs_ = lateMs;
    if (tripMs > worstTripMs_) worstTripMs_ = tripMs;
    if (lateMs > kLateWakeShare * blockMs_ || tripMs > kSlowTripShare * blockMs_) ++stalled_;
}
