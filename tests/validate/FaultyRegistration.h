// Entering and removing the faulty instruments in the registry, as their
// DLL's DllRegisterServer and DllUnregisterServer do it.
#pragma once

#include <windows.h>

class FaultyRegistration {
public:
    // library: this DLL, whose path goes into InprocServer32.
    static HRESULT Register(HMODULE library);
    static HRESULT Unregister();
};
