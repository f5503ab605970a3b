/*
 * Puts the adapter library's exports and raw calls behind checks that record GoogleTest failures.
 * The failures are non-fatal, so the calling test runs on with whatever value comes back. Calls
 * into adapter objects go through Checked, which compares the stack before it hands back EAX.
 */
#include "TestHost.h"

#include <gtest/gtest.h>

TestHost::TestHost()
{
    if (!library_.Loaded()) {
        ADD_FAILURE() << "cannot load " << kAdapterFileName << ", error " << library_.LoadError();
    }
}

// Looks the ordinal up first, so a missing export gives a failure and 0, which
// CreateAdapterHandler and CreateVeskModule pass on as null.
uint32_t TestHost::CallExport(int ordinal) const
{
    if (library_.Export(ordinal) == nullptr) {
        ADD_FAILURE() << "no export with ordinal " << ordinal;
        return 0;
    }
    return library_.CallExport(ordinal);
}

int32_t TestHost::ModuleFault(void* module, char* text, int32_t capacity) const
{
    const int32_t result = library_.ModuleFault(module, text, capacity);
    if (result < 0) ADD_FAILURE() << "no export with ordinal " << adapter_export::kVeskModuleFault;
    return result;
}

std::string TestHost::FaultOf(void* module) const
{
    // Zeroed, so a call that writes nothing reads back as an empty text.
    char text[512] = {};
    const int32_t faulted = ModuleFault(module, text, sizeof text);
    // Flag and text must agree: 1 comes with a text, any other result without one.
    EXPECT_EQ(faulted == 1, text[0] != '\0') << text;
    return text;
}

int32_t TestHost::ModuleFloatingPointChanges(void* module, char* text, int32_t capacity) const
{
    const int32_t result = library_.ModuleFloatingPointChanges(module, text, capacity);
    if (result < 0) ADD_FAILURE() << "no export with ordinal " << adapter_export::kVeskModuleFloatingPointChanges;
    return result;
}

std::string TestHost::FloatingPointChangesOf(void* module) const
{
    char text[4096] = {};
    const int32_t changes = ModuleFloatingPointChanges(module, text, sizeof text);
    EXPECT_EQ(changes > 0, text[0] != '\0') << text;
    return text;
}

uint32_t TestHost::Checked(const SlotResult& result, size_t argCount, const std::string& what)
{
    EXPECT_EQ(result.stackDelta, 0) << what << " with " << argCount
                                    << " argument words left the stack unbalanced by " << result.stackDelta << " bytes";
    return result.eax;
}

uint32_t TestHost::CallSlot(void* object, int slot, std::initializer_list<uint32_t> args)
{
    return Checked(AdapterLibrary::CallSlot(object, slot, args), args.size(), "slot " + std::to_string(slot));
}

void TestHost::CallHandler(const void* handler, void* module, const void* record)
{
    // The module goes in as this; the record's address is the one argument word.
    Checked(AdapterLibrary::CallThiscall(handler, module, {Word(record)}), 1, "port handler");
}
