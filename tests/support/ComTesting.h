// Small helpers the COM conformance tests share.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include "ComPtr.h"
#include "FloatAudioType.h"

// The object's count now, read without changing it.
inline ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// A new filter graph manager, or an empty pointer.
inline ComPtr<IGraphBuilder> MakeGraph()
{
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        return {};
    }
    return ComPtr<IGraphBuilder>(graph, kAdoptRef);
}

inline ComPtr<IMemAllocator> MakeMemoryAllocator()
{
    IMemAllocator* allocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator)))) {
        return {};
    }
    return ComPtr<IMemAllocator>(allocator, kAdoptRef);
}
