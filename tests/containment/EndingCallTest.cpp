// A plug-in in a DLL whose code calls what would end the host's process or
// thread (exit, _exit, abort, ExitProcess, TerminateProcess on its own
// process, ExitThread, FreeLibrary on the adapter, or a C++ exception of its
// own runtime that nobody catches, which ends in terminate and abort): the
// call ends, its module faults with the call's name, and the host's process
// and thread go on, a healthy module beside it rendering exactly as before.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "HostObjects.h"
#include "ScriptedCulprits.h"
#include "TestWindow.h"

namespace {

enum class Provoke { kRender, kNotes, kLoad, kSave, kEditor };

void ProvokeIn(void* module, Provoke provoke)
{
    switch (provoke) {
    case Provoke::kRender:
        RenderedBlock(module);
        break;
    case Provoke::kNotes:
        SendNoteOnAndOff(ScriptedModules::Ports(module).HandlerFor("notes"), module);
        break;
    case Provoke::kLoad: {
        MemoryDataStream stream;
        stream.bytes = {1, 2, 3, 4};
        TestHost::CallSlot(module, module_slot::kLoadState, {Word(&stream)});
        break;
    }
    case Provoke::kSave: {
        MemoryDataStream stream;
        TestHost::CallSlot(module, module_slot::kSaveState, {Word(&stream)});
        break;
    }
    case Provoke::kEditor: {
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        TestHost::CallSlot(module, module_slot::kOpenEditor, {0, Word(hostWindow.Get())});
        TestHost::CallSlot(module, module_slot::kCloseEditor, {0});
        break;
    }
    }
}

TEST(EndingCall, AProcessOrThreadEndingCallFromPlugInCodeFaultsItsModuleWithTheCallsName)
{
    struct Case {
        const char* name;
        ScriptedSite site;
        TestFault fault;
        Provoke provoke;
        const char* says;  // the fault text's start; the call's name follows it
        const char* call;
    };
    const Case cases[] = {
        {"exit in the page's Activate", ScriptedSite::kActivate, TestFault::kCallsExit, Provoke::kEditor,
         "called exit(3) during ", "Activate"},
        {"abort in method 15", ScriptedSite::kDirectRender, TestFault::kCallsAbort, Provoke::kRender,
         "called abort() during ", "method 15"},
        {"_exit in Save", ScriptedSite::kSave, TestFault::kCallsQuickExit, Provoke::kSave, "called _exit(5) during ",
         "Save"},
        {"ExitProcess in Load", ScriptedSite::kLoad, TestFault::kCallsExitProcess, Provoke::kLoad,
         "called ExitProcess(7) during ", "Load"},
        {"TerminateProcess on itself in method 9", ScriptedSite::kTakeEvents, TestFault::kTerminatesOwnProcess,
         Provoke::kNotes, "called TerminateProcess(9) during ", "method 9"},
        {"ExitThread on the host's audio thread", ScriptedSite::kDirectRender, TestFault::kCallsExitThread,
         Provoke::kRender, "called ExitThread(11) during ", "method 15"},
        {"FreeLibrary on the adapter in Save", ScriptedSite::kSave, TestFault::kFreesAdapter, Provoke::kSave,
         "called FreeLibrary on the adapter during ", "Save"},
        {"its own C++ exception out of method 15", ScriptedSite::kDirectRender, TestFault::kThrowsOwnCxxException,
         Provoke::kRender, "called abort() during ", "method 15"},
    };
    ScriptedCulprits installed;
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    const DWORD thread = GetCurrentThreadId();
    const HMODULE adapter = GetModuleHandleA("Quillmere DXi Adapter.dll");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = std::to_string(static_cast<int>(c.site)) + " " + std::to_string(static_cast<int>(c.fault));
        ASSERT_TRUE(SetEnvironmentVariableA(kFaultyScriptVariable, script.c_str()));
        void* const culprit = installed.Make(ClsidString(ScriptedCulprits::Kind().clsid));
        ASSERT_NE(culprit, nullptr);
        // Still set here: the page is made when the editor opens.
        ProvokeIn(culprit, c.provoke);
        SetEnvironmentVariableA(kFaultyScriptVariable, nullptr);

        const std::string text = installed.Host().FaultOf(culprit);
        EXPECT_EQ(text.find(c.says), 0u) << text;
        EXPECT_NE(text.find(c.call, std::char_traits<char>::length(c.says)), std::string::npos) << text;
        EXPECT_TRUE(AllZero(RenderedBlock(culprit))) << "a faulted module is silent";
        EXPECT_EQ(GetCurrentThreadId(), thread);
        EXPECT_EQ(GetModuleHandleA("Quillmere DXi Adapter.dll"), adapter);
        EXPECT_EQ(RenderedBlock(healthy), before);
        ScriptedModules::End(culprit);
        EXPECT_EQ(RenderedBlock(healthy), before);
    }
    ScriptedModules::End(healthy);
}

using Commit = void (*)(TestFault);

DWORD WINAPI ExitThreadThrough(void* commit)
{
    reinterpret_cast<Commit>(commit)(TestFault::kCallsExitThread);
    return 1;
}

// The same calls on a thread with no guarded call are the platform's: a
// plug-in's own thread that ends itself with ExitThread ends, with its code.
TEST(EndingCall, ExitThreadOnAThreadOfThePlugInsOwnStillEndsThatThread)
{
    ScriptedCulprits installed;
    ASSERT_TRUE(installed.Ready());
    const std::string script = std::to_string(static_cast<int>(ScriptedSite::kDirectRender)) + " " +
                               std::to_string(static_cast<int>(TestFault::kCallsExitThread));
    ASSERT_TRUE(SetEnvironmentVariableA(kFaultyScriptVariable, script.c_str()));
    void* const culprit = installed.Make(ClsidString(ScriptedCulprits::Kind().clsid));
    SetEnvironmentVariableA(kFaultyScriptVariable, nullptr);
    ASSERT_NE(culprit, nullptr);
    // The scripted instrument's DLL is patched now; its ExitThread, called
    // through its own import table on a thread that runs no guarded call.
    HMODULE faulty = GetModuleHandleA(kFaultyLibraryName);
    ASSERT_NE(faulty, nullptr);
    const auto commit = reinterpret_cast<Commit>(reinterpret_cast<void (*)()>(GetProcAddress(faulty, "QuillCommitFault")));
    ASSERT_NE(commit, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &ExitThreadThrough, reinterpret_cast<void*>(commit), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 11u);
    CloseHandle(thread);
    EXPECT_EQ(installed.Host().FaultOf(culprit), "");
    ScriptedModules::End(culprit);
}

}  // namespace
