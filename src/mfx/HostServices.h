// The host site handed to a plug-in's event interface: a fixed tempo map on
// request, a warning and a refusal for the meter map, nothing else. The
// module that offers it keeps one reference until its plug-in is gone.
#pragma once

#include <unknwn.h>

class HostServices final : public IUnknown {
public:
    HostServices() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;

private:
    virtual ~HostServices() = default;

    LONG refCount_ = 0;  // plain count: the plug-in calls on the host's thread
};
