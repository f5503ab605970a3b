/*
 * Creates a memory device context with a 32-bit DIB section selected into it and gives GDI's
 * drawing back as raw pixels; when a creation step fails, bits_ stays null and Ok reports false.
 */
#include "BitmapCanvas.h"

BitmapCanvas::BitmapCanvas(int width, int height) : width_(width), height_(height)
{
    if (width <= 0 || height <= 0) return;
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ == nullptr) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (bitmap_ == nullptr) {
        bits_ = nullptr;
        return;
    }
    old_ = SelectObject(dc_, bitmap_);
}

BitmapCanvas::~BitmapCanvas()
{
    // GDI will not delete a bitmap that is still selected, so the old one goes back first.
    if (old_ != nullptr) SelectObject(dc_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
}

const uint8_t* BitmapCanvas::Pixels() const
{
    // GDI batches drawing calls; without the flush the pixels could lag behind.
    GdiFlush();
    return static_cast<const uint8_t*>(bits_);
}
