#include "ValidatePageMoves.h"

#include <commctrl.h>

#include <vector>

namespace {

BOOL CALLBACK Collect(HWND window, LPARAM found)
{
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

bool IsClass(HWND window, const char* name)
{
    char text[64] = {};
    return GetClassNameA(window, text, sizeof text) > 0 && lstrcmpiA(text, name) == 0;
}

// To a third of its range from the end it is not near, then the scroll
// notifications a trackbar sends its parent when the user lets go of it.
bool MoveTrackbar(HWND trackbar)
{
    const LRESULT low = SendMessageA(trackbar, TBM_GETRANGEMIN, 0, 0);
    const LRESULT high = SendMessageA(trackbar, TBM_GETRANGEMAX, 0, 0);
    const LRESULT now = SendMessageA(trackbar, TBM_GETPOS, 0, 0);
    if (high - low < 2) return false;
    LRESULT to = low + (high - low) / 3;
    if (to == now) to = high - (high - low) / 3;
    if (to == now) return false;
    SendMessageA(trackbar, TBM_SETPOS, TRUE, to);
    const UINT scroll = (GetWindowLongA(trackbar, GWL_STYLE) & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(trackbar);
    const auto lParam = reinterpret_cast<LPARAM>(trackbar);
    SendMessageA(parent, scroll, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(to)), lParam);
    SendMessageA(parent, scroll, MAKEWPARAM(TB_ENDTRACK, 0), lParam);
    return true;
}

// To the next item, told to the parent as a user's choice is.
bool MoveComboBox(HWND combo)
{
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    if (count < 2) return false;
    const LRESULT now = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    const LRESULT to = now < 0 ? 1 : (now + 1) % count;
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(to), 0);
    const int id = GetDlgCtrlID(combo);
    SendMessageA(GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    return true;
}

}  // namespace

int ValidatePageMoves::MoveControls(HWND window)
{
    // Gathered first: a page may make or remove controls as it hears of a change.
    std::vector<HWND> controls;
    EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
    int moved = 0;
    for (HWND control : controls) {
        if (!IsWindow(control) || !IsWindowEnabled(control) || !IsWindowVisible(control)) continue;
        if (IsClass(control, TRACKBAR_CLASSA)) {
            moved += MoveTrackbar(control) ? 1 : 0;
        } else if (IsClass(control, "ComboBox")) {
            moved += MoveComboBox(control) ? 1 : 0;
        }
    }
    return moved;
}
