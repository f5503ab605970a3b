// What a host process holds of the system: open handles and committed
// private memory, read in ways that also work under Wine. Shared by the
// validator's open-end check and the tests that count what faults leave.
#pragma once

#include <windows.h>

struct ProcessUse {
    long handles = 0;
    long long privateBytes = 0;

    static ProcessUse Now();
    // What making and releasing count bare filter graph managers adds to the
    // process: Wine keeps a handle for each, which is the platform's.
    static ProcessUse BareFilterGraphGrowth(int count);
};
