/*
 * Passes one spare queue between threads by atomic exchange. The spare's place holds a queue, null
 * while that queue is out, or Closed() for good once the module has let go.
 */
#include "mfx/DataQueuePool.h"

#include <new>

#include "mfx/MyIMfxDataQueue.h"

DataQueuePool::Owner DataQueuePool::Create(PluginGuard* guard) noexcept
{
    Owner pool(new (std::nothrow) DataQueuePool(guard));
    if (pool) {
        // Made here, off the audio path, so the first note allocates nothing.
        pool->spare_ = new (std::nothrow) MyIMfxDataQueue(pool.get());
        if (pool->spare_ == nullptr) pool.reset();
    }
    return pool;
}

MyIMfxDataQueue* DataQueuePool::Take(const QueuedEvent& event) noexcept
{
    MyIMfxDataQueue* queue = spare_;
    // Closed() needs its own test: the exchange would match it and hand out address 1 as a queue.
    if (queue == nullptr || queue == Closed() ||
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&spare_), nullptr, queue) != queue) {
        // The last spare went to the plug-in: a new one, on the note path.
        queue = new (std::nothrow) MyIMfxDataQueue(this);
        if (queue == nullptr) return nullptr;
    }
    queue->Load(event);
    return queue;
}

void DataQueuePool::GiveBack(MyIMfxDataQueue* queue) noexcept
{
    // With two queues out at once, the first one back fills the place and the second is let go.
    if (queue->KeptByPlugIn() ||
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&spare_), queue, nullptr) != nullptr) {
        queue->LetGo();
    }
}

void DataQueuePool::Drop() noexcept
{
    if (InterlockedDecrement(&refCount_) == 0) delete this;
}

void DataQueuePool::LetGoOfModule() noexcept
{
    pointers_.SetGuard(nullptr);
    auto* spare = static_cast<MyIMfxDataQueue*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&spare_), Closed()));
    if (spare != nullptr) spare->LetGo();
    // Comes last, since it may delete the pool.
    Drop();
}
