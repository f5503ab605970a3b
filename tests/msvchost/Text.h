// Zero-terminated 8-bit texts, without a C runtime.
#pragma once

#include <stdint.h>

namespace text {

inline int32_t Length(const char* s)
{
    int32_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

inline bool Equal(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Copies at most size - 1 characters and always terminates.
inline void Copy(char* destination, int32_t size, const char* source)
{
    int32_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
}

}  // namespace text
