// Marks the part of an adapter callback that reads or writes through a
// pointer the plug-in passed it. A fault there is the plug-in's: the
// guarded call it happens in names the callback instead of the adapter's
// own code. Links a registration of its own on the thread's exception chain
// that only looks on (it handles nothing), so keep it around the pointer
// work alone, never around code that runs the host's (a message box's loop).
#pragma once

#include <windows.h>

class PluginPointerScope {
public:
    // callback: static text, "IMfxDataQueue::GetAt".
    explicit PluginPointerScope(const char* callback) noexcept;
    ~PluginPointerScope();
    PluginPointerScope(const PluginPointerScope&) = delete;
    PluginPointerScope& operator=(const PluginPointerScope&) = delete;

    struct Registration {
        void* next;
        void* handler;
        const char* callback;
    };

private:
    Registration registration_;
};
