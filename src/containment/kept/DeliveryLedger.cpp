#include "containment/kept/DeliveryLedger.h"

#include <cstdio>

namespace {

// Appends one line at used; used never passes capacity - 1.
void Append(char* text, size_t capacity, size_t& used, const char* line) noexcept
{
    if (text == nullptr || capacity == 0) return;
    const int written = std::snprintf(text + used, capacity - used, "%s%s", used == 0 ? "" : "\n", line);
    if (written > 0) used += static_cast<size_t>(written) < capacity - used ? static_cast<size_t>(written) : capacity - used - 1;
}

}  // namespace

void DeliveryLedger::Note(Seen& seen, const char* call, int32_t first, int32_t of) noexcept
{
    if (seen.count++ == 0) seen = {call, first, of, 1};
}

void DeliveryLedger::Short(const char* call, int32_t deliveredFrames, int32_t askedFrames) noexcept
{
    Note(short_, call, deliveredFrames, askedFrames);
}

void DeliveryLedger::Overrun(const char* call, int32_t bytes, int32_t frames) noexcept
{
    Note(overrun_, call, bytes, frames);
}

void DeliveryLedger::BufferOverrun(const char* call, int32_t bytes, int32_t bufferBytes) noexcept
{
    Note(bufferOverrun_, call, bytes, bufferBytes);
}

int32_t DeliveryLedger::Describe(char* text, size_t capacity) const noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
    size_t used = 0;
    int32_t lines = 0;
    const auto say = [&](const Seen& seen, const char* format) {
        if (seen.count == 0) return;
        char line[192];
        std::snprintf(line, sizeof line, format, seen.call, static_cast<long>(seen.first), static_cast<long>(seen.of),
                      static_cast<unsigned long>(seen.count), static_cast<unsigned long>(blocks_));
        Append(text, capacity, used, line);
        ++lines;
    };
    say(short_, "during %s: delivered %ld of its %ld-frame block's frames in %lu of %lu blocks");
    say(overrun_, "during %s: wrote %ld bytes past the end of its %ld-frame block in %lu of %lu blocks");
    say(bufferOverrun_, "during %s: wrote %ld bytes past the end of its %ld-byte delivery buffer in %lu of %lu blocks");
    return lines;
}
