/*
 * Receive runs on the delivering thread while Stop, Pause, Run and the flush calls may come from
 * others. They meet through interfaceLock_, which guards the state and the flags, and stateEvent_,
 * which parks or wakes a deliverer. A sample is checked and marked pending, waits out a pause, is
 * rendered under rendererLock_, and is then no longer pending. End of stream is only noted while a
 * sample is pending or the filter is not running. Where both locks are held, rendererLock_ is
 * taken first.
 */
#include "CBaseRenderer.h"

#include <evcode.h>
#include <mmsystem.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "CAutoLock.h"
#include "CRendererInputPin.h"

// The base constructor gets the address of a lock that is not constructed yet, so it may keep the
// pointer but must not lock it.
CBaseRenderer::CBaseRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer, HRESULT* result) noexcept
    : CBaseFilter(name, outer, &interfaceLock_, clsid)
{
    // Manual reset: every waiting deliverer wakes on Run or Stop.
    stateEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!stateEvent_ && result) *result = E_OUTOFMEMORY;
}

CBaseRenderer::~CBaseRenderer()
{
    // Gives back the timer resolution if the renderer is destroyed without a Stop.
    StopStreaming();
    delete inputPin_;
    if (stateEvent_) CloseHandle(stateEvent_);
}

CRendererInputPin* CBaseRenderer::InputPin() noexcept
{
    return static_cast<CRendererInputPin*>(GetPin(0));
}

int CBaseRenderer::GetPinCount() noexcept
{
    return 1;
}

