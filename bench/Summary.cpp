/*
 * Sorts its own copy of the values; an empty set gives zeros.
 */
#include "Summary.h"

#include <algorithm>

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
