// Isolated modules under what the host's process would meet in-process: note
// blocks of any length, states of any size, and what the instrument's
// process sees (a failed allocation, its plug-in's deliveries) told as the
// module's own.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ClsidString.h"
#include "HandlerSlots.h"
#include "HostObjects.h"
#include "HostedModule.h"
#include "ModuleSlots.h"
#include "RegisteredServer.h"
#include "RegistryKey.h"
#include "TestHost.h"
#include "TestInstrumentClasses.h"

namespace {

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths\\";
constexpr char kSample[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kFirstFaultyKey[] = "{FA017001-7E57-4A11-9D1C-000000000001}";
constexpr char kFirstHostileKey[] = "{4057113E-7E57-4A11-9D1C-000000000001}";
constexpr char kAdapterKey[] = "Software\\Quillmere\\DXi Adapter";
constexpr char kChoiceKey[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
constexpr char kHostileSignalPrefix[] = "QuillmereResilienceSignal";

// The current user's key of this process is a scratch key while it lives.
class ScratchUser {
public:
    ScratchUser() : path_("Software\\QuillmereTests\\Resilience" + std::to_string(GetCurrentProcessId()))
    {
        RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, root_);
    }
    ~ScratchUser()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;

    static void Set(const char* keyPath, const std::string& name, DWORD value)
    {
        RegistryKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, keyPath));
        ASSERT_EQ(RegSetValueExA(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }
    // No choice, nothing learned, and no spare process: the tests count the
    // instrument's processes they start.
    static void Clear()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Quillmere");
        Set("Software\\Quillmere\\DXi Adapter", "Spare", 0);
    }

private:
    std::string path_;
    HKEY root_ = nullptr;
};

// Armed hostile instruments for as long as it lives: the variable they look for is set.
class Armed {
public:
    Armed() : name_(kHostileSignalPrefix + std::to_string(GetCurrentProcessId()))
    {
        semaphore_ = CreateSemaphoreA(nullptr, 0, 16, name_.c_str());
        SetEnvironmentVariableA(kHostileSignalVariable, name_.c_str());
    }
    ~Armed()
    {
        SetEnvironmentVariableA(kHostileSignalVariable, nullptr);
        CloseHandle(semaphore_);
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

private:
    std::string name_;
    HANDLE semaphore_ = nullptr;
};

// This process's running instrument processes.
int IsolatedChildren()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(entry.szExeFile, "Quillmere DXi Isolated.exe") == 0) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

// What the adapter learned of an instrument; empty for nothing.
std::string LearnedOf(const std::string& clsid)
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Learned")) return "";
    char text[1024] = {};
    DWORD type = 0;
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key.Get(), clsid.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return "";
    }
    return text;
}

// This process teaches the adapter while it lives: the test environment turns that off.
class Teaching {
public:
    Teaching() { SetEnvironmentVariableA("QDXI_LEARN", nullptr); }
    ~Teaching() { SetEnvironmentVariableA("QDXI_LEARN", "0"); }
    Teaching(const Teaching&) = delete;
    Teaching& operator=(const Teaching&) = delete;
};

bool SameBytes(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

class IsolationResilienceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sample_ = new RegisteredServer("Quillmere Sample Synth.dll", std::string(kSoftSynths) + kSample);
        faulty_ = new RegisteredServer(kFaultyLibraryName, std::string(kSoftSynths) + kFirstFaultyKey);
        hostile_ = new RegisteredServer(kHostileLibraryName, std::string(kSoftSynths) + kFirstHostileKey);
        user_ = new ScratchUser();
        host_ = new TestHost();
        handler_ = host_->CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
    }
    static void TearDownTestSuite()
    {
        TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
        delete host_;
        delete user_;
        delete hostile_;
        delete faulty_;
        delete sample_;
    }
    void SetUp() override
    {
        ASSERT_EQ(sample_->Status(), S_OK);
        ASSERT_EQ(faulty_->Status(), S_OK);
        ASSERT_EQ(hostile_->Status(), S_OK);
        ScratchUser::Clear();
    }

    static std::unique_ptr<HostedModule> Make(const std::string& clsid, bool isolated)
    {
        ScratchUser::Set(kChoiceKey, clsid, isolated ? 1 : 0);
        return std::make_unique<HostedModule>(handler_, clsid);
    }
    // A module as a host makes it, with no choice of the user's for it.
    static std::unique_ptr<HostedModule> MakeAsChosen(const std::string& clsid)
    {
        return std::make_unique<HostedModule>(handler_, clsid);
    }
    static std::string FaultOf(const HostedModule& module) { return host_->FaultOf(module.Get()); }
    static std::string DeliveriesOf(const HostedModule& module, int32_t* count)
    {
        using Deliveries = int32_t(__cdecl*)(void*, char*, int32_t);
        const auto deliveries = reinterpret_cast<Deliveries>(reinterpret_cast<void*>(host_->Export(adapter_export::kVeskModuleDeliveries)));
        char text[512] = {};
        *count = deliveries != nullptr ? deliveries(module.Get(), text, sizeof text) : -1;
        return text;
    }

    static RegisteredServer* sample_;
    static RegisteredServer* faulty_;
    static RegisteredServer* hostile_;
    static ScratchUser* user_;
    static TestHost* host_;
    static void* handler_;
};

