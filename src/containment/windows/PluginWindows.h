// The plug-in's own windows on the host's threads, whose window procedures,
// dialog procedures and subclass procedures run under the module's guard
// from the module's creation to its end, with its timers and hooks. The
// host's message loop calls them outside any call of the adapter's, and the
// platform swallows a fault in a sent message: only a guard of ours in the
// procedure itself sees either.
//
// A window is the module's when it is made while a call of that module's
// guard runs on the thread (a hook on each thread the module is called on
// sees it made), or when its procedure lies in the module's plug-in image;
// no other window is ever taken, so two modules of one DLL keep apart and
// the host's windows stay the host's. Subclasses, timers, hooks and quits
// the plug-in's code sets later go through stand-ins in its import table
// (WindowStandIns, PluginTimers, PluginHooks); the module's fault or end
// takes each of them out again.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <memory>
#include <vector>

#include "containment/windows/WindowRecord.h"

class PluginGuard;

class PluginWindows {
public:
    explicit PluginWindows(PluginGuard& guard) noexcept;
    ~PluginWindows();
    PluginWindows(const PluginWindows&) = delete;
    PluginWindows& operator=(const PluginWindows&) = delete;

    // Windows the module's calls make on this thread are its own from now on.
    void WatchThread() noexcept;
    // The module holding the code of that COM object is the plug-in's: its
    // subclassing goes through the stand-ins until the module ends.
    void Adopt(IUnknown* object) noexcept;
    // A module of the plug-in's code (its DLL, or one it loaded from its own
    // folder): its import table names the stand-ins until the module ends,
    // and code in it is this module's on any thread.
    void AdoptImage(HMODULE image) noexcept;
    // After the module's first fault: the plug-in's procedures on windows it
    // did not make, on this thread, are taken out at once.
    void ReleaseHostWindows() noexcept;
    // Gives the plug-in's own windows their procedures back, takes the
    // plug-in's procedures off the host's windows, kills its timers, takes
    // off its hooks, and destroys a faulted plug-in's own windows without its
    // code. After this nothing of the module's reaches the guard.
    void LetGo() noexcept;

    // The module's guard; outlives every call into it made here.
    PluginGuard& Guard() noexcept { return guard_; }
    // A window the plug-in did not make, in this process, with the plug-in's
    // procedure put on it under ours; null when it is not one.
    WindowRecord* HostRecord(HWND window, LONG_PTR plugInProc, bool unicode) noexcept;
    // A dialog's procedure is set after its window is made, before its first
    // message to the dialog procedure: ours goes on top then.
    static void LayerDialog(WindowRecord* record) noexcept;
    // The host's procedure back on top of a window the plug-in did not make.
    static void TakeOut(WindowRecord* record) noexcept;
    // The window is gone (or leaves us): its record is freed.
    static void Forget(WindowRecord* record) noexcept;

private:
    // CreationHooks' listener: a window made on a watched thread.
    static void OnWindowMade(HWND window, HINSTANCE instance) noexcept;
    void TakeMadeWindow(HWND window, bool unicode, bool dialog, LONG_PTR proc) noexcept;
    bool KeepRecord(std::unique_ptr<WindowRecord> record) noexcept;
    void LetGoOfSubclasses(bool faulted) noexcept;
    // One record at the module's end; false when the window keeps it.
    static bool LetGoOfWindow(WindowRecord* record, bool faulted) noexcept;

    PluginGuard& guard_;
    // The module's windows, guarded by windowsLock_, a leaf: taken alone.
    SRWLOCK windowsLock_ = SRWLOCK_INIT;
    std::vector<std::unique_ptr<WindowRecord>> windows_;
};
