#include "MessageBoxCatcher.h"

namespace {
// One catcher per thread at a time; tests run on one thread.
thread_local std::vector<MessageBoxCatcher::Box>* t_boxes = nullptr;
}  // namespace

MessageBoxCatcher::MessageBoxCatcher()
{
    t_boxes = &boxes_;
    hook_ = SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId());
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    if (hook_ != nullptr) {
        UnhookWindowsHookEx(hook_);
    }
    t_boxes = nullptr;
}

LRESULT CALLBACK MessageBoxCatcher::Hook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && t_boxes != nullptr) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char className[32] = {};
        GetClassNameA(box, className, sizeof className);
        if (lstrcmpA(className, "#32770") == 0) {
            Box seen;
            char text[512] = {};
            GetWindowTextA(box, text, sizeof text);
            seen.caption = text;
            text[0] = '\0';
            // The box's text is its static control with id 0xFFFF.
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            seen.text = text;
            t_boxes->push_back(seen);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
