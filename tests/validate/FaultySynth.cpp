/*
 * Runs a small software synth as a DirectShow filter and switches in one misbehaviour wherever
 * fault_ asks for it. Notes arrive through TakeEvents and change the engine; RenderAndDeliver then
 * turns the engine's state into float blocks and pushes them out of the output pin. Load and Save
 * carry the engine's parameters to and from a stream. All of these share engine_, and each takes
 * engineLock_ just around its engine call, so that streams, queues and downstream filters are
 * called without it.
 */
#include "FaultySynth.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "CAutoLock.h"
#include "SynthMediaType.h"
#include "SynthStateFormat.h"
#include "MfxContract.h"

namespace {

constexpr LONG kMaxEventsPerCall = 4096;
// The state: the sample's record, then (for the faulty kind) the serial.
constexpr size_t kSerialSize = 4;
volatile LONG g_instances = 0;

// Stands for the thrown type's description, which MSVC's throw passes along
// and which lives in the throwing module.
const uint32_t kThrowInfo[4] = {};

// Each call takes at least the 512 bytes of frame, so a 1 MB stack is gone after at most 2048
// calls. The depth starts at 0 and grows, so the negative case that would end the recursion is not
// met on the way.
__attribute__((noinline)) int Recurse(volatile int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Used after the call, so the recursion cannot become a loop.
    return depth < 0 ? 0 : Recurse(depth + 1) + frame[0];
}

// A note-on with velocity 0 counts as a note-off too: 0x00003C90 has status 0x90 and velocity 0,
// so true; 0x00403C90 has velocity 0x40, so false. The mask 0xF0 drops the channel.
bool IsNoteOff(uint32_t message)
{
    const uint32_t status = message & 0xF0;
    return status == 0x80 || (status == 0x90 && ((message >> 16) & 0x7F) == 0);
}

}  // namespace

HRESULT FaultySynth::Create(const FaultyClass& kind, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* synth = new (std::nothrow) FaultySynth(kind);
    if (synth == nullptr) return E_OUTOFMEMORY;
    // Holds the object during the query. The release below leaves the caller's reference after a
    // success, and destroys the object after a failed query.
    synth->NonDelegatingAddRef();
    const HRESULT result = synth->NonDelegatingQueryInterface(iid, out);
    synth->NonDelegatingRelease();
    return result;
}

// InterlockedIncrement returns the new count, so the first instance gets serial 1 and instances
// created at the same time still get different ones.
FaultySynth::FaultySynth(const FaultyClass& kind) noexcept
    : CBaseFilter(L"Quillmere Faulty Instrument", nullptr, &filterLock_, kind.clsid),
      fault_(kind.fault),
      serial_(static_cast<uint32_t>(InterlockedIncrement(&g_instances))),
      input_(this, &filterLock_),
      output_(this, &filterLock_)
{
}

