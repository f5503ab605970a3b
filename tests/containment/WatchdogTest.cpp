// The watchdog, hosted in this process: a call stuck in the plug-in's code is
// ended where it loops, one waiting in system code is only reported, and the
// fault and changes exports answer while another thread's DLL entry function
// holds the loader lock.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "KernelHandle.h"
#include "ModuleSlots.h"

#include "FaultyModules.h"
#include "HostedModule.h"

namespace {

using namespace module_slot;

// The watchdog's deadline for an audio-path call.
constexpr DWORD kStuckMillis = 2000;

constexpr char kHelperLibraryName[] = "Quillmere Test Helper.dll";
constexpr char kLoaderLockLibraryName[] = "Quillmere Test Loader Lock.dll";

// Method 15 looping in the helper DLL's code.
InstrumentScript SpinningInHelper(HMODULE helper)
{
    using SpinFunction = void (*)(const volatile LONG*);
    InstrumentScript script;
    script.directRender = true;
    script.stall = Stall::kSpinElsewhere;
    script.spinElsewhere =
        reinterpret_cast<SpinFunction>(reinterpret_cast<void (*)()>(GetProcAddress(helper, "QuillHelperSpin")));
    return script;
}

// Method 15 waiting in system code until release is set; stalling set once it waits.
InstrumentScript WaitingFor(HANDLE release, volatile LONG* stalling)
{
    InstrumentScript script;
    script.directRender = true;
    script.stall = Stall::kWait;
    script.stallEvent = release;
    script.stalling = stalling;
    return script;
}

// The process's threads that started in the adapter's image.
int AdapterThreads()
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    const auto base = reinterpret_cast<uintptr_t>(FaultyModules::Host().Library());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    const uintptr_t end = base + nt->OptionalHeader.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        uintptr_t start = 0;
        constexpr int kWin32StartAddress = 9;
        if (thread != nullptr && query(thread, kWin32StartAddress, &start, sizeof start, nullptr) >= 0 && start >= base &&
            start < end) {
            ++count;
        }
        if (thread != nullptr) CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

TEST(Watchdog, TheWatchdogEndsACallStuckInThePlugInsCodeAndOnlyReportsOneWaitingInSystemCode)
{
    FaultyModules modules;
    EXPECT_EQ(AdapterThreads(), 0) << "a watchdog while no module exists";
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    // A new thread names its start address once it first runs, which a busy
    // machine may delay.
    const DWORD started = GetTickCount();
    while (AdapterThreads() == 0 && GetTickCount() - started < 5000) Sleep(10);
    EXPECT_EQ(AdapterThreads(), 1) << "one watchdog while modules exist";
    {
        SCOPED_TRACE("an endless loop in method 15");
        modules.script = InstrumentScript();
        modules.script.directRender = true;
        modules.script.stall = Stall::kSpin;
        HostedModule stuck(modules.Make(kScriptableInstrumentText));
        const DWORD start = GetTickCount();
        std::vector<double> audio;
        std::thread audioThread([&] { audio = stuck.Render(); });
        audioThread.join();
        const DWORD took = GetTickCount() - start;
        EXPECT_GE(took, kStuckMillis);
        EXPECT_LT(took, 2 * kStuckMillis) << "the loop ran until it gave up: the watchdog did not end it";
        EXPECT_TRUE(AllZero(audio));
        const std::string text = FaultyModules::Host().FaultOf(stuck.Get());
        EXPECT_EQ(text.find(std::string("stuck for 2 s in Render (method 15), at ") + TestProgram() + "+0x"), 0u) << text;
        EXPECT_EQ(healthy.Render(), before);
    }
    {
        SCOPED_TRACE("an endless loop in a second DLL of the plug-in's");
        const HMODULE helper = LoadLibraryA(kHelperLibraryName);
        ASSERT_NE(helper, nullptr);
        modules.script = SpinningInHelper(helper);
        HostedModule stuck(modules.Make(kScriptableInstrumentText));
        const DWORD start = GetTickCount();
        std::vector<double> audio;
        std::thread audioThread([&] { audio = stuck.Render(); });
        audioThread.join();
        EXPECT_LT(GetTickCount() - start, 2 * kStuckMillis) << "the loop ran until it gave up: the watchdog did not end it";
        EXPECT_TRUE(AllZero(audio));
        const std::string text = FaultyModules::Host().FaultOf(stuck.Get());
        EXPECT_EQ(text.find(std::string("stuck for 2 s in Render (method 15), at ") + kHelperLibraryName + "+0x"), 0u) << text;
        EXPECT_EQ(healthy.Render(), before);
        stuck.End();
        FreeLibrary(helper);
    }
    {
        SCOPED_TRACE("a wait on a lock in method 15");
        KernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        volatile LONG stalling = 0;
        modules.script = WaitingFor(release.Get(), &stalling);
        HostedModule waiting(modules.Make(kScriptableInstrumentText));
        std::vector<double> audio;
        std::thread audioThread([&] { audio = waiting.Render(); });
        while (stalling == 0) Sleep(1);
        // Reported once past the deadline, never ended.
        std::string text;
        char buffer[256] = {};
        const DWORD start = GetTickCount();
        while (text.empty() && GetTickCount() - start < 2 * kStuckMillis) {
            Sleep(50);
            EXPECT_EQ(FaultyModules::Host().ModuleFault(waiting.Get(), buffer, sizeof buffer), 0);
            text = buffer;
        }
        EXPECT_EQ(text.find("waiting for 2."), 0u) << text;
        EXPECT_NE(text.find(" s in Render (method 15), at "), std::string::npos) << text;
        Sleep(kStuckMillis / 2);
        EXPECT_EQ(FaultyModules::Host().ModuleFault(waiting.Get(), buffer, sizeof buffer), 0) << buffer;
        SetEvent(release.Get());
        audioThread.join();
        // It returned late, and is left alone.
        EXPECT_EQ(FaultyModules::Host().FaultOf(waiting.Get()), "");
        EXPECT_FALSE(AllZero(audio));
        EXPECT_FALSE(AllZero(waiting.Render()));
    }
    healthy.End();
    EXPECT_EQ(AdapterThreads(), 0) << "the watchdog outlived the last module";
}

// While a DLL's entry function holds the loader lock on another thread:
// exports 6 and 7 answer at once, naming where a waiting call waits, and the
// watchdog still ends a call stuck in the plug-in's second DLL.
TEST(Watchdog, ExportsAnswerAndTheWatchdogEndsACallWhileAnEntryFunctionHoldsTheLoaderLock)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    using ModuleText = int32_t(__cdecl*)(void*, char*, int32_t);
    // Looked up before the lock is taken: GetProcAddress waits for it too.
    const auto fault = reinterpret_cast<ModuleText>(
        reinterpret_cast<void (*)()>(GetProcAddress(host.Library(), MAKEINTRESOURCEA(adapter_export::kVeskModuleFault))));
    const auto changes = reinterpret_cast<ModuleText>(reinterpret_cast<void (*)()>(
        GetProcAddress(host.Library(), MAKEINTRESOURCEA(adapter_export::kVeskModuleFloatingPointChanges))));
    ASSERT_NE(fault, nullptr);
    ASSERT_NE(changes, nullptr);
    const HMODULE helper = LoadLibraryA(kHelperLibraryName);
    ASSERT_NE(helper, nullptr);
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();

