// A faulty test instrument: the sample synth without its editor and its
// direct render (but for the kind that faults in it), with the one fault
// its class names.
#pragma once

#include "SampleSynth.h"
#include "TestFault.h"
#include "TestInstrumentClasses.h"

class FaultySynth final : public SampleSynth {
public:
    static HRESULT Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    HRESULT RenderAndDeliver(LONG frames) noexcept override;
    void Received(IMediaSample* sample) noexcept override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept override;

    // IDxiEventSink
    HRESULT STDMETHODCALLTYPE SetHostSite(IUnknown* site) noexcept override;
    HRESULT STDMETHODCALLTYPE Halt() noexcept override;
    HRESULT STDMETHODCALLTYPE TakeEvents(DWORD zero, IMfxDataQueue* queue) noexcept override;

    // IPersistStream
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // ISpecifyPropertyPages: the scripted kind's page
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) noexcept override;

protected:
    void RenderFrames(float* out, WORD channels, LONG frames) noexcept override;
    void PlayMessage(uint32_t message) noexcept override;
    LONG ClaimedLength(LONG bytes, WORD channels) const noexcept override;
    void Filled(BYTE* buffer, LONG bufferBytes) noexcept override;

private:
    explicit FaultySynth(const TestInstrumentClass& kind) noexcept;
    ~FaultySynth() override;

    // The scripted kind's fault at its site.
    void Scripted(ScriptedSite site) const noexcept
    {
        if (site != scriptedSite_) return;
        LeaveFloatingPointModes(scriptedX87Control_, 0);  // 0 leaves the modes alone
        CommitFault(scriptedFault_);
    }

    const Fault fault_;
    ScriptedSite scriptedSite_ = ScriptedSite::kNone;
    TestFault scriptedFault_ = TestFault::kNone;
    uint16_t scriptedX87Control_ = 0;
    const uint32_t serial_;
    const DWORD maker_;  // the thread that made it
    volatile bool loaded_ = false;      // a state was loaded
    volatile bool badState_ = false;    // a state shorter than its own was taken
    long long rendered_ = 0;            // frames rendered, for the faults that come with time
    long long sinceNoteOn_ = 1LL << 40;  // frames since the last note-on
};
