// Drives the adapter DLL as a host compiled in the MSVC C++ ABI does: every
// slot, port handler and delete is the compiler's own calling sequence, and
// the stack pointer is compared across each of them.
#pragma once

#include "CheckLog.h"
#include "CommandLine.h"
#include "HostTables.h"
#include "StackChange.h"

// Heads a lambda for StackChange: capture by reference, always inlined.
#define INLINE_CALL [&]() __attribute__((always_inline))

class MsvcHost {
public:
    MsvcHost(CheckLog& log, const CommandLine& options);
    ~MsvcHost();
    MsvcHost(const MsvcHost&) = delete;
    MsvcHost& operator=(const MsvcHost&) = delete;

    void Run();

private:
    struct Render {
        int32_t peak;       // largest magnitude, truncated
        bool inRange;       // every value within full scale
        bool lastSilent;    // the last block all zeros
        int32_t change;     // a nonzero stack change of any block, else 0
    };

    bool LoadExports();
    void CheckExportAnswers();
    void CheckHandlerSlots(AdapterHandler* handler);
    void CheckListing(AdapterHandler* handler);
    void PlayInstrument(AdapterHandler* handler, const char* clsidText, const char* description);
    // Registers the module's ports and checks them; false when either is missing.
    bool CheckPorts(VeskModule* module, PortHandler& audio, PortHandler& notes);
    void CheckEmptySlots(VeskModule* module);
    void CheckAudioAndNotes(VeskModule* module, PortHandler audio, PortHandler notes);
    void CheckState(VeskModule* module);
    void CheckEditor(VeskModule* module);
    void CheckModuleWithoutInstrument(AdapterHandler* handler);

    Render RenderBlocks(VeskModule* module, PortHandler audio, int32_t blocks);
    int32_t SendNote(VeskModule* module, PortHandler notes, int32_t code, uint32_t velocity);
    void Section(const char* title);

    template <class Call>
    bool Measured(const char* slot, Call&& call)
    {
        return log_.Balance(slot, StackChange(call));
    }

    CheckLog& log_;
    const CommandLine& options_;
    HMODULE library_ = nullptr;
    CreateAdapterHandlerExport createAdapterHandler_ = nullptr;
    CreateVeskModuleExport createVeskModule_ = nullptr;
    HasAdapterHandlerExport hasAdapterHandler_ = nullptr;
    VeskModuleInfoExport veskModuleInfo_ = nullptr;
    VeskModuleNameExport veskModuleName_ = nullptr;
    char graphText_[40];
    char directText_[40];
};