RegisteredServer* IsolationResilienceTest::sample_ = nullptr;
RegisteredServer* IsolationResilienceTest::faulty_ = nullptr;
RegisteredServer* IsolationResilienceTest::hostile_ = nullptr;
ScratchUser* IsolationResilienceTest::user_ = nullptr;
TestHost* IsolationResilienceTest::host_ = nullptr;
void* IsolationResilienceTest::handler_ = nullptr;

// A note block of count entries: notes across the range, note-offs by entry
// (255) at every third index, so that which index started which note counts.
void NoteBlock(int32_t count, int32_t shift, std::vector<int32_t>& codes, std::vector<uint32_t>& velocities)
{
    codes.resize(static_cast<size_t>(count));
    velocities.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        codes[static_cast<size_t>(i)] = (i + shift) % 3 == 2 ? 255 : 0x31 + (i + shift) % 60;
        velocities[static_cast<size_t>(i)] = static_cast<uint32_t>(1 + (i * 7 + shift) % 127);
    }
}

// Long blocks, alone, after a short one in the same request, and two long
// ones back to back: every entry plays as it does in the host's process.
TEST_F(IsolationResilienceTest, NoteBlocksOfAnyLengthPlayAsInProcess)
{
    struct Case {
        const char* name;
        std::vector<int32_t> blocks;  // the entries of each note block before a render
    } const cases[] = {
        {"1 025 entries", {1025}},
        {"65 536 entries", {65536}},
        {"a short block, then 4 000 entries", {3, 4000}},
        {"1 024 entries, then 2 049", {1024, 2049}},
        {"300 blocks of 5", std::vector<int32_t>(300, 5)},
    };
    for (const auto& c : cases) {
        auto inProcess = Make(kSample, false);
        auto isolated = Make(kSample, true);
        ASSERT_NE(inProcess->Get(), nullptr) << c.name;
        ASSERT_NE(isolated->Get(), nullptr) << c.name;
        std::vector<double> here;
        std::vector<double> there;
        for (int round = 0; round < 2; ++round) {
            int32_t shift = round;
            for (const int32_t count : c.blocks) {
                std::vector<int32_t> codes;
                std::vector<uint32_t> velocities;
                NoteBlock(count, shift++, codes, velocities);
                inProcess->Notes(codes, velocities);
                isolated->Notes(codes, velocities);
            }
            const auto a = inProcess->Render(1024);
            const auto b = isolated->Render(1024);
            here.insert(here.end(), a.begin(), a.end());
            there.insert(there.end(), b.begin(), b.end());
        }
        EXPECT_EQ(FaultOf(*isolated), "") << c.name;
        EXPECT_TRUE(SameBytes(here, there)) << c.name;
    }
}

