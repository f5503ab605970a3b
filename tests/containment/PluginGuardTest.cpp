// The guard on its own: each kind of fault contained with the stack and the
// exception chain as they were, a plug-in's own handling left alone, and a
// faulted guard's rules for later calls and for giving back references.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "AdapterLibrary.h"
#include "HostExceptionFrame.h"
#include "TestFault.h"
#include "containment/guard/PluginGuard.h"

namespace {

void* ChainHead()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

struct Balance {
    bool result = false;
    uintptr_t espBefore = 0;
    uintptr_t espAfter = 0;
    void* chainBefore = nullptr;
    void* chainAfter = nullptr;
};

// One guarded call with the stack pointer and the chain read right around it.
__attribute__((noinline)) Balance GuardedFault(PluginGuard& guard, TestFault fault)
{
    Balance b;
    b.chainBefore = ChainHead();
    asm volatile("movl %%esp, %0" : "=r"(b.espBefore));
    b.result = guard.Call("the probe", [fault] { CommitFault(fault); });
    asm volatile("movl %%esp, %0" : "=r"(b.espAfter));
    b.chainAfter = ChainHead();
    return b;
}

std::string Text(const PluginGuard& guard)
{
    char text[256];
    guard.Describe(text, sizeof text);
    return text;
}

const TestFault kFaults[] = {TestFault::kAccessViolation, TestFault::kDivisionByZero, TestFault::kIllegalInstruction,
                             TestFault::kCxxException, TestFault::kStackOverflow};

TEST(PluginGuard, ContainsEachFaultWithStackAndChainAsBefore)
{
    for (const TestFault fault : kFaults) {
        SCOPED_TRACE(FaultExceptionName(fault));
        // Twice each: a second stack overflow must find a guard page again.
        for (int round = 0; round < 2; ++round) {
            PluginGuard guard;
            const Balance b = GuardedFault(guard, fault);
            EXPECT_FALSE(b.result);
            EXPECT_EQ(b.espAfter, b.espBefore);
            EXPECT_EQ(b.chainAfter, b.chainBefore);
            ASSERT_TRUE(guard.Faulted());
            EXPECT_FALSE(guard.Abandoned());
            EXPECT_EQ(guard.Fault().code, FaultExceptionCode(fault));
            const std::string text = Text(guard);
            EXPECT_EQ(text.find(FaultExceptionName(fault)), 0u) << text;
            EXPECT_NE(text.find(" during the probe ("), std::string::npos) << text;
        }
    }
}

TEST(PluginGuard, NamesTheFaultingModuleFileAndOffset)
{
    PluginGuard guard;
    GuardedFault(guard, TestFault::kAccessViolation);
    const PluginFault& fault = guard.Fault();
    EXPECT_STREQ(fault.moduleFile, "PluginGuardTest.exe");
    EXPECT_EQ(fault.moduleOffset, fault.address - reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "access violation writing 0x00000010 in PluginGuardTest.exe+0x%lX during the probe (C0000005)",
                  static_cast<unsigned long>(fault.moduleOffset));
    EXPECT_EQ(Text(guard), expected);
}

TEST(PluginGuard, NamesTheModuleThatThrewACxxException)
{
    PluginGuard guard;
    GuardedFault(guard, TestFault::kCxxException);
    EXPECT_TRUE(guard.Fault().thrownBy);
    EXPECT_STREQ(guard.Fault().moduleFile, "PluginGuardTest.exe");
    EXPECT_EQ(Text(guard), "C++ exception thrown by PluginGuardTest.exe during the probe (E06D7363)");
}

TEST(PluginGuard, APlugInsOwnHandlingIsLeftAlone)
{
    PluginGuard guard;
    const LONG before = HandledInsideCount();
    const Balance b = GuardedFault(guard, TestFault::kHandledInside);
    EXPECT_TRUE(b.result);
    EXPECT_FALSE(guard.Faulted());
    EXPECT_EQ(HandledInsideCount(), before + 1);
    EXPECT_EQ(b.chainAfter, b.chainBefore);
    EXPECT_EQ(Text(guard), "");
}

TEST(PluginGuard, AnInnerGuardCatchesFirstAndTheOuterSeesNothing)
{
    PluginGuard outer;
    PluginGuard inner;
    bool innerResult = true;
    EXPECT_TRUE(outer.Call("outer", [&] { innerResult = inner.Call("inner", [] { CommitFault(TestFault::kAccessViolation); }); }));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(inner.Faulted());
    EXPECT_FALSE(outer.Faulted());
}

TEST(PluginGuard, AFaultedGuardSkipsCallsButStillGivesBack)
{
    PluginGuard guard;
    int listened = 0;
    guard.SetFaultListener([](void* count) { ++*static_cast<int*>(count); }, &listened);
    int calls = 0;
    EXPECT_TRUE(guard.Call("plain", [&] { ++calls; }));
    GuardedFault(guard, TestFault::kIllegalInstruction);
    EXPECT_EQ(listened, 1);
    EXPECT_FALSE(guard.Call("later", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(guard.Cleanup("giving back", [&] { ++calls; }));
    EXPECT_EQ(calls, 2);
    // The first fault stays the one described.
    EXPECT_NE(Text(guard).find("illegal instruction"), std::string::npos);

    // A fault while giving back abandons whatever is left.
    EXPECT_FALSE(guard.Cleanup("Release", [] { CommitFault(TestFault::kAccessViolation); }));
    EXPECT_TRUE(guard.Abandoned());
    EXPECT_EQ(listened, 1);
    EXPECT_FALSE(guard.Cleanup("giving back", [&] { ++calls; }));
    EXPECT_EQ(calls, 2);
    EXPECT_NE(Text(guard).find("illegal instruction"), std::string::npos);
}

// Counts its releases; never ends, it lives on the test's stack.
struct CountingObject : IUnknown {
    LONG releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }
};

TEST(PluginGuard, ReleasesGoThroughUntilAbandoned)
{
    PluginGuard guard;
    CountingObject object;
    ComPtr<IUnknown> held(&object, kAdoptRef);
    guard.Release(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(object.releases, 1);
    guard.Cleanup("Release", [] { CommitFault(TestFault::kDivisionByZero); });
    ComPtr<IUnknown> left(&object, kAdoptRef);
    guard.Release(left);
    EXPECT_FALSE(left);
    EXPECT_EQ(object.releases, 1);  // leaked, not released
}

TEST(PluginGuard, DescribeFitsAnyBuffer)
{
    PluginGuard guard;
    GuardedFault(guard, TestFault::kAccessViolation);
    const std::string whole = Text(guard);
    for (const size_t capacity : {size_t{1}, size_t{2}, size_t{10}, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(capacity);
        char buffer[300];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_TRUE(guard.Describe(buffer, capacity));
        EXPECT_EQ(std::string(buffer), whole.substr(0, capacity - 1));
        EXPECT_EQ(buffer[capacity], 'x');
    }
    EXPECT_TRUE(guard.Describe(nullptr, 0));
}

// Entered as a host's thiscall at any stack alignment.
__attribute__((thiscall)) uint32_t GuardedFromHost(PluginGuard* guard, uint32_t fault)
{
    return guard->Call("host", [fault] { CommitFault(static_cast<TestFault>(fault)); }) ? 1 : 0;
}

TEST(PluginGuard, HoldsAtEveryEntryAlignment)
{
    for (const int32_t offset : {0, 4, 8, 12}) {
        for (const TestFault fault : {TestFault::kAccessViolation, TestFault::kStackOverflow}) {
            SCOPED_TRACE(testing::Message() << "entry offset " << offset << ", " << FaultExceptionName(fault));
            PluginGuard guard;
            const uint32_t args[] = {static_cast<uint32_t>(fault)};
            int32_t delta = -1;
            void* const chain = ChainHead();
            const uint32_t result = QuillCallThiscallAt(reinterpret_cast<const void*>(&GuardedFromHost), &guard, args, 1,
                                                        &delta, offset);
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(delta, 0);
            EXPECT_EQ(ChainHead(), chain);
            EXPECT_EQ(guard.Fault().code, FaultExceptionCode(fault));
        }
    }
}

TEST(PluginGuard, TheThreadsSlotNamesTheInnermostCallAndIsGivenBackAfterEach)
{
    ASSERT_EQ(GuardSlot::Get(), nullptr);
    PluginGuard outer;
    PluginGuard inner;
    void* seenOutside = reinterpret_cast<void*>(1);
    void* seenInside = nullptr;
    void* afterInner = nullptr;
    EXPECT_TRUE(outer.Call("outer", [&] {
        seenOutside = GuardSlot::Get();
        inner.Call("inner", [&] {
            seenInside = GuardSlot::Get();
            CommitFault(TestFault::kAccessViolation);
        });
        afterInner = GuardSlot::Get();
    }));
    EXPECT_NE(seenOutside, nullptr);
    EXPECT_NE(seenInside, nullptr);
    EXPECT_NE(seenInside, seenOutside);
    EXPECT_EQ(afterInner, seenOutside) << "the inner call's fault left the slot at its own frame";
    EXPECT_TRUE(inner.Faulted());
    EXPECT_EQ(GuardSlot::Get(), nullptr);
}

TEST(PluginGuard, AnExceptionFromTheHostsCodeInAGuardedCallIsPassedOn)
{
    PluginGuard guard;
    HostExceptionFrame host;
    EXPECT_TRUE(guard.Call("plug-in", [] { PluginGuard::ForHost([] { HostExceptionFrame::HostFault(); }); }));
    EXPECT_EQ(host.Seen(), 1);
    EXPECT_FALSE(guard.Faulted());
    // Outside the host's code the same fault is the plug-in's.
    EXPECT_FALSE(guard.Call("plug-in", [] { HostExceptionFrame::HostFault(); }));
    EXPECT_EQ(host.Seen(), 1);
    EXPECT_TRUE(guard.Faulted());
    EXPECT_EQ(GuardSlot::Get(), nullptr);
}

// Hand-written methods (stdcall, this alone) that return with what compiled
// code never leaves: a callee-saved register changed, MMX state without EMMS,
// a value on the x87 stack.
extern "C" {
HRESULT __stdcall QuillTestLeaveEbx(void*);
HRESULT __stdcall QuillTestLeaveEsi(void*);
HRESULT __stdcall QuillTestLeaveEdi(void*);
HRESULT __stdcall QuillTestLeaveMmx(void*);
HRESULT __stdcall QuillTestLeaveX87Value(void*);
}
asm(R"(
    .text
    .globl _QuillTestLeaveEbx@4
    .globl _QuillTestLeaveEsi@4
    .globl _QuillTestLeaveEdi@4
    .globl _QuillTestLeaveMmx@4
    .globl _QuillTestLeaveX87Value@4
_QuillTestLeaveEbx@4:
    movl $0x10, %ebx
    movl $7, %eax
    ret $4
_QuillTestLeaveEsi@4:
    movl $0x10, %esi
    movl $7, %eax
    ret $4
_QuillTestLeaveEdi@4:
    movl $0x10, %edi
    movl $7, %eax
    ret $4
_QuillTestLeaveMmx@4:
    pxor %mm0, %mm0
    movl $7, %eax
    ret $4
_QuillTestLeaveX87Value@4:
    fld1
    movl $7, %eax
    ret $4
)");

struct OneMethod {
    virtual HRESULT STDMETHODCALLTYPE Method() = 0;
};

// An object whose one slot is the given method.
struct HandWritten {
    const void* const* table;
    OneMethod* Face() { return reinterpret_cast<OneMethod*>(this); }
};

TEST(PluginGuard, AMethodsLeftRegistersAreRepairedAndFaultItsX87StackIsEmptiedAndNamed)
{
    const struct {
        HRESULT(__stdcall* method)(void*);
        const char* fault;   // null: no fault
        const char* change;  // null: no change
    } cases[] = {
        {&QuillTestLeaveEbx, "returned with EBX changed during the probe (repaired)", nullptr},
        {&QuillTestLeaveEsi, "returned with ESI changed during the probe (repaired)", nullptr},
        {&QuillTestLeaveEdi, "returned with EDI changed during the probe (repaired)", nullptr},
        {&QuillTestLeaveMmx, nullptr, "during the probe: x87 stack left in use (emptied)"},
        {&QuillTestLeaveX87Value, nullptr, "during the probe: x87 stack left in use (emptied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault != nullptr ? c.fault : c.change);
        const void* const table[1] = {reinterpret_cast<const void*>(c.method)};
        HandWritten object = {table};
        PluginGuard guard;
        void* const chain = ChainHead();
        const HRESULT answer = guard.Method("the probe", HRESULT{E_FAIL}, object.Face(), &OneMethod::Method);
        EXPECT_EQ(ChainHead(), chain);
        EXPECT_TRUE(X87StackTopEmpty());
        EXPECT_EQ(answer, c.fault != nullptr ? E_FAIL : HRESULT{7});
        EXPECT_EQ(Text(guard), c.fault != nullptr ? c.fault : "");
        char changes[256];
        EXPECT_EQ(guard.DescribeThreadStateChanges(changes, sizeof changes), c.change != nullptr ? 1 : 0);
        EXPECT_STREQ(changes, c.change != nullptr ? c.change : "");
    }
}

TEST(PluginGuard, AValueComesBackWholeInEdxEax)
{
    PluginGuard guard;
    EXPECT_EQ(guard.Value("the probe", uint64_t{0}, [] { return uint64_t{0x0123456789ABCDEFull}; }), 0x0123456789ABCDEFull);
    EXPECT_EQ(guard.Value("the probe", -1, [] { return -5; }), -5);
    EXPECT_FALSE(guard.Faulted());
}

}  // namespace

