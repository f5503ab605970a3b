// The adapter library's exports by ordinal, as hosts, tools and the adapter's
// own instrument process take them. Every export is cdecl; the first five
// are what a host knows the library by, the rest are for tools and the
// instrument process, and hosts that do not know them never call them.
// The DLL's export table is built from src/entry/exports.def; EntryTest
// checks that the table the DLL carries is exactly kAdapterExports.
#pragma once

namespace adapter_export {
enum : unsigned short {
    kCreateAdapterHandler = 1,
    kCreateVeskModule = 2,
    kHasAdapterHandler = 3,
    kVeskModuleInfo = 4,
    kVeskModuleName = 5,
    kVeskModuleFault = 6,                 // whether a module contained a fault of its plug-in
    kVeskModuleFloatingPointChanges = 7,  // the floating-point modes and thread state its plug-in changed
    kVeskInProcessModule = 8,             // the instrument process's module, made in its own process
    kVeskModuleDeliveries = 9,            // where its plug-in's deliveries fell short of their blocks
};
}  // namespace adapter_export

struct AdapterExport {
    unsigned short ordinal;
    const char* name;
};

inline constexpr AdapterExport kAdapterExports[] = {
    {adapter_export::kCreateAdapterHandler, "CreateAdapterHandler"},
    {adapter_export::kCreateVeskModule, "CreateVeskModule"},
    {adapter_export::kHasAdapterHandler, "HasAdapterHandler"},
    {adapter_export::kVeskModuleInfo, "VeskModuleInfo"},
    {adapter_export::kVeskModuleName, "VeskModuleName"},
    {adapter_export::kVeskModuleFault, "VeskModuleFault"},
    {adapter_export::kVeskModuleFloatingPointChanges, "VeskModuleFloatingPointChanges"},
    {adapter_export::kVeskInProcessModule, "VeskInProcessModule"},
    {adapter_export::kVeskModuleDeliveries, "VeskModuleDeliveries"},
};
