// What the adapter calls on a DXi instrument beyond IBaseFilter. The five
// optional interfaces have no published headers: they are declared here from
// their tables, COM rules (stdcall, this on the stack). Methods are named by
// their position, counted from 0 with IUnknown at 0 to 2; positions the
// adapter never calls only hold their place.
#pragma once

#include <objbase.h>

inline constexpr GUID IID_IDxiHeldA = {0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}};
inline constexpr GUID IID_IDxiHeldB = {0x8568D2A1, 0x2A86, 0x11D3, {0x9E, 0x94, 0x00, 0xC0, 0x4F, 0x68, 0xBE, 0x44}};
inline constexpr GUID IID_IDxiDirectRender = {0xF22EA93E, 0x1F81, 0x4D97, {0x8A, 0xB3, 0x1D, 0xFD, 0x6F, 0xA7, 0xF9, 0xA6}};
inline constexpr GUID IID_IDxiEventSink = {0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};
inline constexpr GUID IID_IDxiHeldC = {0x753B2366, 0x6CD2, 0x4E61, {0x99, 0x9B, 0x91, 0x28, 0xFC, 0xDB, 0x7B, 0xCD}};

struct IMfxDataQueue;

// Held and released only: the adapter calls nothing on these.
struct IDxiHeldA : IUnknown {};
struct IDxiHeldB : IUnknown {};
struct IDxiHeldC : IUnknown {};

struct IDxiDirectRender : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Method3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method14() = 0;
    // Method 15: renders frameCount interleaved frames, full scale +-1.0.
    virtual HRESULT STDMETHODCALLTYPE Render(DWORD reserved0, DWORD reserved1, float* out, LONG frameCount) = 0;
};

struct IDxiEventSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetHostSite(IUnknown* site) = 0;          // 3; E_FAIL refuses
    virtual HRESULT STDMETHODCALLTYPE Halt() = 0;                                // 4
    virtual HRESULT STDMETHODCALLTYPE Method5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Method6(DWORD a, DWORD b) = 0;            // 6
    virtual HRESULT STDMETHODCALLTYPE Method7(DWORD a) = 0;                     // 7
    virtual HRESULT STDMETHODCALLTYPE Method8() = 0;
    virtual HRESULT STDMETHODCALLTYPE TakeEvents(DWORD zero, IMfxDataQueue* queue) = 0;  // 9
};
