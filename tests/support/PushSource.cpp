/*
 * Creates the source without throwing: a failed allocation leaves both self and the returned
 * pointer null.
 */
#include "PushSource.h"

#include <new>

ComPtr<IBaseFilter> PushSource::Create(PushSource** self) noexcept
{
    *self = new (std::nothrow) PushSource();
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(*self), kAddRef);
}

PushSource::PushSource() noexcept : CBaseFilter(L"PushSource", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
