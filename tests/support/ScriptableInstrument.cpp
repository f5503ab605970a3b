/*
 * Builds a filter whose pins, optional interfaces and misbehaviour follow from its own copy of an
 * InstrumentScript, and notes what the host does in an InstrumentRecord it holds by reference. The
 * constructor makes the pins and then the faces the script enables; NonDelegatingQueryInterface
 * hands those faces out. Each face counts its own references but passes them on to the filter's
 * owner, so a face lives as long as the instrument. Assembly stubs replace single vtable slots to
 * return with a damaged register or exception chain. Signal frames come from one running clock, so
 * successive buffers join up.
 */
#include "ScriptableInstrument.h"

#include <control.h>

#include <cstring>
#include <new>
#include <thread>

#include "ScriptInputPin.h"
#include "ScriptOutputPin.h"

// Method 15 as hand-written code that breaks the ABI on its way out
// (stdcall, five words): EBP left pointing at the plug-in's own data, or a
// registration of its own left at the head of the exception chain.
extern "C" {
// Only the address matters: the four register stubs load it into EBP, EBX, ESI or EDI and return
// without restoring the caller's value.
uint32_t quillTestPluginData[16] = {};
// Declines whatever it is offered, so the search goes on to the registration that was at the head
// before.
EXCEPTION_DISPOSITION __cdecl QuillTestPluginHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*)
{
    return ExceptionContinueSearch;
}
// Laid out as an x86 exception registration: the link to the next one, then the handler. The stub
// fills the link with the old head of the chain before it installs this one.
void* quillTestPluginRegistration[2] = {nullptr, reinterpret_cast<void*>(&QuillTestPluginHandler)};
HRESULT __stdcall QuillTestReturnWithPluginEbp(void*, DWORD, DWORD, float*, LONG);
HRESULT __stdcall QuillTestReturnWithOwnRegistration(void*, DWORD, DWORD, float*, LONG);
HRESULT __stdcall QuillTestReturnWithPluginEbx(void*, DWORD, DWORD, float*, LONG);
HRESULT __stdcall QuillTestReturnWithPluginEsi(void*, DWORD, DWORD, float*, LONG);
HRESULT __stdcall QuillTestReturnWithPluginEdi(void*, DWORD, DWORD, float*, LONG);
// The pin's own QueryInterface, and the return address of the one in flight.
void* quillTestPinQuery = nullptr;
// One slot for the whole process, so queries through the stub must neither nest nor overlap on two
// threads.
void* quillTestPinQueryReturn = nullptr;
// Zero makes the stub a plain pass-through. The stub reads it after the pin's query has returned,
// so a test can switch the damage on once the pin is already in use.
volatile LONG quillTestPinQueryDamages = 0;
// Takes its return address off the stack first, so the pin's real QueryInterface finds its three
// arguments where it expects them and pops those 12 bytes itself. The jump back then replaces a
// return, and EAX still holds the real answer.
HRESULT __stdcall QuillTestQueryLeavingEbx(void*, REFIID, void**);
}
// The method 15 stubs clear EAX, so the caller sees S_OK, and pop five words of arguments, 5 * 4 =
// 20 bytes, as stdcall demands. Apart from the one register or the chain head they return as a
// well-behaved method would.
asm(R"(
    .text
    .globl _QuillTestReturnWithPluginEbp@20
    .globl _QuillTestReturnWithOwnRegistration@20
_QuillTestReturnWithPluginEbp@20:
    movl $_quillTestPluginData, %ebp
    xorl %eax, %eax
    ret $20
_QuillTestReturnWithPluginEbx@20:
    movl $_quillTestPluginData, %ebx
    xorl %eax, %eax
    ret $20
_QuillTestReturnWithPluginEsi@20:
    movl $_quillTestPluginData, %esi
    xorl %eax, %eax
    ret $20
_QuillTestReturnWithPluginEdi@20:
    movl $_quillTestPluginData, %edi
    xorl %eax, %eax
    ret $20
    .globl _QuillTestQueryLeavingEbx@12
_QuillTestQueryLeavingEbx@12:
    popl %eax
    movl %eax, _quillTestPinQueryReturn
    call *_quillTestPinQuery
    cmpl $0, _quillTestPinQueryDamages
    je 1f
    movl $0x10, %ebx
1:  jmp *_quillTestPinQueryReturn
_QuillTestReturnWithOwnRegistration@20:
    movl %fs:0, %eax
    movl %eax, _quillTestPluginRegistration
    movl $_quillTestPluginRegistration, %eax
    movl %eax, %fs:0
    xorl %eax, %eax
    ret $20
)");

