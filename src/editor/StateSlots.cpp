#include "editor/StateSlots.h"

#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ComPtr.h"
#include "GlobalMemory.h"
#include "containment/guard/PluginGuard.h"

namespace {

constexpr ULONG kChunkBytes = 100;

// A memory stream over a new movable block of `bytes`, which the stream frees
// when it is released. Empty when the block or the stream cannot be had.
ComPtr<IStream> MemoryStream(SIZE_T bytes, UINT flags) noexcept
{
    GlobalMemory block(GlobalAlloc(GMEM_MOVEABLE | flags, bytes));
    ComPtr<IStream> stream;
    if (block.Get() == nullptr) {
        return stream;
    }
    if (FAILED(ReceiveInto(stream, [&](IStream** slot) { return CreateStreamOnHGlobal(block.Get(), TRUE, slot); }))) {
        return stream;
    }
    block.Release();  // the stream owns it now
    return stream;
}

ComPtr<IPersistStream> PersistOf(IBaseFilter* filter, PluginGuard& guard) noexcept
{
    ComPtr<IPersistStream> persist;
    guard.Query("QueryInterface", filter, IID_IPersistStream, persist);
    return persist;
}

void SeekToStart(IStream* stream) noexcept
{
    LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
}

}  // namespace

void LoadState(IBaseFilter* filter, HostDataStream* host, PluginGuard& guard) noexcept
{
    if (host == nullptr) {
        return;
    }
    const int32_t count = host->StoredBytes();
    ComPtr<IPersistStream> persist = PersistOf(filter, guard);
    if (!persist) {
        return;
    }
    // A negative count is no block the host could have filled: nothing is read
    // and the plug-in keeps its state.
    if (count < 0) {
        guard.Release(persist);
        return;
    }
    ComPtr<IStream> memory = MemoryStream(static_cast<SIZE_T>(count), 0);
    if (!memory) {
        guard.Release(persist);
        return;
    }
    ULARGE_INTEGER size;
    size.QuadPart = static_cast<ULONGLONG>(static_cast<LONGLONG>(count));
    memory->SetSize(size);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t value = 0;
        host->ReadByte(&value);
        memory->Write(&value, 1, nullptr);
    }
    SeekToStart(memory.Get());
    guard.Call("Load", [&] { persist->Load(memory.Get()); });
    guard.Release(persist);
    memory.Reset();
}

void SaveState(IBaseFilter* filter, HostDataStream* host, PluginGuard& guard) noexcept
{
    if (host == nullptr) {
        return;
    }
    ComPtr<IPersistStream> persist = PersistOf(filter, guard);
    if (!persist) {
        return;
    }
    ULARGE_INTEGER sizeMax = {};
    const SIZE_T size =
        SUCCEEDED(guard.Value("GetSizeMax", E_FAIL, [&] { return persist->GetSizeMax(&sizeMax); })) ? sizeMax.LowPart : 0;
    // Cleared, so whatever Save leaves unwritten reaches the host as zeros.
    ComPtr<IStream> memory = guard.Faulted() ? ComPtr<IStream>() : MemoryStream(size, GMEM_ZEROINIT);
    // FALSE: a copy for the host is no reason to touch the plug-in's dirty flag.
    // What a Save that faulted wrote so far is no state: the host gets nothing.
    if (!memory || !guard.Call("Save", [&] { persist->Save(memory.Get(), FALSE); })) {
        guard.Release(persist);
        return;
    }
    SeekToStart(memory.Get());
    uint8_t chunk[kChunkBytes];
    for (;;) {
        ULONG got = 0;
        if (memory->Read(chunk, kChunkBytes, &got) != S_OK || got == 0) {
            break;
        }
        host->Append(chunk, static_cast<int32_t>(std::min(got, kChunkBytes)));
    }
    memory.Reset();
    guard.Release(persist);
}
