// Median, minimum and maximum of a set of repeated measurements.
#pragma once

#include <vector>

class Summary {
public:
    Summary() = default;
    static Summary Of(std::vector<double> values);
    // The value below which that fraction of them lies (nearest rank).
    static double Percentile(std::vector<double> values, double fraction);

    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
    int count = 0;
};