// One optional interface with a count of its own, so the order in which the
// adapter gives each back shows in the record.
template <class I>
class ScriptableInstrument::CountedFace : public I {
public:
    // The name is kept as a pointer, so it must outlive the face; the callers here pass literals.
    // The count starts at zero because the instrument itself holds no reference on its faces.
    CountedFace(ScriptableInstrument* owner, const char* name) : owner_(owner), name_(name) {}
    virtual ~CountedFace() = default;

    // Asks the owner rather than the face, so a query gives the same answer whichever face it
    // starts from, as COM identity requires.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return owner_->GetOwner()->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        // Counts here for the record and at the owner for lifetime. The number returned is the
        // owner's, not this face's.
        ++count_;
        return owner_->GetOwner()->AddRef();
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The fault comes before the count drops, so a Release that faults leaves the face at one
        // and writes no "Release" entry.
        if (count_ == 1 && releaseFault_) owner_->Script().FaultAt(FaultSite::kRelease);
        if (--count_ == 0) owner_->Log(std::string("Release ") + name_);
        // Must come last: it may destroy the instrument, and this face with it, so no member may
        // be touched afterwards.
        return owner_->GetOwner()->Release();
    }

protected:
    ScriptableInstrument* owner_;
    bool releaseFault_ = false;

private:
    const char* name_;
    LONG count_ = 0;
};

class ScriptableInstrument::DirectRenderFace final : public CountedFace<IDxiDirectRender> {
public:
    // With damage scripted, calls to method 15 through the table go to a stub and never reach
    // Render, so they log nothing and write no signal.
    explicit DirectRenderFace(ScriptableInstrument* owner) : CountedFace(owner, "IDxiDirectRender")
    {
        releaseFault_ = true;
        const ReturnDamage damage = owner->Script().returnDamage;
        if (damage != ReturnDamage::kNone) {
            // A table of this face's own, with method 15 replaced.
            std::memcpy(table_, *reinterpret_cast<void* const* const*>(this), sizeof table_);
            // The table is indexed from zero with the three IUnknown methods first, so Render is
            // slot 15. The last branch takes whatever damage is not one of the four registers.
            table_[15] = damage == ReturnDamage::kEbp   ? reinterpret_cast<void*>(&QuillTestReturnWithPluginEbp)
                         : damage == ReturnDamage::kEbx ? reinterpret_cast<void*>(&QuillTestReturnWithPluginEbx)
                         : damage == ReturnDamage::kEsi ? reinterpret_cast<void*>(&QuillTestReturnWithPluginEsi)
                         : damage == ReturnDamage::kEdi ? reinterpret_cast<void*>(&QuillTestReturnWithPluginEdi)
                                                        : reinterpret_cast<void*>(&QuillTestReturnWithOwnRegistration);
            *reinterpret_cast<void***>(this) = table_;
        }
    }
    HRESULT STDMETHODCALLTYPE Method3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Render(DWORD a, DWORD b, float* out, LONG frames) override
    {
        const InstrumentScript& script = owner_->Script();
        const LeavesX87Stack leaves{script, FaultSite::kDirectRender};
        script.FaultAt(FaultSite::kDirectRender);
        if (script.stall != Stall::kNone) {
            // Raised before the stall begins, so another thread can tell that the call has got
            // this far.
            if (script.stalling != nullptr) InterlockedExchange(script.stalling, 1);
            // Without a release flag the spin ends only at its time limit. After any of these
            // stalls the call goes on and renders as usual.
            if (script.stall == Stall::kSpin) SpinUntil(nullptr);
            if (script.stall == Stall::kWait) WaitForSingleObject(script.stallEvent, kStallGivesUpMillis);
            if (script.stall == Stall::kSpinElsewhere && script.spinElsewhere != nullptr) script.spinElsewhere(nullptr);
        }
        owner_->Log("DirectRender.15(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(frames) + ")");
        if (owner_->Script().directWrites && out != nullptr && frames > 0) {
            owner_->FillSignal(out, frames, 2);
            // The overrun starts right behind the last stereo frame: with 4 frames the signal
            // fills out[0] to out[7] and the 0x5A bytes begin at out[8]. Zero overrun bytes write
            // nothing.
            std::memset(out + 2 * frames, 0x5A, static_cast<size_t>(owner_->Script().directOverrunBytes));
        }
        return S_OK;
    }

private:
    // The sixteen methods and the two entries of the destructor.
    void* table_[18] = {};
};