    // A call waiting in system code, reported once past its deadline.
    KernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    volatile LONG stalling = 0;
    modules.script = WaitingFor(release.Get(), &stalling);
    HostedModule waiting(modules.Make(kScriptableInstrumentText));
    std::thread waitingThread([&] { waiting.Render(); });
    while (stalling == 0) Sleep(1);
    // And one looping in the helper, in its loop before the lock is taken: a
    // thread's start waits for the lock as well, and a busy machine may not
    // have run the new thread that far yet.
    volatile LONG spinning = 0;
    modules.script = SpinningInHelper(helper);
    modules.script.stalling = &spinning;
    HostedModule stuck(modules.Make(kScriptableInstrumentText));
    std::vector<double> audio;
    volatile LONG stuckDone = 0;
    std::thread stuckThread([&] {
        audio = stuck.Render();
        InterlockedExchange(&stuckDone, 1);
    });
    while (spinning == 0) Sleep(1);

    KernelHandle holds(CreateEventA(nullptr, TRUE, FALSE, "QuillTestEntryHolds"));
    KernelHandle releaseEntry(CreateEventA(nullptr, TRUE, FALSE, "QuillTestEntryRelease"));
    HMODULE held = nullptr;
    std::thread loader([&] { held = LoadLibraryA(kLoaderLockLibraryName); });
    ASSERT_EQ(WaitForSingleObject(holds.Get(), 10000), WAIT_OBJECT_0);

    // The waiting call is past its deadline: its text names where it waits.
    const DWORD start = GetTickCount();
    std::string text;
    DWORD slowest = 0;
    char buffer[256] = {};
    while (text.empty() && GetTickCount() - start < 2 * kStuckMillis) {
        const DWORD asked = GetTickCount();
        EXPECT_EQ(fault(waiting.Get(), buffer, sizeof buffer), 0);
        EXPECT_EQ(changes(waiting.Get(), buffer + 128, 128), 0);
        slowest = std::max(slowest, GetTickCount() - asked);
        text = buffer;
        Sleep(20);
    }
    EXPECT_NE(text.find(" s in Render (method 15), at "), std::string::npos) << text;
    // A generous bound beside the entry function's 20 s: the exports wait for nothing.
    EXPECT_LT(slowest, 500u) << "an export waited for the loader lock";
    const DWORD stuckSince = GetTickCount();
    while (stuckDone == 0 && GetTickCount() - stuckSince < 3 * kStuckMillis) Sleep(10);
    EXPECT_EQ(stuckDone, 1) << "the watchdog waited for the loader lock";

    SetEvent(releaseEntry.Get());
    loader.join();
    stuckThread.join();
    SetEvent(release.Get());
    waitingThread.join();
    EXPECT_TRUE(AllZero(audio));
    const std::string stuckText = host.FaultOf(stuck.Get());
    EXPECT_EQ(stuckText.find(std::string("stuck for 2 s in Render (method 15), at ") + kHelperLibraryName + "+0x"), 0u) << stuckText;
    EXPECT_EQ(healthy.Render(), before);
    stuck.End();
    waiting.End();
    if (held != nullptr) FreeLibrary(held);
    FreeLibrary(helper);
}

}  // namespace
