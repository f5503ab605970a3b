// An in-process COM server DLL registered in the prefix for the length of a
// test, through its own DllRegisterServer; unregistered at the end unless
// it was registered before (the scripts register the sample for everyone).
#pragma once

#include <windows.h>

#include <string>

class RegisteredServer {
public:
    // marker: a registry key under HKLM that exists while the DLL is registered.
    RegisteredServer(const char* fileName, std::string marker);
    ~RegisteredServer();
    RegisteredServer(const RegisteredServer&) = delete;
    RegisteredServer& operator=(const RegisteredServer&) = delete;

    // S_OK when the DLL loaded and registered.
    HRESULT Status() const { return status_; }

private:
    HRESULT Call(const char* exportName) const;

    HMODULE library_ = nullptr;
    std::string marker_;
    bool wasRegistered_ = false;
    HRESULT status_ = E_FAIL;
};
