// The sample DXi instrument: a filter with one float input and one float
// output pin that renders its synth inside the input pin's Receive, takes
// notes through the event sink, keeps its state behind IPersistStream and
// offers one property page. The direct kind also renders on request.
// Instruments built on it change what it renders and plays through its
// protected hooks.
#pragma once

#include <ocidl.h>

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "ISynthControl.h"
#include "SynthEngine.h"
#include "SynthInputPin.h"
#include "SynthOutputPin.h"
#include "DxiContract.h"

class SampleSynth : public CBaseFilter,
                    public IDxiEventSink,
                    public IDxiDirectRender,
                    public ISpecifyPropertyPages,
                    public IPersistStream,
                    public ISynthControl {
public:
    // direct: the kind that also answers IDxiDirectRender, under its own CLSID.
    static HRESULT Create(IUnknown* outer, bool direct, REFIID iid, void** out) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    int GetPinCount() noexcept override { return 2; }
    CBasePin* GetPin(int index) noexcept override;
    const SynthInputPin& InputPin() const noexcept { return input_; }

    // What each input sample causes: renders frames into the output pin's
    // buffers and delivers each downstream.
    virtual HRESULT RenderAndDeliver(LONG frames) noexcept;
    // Told of each input sample the input pin takes, before its frames are
    // rendered; a kind built on the synth may keep it.
    virtual void Received(IMediaSample* /*sample*/) noexcept {}

    // IPersist, for the filter and the stream face alike.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) noexcept override;

    // IDxiEventSink
    HRESULT STDMETHODCALLTYPE SetHostSite(IUnknown* site) noexcept override;
    HRESULT STDMETHODCALLTYPE Halt() noexcept override;
    HRESULT STDMETHODCALLTYPE Method6(DWORD a, DWORD b) noexcept override;
    HRESULT STDMETHODCALLTYPE Method7(DWORD a) noexcept override;
    HRESULT STDMETHODCALLTYPE TakeEvents(DWORD zero, IMfxDataQueue* queue) noexcept override;
    // Unknown slots of both contract interfaces, answered alike.
    HRESULT STDMETHODCALLTYPE Method5() noexcept override;
    HRESULT STDMETHODCALLTYPE Method8() noexcept override;

    // IDxiDirectRender
    HRESULT STDMETHODCALLTYPE Method3() noexcept override;
    HRESULT STDMETHODCALLTYPE Method4() noexcept override;
    HRESULT STDMETHODCALLTYPE Method6() noexcept override;
    HRESULT STDMETHODCALLTYPE Method7() noexcept override;
    HRESULT STDMETHODCALLTYPE Method9() noexcept override;
    HRESULT STDMETHODCALLTYPE Method10() noexcept override;
    HRESULT STDMETHODCALLTYPE Method11() noexcept override;
    HRESULT STDMETHODCALLTYPE Method12() noexcept override;
    HRESULT STDMETHODCALLTYPE Method13() noexcept override;
    HRESULT STDMETHODCALLTYPE Method14() noexcept override;
    // Stereo, interleaved, whatever the links are.
    HRESULT STDMETHODCALLTYPE Render(DWORD reserved0, DWORD reserved1, float* out, LONG frameCount) noexcept override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) noexcept override;

    // IPersistStream
    HRESULT STDMETHODCALLTYPE IsDirty() noexcept override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) noexcept override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // ISynthControl
    HRESULT STDMETHODCALLTYPE GetParameters(SynthParameters* parameters) noexcept override;
    HRESULT STDMETHODCALLTYPE SetParameters(const SynthParameters* parameters) noexcept override;

protected:
    // name: the filter's; clsid: what GetClassID answers.
    SampleSynth(LPCWSTR name, REFCLSID clsid, bool direct) noexcept;
    ~SampleSynth() override;

    // Hands out iid of an instance just made, which ends if that fails.
    static HRESULT Expose(SampleSynth* made, REFIID iid, void** out) noexcept;

    // Overwrites frames x channels interleaved values with the engine's
    // sound; both render paths end here.
    virtual void RenderFrames(float* out, WORD channels, LONG frames) noexcept;
    // Plays one packed short MIDI message from a queue.
    virtual void PlayMessage(uint32_t message) noexcept;
    // The length a delivered sample claims for bytes of rendered values.
    virtual LONG ClaimedLength(LONG bytes, WORD /*channels*/) const noexcept { return bytes; }
    // Told of each filled buffer, and its size, before it is delivered.
    virtual void Filled(BYTE* /*buffer*/, LONG /*bufferBytes*/) noexcept {}

private:
    const bool direct_;
    CCritSec filterLock_;
    // Guards the engine and the dirty flag; never held while calling out.
    CCritSec engineLock_;
    SynthEngine engine_;
    bool dirty_ = false;
    SynthInputPin input_;
    SynthOutputPin output_;
};
