/*
 * Builds a line in a fixed buffer: text, decimal and hex all pass through Put, which drops what no
 * longer fits. Print sends the result with a single write and resets the length, so the object can
 * be used again.
 */
#include "TextLine.h"

#include "Win32Api.h"

TextLine& TextLine::operator<<(const char* s)
{
    if (s == nullptr) s = "(null)";
    while (*s != '\0') Put(*s++);
    return *this;
}

TextLine& TextLine::operator<<(int32_t value)
{
    // Unsigned from here on, so that the most negative value prints too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) Put('-');
    char digits[10];
    int32_t n = 0;
    // Runs at least once, so 0 prints as one digit. The lowest digit comes first: 907 is stored as
    // 7, 0, 9 and read back from the end.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) Put(digits[--n]);
    return *this;
}

TextLine& TextLine::Hex(uint32_t value)
{
    *this << "0x";
    // Leading zeros stay, so 0x1F prints as 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) Put("0123456789ABCDEF"[(value >> shift) & 15]);
    return *this;
}

void TextLine::Print()
{
    buffer_[length_++] = '\n';  // Put keeps one place for it
    uint32_t written = 0;
    WriteFile(GetStdHandle(kStdOutputHandle), buffer_, static_cast<uint32_t>(length_), &written, nullptr);
    length_ = 0;
}

void TextLine::Put(char c)
{
    // Storing stops at length 399 of 400.
    if (length_ + 1 < static_cast<int32_t>(sizeof buffer_)) buffer_[length_++] = c;
}
