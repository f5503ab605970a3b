#include "MessageBoxCloser.h"

#include <algorithm>

namespace {
// The hook procedure has no context argument; one closer per thread at a time.
thread_local std::vector<MessageBoxCloser::Box>* t_boxes = nullptr;
// Boxes already seen and not yet gone: a box may be activated more than once
// (on a busy machine it can lose and regain activation before it closes).
thread_local std::vector<HWND> t_open;
}  // namespace

MessageBoxCloser::MessageBoxCloser()
{
    if (t_boxes != nullptr) return;
    t_boxes = &boxes_;
    hook_ = SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    if (hook_ == nullptr) t_boxes = nullptr;
}

MessageBoxCloser::~MessageBoxCloser()
{
    if (hook_ == nullptr) return;
    UnhookWindowsHookEx(hook_);
    t_boxes = nullptr;
    t_open.clear();
}

LRESULT CALLBACK MessageBoxCloser::Hook(int code, WPARAM wParam, LPARAM lParam)
{
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_DESTROYWND) {
        t_open.erase(std::remove(t_open.begin(), t_open.end(), window), t_open.end());
    }
    const bool seenBefore = std::find(t_open.begin(), t_open.end(), window) != t_open.end();
    // Activation also names windows of other programs (another process's box
    // taking the focus from ours): only this thread's boxes are ours to close.
    const bool ours = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
    if (code == HCBT_ACTIVATE && t_boxes != nullptr && ours && !seenBefore) {
        char className[32] = {};
        GetClassNameA(window, className, sizeof className);
        // Property pages are dialogs too, but child windows that are never
        // activated; a box is a top-level dialog with its static text control.
        const bool child = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0;
        if (lstrcmpA(className, "#32770") == 0 && !child && GetDlgItem(window, 0xFFFF) != nullptr) {
            Box seen;
            char text[512] = {};
            GetWindowTextA(window, text, sizeof text);
            seen.caption = text;
            text[0] = '\0';
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            seen.text = text;
            t_boxes->push_back(seen);
            t_open.push_back(window);
            // Posted: the box's own loop takes it once the box is up.
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
