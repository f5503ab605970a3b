// What the test process holds of the system: open handles and committed
// private memory, read in ways that also work under Wine.
#pragma once

#include <windows.h>

struct ProcessUse {
    long handles = 0;
    long long privateBytes = 0;

    static ProcessUse Now();
};
