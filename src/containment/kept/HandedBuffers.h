// Buffers the adapter hands a plug-in's calls to write into without an
// object that counts them (method 15's block). A plug-in may keep such a pointer and
// write through it from a thread of its own long after the call, even after
// its module ended; since its code stays loaded for the rest of the process,
// so does every buffer it was handed. They come from pages of their own,
// never from a heap the host or another module allocates from, and are
// never given back or handed to anyone else.
#pragma once

#include <cstddef>

class HandedBuffers {
public:
    // values zeroed floats, 16-byte aligned, for one module alone; null when
    // the process has no memory left.
    static float* TakeFloats(size_t values) noexcept;
};