HRESULT STDMETHODCALLTYPE FaultySynth::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IDxiEventSink)) return GetInterface(static_cast<IDxiEventSink*>(this), out);
    if (IsEqualIID(iid, IID_IPersistStream)) {
        if (fault_ == Fault::kCrashWhenAskedForState) {
            // volatile keeps the compiler from dropping the write.
            volatile uint8_t* nowhere = nullptr;
            *nowhere = 1;
        }
        return GetInterface(static_cast<IPersistStream*>(this), out);
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* FaultySynth::GetPin(int index) noexcept
{
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

// Splits the request over as many buffers as it needs: 10000 frames with buffers of 4096 go out as
// 4096, 4096 and 1808. Frames already delivered stay delivered when a later buffer fails.
HRESULT FaultySynth::RenderAndDeliver(LONG frames) noexcept
{
    const WORD channels = output_.Channels();
    if (channels == 0) return VFW_E_NOT_CONNECTED;
    const LONG frameBytes = channels * synth_media_type::kBytesPerValue;
    while (frames > 0) {
        IMediaSample* raw = nullptr;
        HRESULT hr = output_.GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr) || raw == nullptr) return FAILED(hr) ? hr : E_UNEXPECTED;
        // Takes over the reference GetDeliveryBuffer gave, so every way out of the loop body
        // releases the buffer.
        ComPtr<IMediaSample> sample(raw, kAdoptRef);
        BYTE* data = nullptr;
        const LONG count = std::min(frames, sample->GetSize() / frameBytes);
        // A buffer smaller than one frame gives a count of 0, with which the loop would never end.
        if (count <= 0 || FAILED(sample->GetPointer(&data)) || data == nullptr) return E_UNEXPECTED;
        auto* values = reinterpret_cast<float*>(data);
        {
            CAutoLock guard(&engineLock_);
            engine_.Render(values, channels, count);
        }
        if (fault_ == Fault::kWritesNaN) values[0] = std::nanf("");
        sample->SetActualDataLength(count * frameBytes);
        // Buffers are reused, so times left from an earlier use are cleared.
        sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint(TRUE);
        hr = output_.Deliver(sample.Get());
        // Not just failures: S_FALSE from downstream also means that no more data is wanted.
        if (hr != S_OK) return hr;
        frames -= count;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FaultySynth::GetClassID(CLSID* clsid) noexcept { return CBaseFilter::GetClassID(clsid); }

HRESULT STDMETHODCALLTYPE FaultySynth::SetHostSite(IUnknown* site) noexcept
{
    if (site == nullptr) return E_POINTER;
    return fault_ == Fault::kRefusesHostSite ? E_FAIL : S_OK;
}

HRESULT STDMETHODCALLTYPE FaultySynth::Halt() noexcept
{
    // Halt would silence the notes whose note-offs TakeEvents drops, so this fault has to be
    // handled in both places.
    if (fault_ == Fault::kNeverSilent) return S_OK;
    CAutoLock guard(&engineLock_);
    engine_.AllNotesOff();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FaultySynth::TakeEvents(DWORD, IMfxDataQueue* queue) noexcept
{
    if (queue == nullptr) return E_POINTER;
    if (fault_ == Fault::kOverflowsInNotes) Recurse(0);
    LONG count = 0;
    const HRESULT hr = queue->GetCount(&count);
    if (FAILED(hr)) return hr;
    // A negative count becomes 0, and one call handles at most the first 4096 events.
    count = std::clamp<LONG>(count, 0, kMaxEventsPerCall);
    for (LONG i = 0; i < count; ++i) {
        QueuedEvent event = {};
        if (FAILED(queue->GetAt(i, &event))) continue;
        if (fault_ == Fault::kNeverSilent && IsNoteOff(event.message)) continue;
        // Taken anew for each event, so it is not held during the queue's GetAt.
        CAutoLock guard(&engineLock_);
        engine_.HandleMidi(event.message);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FaultySynth::Load(IStream* stream) noexcept
{
    if (stream == nullptr) return E_POINTER;
    uint8_t bytes[synth_state::kSize] = {};
    ULONG total = 0;
    while (total < sizeof bytes) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(bytes + total, static_cast<ULONG>(sizeof bytes - total), &read);
        if (FAILED(hr)) return hr;
        // Ends at the end of the stream, and also on a reported count above what was asked for,
        // which would carry total past the array.
        if (read == 0 || read > sizeof bytes - total) break;
        total += read;
    }
    SynthParameters parameters;
    // Decoding comes before the lock and the engine, so rejected data leaves the current
    // parameters in place.
    if (!synth_state::Decode(bytes, total, &parameters)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    CAutoLock guard(&engineLock_);
    engine_.SetParameters(parameters);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FaultySynth::Save(IStream* stream, BOOL) noexcept
{
    if (stream == nullptr) return E_POINTER;
    // Raised before the stream is touched, so no byte has been written by then.
    if (fault_ == Fault::kThrowsInSave) {
        const ULONG_PTR info[3] = {0x19930520, 0, reinterpret_cast<ULONG_PTR>(kThrowInfo)};
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, info);
    }
    uint8_t record[synth_state::kSize];
    {
        CAutoLock guard(&engineLock_);
        synth_state::Encode(engine_.Parameters(), record);
    }
    uint8_t bytes[synth_state::kSize + kSerialSize];
    std::memcpy(bytes, record, sizeof record);
    // Low byte first: serial 0x0102 is stored as 02 01 00 00. The bytes are filled in for every
    // fault, but the size below decides whether they are written.
    for (size_t i = 0; i < kSerialSize; ++i) bytes[synth_state::kSize + i] = static_cast<uint8_t>(serial_ >> (8 * i));
    // Two instances with equal parameters still save different bytes under kStateChanges, because
    // their serials differ. GetSizeMax must choose its size by the same test.
    const ULONG size = fault_ == Fault::kStateChanges ? sizeof bytes : synth_state::kSize;
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT STDMETHODCALLTYPE FaultySynth::GetSizeMax(ULARGE_INTEGER* size) noexcept
{
    if (size == nullptr) return E_POINTER;
    // The adapter saves exactly this many bytes.
    size->QuadPart = fault_ == Fault::kStateChanges ? synth_state::kSize + kSerialSize : synth_state::kSize;
    return S_OK;
}
