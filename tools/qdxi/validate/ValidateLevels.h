// What the validator sees in rendered host values: the peak, and every value
// that is not a finite, normal number. Host values are full scale +-32767;
// subnormal means subnormal as the instrument's 32-bit float before scaling.
#pragma once

#include <cstddef>
#include <string>

class ValidateLevels {
public:
    // Below this peak a block counts as silence (about -90 dBFS).
    static constexpr double kSilence = 1.0;
    // Above this peak a block counts as sound (about -60 dBFS).
    static constexpr double kSound = 32.767;

    void Scan(const double* values, size_t count);

    double Peak() const { return peak_; }
    double LastPeak() const { return lastPeak_; }
    long long Values() const { return values_; }
    // Empty when every value scanned was finite and normal.
    std::string Problem() const;

private:
    double peak_ = 0.0;
    double lastPeak_ = 0.0;
    long long values_ = 0;
    long long nans_ = 0;
    long long infinities_ = 0;
    long long subnormals_ = 0;
};

// "-12.3 dBFS" for a host peak, or "silence" for none.
std::string DecibelsText(double hostPeak);
// The same as a figure: dBFS to a tenth, or NaN for silence (null in the JSON).
double DecibelsFigure(double hostPeak);
