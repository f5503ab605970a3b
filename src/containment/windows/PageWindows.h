// The plug-in's own windows on the host's threads, whose window procedures,
// dialog procedures and subclass procedures run under the module's guard
// from the module's creation to its end. The host's message loop calls them
// outside any call of the adapter's, and the platform swallows a fault in a
// sent message: only a guard of ours in the procedure itself sees either.
//
// A window is the module's when it is made while a call of that module's
// guard runs on the thread (a hook on each thread the module is called on
// sees it made); no other window is ever taken, so two modules of one DLL
// keep apart and the host's windows stay the host's. Subclasses the
// plug-in's code sets later (SetWindowLong, comctl32's SetWindowSubclass) go
// through stand-ins in its import table: on its own windows they go in
// below the guard, which stays outermost; on a window it did not make the
// plug-in's procedure is guarded, the host's below it runs as the host's,
// and the module's fault or end takes the plug-in's procedure out again.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <memory>
#include <vector>

class PluginGuard;

class PageWindows {
public:
    explicit PageWindows(PluginGuard& guard) noexcept;
    ~PageWindows();
    PageWindows(const PageWindows&) = delete;
    PageWindows& operator=(const PageWindows&) = delete;

    // Windows the module's calls make on this thread are its own from now on.
    void WatchThread() noexcept;
    // The module holding the code of that COM object is the plug-in's: its
    // subclassing goes through the stand-ins until the module ends.
    void Adopt(IUnknown* object) noexcept;
    // After the module's first fault: the plug-in's procedures on windows it
    // did not make, on this thread, are taken out at once.
    void ReleaseHostWindows() noexcept;
    // Gives the plug-in's own windows their procedures back, takes the
    // plug-in's procedures off the host's windows, and destroys a faulted
    // plug-in's own windows without its code. After this nothing of the
    // module's reaches the guard.
    void LetGo() noexcept;

    struct Window;
    struct Subclass;

private:
    friend struct Stand;  // the import stand-ins, in the source file

    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK GuardedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GuardedSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                DWORD_PTR data);

    // The module whose guarded call runs on this thread (not on the host's
    // behalf inside it), or null.
    static PageWindows* Calling() noexcept;
    void AdoptModule(HMODULE module) noexcept;
    void Take(HWND window, HINSTANCE instance) noexcept;
    static void LayerDialog(Window* record) noexcept;
    Window* HostRecord(HWND window, LONG_PTR plugInProc, bool unicode) noexcept;
    static void TakeOut(Window* record) noexcept;
    void LetGoOfSubclasses(bool faulted) noexcept;
    static void Forget(Window* record) noexcept;
    static void ForgetSubclass(Subclass* entry) noexcept;

    PluginGuard& guard_;  // the module's; outlives every call into it made here
    std::vector<HMODULE> modules_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::unique_ptr<Subclass>> subclasses_;
    std::vector<DWORD> threads_;  // each holds one use of its thread's hook
};
