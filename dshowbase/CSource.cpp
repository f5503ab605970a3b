/*
 * Keeps the filter's output pins in an array guarded by stateLock_. Pins enter through AddPin in
 * their constructor and leave through RemovePin in their destructor, and their order there sets
 * the index FindPinNumber reports.
 */
#include "CSource.h"

#include <new>

#include "CAutoLock.h"
#include "CSourceStream.h"

// The base keeps a pointer to stateLock_, which is made after it; the base
// only stores it.
CSource::CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* /*result*/) noexcept
    : CBaseFilter(name, outer, &stateLock_, clsid)
{
}

CSource::~CSource()
{
    // Each pin takes itself out of the array as it goes.
    while (pinCount_ > 0) {
        // Deleting the last pin runs its destructor, whose RemovePin lowers pinCount_ with nothing
        // to shift.
        CSourceStream* last = pins_[pinCount_ - 1];
        delete last;
        // Compares the pointer value only; a pin still listed is dropped here, so the loop ends.
        if (pinCount_ > 0 && pins_[pinCount_ - 1] == last) --pinCount_;
    }
    delete[] pins_;
}

int CSource::GetPinCount() noexcept
{
    CAutoLock guard(&stateLock_);
    return pinCount_;
}

CBasePin* CSource::GetPin(int index) noexcept
{
    CAutoLock guard(&stateLock_);
    if (index < 0 || index >= pinCount_) return nullptr;
    return pins_[index];
}

HRESULT CSource::AddPin(CSourceStream* pin) noexcept
{
    CAutoLock guard(&stateLock_);
    // The old array stays until the copy is done, so a failure loses no pin.
    auto** grown = new (std::nothrow) CSourceStream*[pinCount_ + 1];
    if (!grown) return E_OUTOFMEMORY;
    for (int i = 0; i < pinCount_; ++i)
        grown[i] = pins_[i];
    grown[pinCount_] = pin;
    delete[] pins_;
    pins_ = grown;
    ++pinCount_;
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) noexcept
{
    CAutoLock guard(&stateLock_);
    for (int i = 0; i < pinCount_; ++i) {
        if (pins_[i] != pin) continue;
        // Removing index 1 of 3 moves index 2 down to 1, so later pins change number.
        for (int j = i + 1; j < pinCount_; ++j)
            pins_[j - 1] = pins_[j];
        --pinCount_;
        return S_OK;
    }
    return S_FALSE;
}

int CSource::FindPinNumber(const CSourceStream* pin) noexcept
{
    CAutoLock guard(&stateLock_);
    for (int i = 0; i < pinCount_; ++i) {
        if (pins_[i] == pin) return i;
    }
    return -1;
}
