/*
 * Wraps a job object that ends its processes when its handle closes. Make comes first: without a
 * job, Adopt and EndAll return false.
 */
#include "isolation/hostprocess/ProcessJob.h"

bool ProcessJob::Make() noexcept
{
    job_ = KernelHandle(CreateJobObjectW(nullptr, nullptr));
    if (!job_) {
        return false;
    }
    // No breakaway is allowed either: a process the plug-in starts stays in.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job without this limit would let its processes outlive the handle, so it is given up.
    if (!SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        job_.Reset();
        return false;
    }
    return true;
}

bool ProcessJob::Adopt(HANDLE process) const noexcept
{
    return job_ && AssignProcessToJobObject(job_.Get(), process);
}

bool ProcessJob::EndAll() const noexcept
{
    return job_ && TerminateJobObject(job_.Get(), 1);
}
