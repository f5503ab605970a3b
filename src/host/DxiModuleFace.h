// The block the host holds for an in-process module: its table, each slot
// handed on to the module, which lives in memory of the adapter's own. An
// end the host asks for from inside a call into the module is carried out
// later, as that call returns; with the end's flags 0 the host keeps this
// block and may reuse it or hand it back at once, so nothing that runs
// after the end's slot returns may touch it: the face lets go of its module
// at that slot and is never reached again.
#pragma once

#include "module/AdapterModule.h"

class DxiModule;

class DxiModuleFace final : public AdapterModule {
public:
    // The host's face of that module, or null when memory runs out (the
    // module is ended then).
    static VeskModule* Wrap(DxiModule* module) noexcept;
    // The module behind the host's pointer a port handler is called with;
    // null after its end.
    static DxiModule* ModuleOf(const void* face) noexcept
    {
        return face != nullptr ? static_cast<const DxiModuleFace*>(face)->module_ : nullptr;
    }

    int32_t RegisterPorts(HostPortRegistry* registry) noexcept override;    // 1
    void LoadState(HostDataStream* stream) noexcept override;               // 2
    void SaveState(HostDataStream* stream) noexcept override;               // 3
    bool HasEditorPage(uint32_t index) noexcept override;                   // 20
    void* OpenEditor(uint32_t index, void* parentWindow) noexcept override;  // 21
    void CloseEditor(uint32_t unused) noexcept override;                    // 22
    VeskModule* End(uint32_t flags) noexcept override;                      // 23
    void OfferHostSite() noexcept override;                                 // 24
    void StopEvents() noexcept override;                                    // 25

    bool DescribeFault(char* text, size_t capacity) const noexcept override;
    bool DescribeWait(char* text, size_t capacity) const noexcept override;
    int32_t DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept override;
    int32_t DescribeDeliveries(char* text, size_t capacity) const noexcept override;

private:
    explicit DxiModuleFace(DxiModule* module) noexcept : module_(module) {}
    ~DxiModuleFace() = default;

    // Owned: ended (and freed) through its own End when the host ends the face.
    DxiModule* module_;
};
