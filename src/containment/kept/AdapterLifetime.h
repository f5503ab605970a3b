// Keeps the adapter mapped while anything it handed a plug-in (a media
// sample, a pin, the site, a tempo map) can still call it, even after the
// host has let the library go: the first such object takes a reference on
// the library, the last gives it back. A plug-in's thread that ends the last
// one may still be inside the adapter's code, so from there the reference is
// given back by a thread of the adapter's own, once that thread has left,
// and that thread leaves with FreeLibraryAndExitThread, running none of the
// adapter's code after it.
#pragma once

#include <windows.h>

class AdapterLifetime {
public:
    // At process attach: listens for the first and the last live object.
    static void Attach(HINSTANCE self) noexcept;

    // Around a host call that may end the last object (a module's end): the
    // host holds the library for the call's length, so on this thread the
    // reference goes back at once.
    class HostCall {
    public:
        HostCall() noexcept;
        ~HostCall();
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;

    private:
        int slot_ = -1;
    };

private:
    static void FirstObject() noexcept;
    static void LastObject() noexcept;
    static bool InHostCall() noexcept;
    static unsigned long __stdcall GiveBackOnceLeft(void* handoff) noexcept;
};
