// A filter with one input pin that renders each sample it receives. Samples
// are rendered on the delivering thread, at once while running; a paused
// renderer holds the deliverer until it is run or stopped. End of stream is
// reported to the graph as EC_COMPLETE. While streaming, the system timer
// runs at 1 ms resolution.
#pragma once

#include "CBaseFilter.h"

class CRendererInputPin;

class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer, HRESULT* result) noexcept;
    ~CBaseRenderer() override;

    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() noexcept override;
    HRESULT STDMETHODCALLTYPE Pause() noexcept override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) noexcept override;
    // IBaseFilter: the one pin answers to "In" only.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) noexcept override;

    int GetPinCount() noexcept override;
    // The input pin, made the first time it is asked for; null without memory.
    CBasePin* GetPin(int index) noexcept override;

    // Hooks for the derived renderer.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) noexcept = 0;
    // The pin's connection passes through these, after the pin's own checks.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) noexcept;
    virtual HRESULT CompleteConnect(IPin* peer) noexcept;
    virtual HRESULT BreakConnect() noexcept;

    // What the input pin passes on.
    virtual HRESULT Receive(IMediaSample* sample) noexcept;
    virtual HRESULT EndOfStream() noexcept;
    virtual HRESULT BeginFlush() noexcept;
    virtual HRESULT EndFlush() noexcept;
    // A paused renderer holds the deliverer, so by default Receive may block.
    virtual HRESULT ReceiveCanBlock() noexcept { return S_OK; }
    // Whether a paused renderer holds the deliverer until it is run or
    // stopped; one that does not renders what it receives as if running.
    virtual bool HoldsWhilePaused() const noexcept { return true; }

    CRendererInputPin* InputPin() noexcept;
    CCritSec* InterfaceLock() noexcept { return &interfaceLock_; }

protected:
    // Taken by state changes and the checks of Receive.
    CCritSec interfaceLock_;
    // Held while a sample is rendered; Stop waits on it.
    CCritSec rendererLock_;

private:
    void StartStreaming() noexcept;
    void StopStreaming() noexcept;
    void SendEndOfStream() noexcept;

    CRendererInputPin* inputPin_ = nullptr; // owned
    // Set while the renderer is not paused; a paused Receive waits on it.
    HANDLE stateEvent_ = nullptr;
    bool samplePending_ = false;
    bool endOfStream_ = false;
    bool eosSent_ = false; // one EC_COMPLETE per stream
    bool streaming_ = false;
};
