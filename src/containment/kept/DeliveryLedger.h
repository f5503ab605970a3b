// What a module's plug-in delivered for its blocks, as far as it fell short
// of them: a graph-path delivery with fewer values than the block asked (the
// adapter's silence stands in for the rest), a direct render that wrote past
// the end of its block, or a graph-path delivery written past the end of its
// buffer (each into a guard zone behind it). Each kind is kept
// once, as first seen, with how often it came; the host's tools read it.
// Written on the audio thread only, read between blocks.
#pragma once

#include <cstddef>
#include <cstdint>

class DeliveryLedger {
public:
    void Block() noexcept { ++blocks_; }
    void Short(const char* call, int32_t deliveredFrames, int32_t askedFrames) noexcept;
    void Overrun(const char* call, int32_t bytes, int32_t frames) noexcept;
    void BufferOverrun(const char* call, int32_t bytes, int32_t bufferBytes) noexcept;

    // One line each ("during Receive: delivered 128 of its 256-frame block's
    // frames in 60 of 60 blocks"), cut to fit and always terminated; returns
    // how many there are.
    int32_t Describe(char* text, size_t capacity) const noexcept;

private:
    struct Seen {
        const char* call = nullptr;  // static text; null: never seen
        int32_t first = 0;           // frames delivered, or bytes past the end
        int32_t of = 0;              // the block's frames, or the buffer's bytes
        uint32_t count = 0;
    };

    static void Note(Seen& seen, const char* call, int32_t first, int32_t of) noexcept;

    uint32_t blocks_ = 0;
    Seen short_;
    Seen overrun_;
    Seen bufferOverrun_;
};
