// A 32-bit top-down bitmap selected into a memory device context: GDI draws
// into it, and its pixels (blue, green, red, unused) are read back for saving.
#pragma once

#include <windows.h>

#include <cstdint>

class BitmapCanvas {
public:
    BitmapCanvas(int width, int height);
    ~BitmapCanvas();
    BitmapCanvas(const BitmapCanvas&) = delete;
    BitmapCanvas& operator=(const BitmapCanvas&) = delete;

    bool Ok() const { return bits_ != nullptr; }
    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Width x height pixels of four bytes, top row first; GDI's drawing flushed.
    const uint8_t* Pixels() const;

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};
