// A filter made of output pins only. The pins register themselves in its pin
// array when made and leave it when destroyed; the filter destroys what is
// left. One state lock guards the filter and all its pins.
#pragma once

#include "CBaseFilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* result) noexcept;
    ~CSource() override;

    int GetPinCount() noexcept override;
    CBasePin* GetPin(int index) noexcept override;

    // S_OK, or E_OUTOFMEMORY when the array cannot grow.
    HRESULT AddPin(CSourceStream* pin) noexcept;
    // S_OK, or S_FALSE for a pin that is not in the array.
    HRESULT RemovePin(CSourceStream* pin) noexcept;
    // The 0-based index of the pin, or -1.
    int FindPinNumber(const CSourceStream* pin) noexcept;
    CCritSec* StateLock() noexcept { return &stateLock_; }

protected:
    CCritSec stateLock_;

private:
    CSourceStream** pins_ = nullptr;
    int pinCount_ = 0;
};
