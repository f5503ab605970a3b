/*
 * Opens one property page of an instrument inside a plain top-level window, prints its size and,
 * when asked, saves a picture of it as a PNG. AddEditorCommand only stores the work; RunEditor
 * does it later, going from module to page check to host window to editor, and each step returns
 * its own message if it fails. Windows are created, pumped and destroyed on the one calling
 * thread, so the editor gets its messages only while PumpMessages runs. Nothing here waits for the
 * user: the editor is closed again once the picture is dealt with.
 */
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HostSession.h"
#include "InstrumentModule.h"
#include "ModuleSession.h"
#include "OptionChecks.h"
#include "OutputFile.h"
#include "PathGuard.h"
#include "SystemError.h"
#include "WideText.h"
#include "WindowScreenshot.h"

namespace {

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window of the host's, which the editor lives in.
class HostWindow {
public:
    // Makes the window hidden, as WS_VISIBLE is not among its styles. The 800 x 600 is
    // provisional: RunEditor resizes it once the editor's size is known. A failure leaves Get()
    // null and Error() set, so the caller must test Get() before use.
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
        // Read at once, since a later API call may overwrite the thread's last error.
        if (window_ == nullptr) error_ = GetLastError();
    }
    ~HostWindow()
    {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    HWND Get() const { return window_; }
    unsigned long Error() const { return error_; }

private:
    HWND window_ = nullptr;
    unsigned long error_ = 0;
};

// Why no window could be made, naming the display driver: under Wine the
// one HKCU\Software\Wine\Drivers names (Graphics), else its X driver, which
// needs an X server at DISPLAY.
std::string NoWindowText(unsigned long code)
{
    std::string text = "cannot create the host window" + (code != 0 ? " (" + SystemError::Text(code) + ")" : std::string());
    // Only Wine's ntdll exports wine_get_version, so on Windows itself the text ends here, without
    // the advice about drivers.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return text + ": the display is not available";
    // The size passed is one less than the zeroed buffer, so the text stays null-terminated. A
    // value that is absent, not a string or too long makes named false.
    char driver[64] = {};
    DWORD size = sizeof driver - 1;
    const bool named = RegGetValueA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", "Graphics", RRF_RT_REG_SZ, nullptr, driver, &size) ==
                       ERROR_SUCCESS;
    char display[256] = {};
    // With too small a buffer the call returns the size it needs and no usable text, hence the
    // upper bound on n as well as the test for 0.
    const DWORD n = GetEnvironmentVariableA("DISPLAY", display, sizeof display);
    const std::string x = n > 0 && n < sizeof display ? std::string("DISPLAY=") + display : std::string("DISPLAY unset");
    text += named ? std::string(": Wine's display driver is \"") + driver + "\" (the Graphics value of HKCU\\Software\\Wine\\Drivers), with " + x
                  : ": Wine's display driver is its X driver (no Graphics value in HKCU\\Software\\Wine\\Drivers), with " + x;
    return text + "; start an X server and set DISPLAY, or choose the null driver, which makes windows with no display: "
                  "wine reg add \"HKCU\\Software\\Wine\\Drivers\" /v Graphics /d null /f";
}

// Handles this thread's messages for about the given time, at least one round even for 0, sleeping
// 10 ms between rounds so as not to spin.
void PumpMessages(DWORD milliseconds)
{
    // The sum may wrap, and the signed difference in the loop's condition allows for it: from tick
    // 4294967290, 300 ms gives an end of 294, and 294 - 4294967290 is still 300 in 32 bits.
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

int RunEditor(const std::string& instrumentName, unsigned page, std::string screenshot)
{
    std::string error;
    PathGuard paths;
    // Must come before MakeInstrumentModule, which checks the collected paths before it makes the
    // module.
    paths.Output("--screenshot", screenshot, PathGuard::Kind::kPng);
    HostSession session;
    CatalogueEntry instrument;
    void* module = nullptr;
    if (const int status = MakeInstrumentModule(session, instrumentName, paths, instrument, module, error); status != kExitDone) {
        return Fail(status, error);
    }
    ModuleSession running(module);
    // A screenshot that cannot be made there is known before the editor opens.
    OutputFile picture;
    if (!screenshot.empty() && !picture.Open(screenshot, error)) return Fail(kExitFailed, error);
    if (!running.HasEditorPage(page)) return Fail(1, "\"" + WideText::AnsiToUtf8(instrument.description) + "\" has no editor page " + std::to_string(page));

    HostWindow host;
    if (host.Get() == nullptr) return Fail(1, NoWindowText(host.Error()));
    HWND editor = running.OpenEditor(page, host.Get());
    if (editor == nullptr) return Fail(1, "the editor did not open");
    RECT r = {};
    GetWindowRect(editor, &r);
    // GetWindowRect gives screen coordinates, so only the differences are of use: left 100 and
    // right 500 make a width of 400.
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // The window is the host's to show, and to size around the editor.
    RECT frame = {0, 0, width, height};
    // Turns the wanted client area into an outer size. If the borders add 8 on each side, 0..400
    // becomes -8..408, and right - left gives 416.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(host.Get(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(editor, SW_SHOW);
    ShowWindow(host.Get(), SW_SHOW);
    UpdateWindow(host.Get());
    // Lets the editor's queued paints and timers run before its picture is taken.
    PumpMessages(300);
    std::printf("opened the editor of \"%s\": page %u, %d x %d\n", WideText::AnsiToUtf8(instrument.description).c_str(), page, width, height);

    int status = 0;
    if (!screenshot.empty()) {
        // Commit is reached only after a successful Save, and error holds the message of whichever
        // failed. A failure sets the status without returning, so the editor is still closed
        // below.
        if (WindowScreenshot::Save(editor, picture, error) && picture.Commit(error)) {
            std::printf("saved a screenshot to %s\n", screenshot.c_str());
        } else {
            status = Fail(1, error);
        }
    }
    running.CloseEditor();
    // The editor goes while its host window still exists. The host window follows when host leaves
    // scope, ahead of running, which was declared earlier.
    DestroyWindow(editor);
    return status;
}

}  // namespace

void AddEditorCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand("editor", "open an instrument's editor (its property page) in a window of qdxi's");
    struct Words {
        std::string instrument;
        unsigned page = 0;
        std::string screenshot;
    };
    auto words = std::make_shared<Words>();
    command->add_option("INSTRUMENT", words->instrument, "a CLSID text or a unique prefix of a description")
        ->required()
        ->transform(OptionChecks::InAnsi());
    command->add_option("--page", words->page, "which property page, counted from 0 (default 0)")
        ->type_name("N")
        ->check(OptionChecks::Whole(0, 255));
    command->add_option("--screenshot", words->screenshot, "save a picture of the open editor")->type_name("FILE.png")->check(OptionChecks::OutputName());
    // The lambdas share ownership of words, which keeps the options' storage alive after this
    // function returns. The caller's run is held by reference and must outlive the parse.
    command->callback([&run, words] { run = [words] { return RunEditor(words->instrument, words->page, words->screenshot); }; });
}
