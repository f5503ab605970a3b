#include "ProcessUse.h"

#include <objbase.h>

#include <cstdint>

namespace {

// The filter graph manager's class.
constexpr CLSID kFilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Wine answers no handle count; there handle values are small multiples of
// four, reused lowest first, so probing them counts the open ones.
long ProbeHandles()
{
    constexpr uintptr_t kStep = 4;
    constexpr uintptr_t kLimit = 0x100000;
    constexpr uintptr_t kEmptyRun = 1024;
    long count = 0;
    uintptr_t lastOpen = 0;
    for (uintptr_t value = kStep; value < kLimit && value - lastOpen <= kEmptyRun * kStep; value += kStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            lastOpen = value;
        }
    }
    return count;
}

// Summed over the address space: the process memory counters do not give it under Wine.
long long CommittedPrivateBytes()
{
    long long total = 0;
    MEMORY_BASIC_INFORMATION region = {};
    const char* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

}  // namespace

ProcessUse ProcessUse::Now()
{
    ProcessUse use;
    DWORD handles = 0;
    use.handles = GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0 ? static_cast<long>(handles)
                                                                                       : ProbeHandles();
    use.privateBytes = CommittedPrivateBytes();
    return use;
}

ProcessUse ProcessUse::BareFilterGraphGrowth(int count)
{
    const ProcessUse before = Now();
    for (int i = 0; i < count; ++i) {
        IUnknown* graph = nullptr;
        if (SUCCEEDED(CoCreateInstance(kFilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&graph))) &&
            graph != nullptr) {
            graph->Release();
        }
    }
    const ProcessUse after = Now();
    return {after.handles - before.handles, after.privateBytes - before.privateBytes};
}
