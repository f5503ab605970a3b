// Writes and removes a COM server DLL's classes and its soft-synth entries.
#pragma once

#include <windows.h>

#include <cstddef>

class SampleRegistration {
public:
    struct Class {
        CLSID clsid;
        const char* name;
        bool softSynth;  // listed as an installed instrument, under its name
    };

    // HKCR\CLSID\{...}\InprocServer32 naming server for every class, and
    // HKLM\SOFTWARE\Classes\MfxSoftSynths\{...} for the soft synths.
    static HRESULT Register(HMODULE server, const Class* classes, size_t count);
    // The same, for a server named by its path.
    static HRESULT Register(const char* serverPath, const Class* classes, size_t count);
    // Removes exactly those keys; keys already gone are no error.
    static HRESULT Unregister(const Class* classes, size_t count);
};
