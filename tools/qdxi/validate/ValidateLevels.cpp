/*
 * Rendered blocks go through Scan, which sorts each value into a fault count or the running peaks.
 * The counts build up over all calls, and Problem turns them into text. DecibelsText and
 * DecibelsFigure are separate helpers that convert a peak on the same ±32767 scale.
 */
#include "ValidateLevels.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {
constexpr double kHostScale = 32767.0;
}

void ValidateLevels::Scan(const double* values, size_t count)
{
    lastPeak_ = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            ++nans_;
            continue;
        }
        if (std::isinf(v)) {
            ++infinities_;
            continue;
        }
        const double magnitude = std::fabs(v);
        // Exact zero is ordinary silence and is not counted; any other magnitude under about
        // 3.85e-34 (FLT_MIN times 32767) is.
        if (magnitude != 0.0 && magnitude / kHostScale < FLT_MIN) ++subnormals_;
        if (magnitude > lastPeak_) lastPeak_ = magnitude;
    }
    values_ += static_cast<long long>(count);
    if (lastPeak_ > peak_) peak_ = lastPeak_;
}

std::string ValidateLevels::Problem() const
{
    std::string problem;
    const auto add = [&problem](long long count, const char* what) {
        if (count == 0) return;
        if (!problem.empty()) problem += ", ";
        problem += std::to_string(count) + " " + what;
    };
    add(nans_, "NaN");
    add(infinities_, "infinite");
    add(subnormals_, "subnormal");
    if (!problem.empty()) problem += " of " + std::to_string(values_) + " values";
    return problem;
}

std::string DecibelsText(double hostPeak)
{
    if (!(hostPeak > 0.0)) return "silence";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(hostPeak / kHostScale));
    return text;
}

double DecibelsFigure(double hostPeak)
{
    // Written as a negation so that a NaN peak is caught too.
    if (!(hostPeak > 0.0)) return std::nan("");
    return std::round(200.0 * std::log10(hostPeak / kHostScale)) / 10.0;
}
