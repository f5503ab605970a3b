#include "ValidateMachineStalls.h"

#include "ValidateStopwatch.h"

namespace {
// A wake this much of a block late, or a trip to the wineserver this much of
// one (tens of microseconds on an idle machine), is a stall a block's render
// meets as well: the graph path's every block waits on events.
constexpr double kLateWakeShare = 0.5;
constexpr double kSlowTripShare = 0.25;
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
