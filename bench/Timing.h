// Repeated timing of block loops. Each repetition times every variant once,
// in an order that rotates from one repetition to the next, so drift and
// warm caches fall on all variants alike; ratios are taken per repetition.
#pragma once

#include <functional>
#include <vector>

// Runs the given number of blocks.
using BlockLoop = std::function<void(int blocks)>;

// Per variant, the microseconds per block of each repetition. The batch size
// is chosen so the slowest variant's batch takes about batchMicros.
std::vector<std::vector<double>> TimeVariants(const std::vector<BlockLoop>& loops, int repetitions,
                                              double batchMicros);

// Microseconds of each of repetitions calls.
std::vector<double> TimeCalls(const std::function<void()>& call, int repetitions);

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b);
std::vector<double> Differences(const std::vector<double>& a, const std::vector<double>& b);
std::vector<double> Scaled(const std::vector<double>& values, double factor);
