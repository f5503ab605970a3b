// The data queues a module hands its notes to the plug-in in, so that a note
// costs no allocation: one spare queue, taken for a call and given back after
// it. A queue the plug-in still counts after its call is let go to the
// plug-in instead, and the next note makes a new spare. The pool is the
// pointer scope its queues answer to, and lives while any of them does: the
// module's end tells it the guard is gone, and kept queues go on answering.
#pragma once

#include <memory>

#include "MfxContract.h"
#include "containment/guard/PluginPointerScope.h"

class MyIMfxDataQueue;

class DataQueuePool {
    struct LetGo {
        void operator()(DataQueuePool* pool) const noexcept { pool->LetGoOfModule(); }
    };

public:
    // The module's reference; giving it back tells the pool its guard is gone.
    using Owner = std::unique_ptr<DataQueuePool, LetGo>;
    // A pool with its first spare made, or empty when memory runs out; a
    // fault on the plug-in's pointers in its queues' callbacks faults guard.
    static Owner Create(PluginGuard* guard) noexcept;

    // A queue holding event for one call; null when memory runs out.
    MyIMfxDataQueue* Take(const QueuedEvent& event) noexcept;
    // After the call: the spare again, or the plug-in's while it counts it.
    void GiveBack(MyIMfxDataQueue* queue) noexcept;

    const PluginPointerScope& Pointers() const noexcept { return pointers_; }
    // Each queue's reference on the pool, from its making to its end.
    void Hold() noexcept { InterlockedIncrement(&refCount_); }
    void Drop() noexcept;

private:
    explicit DataQueuePool(PluginGuard* guard) noexcept : pointers_(guard) {}
    ~DataQueuePool() = default;
    void LetGoOfModule() noexcept;

    // In the spare's place once the module has let go: nothing goes back.
    static MyIMfxDataQueue* Closed() noexcept { return reinterpret_cast<MyIMfxDataQueue*>(1); }

    volatile LONG refCount_ = 1;  // the module's
    // Exchanged, never locked: a host calling one module's notes from two
    // threads at once gets a second queue, never a shared one.
    MyIMfxDataQueue* volatile spare_ = nullptr;
    PluginPointerScope pointers_;
};
