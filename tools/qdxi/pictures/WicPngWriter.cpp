/*
 * Turns a canvas into PNG bytes in memory through WIC, then writes them to the output file in one
 * go. The chain is built from the inside out: a memory stream, a WIC stream over it, the encoder
 * on that, and one frame in the encoder. Each step needs the one before it, so the first failure
 * ends the save with a message naming the step. COM must already be initialised on the calling
 * thread, as CoCreateInstance depends on it.
 */
#include "WicPngWriter.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <vector>

#include "BitmapCanvas.h"
#include "ComPtr.h"
#include "OutputFile.h"

namespace {

// HRESULT is a signed long, so the cast is what matches %lX; E_FAIL, for one, reads "failed
// (0x80004005)".
std::string Failed(const char* step, HRESULT hr)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step, static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

bool WicPngWriter::Save(const BitmapCanvas& canvas, OutputFile& file, std::string& error)
{
    // Checked first because the copy below reads the canvas's pixels.
    if (!canvas.Ok()) {
        error = "no picture to save";
        return false;
    }
    const UINT width = static_cast<UINT>(canvas.Width());
    const UINT height = static_cast<UINT>(canvas.Height());
    // GDI leaves the fourth byte 0: saved without it, not as transparent pixels.
    std::vector<BYTE> bgr(static_cast<size_t>(width) * height * 3);
    const uint8_t* bgrx = canvas.Pixels();
    // Source pixels are four bytes apart and target pixels three, with no padding between rows,
    // which is why the stride given to WritePixels is width * 3.
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
        bgr[3 * p] = bgrx[4 * p];
        bgr[3 * p + 1] = bgrx[4 * p + 1];
        bgr[3 * p + 2] = bgrx[4 * p + 2];
    }

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.PutVoid());
    if (FAILED(hr)) return error = Failed("making the WIC imaging factory", hr), false;
    // Encoded in memory, then written through the checked output path.
    ComPtr<IStream> memory;
    // TRUE hands the memory block to the stream, which frees it on its last release.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.Put()))) return error = Failed("making a memory stream", hr), false;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(hr = factory->CreateStream(stream.Put()))) return error = Failed("making a WIC stream", hr), false;
    if (FAILED(hr = stream->InitializeFromIStream(memory.Get()))) return error = Failed("starting the WIC stream", hr), false;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) || !encoder) {
        return error = Failed("making the PNG encoder", hr), false;
    }
    if (FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return error = Failed("starting the PNG encoder", hr), false;
    if (FAILED(hr = encoder->CreateNewFrame(frame.Put(), options.Put())) || !frame) return error = Failed("making the PNG frame", hr), false;
    // WIC wants the frame initialised before its size and format are set, and both set before
    // pixels are written.
    if (FAILED(hr = frame->Initialize(options.Get())) || FAILED(hr = frame->SetSize(width, height))) {
        return error = Failed("starting the PNG frame", hr), false;
    }
    // SetPixelFormat writes back the format the encoder will really use, which may be another one
    // while the call still succeeds. Without the comparison, three-byte pixels could be handed
    // over as a different layout.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return error = Failed("setting the pixel format", hr), false;
    if (format != GUID_WICPixelFormat24bppBGR) return error = "the PNG encoder does not take 24-bit pixels", false;
    // The frame is committed before the encoder, which completes the PNG in the stream. The chain
    // stops at the first failure, so hr holds that step's code.
    if (FAILED(hr = frame->WritePixels(height, width * 3, static_cast<UINT>(bgr.size()), bgr.data())) ||
        FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit())) {
        return error = "writing " + file.Path() + ": " + Failed("encoding", hr), false;
    }
    STATSTG stat = {};
    // STATFLAG_NONAME spares a name string that would have to be freed. The size is 64-bit, and
    // the cap keeps it within the ULONG that Read takes.
    if (FAILED(hr = memory->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7FFFFFFF) {
        return error = Failed("measuring the PNG", hr), false;
    }
    std::vector<uint8_t> png(static_cast<size_t>(stat.cbSize.QuadPart));
    const LARGE_INTEGER start = {};
    ULONG got = 0;
    // Encoding leaves the stream's position past the start, so it is rewound first. Read can
    // succeed with fewer bytes than asked, hence the check of got.
    if (FAILED(hr = memory->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        FAILED(hr = memory->Read(png.data(), static_cast<ULONG>(png.size()), &got)) || got != png.size()) {
        return error = Failed("reading the encoded PNG", hr), false;
    }
    // A successful write returns at once, uncommitted; Commit is reached only after a failed one,
    // to fill in error.
    return file.Write(png.data(), png.size()) || file.Commit(error);  // Commit says what failed
}
