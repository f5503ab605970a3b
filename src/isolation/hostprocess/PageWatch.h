// While an isolated module's editor is open, a thread of the host's side
// asks each thread of the instrument's process that has a window inside the
// editor whether it still answers. The platform's own sends to those
// windows (destroying, showing, moving or sizing the host's windows, focus)
// wait for their threads, on the host's window thread and with no deadline
// of their own; a page that does not answer within the watch's deadline has
// its process ended, which frees every such send.
#pragma once

#include <windows.h>

#include "KernelHandle.h"

class PageWatch {
public:
    // Called on the watch's thread when the page stops answering.
    using Hung = void (*)(void* context);

    PageWatch() = default;
    ~PageWatch() { Stop(); }
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    // Watches the windows of the process inside editor until Stop, or until
    // the editor is gone; false when no thread could be started.
    bool Start(HWND editor, DWORD process, DWORD deadlineMs, Hung hung, void* context) noexcept;
    // Ends the watch and waits for its thread.
    void Stop() noexcept;
    // Around each control request: the process's thread serves it, under
    // that request's own deadline, so the page's silence meanwhile is no hang.
    void RequestBegins() noexcept { InterlockedIncrement(&requests_); }
    void RequestEnds() noexcept { InterlockedIncrement(&requests_); }

private:
    static DWORD WINAPI Run(void* watch);
    void Watch() noexcept;
    // True when every watched thread answered within timeoutMs.
    bool Probe(DWORD timeoutMs) const noexcept;

    KernelHandle thread_;
    KernelHandle stop_;
    HWND editor_ = nullptr;  // the host's side's own editor window
    DWORD process_ = 0;
    DWORD deadlineMs_ = 0;
    Hung hung_ = nullptr;
    void* context_ = nullptr;
    volatile LONG requests_ = 0;  // odd while a request is on its way
};
