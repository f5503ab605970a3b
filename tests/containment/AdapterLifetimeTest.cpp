// What a plug-in can still call after the host let go is never unloaded: a
// media sample, the site, a tempo map or a note's data queue it keeps holds
// the adapter mapped past the host's FreeLibrary until the plug-in's own
// thread gives it back, and the adapter then goes;
// the plug-in's DLL stays loaded for the rest of the process, though it
// frees its own library during a call or leaves a vectored handler behind.
// Each case beside a healthy module, whose blocks stay exact.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "ClsidString.h"
#include "HostExceptionFrame.h"
#include "KernelHandle.h"
#include "ModuleSlots.h"
#include "TestInstrumentClasses.h"

namespace {

// Bounds for what a loaded machine may take: a thread's sleep, an unload;
// only a release or an unload that never comes reaches them.
constexpr DWORD kWaitMillis = 60000;

bool AllZero(const std::vector<double>& block)
{
    for (const double v : block) {
        if (v != 0.0) return false;
    }
    return true;
}

template <class Condition>
bool Within(DWORD millis, Condition condition)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > millis) return false;
        Sleep(10);
    }
    return true;
}

// The scriptable instrument installed beside others, and the adapter loaded
// for as long as host() holds it.
class Installed {
public:
    Installed() : scripted_(CLSID_ScriptableInstrument, [this](REFIID iid, void** out) {
                      return ScriptableInstrument::Create(script, record, iid, out);
                  })
    {
        registry_.AddInstrument(kScriptableInstrumentText, "Scripted");
    }
    ScratchRegistry& Registry() { return registry_; }
    // A handler that scanned everything installed so far, on a fresh load.
    void* Load()
    {
        host.emplace();
        handler_ = host->CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        return handler_;
    }
    void* Make(const std::string& text)
    {
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(text.c_str())}));
    }
    // Ends the handler; the host then lets the library go.
    void Unload()
    {
        TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
        host.reset();
    }

    InstrumentScript script;
    // Outlives the modules, the adapter and the plug-in's own threads.
    InstrumentRecord record;
    std::optional<TestHost> host;

private:
    ScratchRegistry registry_;
    InstrumentFactory scripted_;
    void* handler_ = nullptr;
};

// Gives back what the record holds from a thread of the plug-in's own.
DWORD WINAPI GiveBackKept(void* record)
{
    auto* kept = static_cast<InstrumentRecord*>(record);
    kept->site.Reset();
    kept->tempoMap.Reset();
    kept->keptQueues.clear();
    InterlockedExchange(&kept->keptSampleReleased, 1);
    return 0;
}

