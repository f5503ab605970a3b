// The guard an adapter object's callbacks answer to when the plug-in passes
// them a pointer. The callback's reads and writes through that pointer run
// under a guard frame of their own, on whatever thread the plug-in calls
// from: a fault there is the plug-in's, faults its module with the callback
// named, and the callback answers the plug-in with an error. Keep the work
// to the pointer alone, never code that runs the host's (a message box's loop).
#pragma once

#include <utility>

#include "containment/guard/PluginGuard.h"

class PluginPointerScope {
public:
    // Null: the guard of the thread's guarded call, when there is one.
    explicit PluginPointerScope(PluginGuard* guard = nullptr) noexcept : guard_(guard) {}
    PluginPointerScope(const PluginPointerScope&) = delete;
    PluginPointerScope& operator=(const PluginPointerScope&) = delete;

    // The module's guard is going: later faults fault no module.
    void SetGuard(PluginGuard* guard) noexcept { guard_ = guard; }

    // work() under the frame; false after a fault in it. callback: static
    // text, "IMfxDataQueue::GetAt".
    template <class F>
    bool Run(const char* callback, F&& work) const noexcept
    {
        return PluginGuard::RunCallback(&guard_, callback, &PluginGuard::Invoke<F>, PluginGuard::ContextOf(work));
    }

private:
    // Read again after a fault, so a module ended meanwhile is not touched.
    PluginGuard* volatile guard_;
};
