// The sample instrument DLL as a COM client meets it: loaded by file name,
// its objects made through its own class objects.
#pragma once

#include <objbase.h>

#include "ComPtr.h"

class SampleLibrary {
public:
    static constexpr const char* kFileName = "Quillmere Sample Synth.dll";

    SampleLibrary();
    ~SampleLibrary();
    SampleLibrary(const SampleLibrary&) = delete;
    SampleLibrary& operator=(const SampleLibrary&) = delete;

    HMODULE Handle() const { return module_; }
    // A new instance of clsid asked for iid, or the failure of a step on the way.
    HRESULT Create(REFCLSID clsid, REFIID iid, void** out) const;
    template <class T>
    ComPtr<T> Create(REFCLSID clsid, REFIID iid) const
    {
        ComPtr<T> object;
        Create(clsid, iid, object.PutVoid());
        return object;
    }
    HRESULT Register() const;
    HRESULT Unregister() const;
    HRESULT CanUnloadNow() const;

private:
    FARPROC Export(const char* name) const;

    HMODULE module_ = nullptr;
};
