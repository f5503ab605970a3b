/*
 * Loads the DLL, looks its exports up by name at each call and runs them directly, so creating an
 * object needs no registration. A missing export is recorded as a test failure and also comes back
 * as E_FAIL, without ending the test itself. Objects made here must be released before the library
 * goes, because their code lives in the module.
 */
#include "SampleLibrary.h"

#include <gtest/gtest.h>

namespace {
using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgumentFunction = HRESULT(STDAPICALLTYPE*)();

// Through the generic function type, the one cast the compiler accepts between function types.
template <class Function>
Function As(FARPROC function)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(function));
}
}  // namespace

SampleLibrary::SampleLibrary() : module_(LoadLibraryA(kFileName))
{
    EXPECT_NE(module_, nullptr) << kFileName << " not loaded, error " << GetLastError();
}

SampleLibrary::~SampleLibrary()
{
    if (module_ != nullptr) FreeLibrary(module_);
}

FARPROC SampleLibrary::Export(const char* name) const
{
    FARPROC function = module_ != nullptr ? GetProcAddress(module_, name) : nullptr;
    EXPECT_NE(function, nullptr) << "no export " << name;
    return function;
}

// Goes through the class factory, which is held only for this call. out must not be null; it is
// cleared first, so it stays null if a step before CreateInstance fails.
HRESULT SampleLibrary::Create(REFCLSID clsid, REFIID iid, void** out) const
{
    *out = nullptr;
    auto getClassObject = As<GetClassObjectFunction>(Export("DllGetClassObject"));
    if (getClassObject == nullptr) return E_FAIL;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, out);
}

HRESULT SampleLibrary::Register() const
{
    auto function = As<NoArgumentFunction>(Export("DllRegisterServer"));
    return function != nullptr ? function() : E_FAIL;
}

HRESULT SampleLibrary::Unregister() const
{
    auto function = As<NoArgumentFunction>(Export("DllUnregisterServer"));
    return function != nullptr ? function() : E_FAIL;
}

HRESULT SampleLibrary::CanUnloadNow() const
{
    auto function = As<NoArgumentFunction>(Export("DllCanUnloadNow"));
    return function != nullptr ? function() : E_FAIL;
}
