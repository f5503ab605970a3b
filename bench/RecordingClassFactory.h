// A class object registered in this process for one CLSID, so the adapter's
// CoCreateInstance finds it. It keeps the instance it made last, so the
// benchmark can call that same instance directly, without the adapter.
#pragma once

#include <objbase.h>

#include "ComPtr.h"

class RecordingClassFactory final : public IClassFactory {
public:
    using CreateFunction = HRESULT (*)(void* context, REFIID iid, void** out);

    // context is the creation function's own; whoever passes it keeps it alive.
    RecordingClassFactory(CreateFunction create, void* context) noexcept : create_(create), context_(context) {}
    ~RecordingClassFactory();
    RecordingClassFactory(const RecordingClassFactory&) = delete;
    RecordingClassFactory& operator=(const RecordingClassFactory&) = delete;

    HRESULT Register(REFCLSID clsid) noexcept;
    void Revoke() noexcept;
    // The instance made last, handed over; empty when none was made since.
    ComPtr<IUnknown> TakeLast() noexcept { return std::move(last_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    // Lives as long as the benchmark: ole32 only borrows it while registered.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) noexcept override { return S_OK; }

private:
    CreateFunction create_;
    void* context_;
    DWORD cookie_ = 0;
    ComPtr<IUnknown> last_;
};
