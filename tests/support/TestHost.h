// The test host: the adapter library as a host uses it, with every slot call
// checked for a balanced stack and every missing export failing the test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "AdapterLibrary.h"

class TestHost {
public:
    TestHost();

    HMODULE Library() const { return library_.Handle(); }
    FARPROC Export(int ordinal) const { return library_.Export(ordinal); }
    FARPROC ExportByName(const char* name) const { return library_.ExportByName(name); }
    uint32_t CallExport(int ordinal) const;

    void* CreateAdapterHandler() const { return reinterpret_cast<void*>(CallExport(adapter_export::kCreateAdapterHandler)); }
    void* CreateVeskModule() const { return reinterpret_cast<void*>(CallExport(adapter_export::kCreateVeskModule)); }
    // Export 6 as a tool calls it; a missing export fails the test.
    int32_t ModuleFault(void* module, char* text, int32_t capacity) const;
    // The module's fault text; empty while it has not faulted.
    std::string FaultOf(void* module) const;
    // Export 7 as a tool calls it; a missing export fails the test.
    int32_t ModuleFloatingPointChanges(void* module, char* text, int32_t capacity) const;
    // The module's floating-point changes, one line each; empty for none.
    std::string FloatingPointChangesOf(void* module) const;

    // Calls slot `slot` of the object's table with the given words and returns
    // EAX; a slot that does not pop exactly its arguments fails the test.
    static uint32_t CallSlot(void* object, int slot, std::initializer_list<uint32_t> args = {});
    // Calls a port handler the module registered: thiscall, one argument.
    static void CallHandler(const void* handler, void* module, const void* record);

private:
    static uint32_t Checked(const SlotResult& result, size_t argCount, const std::string& what);

    AdapterLibrary library_;
};
