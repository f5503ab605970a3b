#include "MessageBoxCloser.h"

namespace {
// The hook procedure has no context argument; one closer per thread at a time.
thread_local std::vector<MessageBoxCloser::Box>* t_boxes = nullptr;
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
}

LRESULT CALLBACK MessageBoxCloser::Hook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && t_boxes != nullptr) {
        HWND window = reinterpret_cast<HWND>(wParam);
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
            // Posted: the box's own loop takes it once the box is up.
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
