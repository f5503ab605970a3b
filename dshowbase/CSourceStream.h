// An output pin of a CSource. It registers itself with its filter when made.
// Here it produces nothing on its own: no worker thread is started, and a
// derived pin that is pushed from outside never needs FillBuffer.
#pragma once

#include "CBaseOutputPin.h"
#include "CSource.h"

class CSourceStream : public CBaseOutputPin {
public:
    // result receives the registration result: S_OK or E_OUTOFMEMORY.
    CSourceStream(const wchar_t* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName) noexcept;
    ~CSourceStream() override;

    // The pin's 1-based number in its filter, as decimal text.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;

    // Fills a sample from the allocator with the next data.
    virtual HRESULT FillBuffer(IMediaSample* sample) noexcept = 0;

protected:
    CSource* sourceFilter_; // owns this pin
};
