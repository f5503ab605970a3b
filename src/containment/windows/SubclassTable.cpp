/*
 * Holds the process's subclass records in one list that owns them, with each function under the
 * same lock for its whole search or change. Add hands a record over; Find and Of lend plain
 * pointers, good only until Remove frees the record or TakeAll passes it to its caller. The lock
 * does not cover a lent pointer's use.
 */
#include "containment/windows/SubclassTable.h"

#include <algorithm>

namespace {

class TableLock {
public:
    TableLock() noexcept { AcquireSRWLockExclusive(&lock_); }
    ~TableLock() { ReleaseSRWLockExclusive(&lock_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    static SRWLOCK lock_;
};

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back.
SRWLOCK TableLock::lock_ = SRWLOCK_INIT;
std::vector<std::unique_ptr<SubclassRecord>> g_entries;  // under TableLock

}  // namespace

SubclassRecord* SubclassTable::Find(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept
{
    const TableLock lock;
    for (const std::unique_ptr<SubclassRecord>& entry : g_entries) {
        if (entry->window == window && entry->proc == proc && entry->id == id) return entry.get();
    }
    return nullptr;
}

bool SubclassTable::Add(std::unique_ptr<SubclassRecord> entry) noexcept
{
    const TableLock lock;
    try {
        g_entries.push_back(std::move(entry));
    } catch (...) {
        // The record was not moved into the list, so it is freed with the parameter.
        return false;
    }
    return true;
}

void SubclassTable::Remove(SubclassRecord* entry) noexcept
{
    // Declared before the lock, so destroyed after it: the record is freed with the lock released.
    std::unique_ptr<SubclassRecord> freed;
    const TableLock lock;
    const auto found = std::find_if(g_entries.begin(), g_entries.end(),
                                    [entry](const std::unique_ptr<SubclassRecord>& e) { return e.get() == entry; });
    if (found == g_entries.end()) return;
    freed = std::move(*found);
    g_entries.erase(found);
}

std::vector<std::unique_ptr<SubclassRecord>> SubclassTable::TakeAll(const PluginWindows* owner) noexcept
{
    std::vector<std::unique_ptr<SubclassRecord>> taken;
    const TableLock lock;
    try {
        // Room for the whole list first, so no push_back below can throw midway; on failure the
        // records stay listed.
        taken.reserve(g_entries.size());
    } catch (...) {
        return taken;
    }
    for (std::unique_ptr<SubclassRecord>& entry : g_entries) {
        if (entry->owner == owner) taken.push_back(std::move(entry));
    }
    // Taken slots are null now: null, B, null closes up to B.
    g_entries.erase(std::remove(g_entries.begin(), g_entries.end(), nullptr), g_entries.end());
    return taken;
}

std::vector<SubclassRecord*> SubclassTable::Of(const PluginWindows* owner) noexcept
{
    std::vector<SubclassRecord*> entries;
    const TableLock lock;
    try {
        for (const std::unique_ptr<SubclassRecord>& entry : g_entries) {
            if (entry->owner == owner) entries.push_back(entry.get());
        }
    } catch (...) {
        // No partial list: running out of memory looks like having no entries.
        entries.clear();
    }
    return entries;
}
