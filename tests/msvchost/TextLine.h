// One line of console output, built piece by piece and written at once.
#pragma once

#include <stdint.h>

class TextLine {
public:
    TextLine& operator<<(const char* s);
    TextLine& operator<<(int32_t value);
    TextLine& Hex(uint32_t value);
    // Writes the line and a line break to standard output, and empties it.
    void Print();

private:
    void Put(char c);

    char buffer_[400];
    int32_t length_ = 0;
};
