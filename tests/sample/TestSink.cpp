/*
 * Records the float samples a connected graph delivers, so that a test can check values, sample
 * count and delivering thread. The constructor notes its own thread, so Create belongs on the
 * test's thread.
 */
#include "TestSink.h"

#include <windows.h>
#include <mmreg.h>

#include "CRendererInputPin.h"

namespace {
HRESULT g_ignored = S_OK;
}

TestSink::TestSink() noexcept
    : CBaseRenderer(GUID_NULL, L"TestSink", nullptr, &g_ignored), testThread_(GetCurrentThreadId())
{
}

ComPtr<IBaseFilter> TestSink::Create(TestSink** self)
{
    auto* sink = new TestSink();
    *self = sink;
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink), kAddRef);
}

HRESULT TestSink::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

WORD TestSink::Channels()
{
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(InputPin()->CurrentMediaType().pbFormat);
    return format != nullptr ? format->nChannels : 0;
}

HRESULT TestSink::DoRenderSample(IMediaSample* sample) noexcept
{
    BYTE* data = nullptr;
    // A failure here leaves values and both counters untouched.
    if (FAILED(sample->GetPointer(&data))) return E_FAIL;
    const auto* first = reinterpret_cast<const float*>(data);
    // The length is in bytes: 16 bytes append four floats.
    values.insert(values.end(), first, first + sample->GetActualDataLength() / sizeof(float));
    ++samples;
    if (GetCurrentThreadId() != testThread_) ++foreignThreadSamples;
    return S_OK;
}
