// The floor an isolated module's block stands on: a second process that
// answers each signal with one of its own, over the same kind of unnamed,
// inherited auto-reset events and the same waits as the module's channel,
// with nothing else to do. This program itself, started with --echo.
#pragma once

#include <windows.h>

#include "KernelHandle.h"

class EchoProcess {
public:
    EchoProcess();
    ~EchoProcess();
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

    bool Ready() const { return static_cast<bool>(process_); }
    // blocks round trips: signal, and wait for the answer or the process's end.
    void RoundTrips(int blocks);

    // The child's side: argv holds --echo and three handle values. Serves
    // until the parent goes; returns the exit code.
    static int Serve(int argc, char** argv);

private:
    KernelHandle request_;
    KernelHandle reply_;
    KernelHandle process_;
};
