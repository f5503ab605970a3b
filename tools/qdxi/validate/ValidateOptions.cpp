/*
 * Parses the bounded numbers of the command line, leaving the caller's value untouched on failure.
 */
#include "ValidateOptions.h"

bool ParseBoundedNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value)
{
    // Ten digits hold any 32-bit number and cannot overflow the 64-bit sum; 4294967296 fails the
    // range test below.
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number < low || number > high) return false;
    value = static_cast<uint32_t>(number);
    return true;
}
