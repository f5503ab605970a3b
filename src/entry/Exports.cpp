// The five exports the host knows the library by. cdecl, no arguments.
#include <cstdint>
#include <new>

#include "host/AdapterHandler.h"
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

__cdecl AdapterHandlerBase* CreateAdapterHandler()
{
    return new (std::nothrow) AdapterHandler();
}

__cdecl VeskModule* CreateVeskModule()
{
    return DxiModule::CreateWithoutInstrument();
}

__cdecl bool HasAdapterHandler()
{
    return true;
}

__cdecl const void* VeskModuleInfo()
{
    return &kModuleInfo;
}

__cdecl const char* VeskModuleName()
{
    return kDisplayName;
}

}  // extern "C"
