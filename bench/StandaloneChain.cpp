#include "StandaloneChain.h"

#include <uuids.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "PushSource.h"
#include "containment/guard/PluginGuard.h"
#include "SinkRenderer.h"

namespace {

constexpr LONG kFrameBytes = 2 * sizeof(float);

// When several pins share a direction, the last one enumerated wins. A direction with no pin
// leaves its argument untouched, which Build detects as a null pin.
void FindPins(IBaseFilter* filter, ComPtr<IPin>& input, ComPtr<IPin>& output)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return;
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.Put(), nullptr) != S_OK || !pin) break;
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction))) continue;
        (direction == PINDIR_INPUT ? input : output) = std::move(pin);
    }
}

}  // namespace

StandaloneChain::~StandaloneChain()
{
    TearDown();
}

bool StandaloneChain::Build(ComPtr<IBaseFilter> instrument) noexcept
{
    // A Build that fails part way leaves what it made in the members; the next Build or the
    // destructor clears it through here.
    TearDown();
    instrument_ = std::move(instrument);
    if (!instrument_) return false;

    PushSource* source = nullptr;
    sourceFilter_ = PushSource::Create(&source);
    sinkFilter_ = SinkRenderer::Create(&sink_);
    if (!sourceFilter_ || !sinkFilter_) return false;
    ComPtr<IPin> none;
    FindPins(sourceFilter_.Get(), none, sourceOut_);
    FindPins(sinkFilter_.Get(), sinkIn_, none);
    FindPins(instrument_.Get(), instrumentIn_, instrumentOut_);
    if (!sourceOut_ || !sinkIn_ || !instrumentIn_ || !instrumentOut_) return false;
    if (FAILED(sourceOut_->Connect(instrumentIn_.Get(), type_.Get())) ||
        FAILED(instrumentOut_->Connect(sinkIn_.Get(), type_.Get()))) {
        return false;
    }
    if (FAILED(instrumentIn_.As(IID_IMemInputPin, receiver_))) return false;

    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                allocator_.PutVoid())) ||
        !allocator_) {
        return false;
    }
    // Two buffers: the ready sample keeps one for the whole run, the push takes the other.
    ALLOCATOR_PROPERTIES wanted = {2, kMaxFrames * kFrameBytes, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    // The allocator may grant other values than those asked for, so the result is checked: a
    // buffer must hold 1024 frames of 8 bytes, 8192 in all. GetBuffer works only after Commit.
    if (FAILED(allocator_->SetProperties(&wanted, &actual)) || actual.cBuffers < 2 ||
        actual.cbBuffer < wanted.cbBuffer || FAILED(allocator_->Commit())) {
        return false;
    }
    if (FAILED(allocator_->GetBuffer(ready_.Put(), nullptr, nullptr, 0)) || !ready_) return false;
    BYTE* data = nullptr;
    if (FAILED(ready_->GetPointer(&data)) || data == nullptr) return false;
    std::memset(data, 0, static_cast<size_t>(ready_->GetSize()));

    instrument_->Run(0);
    sinkFilter_->Run(0);
    running_ = true;
    return true;
}

void StandaloneChain::ReceiveReady(LONG frames) noexcept
{
    if (!running_ || frames < 0 || frames > kMaxFrames) return;
    ready_->SetActualDataLength(frames * kFrameBytes);
    // Lengths differ in unit: 256 frames are 2048 bytes for the sample but 512 floats for the
    // sink.
    sink_->SetTarget(capture_, 2 * frames);
    receiver_->Receive(ready_.Get());
}

void StandaloneChain::ReceiveReadyGuarded(PluginGuard& guard, LONG frames) noexcept
{
    if (!running_ || frames < 0 || frames > kMaxFrames) return;
    ready_->SetActualDataLength(frames * kFrameBytes);
    sink_->SetTarget(capture_, 2 * frames);
    guard.WatchedMethod("Receive", receiver_.Get(), &IMemInputPin::Receive, ready_.Get());
}

void StandaloneChain::PushConventional(const double* input, double* output, LONG frames) noexcept
{
    if (!running_ || frames < 0 || frames > kMaxFrames) return;
    IMediaSample* raw = nullptr;
    // With flags 0 this waits for a free buffer. As ready_ keeps one, a push relies on the
    // previous push's sample having been released.
    if (FAILED(allocator_->GetBuffer(&raw, nullptr, nullptr, 0)) || raw == nullptr) return;
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return;
    auto* values = reinterpret_cast<float*>(data);
    const LONG count = 2 * frames;
    for (LONG i = 0; i < count; ++i) values[i] = static_cast<float>(input[i]);
    sample->SetActualDataLength(frames * kFrameBytes);
    sink_->SetTarget(capture_, count);
    receiver_->Receive(sample.Get());
    sample.Reset();  // back to the allocator before the output is read
    // Scales floats to the host's range: 0.5 becomes 16383.5.
    for (LONG i = 0; i < count; ++i) output[i] = static_cast<double>(capture_[i]) * 32767.0;
}

void StandaloneChain::TearDown() noexcept
{
    if (running_) {
        instrument_->Stop();
        sinkFilter_->Stop();
        running_ = false;
    }
    ready_.Reset();
    if (allocator_) allocator_->Decommit();
    allocator_.Reset();
    receiver_.Reset();
    // Pins are disconnected only after the filters have stopped, since a running filter may refuse
    // it.
    for (ComPtr<IPin>* pin : {&sourceOut_, &instrumentIn_, &instrumentOut_, &sinkIn_}) {
        if (*pin) (*pin)->Disconnect();
        pin->Reset();
    }
    // Cleared before sinkFilter_ lets go, as this plain pointer holds no reference.
    sink_ = nullptr;
    sinkFilter_.Reset();
    sourceFilter_.Reset();
    instrument_.Reset();
}
