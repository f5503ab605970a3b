// What a plug-in leaves in the thread block and EFLAGS when its call
// returns (its stack bounds moved by a coroutine switch that did not switch
// back, a fiber made and kept, a stack guarantee changed, EFLAGS.AC or DF
// set) is put back after the call, and a fault made while the bounds are
// moved still reaches the guard; the host's own next fault then reaches the
// host's handler. Each beside a healthy module whose blocks stay exact.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HostExceptionFrame.h"
#include "ScriptedCulprits.h"

namespace {

// The thread block's fields and EFLAGS as the host's code sees them.
struct ThreadBlock {
    uintptr_t stackBase;
    uintptr_t stackLimit;
    uintptr_t fiberData;
    ULONG guarantee;
    uint32_t eflags;

    static ThreadBlock Now()
    {
        ThreadBlock block = {};
        asm volatile("movl %%fs:4, %0\n\tmovl %%fs:8, %1\n\tmovl %%fs:0x10, %2"
                     : "=r"(block.stackBase), "=r"(block.stackLimit), "=r"(block.fiberData));
        ULONG none = 0;
        SetThreadStackGuarantee(&none);  // a size of 0 only reads it
        block.guarantee = none;
        asm volatile("pushfl\n\tpopl %0" : "=r"(block.eflags));
        return block;
    }
};

constexpr uint32_t kDirectionFlag = 0x400;

TEST(ThreadBlock, WhatAPlugInLeavesInTheThreadBlockIsPutBackAndAFaultWhileItsBoundsAreMovedIsCaught)
{
    struct Case {
        const char* name;
        TestFault misdeed;
        const char* fault;    // the start of the module's fault text; empty: no fault
        const char* changes;  // a part of its changes' text; empty: none
    };
    const Case cases[] = {
        {"stack bounds moved", TestFault::kMovesStackBounds, "returned with the stack bounds changed during ", ""},
        {"stack bounds moved, then a fault", TestFault::kMovesStackBoundsAndFaults, "access violation writing 0x00000010",
         ""},
        {"a fiber made and kept", TestFault::kLeavesFiber, "", "thread made a fiber (put back)"},
        {"the stack guarantee changed", TestFault::kChangesStackGuarantee, "", "stack guarantee changed (put back)"},
        {"EFLAGS.AC left set", TestFault::kLeavesAlignmentCheck, "", "EFLAGS.AC left set (cleared)"},
        {"EFLAGS.DF left set", TestFault::kLeavesDirection, "", ""},
    };
    ScriptedCulprits installed;
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    const ThreadBlock host = ThreadBlock::Now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* const culprit = installed.MakeCulprit(ScriptedSite::kDirectRender, c.misdeed);
        ScriptedCulprits::Unscript();
        ASSERT_NE(culprit, nullptr);
        const std::vector<double> block = RenderedBlock(culprit);
        const ThreadBlock after = ThreadBlock::Now();
        EXPECT_EQ(after.stackBase, host.stackBase);
        EXPECT_EQ(after.stackLimit, host.stackLimit);
        EXPECT_EQ(after.fiberData, host.fiberData);
        EXPECT_EQ(after.guarantee, host.guarantee);
        EXPECT_EQ(after.eflags & kDirectionFlag, 0u);

        const std::string fault = installed.Host().FaultOf(culprit);
        if (c.fault[0] == '\0') {
            EXPECT_EQ(fault, "") << "a call that only leaves state changed goes on being heard";
        } else {
            EXPECT_EQ(fault.find(c.fault), 0u) << fault;
            EXPECT_TRUE(AllZero(block));
        }
        const std::string changes = installed.Host().FloatingPointChangesOf(culprit);
        if (c.changes[0] == '\0') {
            EXPECT_EQ(changes, "");
        } else {
            EXPECT_NE(changes.find(c.changes), std::string::npos) << changes;
        }
        EXPECT_EQ(RenderedBlock(healthy), before);
        {
            // The host's next bug reaches its own handler.
            HostExceptionFrame hostHandler;
            HostExceptionFrame::HostFault();
            EXPECT_EQ(hostHandler.Seen(), 1);
        }
        ScriptedModules::End(culprit);
    }
    ScriptedModules::End(healthy);
}

}  // namespace
