// One instrument's process started ahead while isolated modules live, so
// that the next module made takes it and waits for no process to start. It
// waits on its control lane with no module and no audio thread, which costs
// nothing; it is started off the host's threads, and goes with the last
// module. A REG_DWORD `Spare` of 0 under the adapter's key turns it off
// (test rigs that count the processes a host starts).
#pragma once

class InstrumentProcess;

class SpareProcess {
public:
    static constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter";
    static constexpr char kValueName[] = "Spare";

    // The waiting spare moved into process; false when none waits ready.
    static bool TakeInto(InstrumentProcess& process) noexcept;
    // A module's process runs: a spare is started for the next make.
    static void ModuleStarted() noexcept;
    // A module's process is gone; with the last one, the spare goes too.
    static void ModuleEnded() noexcept;

private:
    static bool Wanted() noexcept;
    // Under the lock: starts the thread that starts a spare, if none runs.
    static void PrepareLocked() noexcept;
    static unsigned long __stdcall Prepare(void* unused) noexcept;
};
