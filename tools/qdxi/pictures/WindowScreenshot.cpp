/*
 * Paints a window and its visible descendants into a canvas by asking each to draw itself, then
 * saves the canvas as a PNG. Nothing is copied from the screen, so windows lying on top do not
 * show in the picture.
 */
#include "WindowScreenshot.h"

#include "BitmapCanvas.h"
#include "WicPngWriter.h"

namespace {

void PrintTree(HWND root, HWND window, HDC dc)
{
    RECT rootRect = {};
    RECT rect = {};
    GetWindowRect(root, &rootRect);
    GetWindowRect(window, &rect);
    POINT old = {};
    // The origin is measured from the root at every depth: a child at (110, 80) on screen under a
    // root at (100, 50) draws from (10, 30).
    SetViewportOrgEx(dc, rect.left - rootRect.left, rect.top - rootRect.top, &old);
    SendMessageA(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    // Text labels do not print themselves: draw their text as they would.
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    char text[256] = {};
    // Window class names ignore case, and so does this comparison. Text past 255 characters is cut
    // off.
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
    // GW_HWNDLAST is the bottom of the Z order, so siblings are painted upwards and the higher
    // ones cover the lower.
    for (child = GetWindow(child, GW_HWNDLAST); child != nullptr; child = GetWindow(child, GW_HWNDPREV)) {
        if (IsWindowVisible(child)) PrintTree(root, child, dc);
    }
}

}  // namespace

bool WindowScreenshot::Save(HWND window, OutputFile& file, std::string& error)
{
    RECT r = {};
    GetWindowRect(window, &r);
    BitmapCanvas canvas(r.right - r.left, r.bottom - r.top);
    if (r.right <= r.left || r.bottom <= r.top) return error = "the window has no size", false;
    if (!canvas.Ok()) return error = "cannot make a bitmap for the screenshot", false;
    PrintTree(window, window, canvas.Dc());
    return WicPngWriter::Save(canvas, file, error);
}
