// Registers a class factory for a test instrument in this process with
// CoRegisterClassObject, so the adapter's own CoCreateInstance finds it;
// revoked when the holder goes. It may keep the instance it made last, so
// that instance can be called directly, without the adapter.
#pragma once

#include <objbase.h>

#include <functional>

#include "ComPtr.h"

class InstrumentFactory final : public IClassFactory {
public:
    using Maker = std::function<HRESULT(REFIID iid, void** out)>;

    enum class Keeps { Nothing, LastMade };

    InstrumentFactory(const CLSID& clsid, Maker maker, Keeps keeps = Keeps::Nothing);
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
    // What CoRegisterClassObject answered.
    HRESULT Registration() const { return registration_; }
    // The instance made last, handed over; empty when none was made since.
    ComPtr<IUnknown> TakeLast() { return std::move(last_); }

private:
    Maker maker_;
    Keeps keeps_;
    DWORD cookie_ = 0;
    HRESULT registration_ = E_FAIL;
    int creations_ = 0;
    ComPtr<IUnknown> last_;
};
