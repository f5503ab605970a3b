// A stand-in for the adapter whose two ends pop nothing, as the adapter's
// did before they became deleting destructors; every other slot is right.
// The MSVC-ABI host must report exactly those two slots as unbalanced.
#include <cstdint>

namespace {

const char kName[] = "Quillmere DXi Adapter";
const char kInfoName[] = "DXi Adapter";
const char kInfoKind[] = "DXi";
const void* const kInfo[4] = {kInfoName, kInfoKind, nullptr, nullptr};

}  // namespace

// The host's object; outside the unnamed namespace, or the compiler, seeing
// no class derived from it here, takes its calls for unreachable.
class PortSink {
public:
    virtual void Unused0() = 0;
    virtual void DeclareInput(const char* name, uint32_t kind) = 0;
    virtual void DeclareOutput(const char* name, uint32_t kind) = 0;
};

namespace {

// Member functions are thiscall, callee-pop, as the host expects; only the
// end slot has the wrong shape (no flags word).

class FakeModule final {
public:
    virtual int32_t Slot0() { return 0; }
    virtual int32_t RegisterPorts(void** registry);
    virtual void Slot2(void*) {}
    virtual void Slot3(void*) {}
    virtual int32_t Slot4() { return 0; }
    virtual int32_t Slot5(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot6(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot7(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot8(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot9(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot10(uint32_t, uint32_t) { return 0; }
    virtual int32_t Slot11(uint32_t, uint32_t) { return 0; }
    virtual void Slot12() {}
    virtual void Slot13() {}
    virtual void Slot14(uint32_t, uint32_t) {}
    virtual int32_t Slot15(uint32_t) { return 0; }
    virtual bool Slot16(uint32_t, uint32_t, uint32_t) { return false; }
    virtual bool Slot17(uint32_t, uint32_t) { return false; }
    virtual void Slot18(uint32_t, uint32_t) {}
    virtual void Slot19(uint32_t) {}
    virtual bool Slot20(uint32_t) { return false; }
    virtual void* Slot21(uint32_t, void*) { return nullptr; }
    virtual void Slot22(uint32_t) {}
    virtual void End() {}  // 23: the fault, no flags word; the block is never freed
    virtual void Slot24() {}
    virtual void Slot25() {}
};

class FakeHandler final {
public:
    virtual void End() {}  // 0: the fault, no flags word; the block is never freed
    virtual int32_t Slot1() { return 0; }
    virtual void Slot2(void*) {}
    virtual void* Slot3(const char*) { return nullptr; }
    virtual void DeclarePorts(uint32_t, PortSink* sink)
    {
        sink->DeclareInput("notes", 1);
        sink->DeclareInput("automation", 1);
        sink->DeclareOutput("audio", 1);
    }
    virtual void Slot5(uint32_t, const char*, char*) {}
    virtual int32_t Slot6(uint32_t, uint32_t) { return 11; }
    virtual void Slot7(uint32_t, uint32_t, uint32_t) {}
    virtual void Slot8() {}
    virtual int32_t Slot9() { return 0; }
    virtual void Slot10(int32_t, char*) {}
    virtual void Slot11(int32_t, char*) {}
    virtual void Slot12() {}
};

// The port handler: thiscall on the module, one argument.
__attribute__((thiscall)) void PortHandler(FakeModule*, void*) {}

using RegisterPort = int32_t(__attribute__((thiscall))*)(void* registry, const char* name, uint32_t word,
                                                         const void* handler);

int32_t FakeModule::RegisterPorts(void** registry)
{
    // Slot 26 of the host's registry.
    auto registerPort = reinterpret_cast<RegisterPort>(static_cast<void**>(*registry)[26]);
    const void* handler = reinterpret_cast<const void*>(&PortHandler);
    registerPort(registry, "audio", 0, handler);
    return registerPort(registry, "notes", 0, handler);
}

}  // namespace

extern "C" {
void* CreateAdapterHandler() { return new FakeHandler; }
void* CreateVeskModule() { return new FakeModule; }
bool HasAdapterHandler() { return true; }
const void* VeskModuleInfo() { return kInfo; }
const char* VeskModuleName() { return kName; }
}