// A state larger than the adapter ever capped crosses both ways byte for
// byte; where the machine cannot hold it, the save or load is refused with
// the side that lacked the memory, and nothing reaches the host's stream.
TEST_F(IsolationResilienceTest, AStateOfHundredsOfMegabytesCrossesBothWaysOrIsRefusedWithItsReason)
{
    Armed armed;
    const std::string clsid = ClsidString(HostileClassOf(Hostility::kSavesALargeState).clsid);
    const std::regex refused("^(no memory in the host's process|the instrument's process had no memory).*; "
                             "(the instrument's process )?ended$");
    MemoryDataStream here;
    here.bytes.reserve(kLargeStateBytes);
    {
        auto inProcess = Make(clsid, false);
        const DWORD start = GetTickCount();
        inProcess->Save(here);
        std::printf("the in-process save: %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
    }
    ASSERT_EQ(here.bytes.size(), kLargeStateBytes) << "the in-process save";
    {
        auto isolated = Make(clsid, true);
        ASSERT_NE(isolated->Get(), nullptr);
        MemoryDataStream there;
        there.bytes.reserve(kLargeStateBytes);
        const DWORD start = GetTickCount();
        isolated->Save(there);
        std::printf("the isolated save of %lu bytes: %lu ms\n", static_cast<unsigned long>(kLargeStateBytes),
                    static_cast<unsigned long>(GetTickCount() - start));
        const std::string fault = FaultOf(*isolated);
        if (fault.empty()) {
            EXPECT_TRUE(there.bytes == here.bytes) << "the isolated save";
            EXPECT_EQ(there.appends, here.appends);
        } else {
            EXPECT_TRUE(std::regex_match(fault, refused)) << fault;
            EXPECT_TRUE(there.bytes.empty()) << "a refused save appends nothing";
        }
    }
    // Another state loaded, then saved back: what the plug-in kept is what the host's stream held.
    for (size_t i = 0; i < here.bytes.size(); i += 4093) here.bytes[i] = static_cast<uint8_t>(~here.bytes[i]);
    auto isolated = Make(clsid, true);
    ASSERT_NE(isolated->Get(), nullptr);
    DWORD start = GetTickCount();
    isolated->Load(here);
    std::printf("the isolated load: %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
    std::string fault = FaultOf(*isolated);
    if (!fault.empty()) {
        EXPECT_TRUE(std::regex_match(fault, refused)) << fault;
        return;
    }
    MemoryDataStream back;
    back.bytes.reserve(kLargeStateBytes);
    start = GetTickCount();
    isolated->Save(back);
    std::printf("the isolated save of what was loaded: %lu ms (%s)\n", static_cast<unsigned long>(GetTickCount() - start),
                FaultOf(*isolated).empty() ? "crossed" : FaultOf(*isolated).c_str());
    fault = FaultOf(*isolated);
    if (fault.empty()) {
        EXPECT_TRUE(back.bytes == here.bytes) << "the state loaded, saved back";
    } else {
        EXPECT_TRUE(std::regex_match(fault, refused)) << fault;
        EXPECT_TRUE(back.bytes.empty());
    }
}

// An instrument that takes all of its process's memory and then cannot
// render is no quiet instrument: the module faults and says so.
TEST_F(IsolationResilienceTest, AProcessOutOfMemorySaysSo)
{
    Armed armed;
    auto isolated = Make(ClsidString(HostileClassOf(Hostility::kTakesAllMemory).clsid), true);
    ASSERT_NE(isolated->Get(), nullptr);
    std::vector<int32_t> codes = {0x51};
    std::vector<uint32_t> velocities = {100};
    isolated->Notes(codes, velocities);
    isolated->Render(256);
    const std::string fault = FaultOf(*isolated);
    EXPECT_TRUE(std::regex_match(
        fault, std::regex("^the instrument's process ran out of memory \\([0-9]+\\.[0-9] GB in use\\) during an audio block$")))
        << fault;
    for (const double v : isolated->Render(256)) ASSERT_EQ(v, 0.0);
}

// Export 9 answers for an isolated module as for the same plug-in in the
// host's process.
TEST_F(IsolationResilienceTest, DeliveriesAreToldAsInProcess)
{
    for (const Fault fault : {Fault::kDeliversHalf, Fault::kOverrunsDirectBlock, Fault::kOverrunsDeliveryBuffer}) {
        const std::string clsid = ClsidString(FaultyClassOf(fault).clsid);
        auto inProcess = Make(clsid, false);
        auto isolated = Make(clsid, true);
        for (int i = 0; i < 3; ++i) {
            inProcess->Render(256);
            isolated->Render(256);
        }
        int32_t hereCount = 0;
        int32_t thereCount = 0;
        const std::string here = DeliveriesOf(*inProcess, &hereCount);
        const std::string there = DeliveriesOf(*isolated, &thereCount);
        EXPECT_GT(hereCount, 0) << clsid;
        EXPECT_EQ(thereCount, hereCount) << clsid;
        EXPECT_EQ(there, here) << clsid;
    }
}

// An instrument whose module faulted in the host's process runs isolated
// from its next module on; the user's own value wins, Learn=0 turns it off,
// and a process that is told to teach nothing teaches nothing.
TEST_F(IsolationResilienceTest, AnInstrumentThatFaultedInTheHostsProcessRunsIsolatedFromItsNextModule)
{
    const std::string clsid = ClsidString(FaultyClassOf(Fault::kCrashInReceive).clsid);
    {
        // The test environment's own setting: nothing is learned.
        auto module = MakeAsChosen(clsid);
        module->Render(256);
        ASSERT_NE(FaultOf(*module), "");
    }
    EXPECT_EQ(LearnedOf(clsid), "") << "a process told to teach nothing";
    Teaching teaching;
    ScratchUser::Set(kAdapterKey, "Learn", 0);
    {
        auto module = MakeAsChosen(clsid);
        module->Render(256);
    }
    EXPECT_EQ(LearnedOf(clsid), "") << "with Learn 0";
    ScratchUser::Clear();
    {
        auto module = MakeAsChosen(clsid);
        EXPECT_EQ(IsolatedChildren(), 0) << "before its fault";
        module->Render(256);
    }
    const std::string learned = LearnedOf(clsid);
    EXPECT_TRUE(std::regex_match(learned,
                                 std::regex("^its module faulted in the host's process: access violation .* during "
                                            "Receive \\(C0000005\\); [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC$")))
        << learned;
    {
        auto module = MakeAsChosen(clsid);
        ASSERT_NE(module->Get(), nullptr);
        EXPECT_EQ(IsolatedChildren(), 1) << "its next module";
    }
    ScratchUser::Set(kChoiceKey, clsid, 0);
    {
        auto module = MakeAsChosen(clsid);
        EXPECT_EQ(IsolatedChildren(), 0) << "the user's own value wins";
    }
    {
        RegistryKey choice;
        ASSERT_TRUE(choice.Create(HKEY_CURRENT_USER, kChoiceKey));
        RegDeleteValueA(choice.Get(), clsid.c_str());
    }
    ScratchUser::Set(kAdapterKey, "Learn", 0);
    {
        auto module = MakeAsChosen(clsid);
        EXPECT_EQ(IsolatedChildren(), 0) << "what was learned, with learning off";
    }
    EXPECT_NE(LearnedOf(clsid), "") << "kept while learning is off";
}

// A module alive in a host process that ended without ending it: what the
// next make in any process learns of its instrument. The record of it is
// the one a module of this process leaves while it lives.
TEST_F(IsolationResilienceTest, AModuleAliveWhenItsHostEndedIsLearned)
{
    Teaching teaching;
    std::string alive;
    {
        auto module = MakeAsChosen(kSample);
        RegistryKey key;
        ASSERT_TRUE(key.OpenForRead(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Learned\\Alive"));
        char name[64] = {};
        char data[64] = {};
        DWORD nameLength = sizeof name;
        DWORD dataBytes = sizeof data - 1;
        DWORD type = 0;
        ASSERT_EQ(RegEnumValueA(key.Get(), 0, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(data), kSample);
        alive = name;
    }
    EXPECT_EQ(LearnedOf(kSample), "") << "a module that ended teaches nothing";
    // The same record, as a host process that is gone left it: another id, a time no process began at.
    const std::string gone = "4294967290 0000000000000001 1";
    ScratchUser::Clear();
    {
        RegistryKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Learned\\Alive"));
        ASSERT_TRUE(key.SetString(gone.c_str(), kSample));
        ASSERT_TRUE(key.SetString(alive.c_str(), kSample)) << "one of this process, which still runs";
    }
    {
        auto module = MakeAsChosen(kSample);
        EXPECT_EQ(IsolatedChildren(), 0) << "learned at this make, it holds from the next";
    }
    EXPECT_EQ(LearnedOf(kSample).rfind("a module of it was alive when its host's process ended without ending it; ", 0),
              0u)
        << LearnedOf(kSample);
    {
        auto module = MakeAsChosen(kSample);
        EXPECT_EQ(IsolatedChildren(), 1);
    }
}

// Export 6's answer: whether it says the module faulted, and its text.
struct Said {
    int32_t faulted;
    std::string text;
};

Said SaidOf(TestHost& host, void* module)
{
    char text[1024] = {};
    const int32_t faulted = host.ModuleFault(module, text, sizeof text);
    return {faulted, text};
}

// This process's one instrument process, ended as from outside.
bool KillTheInstrumentsProcess()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool killed = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(entry.szExeFile, "Quillmere DXi Isolated.exe") == 0) {
            const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
            if (process != nullptr) {
                killed = TerminateProcess(process, 0xDEAD) != 0;
                WaitForSingleObject(process, 60000);  // ended at once; only a hang waits this long
                CloseHandle(process);
            }
        }
    }
    CloseHandle(snapshot);
    return killed;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The sample's state with other settings than its own: its waveform the
// next one, a longer release, another volume (little-endian words at 8, 16, 20).
void OtherState(MemoryDataStream& state)
{
    if (state.bytes.size() < 24) return;
    state.bytes[8] = static_cast<uint8_t>((state.bytes[8] + 1) % 2);
    state.bytes[16] = static_cast<uint8_t>(state.bytes[16] + 40);
    state.bytes[20] = 60;
}

// An isolated module whose process is ended from outside while the host
// renders one block per period: every block the host asks for comes back
// within its period but the one in which the end was seen (silent while the
// new process starts, the audio thread never waiting for it), and the module
// then plays again with the state the host last loaded, exactly as a new
// module with that state.
TEST_F(IsolationResilienceTest, ACrashedInstrumentComesBackWithItsStateAndTheAudioThreadNeverWaits)
{
    MemoryDataStream state;
    {
        auto probe = Make(kSample, false);
        probe->Save(state);
    }
    ASSERT_FALSE(state.bytes.empty());
    const std::vector<uint8_t> ownState = state.bytes;
    OtherState(state);
    auto isolated = Make(kSample, true);
    ASSERT_NE(isolated->Get(), nullptr);
    MemoryDataStream load;
    load.bytes = state.bytes;
    isolated->Load(load);
    std::vector<int32_t> codes = {0x51};
    std::vector<uint32_t> velocities = {100};
    isolated->Notes(codes, velocities);
    isolated->Render(256);
    // A new module's making, for scale: a restart is one of those and a load.
    LARGE_INTEGER t0;
    LARGE_INTEGER t1;
    QueryPerformanceCounter(&t0);
    { auto another = Make(kSample, true); }
    QueryPerformanceCounter(&t1);
    const double makeMs = Milliseconds(t0, t1);
    ScratchUser::Set(kChoiceKey, kSample, 1);

    ASSERT_TRUE(KillTheInstrumentsProcess());
    // 256 frames at 44.1 kHz: the period of a host's block.
    constexpr double kPeriodMs = 256.0 * 1000.0 / 44100.0;
    std::vector<double> callMs;
    LARGE_INTEGER killedAt;
    QueryPerformanceCounter(&killedAt);
    double backAfterMs = -1;
    int crashBlock = -1;
    for (int block = 0; block < 20000 && backAfterMs < 0; ++block) {
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceCounter(&before);
        isolated->Render(256);
        QueryPerformanceCounter(&after);
        callMs.push_back(Milliseconds(before, after));
        const Said said = SaidOf(*host_, isolated->Get());
        if (crashBlock < 0 && said.faulted == 1) crashBlock = block;
        if (crashBlock >= 0 && said.faulted == 0) backAfterMs = Milliseconds(killedAt, after);
        const double left = kPeriodMs - Milliseconds(before, after);
        if (left > 1) Sleep(static_cast<DWORD>(left));
    }
    ASSERT_GE(crashBlock, 0) << "the end was never seen";
    ASSERT_GE(backAfterMs, 0) << "it never came back";
    double longest = 0;
    int missed = 0;
    for (size_t i = 0; i < callMs.size(); ++i) {
        if (static_cast<int>(i) == crashBlock) continue;
        longest = std::max(longest, callMs[i]);
        if (callMs[i] > kPeriodMs) ++missed;
    }
    std::printf("making a module %.0f ms; back %.0f ms after its end, in %zu blocks; the longest block but the "
                "crash's %.2f ms (the crash's %.2f ms), %d past the %.1f ms period\n",
                makeMs, backAfterMs, callMs.size(), longest, callMs[static_cast<size_t>(crashBlock)], missed, kPeriodMs);
    // A wait on the restart would last as long as starting a process and making the module in it.
    EXPECT_LT(longest, makeMs / 2) << "a block waited on the restart";
    const Said said = SaidOf(*host_, isolated->Get());
    EXPECT_EQ(said.text, "restarted after: exit code 57005, during an audio block; state of " +
                             std::to_string(state.bytes.size()) + " bytes loaded again");

    // It plays as a new module with that state does, and saves that state.
    // The block in which it came back may or may not have reached the new
    // process: a new module is played both ways, and one of them matches.
    std::vector<double> there;
    std::vector<double> here[2];
    std::vector<uint8_t> savedHere;
    for (int ahead = 0; ahead < 2; ++ahead) {
        auto fresh = Make(kSample, false);
        MemoryDataStream freshLoad;
        freshLoad.bytes = state.bytes;
        fresh->Load(freshLoad);
        if (ahead == 1) fresh->Render(256);
        for (int i = 0; i < 4; ++i) {
            fresh->Notes(codes, velocities);
            const auto a = fresh->Render(512);
            here[ahead].insert(here[ahead].end(), a.begin(), a.end());
        }
        MemoryDataStream saved;
        fresh->Save(saved);
        savedHere = saved.bytes;
    }
    for (int i = 0; i < 4; ++i) {
        isolated->Notes(codes, velocities);
        const auto b = isolated->Render(512);
        there.insert(there.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(SameBytes(here[0], there) || SameBytes(here[1], there));
    MemoryDataStream saved;
    isolated->Save(saved);
    EXPECT_EQ(saved.bytes, savedHere);
    EXPECT_NE(savedHere, ownState) << "the state loaded again is not the instrument's own";
}

// An instrument that crashes its process at every render comes back three
// times in a minute; after its fourth crash it stays silent with its text.
// With Restart 0 it stays silent after its first.
TEST_F(IsolationResilienceTest, AnInstrumentThatKeepsCrashingStaysSilentAfterItsFourthCrashInAMinute)
{
    struct Case {
        const char* name;
        bool restarts;
        int crashes;
    } const cases[] = {
        {"restarts on", true, 4},
        {"Restart 0", false, 1},
    };
    const std::string clsid = ClsidString(FaultyClassOf(Fault::kCrashesOnOwnThread).clsid);
    // A new module's making, for scale: a restart that has not begun within
    // a few of those is none.
    const DWORD before = GetTickCount();
    { auto another = Make(kSample, true); }
    const DWORD settleMs = 4 * std::max<DWORD>(GetTickCount() - before, 250);
    for (const auto& c : cases) {
        ScratchUser::Clear();
        if (!c.restarts) ScratchUser::Set(kAdapterKey, "Restart", 0);
        auto isolated = Make(clsid, true);
        ASSERT_NE(isolated->Get(), nullptr) << c.name;
        int crashes = 0;
        const DWORD start = GetTickCount();
        // Generous: only a restart that hangs comes near it.
        while (GetTickCount() - start < 60000) {
            isolated->Render(256);
            const Said said = SaidOf(*host_, isolated->Get());
            if (said.faulted == 1) {
                ++crashes;
                // Silent until it is back, or for good: no process of it for that long.
                DWORD noneSince = GetTickCount();
                while (SaidOf(*host_, isolated->Get()).faulted == 1 && GetTickCount() - noneSince < settleMs) {
                    for (const double v : isolated->Render(256)) ASSERT_EQ(v, 0.0) << c.name;
                    if (IsolatedChildren() > 0) noneSince = GetTickCount();
                    Sleep(5);
                }
                if (SaidOf(*host_, isolated->Get()).faulted == 1) break;
            }
        }
        EXPECT_EQ(crashes, c.crashes) << c.name;
        const Said said = SaidOf(*host_, isolated->Get());
        EXPECT_EQ(said.faulted, 1) << c.name;
        EXPECT_EQ(said.text.rfind("the instrument's process ended: access violation", 0), 0u) << c.name << ": " << said.text;
        EXPECT_EQ(IsolatedChildren(), 0) << c.name;
        for (const double v : isolated->Render(256)) ASSERT_EQ(v, 0.0) << c.name;
    }
}

}  // namespace
