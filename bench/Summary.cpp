#include "Summary.h"

#include <algorithm>
#include <cmath>

Summary Summary::Of(std::vector<double> values)
{
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 1, 2, 4, 9 this is (2 + 4) / 2 = 3.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    s.min = values.front();
    s.max = values.back();
    s.count = static_cast<int>(n);
    return s;
}

double Summary::Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    const size_t at = static_cast<size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(at, values.size() - 1)];
}
