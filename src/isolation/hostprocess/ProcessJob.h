// The job the instrument's process runs in, with every process it starts:
// all of them end when the job's last handle closes, which is this one,
// held by the host's side, so they go with the module and with the host's
// process however that ends.
#pragma once

#include <windows.h>

#include "KernelHandle.h"

class ProcessJob {
public:
    // A new job that ends its processes when it closes; false when the
    // platform makes none.
    bool Make() noexcept;
    // Puts a process started suspended into the job; false when it stays out.
    bool Adopt(HANDLE process) const noexcept;
    // Ends every process of the job; false when there is no job to end.
    bool EndAll() const noexcept;
    // Closes the job, which ends what is still in it.
    void Reset() noexcept { job_.Reset(); }

private:
    KernelHandle job_;
};
