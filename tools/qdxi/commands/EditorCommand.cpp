#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "HostSession.h"
#include "ModuleSession.h"
#include "WindowScreenshot.h"

namespace {

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window of the host's, which the editor lives in.
class HostWindow {
public:
    HostWindow()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = HostWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        wc.lpszClassName = "QdxiHostWindow";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "QdxiHostWindow", "qdxi editor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800,
                                  600, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~HostWindow()
    {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    HWND Get() const { return window_; }

private:
    HWND window_ = nullptr;
};

void PumpMessages(DWORD milliseconds)
{
    const DWORD end = GetTickCount() + milliseconds;
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
}

}  // namespace

int RunEditor(const Args& args)
{
    if (args.empty()) return Fail(2, "editor needs an INSTRUMENT");
    std::string screenshot;
    unsigned page = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--screenshot" && i + 1 < args.size()) {
            screenshot = args[++i];
        } else if (args[i] == "--page" && i + 1 < args.size()) {
            page = static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10));
        } else {
            return Fail(2, "unknown option " + args[i]);
        }
    }
    HostSession session;
    CatalogueEntry instrument;
    std::string error;
    if (!session.Open(error) || !session.Find(args[0], instrument, error)) return Fail(1, error);
    void* module = session.CreateModule(instrument.clsid);
    if (module == nullptr) return Fail(1, "the adapter could not make a module for \"" + instrument.description + "\"");
    ModuleSession running(module);
    if (!running.HasEditorPage(page)) return Fail(1, "\"" + instrument.description + "\" has no editor page " + std::to_string(page));

    HostWindow host;
    if (host.Get() == nullptr) return Fail(1, "cannot create the host window");
    HWND editor = running.OpenEditor(page, host.Get());
    if (editor == nullptr) return Fail(1, "the editor did not open");
    RECT r = {};
    GetWindowRect(editor, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // The window is the host's to show, and to size around the editor.
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(host.Get(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(editor, SW_SHOW);
    ShowWindow(host.Get(), SW_SHOW);
    UpdateWindow(host.Get());
    PumpMessages(300);
    std::printf("opened the editor of \"%s\": page %u, %d x %d\n", instrument.description.c_str(), page, width, height);

    int status = 0;
    if (!screenshot.empty()) {
        if (WindowScreenshot::Save(editor, screenshot, error)) {
            std::printf("saved a screenshot to %s\n", screenshot.c_str());
        } else {
            status = Fail(1, error);
        }
    }
    running.CloseEditor();
    DestroyWindow(editor);
    return status;
}
