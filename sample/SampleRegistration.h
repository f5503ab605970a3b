// Writes and removes the sample's COM classes and its soft-synth entries.
#pragma once

#include <windows.h>

class SampleRegistration {
public:
    // HKCR\CLSID\{...}\InprocServer32 for both synths and the page, and
    // HKLM\SOFTWARE\Classes\MfxSoftSynths\{...} for the synths.
    static HRESULT Register();
    // Removes exactly those keys; keys already gone are no error.
    static HRESULT Unregister();
};
