/*
 * Turns pixels into a PNG file, and a live window into pixels. SaveWindowPng paints the window
 * tree into an in-memory bitmap, reorders the pixels to RGB and hands them to WritePng. That puts
 * a filter byte before each row, wraps the rows in a zlib stream and writes the chunks in one go.
 * The encoding helpers append to byte vectors, so the order of the calls is the order of the bytes
 * in the file.
 */
#include "PngWriter.h"

#include <algorithm>
#include <cstdio>

namespace {

// The inversion on the way in and out lets a caller pass an earlier result as crc and carry on
// over more bytes; with no bytes, crc comes back unchanged. The table is built on the first call.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v)
{
    // Highest byte first, as PNG wants its numbers: 800 goes out as 00 00 03 20.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& body)
{
    // The length counts the body alone, while the CRC below covers type and body, which is why the
    // two are joined first. An empty body still makes a 12-byte chunk.
    PutBig32(png, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PutBig32(png, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored deflate blocks.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // Tested at the end so that empty input still gets one block, marked last; a deflate stream
    // needs a final block.
    do {
        // A stored block gives its length in 16 bits, hence the limit. 70000 bytes make a block of
        // 65535 and a last one of 4465.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        // Length, then its complement, both low byte first, unlike the rest of a PNG: 4465 is
        // written 71 11 8E EE.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 sum of the uncompressed bytes ends the stream, high byte first again. Both
    // halves stay below 65521, so b fits the upper 16 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(z, (b << 16) | a);
    return z;
}

// Paints window and its visible descendants, bottom of the z-order first,
// each at its place relative to root: the null display driver keeps no
// screen to copy from, so every window prints itself.
void PrintTree(HWND root, HWND window, HDC dc)
{
    RECT rootRect = {};
    RECT rect = {};
    GetWindowRect(root, &rootRect);
    GetWindowRect(window, &rect);
    POINT old = {};
    // The origin is set from the root's corner, not added to the parent's, so depth in the tree
    // does not matter. It is put back before the children are visited.
    SetViewportOrgEx(dc, rect.left - rootRect.left, rect.top - rootRect.top, &old);
    SendMessageA(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    // Text labels do not print themselves: draw their text as they would.
    char className[16] = {};
    // A longer class name is cut to 15 characters, which still cannot equal the six of "Static".
    GetClassNameA(window, className, sizeof className);
    char text[256] = {};
    if (lstrcmpiA(className, "Static") == 0 && GetWindowTextA(window, text, sizeof text) > 0) {
        RECT client = {};
        GetClientRect(window, &client);
        HGDIOBJ font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextA(dc, text, -1, &client, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
        SelectObject(dc, font);
    }
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
    HWND child = GetWindow(window, GW_CHILD);
    if (child == nullptr) return;
    // Starts at the lowest sibling and climbs, so that overlapping windows cover each other as on
    // a screen. A hidden child is skipped with everything below it.
    for (child = GetWindow(child, GW_HWNDLAST); child != nullptr; child = GetWindow(child, GW_HWNDPREV)) {
        if (IsWindowVisible(child)) PrintTree(root, child, dc);
    }
}

}  // namespace

// rgb must hold at least width * height * 3 bytes; the size is not checked here.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string& error)
{
    std::vector<uint8_t> raw;
    // Each row takes one filter byte and three bytes a pixel: a 2 x 2 picture makes 14 bytes.
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        const auto row = rgb.begin() + static_cast<long>(y) * width * 3;
        raw.insert(raw.end(), row, row + width * 3);
    }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", Stored(raw));
    Chunk(png, "IEND", {});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the test so that the file is closed even after a short write. It can
    // fail itself, when buffered bytes cannot be flushed.
    if (std::fclose(f) != 0 || !ok) {
        error = "writing " + path + " failed";
        return false;
    }
    return true;
}

bool SaveWindowPng(HWND window, const std::string& path, std::string& error)
{
    RECT r = {};
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) {
        error = "the window has no size";
        return false;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so pixel p starts at byte 4 * p across the
    // whole bitmap.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr && bits != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        PrintTree(window, window, memory);
        // GDI may batch its drawing; the bits are complete only after the flush.
        GdiFlush();
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        const auto* bgra = static_cast<const uint8_t*>(bits);
        for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
            // The bitmap stores blue, green, red and a fourth byte; red and blue change places and
            // the fourth is dropped.
            rgb[3 * p] = bgra[4 * p + 2];
            rgb[3 * p + 1] = bgra[4 * p + 1];
            rgb[3 * p + 2] = bgra[4 * p];
        }
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(memory, old);
        ok = WritePng(path, width, height, rgb, error);
    } else {
        error = "cannot make a bitmap for the screenshot";
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}
