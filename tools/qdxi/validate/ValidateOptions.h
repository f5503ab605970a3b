// What a validation run was asked for on the command line.
#pragma once

#include <cstdint>
#include <string>


struct ValidateOptions {
    std::string instrument;
    int strictness = 5;
    uint32_t seed = 0;
    bool seedGiven = false;
    int repeat = 1;
    std::string json;
    int timeoutSeconds = 0;  // 0: each check's own limit
    bool skipEditor = false;
    bool verbose = false;  // each check's detail under its line
    std::string state;  // --state FILE; empty: none
};

// A whole decimal number within [low, high]; false for anything else.
bool ParseBoundedNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value);