CBasePin* CBaseRenderer::GetPin(int index) noexcept
{
    CAutoLock guard(&interfaceLock_);
    if (index != 0) return nullptr;
    if (!inputPin_) {
        HRESULT hr = S_OK;
        inputPin_ = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
        // A pin whose constructor reported failure is dropped, so the next call tries again.
        if (inputPin_ && FAILED(hr)) {
            delete inputPin_;
            inputPin_ = nullptr;
        }
    }
    return inputPin_;
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::FindPin(LPCWSTR id, IPin** pin) noexcept
{
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    if (wcscmp(id, L"In") != 0) return VFW_E_NOT_FOUND;
    CBasePin* input = GetPin(0);
    if (!input) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IPin*>(input), reinterpret_cast<void**>(pin));
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::Stop() noexcept
{
    {
        // This scope ends before rendererLock_ is taken. Receive takes interfaceLock_ inside
        // rendererLock_, so holding both here in the opposite order could deadlock.
        CAutoLock guard(&interfaceLock_);
        if (state_ == State_Stopped) return S_OK;
        CBaseFilter::Stop();
        endOfStream_ = false;
        eosSent_ = false;
        StopStreaming();
        if (stateEvent_) SetEvent(stateEvent_);
    }
    // A sample being rendered now is finished before Stop returns.
    CAutoLock rendering(&rendererLock_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::Pause() noexcept
{
    CAutoLock guard(&interfaceLock_);
    if (state_ == State_Paused) return S_OK;
    const bool wasRunning = state_ == State_Running;
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (stateEvent_) ResetEvent(stateEvent_);
    // Only a run starts streaming, so a pause from stopped has nothing to undo.
    if (wasRunning) StopStreaming();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::Run(REFERENCE_TIME start) noexcept
{
    CAutoLock guard(&interfaceLock_);
    if (state_ == State_Running) return S_OK;
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    StartStreaming();
    if (stateEvent_) SetEvent(stateEvent_);
    // An end of stream that came while paused is reported now.
    if (endOfStream_ && !samplePending_) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const AM_MEDIA_TYPE* /*type*/) noexcept
{
    return S_OK;
}

HRESULT CBaseRenderer::CompleteConnect(IPin* /*peer*/) noexcept
{
    return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() noexcept
{
    return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) noexcept
{
    if (!sample) return E_POINTER;
    CRendererInputPin* pin = InputPin();
    if (!pin) return E_UNEXPECTED;
    {
        CAutoLock guard(&interfaceLock_);
        // Stopped, flushing, unconnected or carrying a type the pin refuses.
        if (pin->CheckSample(sample) != S_OK) return E_FAIL;
        // One sample at a time. After an end of stream, samples are refused until Stop or
        // BeginFlush clears the flag.
        if (samplePending_ || endOfStream_) return E_UNEXPECTED;
        const AM_SAMPLE2_PROPERTIES& props = pin->SampleProps();
        if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
            const HRESULT hr = SetMediaType(props.pMediaType);
            if (FAILED(hr)) return hr;
        }
        samplePending_ = true;
    }

    // Paused: the deliverer waits here until the renderer is run or stopped.
    const bool holds = HoldsWhilePaused();
    // The state is read again after each wake, because the event may have been reset by then. The
    // wait itself is outside the lock, so that Run, Stop and BeginFlush can get in to end it.
    for (;;) {
        {
            CAutoLock guard(&interfaceLock_);
            if (state_ != State_Paused || pin->IsFlushing() || !holds) break;
        }
        if (stateEvent_) {
            WaitForSingleObject(stateEvent_, INFINITE);
        } else {
            Sleep(1);
        }
    }

    {
        // The state is checked with rendererLock_ already held: either Stop waits for this sample,
        // or the sample sees the stopped state and is skipped. interfaceLock_ is released before
        // rendering, so a long render does not hold up state changes.
        CAutoLock rendering(&rendererLock_);
        bool render;
        {
            CAutoLock guard(&interfaceLock_);
            render = (state_ == State_Running || (state_ == State_Paused && !holds)) && !pin->IsFlushing();
        }
        // No clock is consulted: a running renderer renders what it receives at once.
        if (render) DoRenderSample(sample);
    }

    CAutoLock guard(&interfaceLock_);
    samplePending_ = false;
    // Run and EndOfStream leave the report to this line when a sample is pending, so that
    // EC_COMPLETE follows the last sample.
    if (endOfStream_ && state_ == State_Running) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::EndOfStream() noexcept
{
    CRendererInputPin* pin = InputPin();
    if (!pin) return E_UNEXPECTED;
    CAutoLock guard(&interfaceLock_);
    const HRESULT hr = pin->CheckEndOfStream();
    if (hr != S_OK) return hr;
    if (endOfStream_) return S_OK;
    endOfStream_ = true;
    if (state_ == State_Running && !samplePending_) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() noexcept
{
    CRendererInputPin* pin = InputPin();
    if (!pin) return E_UNEXPECTED;
    CAutoLock guard(&interfaceLock_);
    pin->SetFlushing(true);
    endOfStream_ = false;
    eosSent_ = false;
    // A deliverer held by a pause lets go of its sample.
    if (stateEvent_) SetEvent(stateEvent_);
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() noexcept
{
    CRendererInputPin* pin = InputPin();
    if (!pin) return E_UNEXPECTED;
    CAutoLock guard(&interfaceLock_);
    pin->SetFlushing(false);
    // BeginFlush set the event. Left set during a pause, it would make the wait in Receive return
    // at once and the loop spin.
    if (state_ == State_Paused && stateEvent_) ResetEvent(stateEvent_);
    return S_OK;
}

void CBaseRenderer::SendEndOfStream() noexcept
{
    // endOfStream_ survives a pause: stream ends, Pause, Run, and Run calls this again. The flag
    // stops a second EC_COMPLETE.
    if (eosSent_) return;
    eosSent_ = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void CBaseRenderer::StartStreaming() noexcept
{
    // timeBeginPeriod and timeEndPeriod must be paired with the same value; the flag keeps
    // repeated calls from unbalancing them.
    if (streaming_) return;
    streaming_ = true;
    timeBeginPeriod(1);
}

void CBaseRenderer::StopStreaming() noexcept
{
    if (!streaming_) return;
    streaming_ = false;
    timeEndPeriod(1);
}
