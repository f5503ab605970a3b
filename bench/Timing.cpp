/*
 * Times block loops in batches and does arithmetic on the resulting lists. TimeVariants sizes one
 * batch for all variants, then stores a time per block for each repetition, so equal indexes in
 * two variants' lists come from the same repetition and can be paired by Ratios and Differences.
 */
#include "Timing.h"

#include <algorithm>

#include "Stopwatch.h"

std::vector<std::vector<double>> TimeVariants(const std::vector<BlockLoop>& loops, int repetitions,
                                              double batchMicros)
{
    const size_t n = loops.size();
    double slowest = 0.0;
    for (const auto& loop : loops) {
        loop(4);  // warm caches and branch predictors
        Stopwatch watch;
        loop(8);
        slowest = std::max(slowest, watch.Microseconds() / 8.0);
    }
    // At 50 microseconds per block, a 20000 microsecond batch gets 400 blocks. The 1e-3 floor
    // avoids dividing by zero when a loop is too quick to measure.
    const int blocks = std::clamp(static_cast<int>(batchMicros / std::max(slowest, 1e-3)), 4, 200000);

    std::vector<std::vector<double>> times(n);
    for (int r = 0; r < repetitions; ++r) {
        for (size_t k = 0; k < n; ++k) {
            // With three variants, repetition 0 runs 0, 1, 2 and repetition 1 runs 1, 2, 0.
            const size_t v = (k + static_cast<size_t>(r)) % n;
            Stopwatch watch;
            loops[v](blocks);
            times[v].push_back(watch.Microseconds() / blocks);
        }
    }
    return times;
}

std::vector<double> TimeCalls(const std::function<void()>& call, int repetitions)
{
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        Stopwatch watch;
        call();
        times.push_back(watch.Microseconds());
    }
    return times;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out;
    // Stops at the shorter list; a divisor that is not positive yields 0, which keeps later
    // indexes aligned.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(b[i] > 0.0 ? a[i] / b[i] : 0.0);
    return out;
}

std::vector<double> Differences(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] - b[i]);
    return out;
}

std::vector<double> Scaled(const std::vector<double>& values, double factor)
{
    std::vector<double> out;
    for (double v : values) out.push_back(v * factor);
    return out;
}
