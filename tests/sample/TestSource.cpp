/*
 * Builds the source filter, whose pin shares its lock, and hands out one owning reference.
 */
#include "TestSource.h"

TestSource::TestSource() noexcept : CBaseFilter(L"TestSource", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}

ComPtr<IBaseFilter> TestSource::Create(TestSource** self)
{
    auto* source = new TestSource();
    *self = source;
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source), kAddRef);
}
