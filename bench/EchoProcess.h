// The floors an isolated module's block stands on: a second process that
// answers each signal with one of its own, over the same kind of unnamed,
// inherited auto-reset events and the same waits as the module's channel,
// with nothing else to do; and a bare spin ping-pong on the same shared
// doorbells the module's handoff uses, both sides spinning without end
// while a batch runs. This program itself, started with --echo.
#pragma once

#include <windows.h>

#include "KernelHandle.h"
#include "MappedView.h"

class EchoProcess {
public:
    EchoProcess();
    ~EchoProcess();
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

    bool Ready() const { return static_cast<bool>(process_); }
    // blocks round trips: signal, and wait for the answer or the process's end.
    void RoundTrips(int blocks);
    // blocks round trips of a ring on the shared doorbell, answered by the
    // echo's spinning thread, which spins only for the batch.
    void SpinRoundTrips(int blocks);
    // The echo process, for its CPU time.
    HANDLE Process() const { return process_.Get(); }

    // The child's side: argv holds --echo and the handle values. Serves
    // until the parent goes; returns the exit code.
    static int Serve(int argc, char** argv);

private:
    KernelHandle request_;
    KernelHandle reply_;
    KernelHandle spinStart_;
    KernelHandle section_;
    MappedView view_;
    KernelHandle process_;
};