TEST(AdapterLifetime, WhatThePlugInKeepsHoldsTheAdapterUntilItsThreadGivesItBackAfterTheHostsUnload)
{
    enum class Kept { kSample, kSite, kTempoMap, kQueue };
    const struct {
        const char* name;
        Kept kept;
    } cases[] = {{"a media sample", Kept::kSample},
                 {"the host site", Kept::kSite},
                 {"a tempo map", Kept::kTempoMap},
                 {"a note's data queue", Kept::kQueue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        installed.Load();
        void* const healthy = installed.Make(kScriptableInstrumentText);
        ASSERT_NE(healthy, nullptr);
        const std::vector<double> before = RenderedBlock(healthy);
        ASSERT_FALSE(AllZero(before));

        // The sample is given back 1.5 s later, and not before the host has
        // unloaded the adapter; the site and the map when the test says.
        const KernelHandle unloaded(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        installed.script.keepSampleMillis = c.kept == Kept::kSample ? 1500 : 0;
        installed.script.keepSampleUntil = unloaded.Get();
        installed.script.keepSite = c.kept == Kept::kSite;
        installed.script.askTempoMap = c.kept == Kept::kTempoMap;
        installed.script.keepQueues = c.kept == Kept::kQueue;
        void* const keeper = installed.Make(kScriptableInstrumentText);
        ASSERT_NE(keeper, nullptr);
        if (c.kept == Kept::kQueue) {
            SendNoteOnAndOff(ScriptedModules::Ports(keeper).HandlerFor("notes"), keeper);
            ASSERT_EQ(installed.record.keptQueues.size(), 2u);
        }
        EXPECT_FALSE(AllZero(RenderedBlock(keeper)));
        EXPECT_EQ(RenderedBlock(healthy), before);
        ScriptedModules::End(keeper);
        EXPECT_EQ(RenderedBlock(healthy), before);
        ScriptedModules::End(healthy);
        installed.Unload();

        EXPECT_EQ(installed.record.instancesAlive, 0);
        EXPECT_EQ(installed.record.keptSampleReleased, 0);
        EXPECT_NE(GetModuleHandleA(kAdapterFileName), nullptr) << "unloaded under what the plug-in keeps";
        SetEvent(unloaded.Get());
        if (c.kept != Kept::kSample) {
            CloseHandle(CreateThread(nullptr, 0, &GiveBackKept, &installed.record, 0, nullptr));
        }
        // Its thread's Release returns into mapped code, and then the adapter goes.
        EXPECT_TRUE(Within(kWaitMillis, [&] { return installed.record.keptSampleReleased != 0; }));
        EXPECT_TRUE(Within(kWaitMillis, [] { return GetModuleHandleA(kAdapterFileName) == nullptr; }))
            << "the adapter stayed after its last object ended";
        HostExceptionFrame hostHandler;
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
    }
}

TEST(AdapterLifetime, APlugInsDllStaysLoadedThoughItFreesItselfDuringACallOrLeavesAVectoredHandler)
{
    const TestInstrumentClass& kind = FaultyClassOf(Fault::kScriptedByEnvironment);
    const std::string culpritText = ClsidString(kind.clsid);
    for (const TestFault misdeed : {TestFault::kFreesOwnLibrary, TestFault::kLeavesVectoredHandler}) {
        SCOPED_TRACE(static_cast<int>(misdeed));
        // COM's load of the plug-in: this is its one reference.
        HMODULE library = LoadLibraryA(kFaultyLibraryName);
        ASSERT_NE(library, nullptr);
        {
            using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
            const auto getClassObject = reinterpret_cast<GetClassObject>(
                reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetClassObject")));
            ASSERT_NE(getClassObject, nullptr);
            ComPtr<IClassFactory> classes;
            ASSERT_EQ(getClassObject(kind.clsid, IID_IClassFactory, reinterpret_cast<void**>(classes.Put())), S_OK);
            const InstrumentFactory culprits(
                kind.clsid, [&](REFIID iid, void** out) { return classes->CreateInstance(nullptr, iid, out); });
            Installed installed;
            installed.Registry().AddInstrument(culpritText.c_str(), kind.description);
            installed.Load();
            void* const healthy = installed.Make(kScriptableInstrumentText);
            ASSERT_NE(healthy, nullptr);
            const std::vector<double> before = RenderedBlock(healthy);

            // The misdeed in every direct render (site 2).
            const std::string script = "2 " + std::to_string(static_cast<int>(misdeed));
            SetEnvironmentVariableA(kFaultyScriptVariable, script.c_str());
            void* const culprit = installed.Make(culpritText);
            SetEnvironmentVariableA(kFaultyScriptVariable, nullptr);
            ASSERT_NE(culprit, nullptr);
            for (int block = 0; block < 3; ++block) {
                RenderedBlock(culprit);
                EXPECT_EQ(RenderedBlock(healthy), before) << "block " << block;
            }
            EXPECT_EQ(installed.host->FaultOf(culprit), "");
            ScriptedModules::End(culprit);
            ScriptedModules::End(healthy);
            installed.Unload();
        }
        // COM lets the plug-in go; it stays.
        FreeLibrary(library);
        CoFreeUnusedLibraries();
        EXPECT_NE(GetModuleHandleA(kFaultyLibraryName), nullptr);
        // The host's next bug reaches its own handler, past what the plug-in left.
        HostExceptionFrame hostHandler;
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
    }
}

}  // namespace
