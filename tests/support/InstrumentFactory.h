// Registers a class factory for a test instrument in this process with
// CoRegisterClassObject, so the adapter's own CoCreateInstance finds it;
// revoked when the holder goes.
#pragma once

#include <objbase.h>

#include <functional>

class InstrumentFactory final : public IClassFactory {
public:
    using Maker = std::function<HRESULT(REFIID iid, void** out)>;

    InstrumentFactory(const CLSID& clsid, Maker maker);
    ~InstrumentFactory();
    InstrumentFactory(const InstrumentFactory&) = delete;
    InstrumentFactory& operator=(const InstrumentFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // The factory lives on the test's stack: COM's references do not end it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    int Creations() const { return creations_; }

private:
    Maker maker_;
    DWORD cookie_ = 0;
    int creations_ = 0;
};
