// The plug-in's own windows on the editor's thread, whose window procedures
// (and dialog procedures) run under the module's guard. The host's message
// loop calls them outside any call of the adapter's, and the platform
// swallows a fault in a sent message: only a guard of ours in the procedure
// itself sees either. From the editor's opening to its closing a hook on
// the thread finds the windows as they are made (and dialogs as they are
// initialised); each stays guarded until it is destroyed or the module ends.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <memory>
#include <vector>

#include "WindowsHook.h"

class PluginGuard;

class PageWindows {
public:
    explicit PageWindows(PluginGuard& guard) noexcept;
    ~PageWindows();
    PageWindows(const PageWindows&) = delete;
    PageWindows& operator=(const PageWindows&) = delete;

    // The module holding the code of that COM object is the plug-in's: every
    // window of this thread with a procedure there is guarded from now on,
    // and, until StopWatching, each one made on this thread.
    void Watch(IUnknown* object) noexcept;
    void StopWatching() noexcept;
    // Gives the windows their own procedures back; a faulted plug-in's are
    // destroyed instead, without its code. After this no window reaches the guard.
    void LetGo() noexcept;

private:
    struct Window;

    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK OnSentMessage(int code, WPARAM wParam, LPARAM lParam);
    // Each watcher of this thread considers the window (and its parent).
    static void ConsiderHere(HWND window, HWND parent) noexcept;
    static LRESULT CALLBACK GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK GuardedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static BOOL CALLBACK ConsiderTopLevel(HWND window, LPARAM self);
    static BOOL CALLBACK ConsiderChild(HWND window, LPARAM self);

    bool Holds(const void* code) const noexcept;
    void Scan() noexcept;
    void Consider(HWND window) noexcept;
    Window* RecordFor(HWND window) noexcept;
    static void Forget(Window* record) noexcept;

    PluginGuard& guard_;  // the module's; outlives every call into it made here
    std::vector<HMODULE> modules_;
    std::vector<std::unique_ptr<Window>> windows_;
    WindowsHook hook_;
    WindowsHook messageHook_;
    DWORD thread_ = 0;
};
