// What the whole DLL shares: its instance handle and the count of live objects
// and server locks that decides DllCanUnloadNow.
#pragma once

#include <windows.h>

class SampleModule {
public:
    static HINSTANCE Instance();
    static void SetInstance(HINSTANCE instance);

    // Every COM object of the DLL counts itself for its whole life.
    static void ObjectCreated();
    static void ObjectDestroyed();
    static void Lock(bool lock);
    static bool CanUnload();
};