class ScriptableInstrument::EventSinkFace final : public CountedFace<IDxiEventSink> {
public:
    explicit EventSinkFace(ScriptableInstrument* owner) : CountedFace(owner, "IDxiEventSink") {}

    // The log entry precedes the fault, so even a faulting offer shows in the record. The scripted
    // uses of the site all happen before the answer is returned, so a site can be kept although
    // the answer is a failure.
    HRESULT STDMETHODCALLTYPE SetHostSite(IUnknown* site) override
    {
        owner_->Log("EventSink.3");
        owner_->Script().FaultAt(FaultSite::kSiteOffer);
        InstrumentRecord& r = owner_->Record();
        const InstrumentScript& s = owner_->Script();
        r.siteSeen = site;
        if (s.keepSite && site != nullptr) r.site = ComPtr<IUnknown>(site, kAddRef);
        if (s.borrowSite && site != nullptr) {
            site->AddRef();
            // Release returns what is left, so this pair reads the host's count without changing
            // it.
            r.siteCountInPassing = site->Release();
            borrowedSite_ = site;
        }
        // Gives back references this face never took. The count after the last one replaces the
        // count read in passing.
        for (int i = 0; i < s.overReleaseSite && site != nullptr; ++i) r.siteCountInPassing = site->Release();
        if (s.askTempoMap && site != nullptr) {
            site->QueryInterface(IID_IMfxTempoMap, reinterpret_cast<void**>(r.tempoMap.Put()));
        }
        if (s.askMeterMap && site != nullptr) {
            r.meterMapAnswer = site->QueryInterface(IID_IMfxMeterMap, &r.meterMapOut);
        }
        return s.hostSiteAnswer;
    }
    HRESULT STDMETHODCALLTYPE Halt() override
    {
        owner_->Log("EventSink.4");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Method5() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Method6(DWORD a, DWORD b) override
    {
        owner_->Log("EventSink.6(" + std::to_string(a) + "," + std::to_string(b) + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Method7(DWORD a) override
    {
        owner_->Log("EventSink.7(" + std::to_string(a) + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Method8() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TakeEvents(DWORD zero, IMfxDataQueue* queue) override
    {
        // The fault comes before the log here, unlike in SetHostSite, so a call that faults leaves
        // no entry.
        owner_->Script().FaultAt(FaultSite::kTakeEvents);
        owner_->Log("EventSink.9(" + std::to_string(zero) + ")");
        if (queue == nullptr) return E_POINTER;
        if (owner_->Script().badPointer != BadPointerCall::kNone) {
            HRESULT answer = S_OK;
            if (owner_->Script().badPointerFromOwnThread) {
                // Joined at once, so the queue pointer and the captured answer stay valid for as
                // long as the thread uses them.
                std::thread own([&] { answer = PassBadPointer(queue); });
                own.join();
            } else {
                answer = PassBadPointer(queue);
            }
            owner_->Record().badPointerAnswer = answer;
        }
        InstrumentRecord::Event seen = {};
        seen.queue = queue;
        // AddRef counts the reference just taken, so one is subtracted: an answer of 2 means the
        // queue had 1 during the call.
        seen.countDuringCall = static_cast<LONG>(queue->AddRef()) - 1;
        queue->Release();
        queue->GetCount(&seen.reportedCount);
        // Any index gives the one event.
        queue->GetAt(7, &seen.event);
        owner_->Record().events.push_back(seen);
        // Drops one reference beyond the balanced pair above, and only after the event has been
        // read out of the queue.
        if (owner_->Script().releaseQueue) queue->Release();
        if (owner_->Script().keepQueues) owner_->Record().keptQueues.emplace_back(queue, kAddRef);
        // No reference protects this pointer, so the query relies on the host still keeping its
        // site alive. Only successful queries count.
        if (borrowedSite_ != nullptr) {
            IMfxTempoMap* map = nullptr;
            if (SUCCEEDED(borrowedSite_->QueryInterface(IID_IMfxTempoMap, reinterpret_cast<void**>(&map))) && map) {
                ++owner_->Record().tempoMapsAtNotes;
                map->Release();
            }
        }
        return S_OK;
    }

private:
    // Hands the host an address that is not null, so a null check alone does not catch it, and
    // returns the host's answer. The site cases use the site in the record, which is there only if
    // the script kept it; without one they give E_FAIL and the host is not asked.
    HRESULT PassBadPointer(IMfxDataQueue* queue)
    {
        void* const wild = reinterpret_cast<void*>(0x10);
        IUnknown* const site = owner_->Record().site.Get();
        switch (owner_->Script().badPointer) {
        case BadPointerCall::kNone: return S_OK;
        case BadPointerCall::kQueueAdd: return queue->Add(static_cast<const QueuedEvent*>(wild));
        case BadPointerCall::kQueueGetCount: return queue->GetCount(static_cast<LONG*>(wild));
        case BadPointerCall::kQueueGetAt: return queue->GetAt(0, static_cast<QueuedEvent*>(wild));
        case BadPointerCall::kQueueQuery: return queue->QueryInterface(IID_IUnknown, static_cast<void**>(wild));
        case BadPointerCall::kSiteQuery:
            return site != nullptr ? site->QueryInterface(IID_IMfxTempoMap, static_cast<void**>(wild)) : E_FAIL;
        case BadPointerCall::kTempoMapQuery: {
            ComPtr<IMfxTempoMap> map;
            if (site != nullptr && SUCCEEDED(site->QueryInterface(IID_IMfxTempoMap, map.PutVoid())) && map) {
                return map->QueryInterface(IID_IUnknown, static_cast<void**>(wild));
            }
            return E_FAIL;
        }
        }
        return E_FAIL;
    }

    IUnknown* borrowedSite_ = nullptr;  // kept without a reference, as some plug-ins do
};

HRESULT ScriptableInstrument::Create(const InstrumentScript& script, InstrumentRecord& record, REFIID iid, void** out)
{
    auto* instrument = new (std::nothrow) ScriptableInstrument(script, record);
    if (instrument == nullptr) return E_OUTOFMEMORY;
    // Holds the object over the query. If the query hands out no reference, because it failed or
    // because the script answers S_OK with null, the release below destroys the instrument.
    instrument->NonDelegatingAddRef();
    const HRESULT hr = instrument->NonDelegatingQueryInterface(iid, out);
    instrument->NonDelegatingRelease();
    return hr;
}

ScriptableInstrument::ScriptableInstrument(const InstrumentScript& script, InstrumentRecord& record)
    : CBaseFilter(L"scriptable instrument", nullptr, &lock_, CLSID_ScriptableInstrument), script_(script), record_(record)
{
    // Comes first, so an instance that faults here has no pins or faces yet and is not counted in
    // the record.
    script_.FaultAt(FaultSite::kConstructor);
    HRESULT hr = S_OK;
    input_.reset(new ScriptInputPin(this, &lock_, &hr));
    if (script_.pinQueryLeavesEbx) {
        // A table of the pin's own, with QueryInterface replaced; the rest of
        // the class's slots copied generously, since CBasePin adds its own.
        IPin* const pin = input_.get();
        std::memcpy(pinTable_, *reinterpret_cast<void* const* const*>(pin), sizeof pinTable_);
        // Saved before the slot is overwritten, since the stub calls the real query through it.
        // Only calls made through this IPin pointer's table reach the stub.
        quillTestPinQuery = pinTable_[0];
        pinTable_[0] = reinterpret_cast<void*>(&QuillTestQueryLeavingEbx);
        *reinterpret_cast<void***>(pin) = pinTable_;
    }
    outputs_[0].reset(new ScriptOutputPin(this, &lock_, &hr, L"Out"));
    // Two output pins are the most there can be: any larger number in the script also gives two.
    if (script_.outputPins > 1) outputs_[1].reset(new ScriptOutputPin(this, &lock_, &hr, L"Out2"));
    if (script_.heldA) heldA_.reset(new CountedFace<IDxiHeldA>(this, "IDxiHeldA"));
    if (script_.heldB) heldB_.reset(new CountedFace<IDxiHeldB>(this, "IDxiHeldB"));
    if (script_.directRender) directRender_.reset(new DirectRenderFace(this));
    if (script_.eventSink) eventSink_.reset(new EventSinkFace(this));
    if (script_.heldC) heldC_.reset(new CountedFace<IDxiHeldC>(this, "IDxiHeldC"));
    ++record_.instancesMade;
    ++record_.instancesAlive;
}

ScriptableInstrument::~ScriptableInstrument()
{
    // Written while the pins and faces still exist, since members go after this body. The record
    // must therefore outlive the instrument.
    Log("Destroyed");
    --record_.instancesAlive;
}

// The five optional interfaces are logged whether or not they are granted, so the record shows
// what was asked. Other interfaces go to the base class unlogged.
HRESULT STDMETHODCALLTYPE ScriptableInstrument::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const struct {
        const GUID& iid;
        const char* name;
        IUnknown* face;
    } optional[] = {
        {IID_IDxiHeldA, "IDxiHeldA", heldA_.get()},
        {IID_IDxiHeldB, "IDxiHeldB", heldB_.get()},
        {IID_IDxiDirectRender, "IDxiDirectRender", directRender_.get()},
        {IID_IDxiEventSink, "IDxiEventSink", eventSink_.get()},
        {IID_IDxiHeldC, "IDxiHeldC", heldC_.get()},
    };
    for (const auto& o : optional) {
        if (IsEqualGUID(iid, o.iid)) {
            Log(std::string("QI ") + o.name);
            if (out == nullptr) return E_POINTER;
            // Tested before the face, so the script can have S_OK with a null pointer even for an
            // interface it has not enabled.
            if (script_.nullAnswerFor != nullptr && IsEqualGUID(iid, *script_.nullAnswerFor)) {
                *out = nullptr;
                return S_OK;
            }
            if (o.face == nullptr) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            return GetInterface(o.face, out);
        }
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ScriptableInstrument::EnumPins(IEnumPins** pins) noexcept
{
    Log("EnumPins");
    if (script_.failFirstEnumPins && !failedEnumPins_) {
        failedEnumPins_ = true;
        // Pairs the failure with a pointer that is neither null nor usable, so a caller that looks
        // at the pointer instead of the result faults. Later calls succeed or fail as the base
        // class decides.
        if (pins != nullptr) *pins = reinterpret_cast<IEnumPins*>(0x10);
        return E_FAIL;
    }
    return CBaseFilter::EnumPins(pins);
}

HRESULT STDMETHODCALLTYPE ScriptableInstrument::Run(REFERENCE_TIME start) noexcept
{
    Log("Run(" + std::to_string(start) + ")");
    return CBaseFilter::Run(start);
}

HRESULT STDMETHODCALLTYPE ScriptableInstrument::Stop() noexcept
{
    Log("Stop");
    return CBaseFilter::Stop();
}

HRESULT STDMETHODCALLTYPE ScriptableInstrument::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept
{
    // A null graph means the filter is being removed. A scripted failure returns before the base
    // class hears of it, while a scripted success code is ignored in favour of the base's own
    // answer.
    if (graph == nullptr) {
        ++record_.leaveGraphCalls;
        if (FAILED(script_.leaveGraphAnswer)) return script_.leaveGraphAnswer;
    }
    return CBaseFilter::JoinFilterGraph(graph, name);
}

namespace {

// Allocated by OnReceive and freed by the thread that gets it. The released flag lies in the
// record, which must stay alive until that thread has written it.
struct KeptSample {
    IMediaSample* sample;  // one reference, the keeper's
    DWORD millis;
    HANDLE until;
    volatile LONG* released;
};

DWORD WINAPI GiveBackLater(void* parameter)
{
    const KeptSample kept = *static_cast<KeptSample*>(parameter);
    delete static_cast<KeptSample*>(parameter);
    Sleep(kept.millis);
    // The sample goes back even if the event never comes, after 30 seconds at the latest beyond
    // the sleep.
    if (kept.until != nullptr) WaitForSingleObject(kept.until, 30000);
    kept.sample->Release();
    // Set after the Release, so whoever sees 1 knows the sample has already been given back.
    InterlockedExchange(kept.released, 1);
    return 0;
}

}  // namespace

void ScriptableInstrument::OnReceive(IMediaSample* sample)
{
    if (script_.pauseGraphInReceive && Graph() != nullptr) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(Graph()->QueryInterface(IID_IMediaControl, control.PutVoid())) && control) control->Pause();
    }
    // Happens once per instrument, for the first sample that arrives. A delay of zero turns it
    // off, even if an event to wait for is set.
    if (script_.keepSampleMillis != 0 && !keptSample_ && sample != nullptr) {
        keptSample_ = true;
        // Taken before the thread starts, so the sample cannot go away when the caller drops its
        // own reference.
        sample->AddRef();
        auto* kept =
            new KeptSample{sample, script_.keepSampleMillis, script_.keepSampleUntil, &record_.keptSampleReleased};
        HANDLE thread = CreateThread(nullptr, 0, &GiveBackLater, kept, 0, nullptr);
        // Closing the handle does not end the thread; it runs on unattended.
        if (thread != nullptr) CloseHandle(thread);
    }
}

int ScriptableInstrument::GetPinCount() noexcept
{
    return outputs_[1] ? 3 : 2;
}

// The order is fixed, input first. Index 2 gives null when there is only one output, in line with
// GetPinCount.
CBasePin* ScriptableInstrument::GetPin(int index) noexcept
{
    switch (index) {
    case 0: return input_.get();
    case 1: return outputs_[0].get();
    case 2: return outputs_[1].get();
    default: return nullptr;
    }
}

ScriptOutputPin* ScriptableInstrument::DeliveringPin() const
{
    return outputs_[1] ? outputs_[1].get() : outputs_[0].get();
}

// The left channel rises and the right one falls by step per frame. With left 0.5, right 0.5 and
// step 0.125, frame 2 holds 0.75 and 0.25. Mono gets the left value only, and channels past the
// second are left untouched.
void ScriptableInstrument::FillSignal(float* out, int frames, int channels)
{
    for (int f = 0; f < frames; ++f, ++frameClock_) {
        const float t = static_cast<float>(frameClock_) * script_.step;
        out[f * channels] = script_.left + t;
        if (channels > 1) out[f * channels + 1] = script_.right - t;
    }
}
