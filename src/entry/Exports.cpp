// The adapter's exports, cdecl: the five the host knows the library by,
// without arguments, and those for tools and the adapter's own instrument
// process, which hosts that do not know them never call. Their ordinals are
// in contract/AdapterExports.h; exports.def gives the DLL its table.
#include <cstdint>
#include <new>

#include "containment/kept/KeptGraphs.h"
#include "host/AdapterHandler.h"
#include "host/ClsidText.h"
#include "host/DxiModule.h"

namespace {

const char kDisplayName[] = "Quillmere DXi Adapter";
const char kInfoName[] = "DXi Adapter";
const char kInfoKind[] = "DXi";

// Read by the host as four 32-bit words.
struct ModuleInfo {
    const char* name;
    const char* kind;
    uint32_t reserved0;
    uint32_t reserved1;
};
static_assert(sizeof(ModuleInfo) == 16, "module info is four 32-bit words");

const ModuleInfo kModuleInfo = {kInfoName, kInfoKind, 0, 0};

}  // namespace

extern "C" {

__cdecl AdapterHandlerBase* CreateAdapterHandler() noexcept
{
    return new (std::nothrow) AdapterHandler();
}

__cdecl VeskModule* CreateVeskModule() noexcept
{
    return DxiModule::CreateWithoutInstrument();
}

__cdecl bool HasAdapterHandler() noexcept
{
    return true;
}

__cdecl const void* VeskModuleInfo() noexcept
{
    return &kModuleInfo;
}

__cdecl const char* VeskModuleName() noexcept
{
    return kDisplayName;
}

// 1 when the module (its VeskModule face) has contained a fault of its
// plug-in, with the fault described into text, cut to capacity bytes and
// always terminated; otherwise 0, with an empty text, or, while an audio call
// waits past the watchdog's deadline outside the plug-in's code, where and
// how long it has been waiting. For no module, 0 with the text of the filter
// graphs ended modules left kept, empty when none.
__cdecl int32_t VeskModuleFault(void* module, char* text, int32_t capacity) noexcept
{
    const size_t room = text != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (room > 0) text[0] = '\0';
    if (module == nullptr) {
        // What ended modules left behind: the graphs kept for good.
        if (room > 0) KeptGraphs::Describe(text, room);
        return 0;
    }
    const auto* adapterModule = static_cast<const AdapterModule*>(static_cast<VeskModule*>(module));
    if (adapterModule->DescribeFault(room > 0 ? text : nullptr, room)) {
        return 1;
    }
    if (room > 0) adapterModule->DescribeWait(text, room);
    return 0;
}

// For the adapter's own instrument process: a module of that instrument made
// in the calling process, whatever the user chose for it; null when none is
// made or the text names no CLSID.
__cdecl VeskModule* VeskInProcessModule(const char* clsidText) noexcept
{
    CLSID clsid;
    if (!ClsidFromText(clsidText, &clsid)) {
        return nullptr;
    }
    return DxiModule::CreateInProcess(clsid);
}

// The number of distinct floating-point mode changes the module's plug-in
// made and left (each put back by the adapter), one line each into text, cut
// to capacity bytes and always terminated; 0 with an empty text for none and
// for no module.
__cdecl int32_t VeskModuleFloatingPointChanges(void* module, char* text, int32_t capacity) noexcept
{
    const size_t room = text != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (room > 0) text[0] = '\0';
    if (module == nullptr) {
        return 0;
    }
    const auto* adapterModule = static_cast<const AdapterModule*>(static_cast<VeskModule*>(module));
    return adapterModule->DescribeFloatingPointChanges(room > 0 ? text : nullptr, room);
}

// The number of ways the module's plug-in fell short of its blocks (a
// graph-path delivery of fewer frames than the block asked, a direct render
// past the end of its block), one line each into text as for export 7; 0
// with an empty text for none and for no module.
__cdecl int32_t VeskModuleDeliveries(void* module, char* text, int32_t capacity) noexcept
{
    const size_t room = text != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (room > 0) text[0] = '\0';
    if (module == nullptr) {
        return 0;
    }
    const auto* adapterModule = static_cast<const AdapterModule*>(static_cast<VeskModule*>(module));
    return adapterModule->DescribeDeliveries(room > 0 ? text : nullptr, room);
}

}  // extern "C"
