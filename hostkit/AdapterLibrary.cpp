#include "AdapterLibrary.h"

AdapterLibrary::AdapterLibrary(const char* path)
{
    library_ = LoadLibraryA(path);
    if (library_ == nullptr) {
        // Read at once, before another API call can replace the thread's last error.
        loadError_ = GetLastError();
    }
}

AdapterLibrary::~AdapterLibrary()
{
    if (library_ != nullptr) {
        FreeLibrary(library_);
    }
}

FARPROC AdapterLibrary::Export(int ordinal) const
{
    return library_ ? GetProcAddress(library_, MAKEINTRESOURCEA(ordinal)) : nullptr;
}

FARPROC AdapterLibrary::ExportByName(const char* name) const
{
    return library_ ? GetProcAddress(library_, name) : nullptr;
}

uint32_t AdapterLibrary::CallExport(int ordinal) const
{
    auto fn = reinterpret_cast<uint32_t(__cdecl*)()>(Export(ordinal));
    return fn ? fn() : 0;
}

int32_t AdapterLibrary::ModuleFault(void* module, char* text, int32_t capacity) const
{
    return CallModuleText(adapter_export::kVeskModuleFault, module, text, capacity);
}

int32_t AdapterLibrary::ModuleFloatingPointChanges(void* module, char* text, int32_t capacity) const
{
    return CallModuleText(adapter_export::kVeskModuleFloatingPointChanges, module, text, capacity);
}

int32_t AdapterLibrary::ModuleDeliveries(void* module, char* text, int32_t capacity) const
{
    return CallModuleText(adapter_export::kVeskModuleDeliveries, module, text, capacity);
}

int32_t AdapterLibrary::CallModuleText(int ordinal, void* module, char* text, int32_t capacity) const
{
    using ModuleText = int32_t(__cdecl*)(void*, char*, int32_t);
    auto fn = reinterpret_cast<ModuleText>(reinterpret_cast<void (*)()>(Export(ordinal)));
    return fn ? fn(module, text, capacity) : -1;
}

SlotResult AdapterLibrary::CallThiscall(const void* fn, void* self, std::initializer_list<uint32_t> args)
{
    SlotResult result = {};
    result.eax = QuillCallThiscallAt(fn, self, args.begin(), static_cast<int32_t>(args.size()), &result.stackDelta, -1);
    return result;
}

SlotResult AdapterLibrary::CallSlot(void* object, int slot, std::initializer_list<uint32_t> args)
{
    // The object's first word points at its table, so slot 3 is the fourth pointer there.
    void** table = *static_cast<void***>(object);
    return CallThiscall(table[slot], object, args);
}
