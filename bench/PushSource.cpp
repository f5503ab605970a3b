#include "PushSource.h"

#include <new>

namespace {
// A private class id: nothing ever makes this filter by CLSID.
constexpr CLSID kPushSourceClsid = {0x5D0C1E2A, 0x7B43, 0x4C1F, {0x9A, 0x61, 0x2E, 0x44, 0x10, 0xB7, 0x3C, 0x10}};
}

PushSource* PushSource::Create() noexcept { return new (std::nothrow) PushSource(); }

PushSource::PushSource() noexcept : CBaseFilter(L"PushSource", nullptr, &lock_, kPushSourceClsid), pin_(this, &lock_) {}
