// A fake DXi instrument on our base-class layer: one input pin, one or two
// output pins, the five optional interfaces as counted faces of their own, all
// as its InstrumentScript says. It records every call it receives in order
// into its InstrumentRecord.
#pragma once

#include <memory>
#include <string>

#include "CBaseFilter.h"
#include "InstrumentScript.h"
#include "DxiContract.h"

class ScriptInputPin;
class ScriptOutputPin;

// Test instrument CLSIDs; any number of tests may register either.
inline constexpr CLSID CLSID_ScriptableInstrument = {0x5C0DE001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr char kScriptableInstrumentText[] = "{5C0DE001-7E57-4A11-9D1C-000000000001}";

class ScriptableInstrument final : public CBaseFilter {
public:
    // Makes an instance answering iid into out.
    static HRESULT Create(const InstrumentScript& script, InstrumentRecord& record, REFIID iid, void** out);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) noexcept override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) noexcept override;
    HRESULT STDMETHODCALLTYPE Stop() noexcept override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept override;
    int GetPinCount() noexcept override;
    CBasePin* GetPin(int index) noexcept override;

    const InstrumentScript& Script() const { return script_; }
    void Log(const std::string& call) { record_.calls.push_back(call); }
    InstrumentRecord& Record() { return record_; }
    // Fills frames of the signal into interleaved floats, advancing the clock.
    void FillSignal(float* out, int frames, int channels);
    // The output pin the adapter linked: the last one.
    ScriptOutputPin* DeliveringPin() const;
    // What the script has Receive do to the graph and the sample before it delivers.
    void OnReceive(IMediaSample* sample);

private:
    ScriptableInstrument(const InstrumentScript& script, InstrumentRecord& record);
    ~ScriptableInstrument() override;

    template <class I>
    class CountedFace;
    class DirectRenderFace;
    class EventSinkFace;

    CCritSec lock_;
    InstrumentScript script_;
    InstrumentRecord& record_;
    long long frameClock_ = 0;
    bool failedEnumPins_ = false;
    bool keptSample_ = false;
    std::unique_ptr<ScriptInputPin> input_;
    void* pinTable_[64] = {};  // pinQueryLeavesEbx's table for the input pin
    std::unique_ptr<ScriptOutputPin> outputs_[2];
    std::unique_ptr<CountedFace<IDxiHeldA>> heldA_;
    std::unique_ptr<CountedFace<IDxiHeldB>> heldB_;
    std::unique_ptr<DirectRenderFace> directRender_;
    std::unique_ptr<EventSinkFace> eventSink_;
    std::unique_ptr<CountedFace<IDxiHeldC>> heldC_;
};
