#include "FaultySynth.h"

#include <process.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DxiContract.h"
#include "isolation/channel/ChannelRecords.h"

namespace {

// The state: the sample's record, then (for the faulty kind) the serial.
constexpr ULONG kSerialSize = 4;
volatile LONG g_instances = 0;
// Each process's first render, or first instance, starts the threads its fault names.
volatile LONG g_threadsStarted = 0;

// Stands for the thrown type's description, which MSVC's throw passes along
// and which lives in the throwing module.
const uint32_t kThrowInfo[4] = {};

__attribute__((noinline)) int Recurse(volatile int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Used after the call, so the recursion cannot become a loop.
    return depth < 0 ? 0 : Recurse(depth + 1) + frame[0];
}

void WriteToNowhere()
{
    // Volatile both ways, so the compiler keeps the store as written.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

DWORD WINAPI CrashingThread(void*)
{
    WriteToNowhere();
    return 0;
}

CRITICAL_SECTION g_neverLeft;

DWORD WINAPI HoldForEver(void* taken)
{
    EnterCriticalSection(&g_neverLeft);
    SetEvent(static_cast<HANDLE>(taken));
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI CrashSoon(void*)
{
    Sleep(100);
    WriteToNowhere();
    return 0;
}

DWORD WINAPI WaitForever(void*)
{
    Sleep(INFINITE);
    return 0;
}

// The channel of the isolated module whose process this is, found as a
// plug-in could find it: by its header, in the process's mapped memory.
channel::SharedChannel* FindChannel()
{
    MEMORY_BASIC_INFORMATION region = {};
    for (uintptr_t at = 0x10000; VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region;
         at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED && region.Protect == PAGE_READWRITE &&
            region.RegionSize >= sizeof(channel::SharedChannel)) {
            auto* candidate = static_cast<channel::SharedChannel*>(region.BaseAddress);
            if (candidate->magic == channel::kMagic && candidate->size == sizeof(channel::SharedChannel)) return candidate;
        }
        if (region.RegionSize == 0) break;
    }
    return nullptr;
}

// Claims what no reply may claim, over and over, while the process serves:
// state counts past every buffer, a window that is not its, a crash record
// without an end.
DWORD WINAPI Scribble(void* found)
{
    auto* shared = static_cast<channel::SharedChannel*>(found);
    for (uint32_t round = 0;; ++round) {
        shared->controlReply.appendCount = 0x7FFFFFFF;
        shared->controlReply.length = 0xFFFFFFF0u;
        shared->controlReply.total = 0xFFFFFFFFu;
        shared->controlReply.appendLengths[0] = 0x7FFFFFFFu;
        shared->controlReply.window = 0x10010;
        shared->crash.written = 1;
        std::memset(shared->crash.text, 'z', sizeof shared->crash.text);
        if ((round & 1023) == 0) Sleep(0);
    }
}

unsigned __stdcall WaitForeverInTheRuntime(void*)
{
    Sleep(INFINITE);
    return 0;
}

// Once per process; the handles are let go, the threads run on.
void StartThreadsOnce(Fault fault)
{
    if (InterlockedExchange(&g_threadsStarted, 1) != 0) return;
    if (fault == Fault::kThreadCrashesAfterRender) {
        CloseHandle(CreateThread(nullptr, 0, CrashSoon, nullptr, 0, nullptr));
    } else {
        CloseHandle(CreateThread(nullptr, 0, WaitForever, nullptr, 0, nullptr));
        CloseHandle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForeverInTheRuntime, nullptr, 0, nullptr)));
    }
}

// The test support's setter clears pending exception flags first: unmasking
// one that is pending would raise it at the next instruction, which is not
// the fault shown here. No value set here is 0, which it would leave alone.
void SetX87Control(uint16_t field, uint16_t value)
{
    LeaveFloatingPointModes(static_cast<uint16_t>((CurrentX87Control() & ~field) | value), 0);
}

void SetMxcsrBits(uint32_t bits) { LeaveFloatingPointModes(0, CurrentMxcsr() | bits); }

constexpr uint16_t kX87Precision = 0x0300;  // 00: 24-bit
constexpr uint16_t kX87Rounding = 0x0C00;   // 11: toward zero
constexpr uint16_t kX87InvalidAndZeroDivideMasks = 0x0005;
constexpr uint32_t kFlushToZeroAndDenormalsAreZero = 0x8040;

LONG WINAPI IgnoreEverything(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// The live instances of the kinds whose instances reach each other, and the
// lock that guards the list; never held while an instance's own lock is.
CRITICAL_SECTION* InstancesLock()
{
    static CRITICAL_SECTION lock;
    static const bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}
std::vector<FaultySynth*>& Instances()
{
    static std::vector<FaultySynth*> instances;
    return instances;
}

// The lock the render takes, held now and then by a thread of the plug-in's
// own (as a plug-in's sample loader or voice manager would).
CRITICAL_SECTION* RenderLock()
{
    static CRITICAL_SECTION lock;
    static const bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}

DWORD WINAPI HoldRenderLock(void*)
{
    for (;;) {
        EnterCriticalSection(RenderLock());
        Sleep(15);
        LeaveCriticalSection(RenderLock());
        Sleep(85);
    }
}
volatile LONG g_lockHolderStarted = 0;

// Rendering instances of the kind that keeps one scratch state for all.
volatile LONG g_rendering = 0;

// Spins for about the time a plug-in's shared scratch work takes.
void Busy(double microseconds)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do {
        QueryPerformanceCounter(&now);
    } while (static_cast<double>(now.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart) <
             microseconds);
}

// The bytes left in stream from where it stands, up to limit; the stream
// is put back where it stood.
ULONG BytesAhead(IStream* stream, ULONG limit)
{
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER at = {};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &at))) return limit;
    std::vector<uint8_t> bytes(limit);
    ULONG read = 0;
    stream->Read(bytes.data(), limit, &read);
    LARGE_INTEGER back = {};
    back.QuadPart = static_cast<LONGLONG>(at.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return read;
}

bool IsNoteOff(uint32_t message)
{
    const uint32_t status = message & 0xF0;
    return status == 0x80 || (status == 0x90 && ((message >> 16) & 0x7F) == 0);
}


// A buffer a culprit was handed and keeps, and how many values it writes into it.
struct KeptBuffer {
    float* buffer;
    LONG values;
};

DWORD WINAPI WriteKeptBuffer(void* parameter)
{
    const KeptBuffer kept = *static_cast<KeptBuffer*>(parameter);
    delete static_cast<KeptBuffer*>(parameter);
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        for (LONG i = 0; i < kept.values; ++i) kept.buffer[i] = 0.25f;
        Sleep(1);
    }
    return 0;
}

// The first buffer each kind keeps, by kind: one writing thread a kind.
void* volatile g_keptDirect = nullptr;
void* volatile g_keptInput = nullptr;

// Keeps the first buffer it is handed and writes into it from a thread of its own.
void WriteLaterInto(void* volatile* once, float* out, size_t values)
{
    if (out == nullptr || values == 0) return;
    if (InterlockedCompareExchangePointer(once, out, nullptr) != nullptr) return;
    auto* const kept = new (std::nothrow) KeptBuffer{out, static_cast<LONG>(values)};
    if (kept == nullptr) return;
    if (HANDLE thread = CreateThread(nullptr, 0, &WriteKeptBuffer, kept, 0, nullptr)) {
        CloseHandle(thread);
    } else {
        delete kept;
    }
}

}  // namespace

HRESULT FaultySynth::Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Expose(new (std::nothrow) FaultySynth(kind), iid, out);
}

FaultySynth::FaultySynth(const TestInstrumentClass& kind) noexcept
    : SampleSynth(L"Quillmere Faulty Instrument", kind.clsid,
                  kind.fault == Fault::kCrashesInDirectRender || kind.fault == Fault::kScriptedByEnvironment ||
                      kind.fault == Fault::kOverrunsDirectBlock || kind.fault == Fault::kWritesDirectBufferLater),
      fault_(kind.fault),
      serial_(static_cast<uint32_t>(InterlockedIncrement(&g_instances))),
      maker_(GetCurrentThreadId())
{
    if (fault_ == Fault::kSlowToMake) Sleep(3000);
    if (fault_ == Fault::kSharesOneEngine || fault_ == Fault::kEndStopsOthers) {
        EnterCriticalSection(InstancesLock());
        Instances().push_back(this);
        LeaveCriticalSection(InstancesLock());
    }
    if (fault_ == Fault::kScriptedByEnvironment) {
        const FaultyScript script = ReadFaultyScript();
        scriptedSite_ = script.site;
        scriptedFault_ = static_cast<TestFault>(script.fault);
        scriptedX87Control_ = static_cast<uint16_t>(script.x87Control);
    }
    Scripted(ScriptedSite::kConstructor);
    if (fault_ == Fault::kScribblesOnChannel) {
        if (channel::SharedChannel* shared = FindChannel()) {
            CloseHandle(CreateThread(nullptr, 0, Scribble, shared, 0, nullptr));
        }
    }
    if (fault_ == Fault::kLeavesThreads) StartThreadsOnce(fault_);
}

FaultySynth::~FaultySynth()
{
    if (fault_ != Fault::kSharesOneEngine && fault_ != Fault::kEndStopsOthers) return;
    EnterCriticalSection(InstancesLock());
    std::vector<FaultySynth*>& all = Instances();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    const std::vector<FaultySynth*> others = all;
    LeaveCriticalSection(InstancesLock());
    // One engine for all, torn down with any of them.
    if (fault_ == Fault::kEndStopsOthers) {
        for (FaultySynth* other : others) other->SampleSynth::Halt();
    }
}

HRESULT STDMETHODCALLTYPE FaultySynth::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // No editor but the scripted kind's and the editor faults': the
    // validator's editor check has nothing to open. The kind that keeps its
    // own settings has the sample's page, through which a state other than
    // its defaults is made.
    const bool samplePage = fault_ == Fault::kKeepsItsOwnSettings;
    const bool page = fault_ == Fault::kScriptedByEnvironment || fault_ == Fault::kFaultsAfterEditorCloses ||
                      fault_ == Fault::kFaultsAtTwentiethOpening || samplePage;
    if ((IsEqualIID(iid, IID_ISpecifyPropertyPages) && !page) || (IsEqualIID(iid, IID_ISynthControl) && !samplePage)) {
        return E_NOINTERFACE;
    }
    if (IsEqualIID(iid, IID_IPersistStream) && fault_ == Fault::kCrashWhenAskedForState) {
        volatile uint8_t* nowhere = nullptr;
        *nowhere = 1;
    }
    return SampleSynth::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE FaultySynth::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept
{
    if (graph == nullptr && fault_ == Fault::kWillNotLeaveGraph) return E_FAIL;
    return SampleSynth::JoinFilterGraph(graph, name);
}

void FaultySynth::Received(IMediaSample* sample) noexcept
{
    if (fault_ != Fault::kWritesInputBufferLater || sample == nullptr) return;
    // The first sample is kept, counted and never released, with its block's
    // pointer as read during the call.
    BYTE* block = nullptr;
    if (FAILED(sample->GetPointer(&block)) || block == nullptr || sample->GetSize() <= 0) return;
    if (g_keptInput != nullptr) return;
    sample->AddRef();
    WriteLaterInto(&g_keptInput, reinterpret_cast<float*>(block), static_cast<size_t>(sample->GetSize()) / sizeof(float));
}

HRESULT FaultySynth::RenderAndDeliver(LONG frames) noexcept
{
    switch (fault_) {
    case Fault::kCrashInReceive: WriteToNowhere(); break;
    case Fault::kHangInReceive: Sleep(INFINITE); break;
    case Fault::kCrashesOnOwnThread: {
        const HANDLE thread = CreateThread(nullptr, 0, CrashingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);  // the process ends before the thread does
        break;
    }
    case Fault::kBreaksChainAndCrashes:
        // The end-of-chain marker at the head: no handler above this frame runs.
        asm volatile("movl $0xFFFFFFFF, %%fs:0" : : : "memory");
        WriteToNowhere();
        break;
    case Fault::kCorruptsHeap: {
        const HANDLE heap = GetProcessHeap();
        auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, 16));
        if (block != nullptr) {
            std::memset(block, 0xA5, 4096);  // far past its end, over whatever the heap keeps there
            HeapFree(heap, 0, block);
        }
        break;
    }
    case Fault::kDeadlocks: {
        InitializeCriticalSection(&g_neverLeft);
        const HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(CreateThread(nullptr, 0, HoldForEver, taken, 0, nullptr));
        WaitForSingleObject(taken, INFINITE);
        EnterCriticalSection(&g_neverLeft);
        break;
    }
    case Fault::kLoopsForEver:
        for (volatile int forever = 1; forever != 0;) {
        }
        break;
    default: break;
    }
    if (fault_ == Fault::kThreadCrashesAfterRender) StartThreadsOnce(fault_);
    if (fault_ == Fault::kChangesDirectory) {
        char folder[MAX_PATH] = {};
        if (GetTempPathA(MAX_PATH, folder) > 0) SetCurrentDirectoryA(folder);
    }
    if (fault_ == Fault::kLeaksEvents) CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (fault_ == Fault::kLeaksGdiObjects) CreateSolidBrush(RGB(1, 2, 3));
    if (fault_ == Fault::kIdlePriority) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    if (fault_ == Fault::kChangesMoreState) {
        SetErrorMode(0);
        SetUnhandledExceptionFilter(IgnoreEverything);
        SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
        SetThreadAffinityMask(GetCurrentThread(), 1);
    }
    if (fault_ == Fault::kSlow) Sleep(static_cast<DWORD>(frames * 50 / 256));
    if (fault_ == Fault::kSleepsPerRender) Sleep(1);
    if (fault_ == Fault::kAllocatesPerRender) {
        auto* scratch = static_cast<volatile uint8_t*>(std::malloc(4096));
        if (scratch != nullptr) scratch[0] = 1;
        std::free(const_cast<uint8_t*>(scratch));
    }
    if (fault_ == Fault::kRegistryPerRender) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
    }
    if (fault_ == Fault::kLockHeldByItsThread) {
        if (InterlockedExchange(&g_lockHolderStarted, 1) == 0) {
            CloseHandle(CreateThread(nullptr, 0, HoldRenderLock, nullptr, 0, nullptr));
        }
        EnterCriticalSection(RenderLock());
        const HRESULT delivered = SampleSynth::RenderAndDeliver(frames);
        LeaveCriticalSection(RenderLock());
        return delivered;
    }
    if (fault_ == Fault::kLeaksMemory) {
        // Written, so the pages are the process's for good.
        if (auto* kept = new (std::nothrow) uint8_t[16 * 1024]) std::memset(kept, 1, 16 * 1024);
    }
    if (fault_ == Fault::kFaultsAfterEditorCloses && FaultyPageClosings() > 0) WriteToNowhere();
    if (fault_ == Fault::kFaultsAfterShortState && badState_) WriteToNowhere();
    const HRESULT delivered = SampleSynth::RenderAndDeliver(frames);
    if (fault_ == Fault::kChangesFloatingPoint) SetX87Control(kX87InvalidAndZeroDivideMasks, 0);
    return delivered;
}

LONG FaultySynth::ClaimedLength(LONG bytes, WORD channels) const noexcept
{
    // One value per frame, as if the block were mono.
    return fault_ == Fault::kDeliversHalf && channels > 0 ? bytes / channels : bytes;
}

void FaultySynth::Filled(BYTE* buffer, LONG bufferBytes) noexcept
{
    if (fault_ == Fault::kOverrunsDeliveryBuffer && bufferBytes > 0) std::memset(buffer + bufferBytes, 0x5A, 16);
}

void FaultySynth::RenderFrames(float* out, WORD channels, LONG frames) noexcept
{
    if (fault_ == Fault::kOnlyWholeBlocks && frames != 256) {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(frames));
        return;
    }
    if (fault_ == Fault::kCrashesInDirectRender) WriteToNowhere();
    Scripted(ScriptedSite::kDirectRender);
    if ((fault_ == Fault::kSilentAfterLoad && loaded_) ||
        (fault_ == Fault::kSilentOffItsThread && GetCurrentThreadId() != maker_)) {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(frames));
        return;
    }
    if (fault_ == Fault::kUnsafeAcrossThreads) {
        // The shared scratch state, taken by a second render while the first works in it.
        const LONG rendering = InterlockedIncrement(&g_rendering);
        if (rendering > 1) WriteToNowhere();
        Busy(200.0);
        SampleSynth::RenderFrames(out, channels, frames);
        InterlockedDecrement(&g_rendering);
        return;
    }
    SampleSynth::RenderFrames(out, channels, frames);
    const size_t values = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    rendered_ += frames;
    if (fault_ == Fault::kNanAfterTenSeconds && rendered_ > 10 * 44100 && values > 0) out[0] = std::nanf("");
    if (fault_ == Fault::kNanPastTwoTo31Frames && rendered_ > (1LL << 31) && values > 0) out[0] = std::nanf("");
    if (fault_ == Fault::kFaultsAfterSeventySeconds && rendered_ > 70 * 44100) WriteToNowhere();
    if (fault_ == Fault::kLateOnset) {
        // 40 ms of each note's start left out.
        constexpr long long kLate = 40 * 44100 / 1000;
        for (LONG f = 0; f < frames && sinceNoteOn_ + f < kLate; ++f) {
            for (WORD c = 0; c < channels; ++c) out[static_cast<size_t>(f) * channels + c] = 0.0f;
        }
    }
    if (fault_ == Fault::kClicksAtNoteOn && sinceNoteOn_ == 0 && values > 0) {
        for (WORD c = 0; c < channels; ++c) out[c] = 1.0f;
    }
    if (fault_ == Fault::kDcOffset) {
        constexpr float kDc = 0.0596f;  // -24.5 dBFS
        for (size_t i = 0; i < values; ++i) {
            if (out[i] != 0.0f) out[i] += kDc;
        }
    }
    if (channels == 2 && (fault_ == Fault::kRightSilent || fault_ == Fault::kCancelsInMono)) {
        for (LONG f = 0; f < frames; ++f) {
            out[2 * static_cast<size_t>(f) + 1] = fault_ == Fault::kRightSilent ? 0.0f : -out[2 * static_cast<size_t>(f)];
        }
    }
    sinceNoteOn_ += frames;
    if (fault_ == Fault::kWritesNaN) out[0] = std::nanf("");
    if (fault_ == Fault::kOverrunsDirectBlock) {
        std::memset(out + static_cast<size_t>(channels) * static_cast<size_t>(frames), 0, 16);
    }
    if (fault_ == Fault::kWritesDirectBufferLater) {
        WriteLaterInto(&g_keptDirect, out, static_cast<size_t>(channels) * static_cast<size_t>(frames));
    }
}

void FaultySynth::PlayMessage(uint32_t message) noexcept
{
    if (fault_ == Fault::kNeverSilent && IsNoteOff(message)) return;
    if (fault_ == Fault::kIgnoresVelocityZero && (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) == 0) return;
    if (fault_ == Fault::kNeverReleasesTopNote && IsNoteOff(message) && ((message >> 8) & 0x7F) == 127) return;
    if (fault_ == Fault::kNeverReleasesNoteZero && IsNoteOff(message) && ((message >> 8) & 0x7F) == 0) return;
    if ((message & 0xF0) == 0x90 && !IsNoteOff(message)) sinceNoteOn_ = 0;
    if (fault_ == Fault::kPlaysFlat && ((message & 0xF0) == 0x90 || (message & 0xF0) == 0x80)) {
        const uint32_t note = (message >> 8) & 0x7F;
        if (note > 0) message = (message & ~0x7F00u) | ((note - 1) << 8);
    }
    if (fault_ == Fault::kSharesOneEngine) {
        EnterCriticalSection(InstancesLock());
        const std::vector<FaultySynth*> all = Instances();
        LeaveCriticalSection(InstancesLock());
        for (FaultySynth* each : all) each->SampleSynth::PlayMessage(message);
        return;
    }
    SampleSynth::PlayMessage(message);
}

namespace {

// What the thread's subclass calls down to: the host's procedure.
WNDPROC volatile g_belowHostProc = nullptr;

LRESULT CALLBACK FaultingHostSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kSubclassFaultMessage) CommitFault(TestFault::kAccessViolation);
    return CallWindowProcA(g_belowHostProc, window, message, wParam, lParam);
}

DWORD WINAPI SubclassHostWindow(void*)
{
    const HWND window = FindWindowA(kSubclassTargetClass, nullptr);
    if (window != nullptr) {
        g_belowHostProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaultingHostSubclass)));
    }
    return 0;
}

// Loads the helper from this DLL's folder, as a plug-in does, and has it
// subclass the host's window; the helper stays loaded.
DWORD WINAPI HelperSubclassesHostWindow(void*)
{
    char path[MAX_PATH] = {};
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&HelperSubclassesHostWindow), &self);
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    std::string file(path, length);
    file.resize(file.find_last_of("\\/") + 1);
    file += kPlugInHelperLibraryName;
    const HMODULE helper = LoadLibraryA(file.c_str());
    using SubclassFunction = BOOL (*)(const char*, UINT, UINT);
    const auto subclass = helper != nullptr ? reinterpret_cast<SubclassFunction>(
                                                  reinterpret_cast<void (*)()>(GetProcAddress(helper, "QuillHelperSubclass")))
                                            : nullptr;
    if (subclass != nullptr) subclass(kSubclassTargetClass, kSubclassFaultMessage, kHelperQuitMessage);
    return 0;
}

using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
using KillTimerFunction = BOOL(WINAPI*)(HWND, UINT_PTR);

HINSTANCE ThisInstance()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisInstance), &module);
    return module;
}

template <class F>
F User32Function(const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}

LRESULT CALLBACK NagWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kSubclassFaultMessage) CommitFault(TestFault::kAccessViolation);
    return DefWindowProcA(window, message, wParam, lParam);
}

void CALLBACK NagTimer(HWND window, UINT, UINT_PTR id, DWORD)
{
    if (const auto kill = User32Function<KillTimerFunction>("KillTimer")) kill(window, id);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &NagWindowProc;
    windowClass.hInstance = ThisInstance();
    windowClass.lpszClassName = kNagWindowClass;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    CreateWindowExA(0, kNagWindowClass, "nag", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, ThisInstance(), nullptr);
}

}  // namespace

HRESULT STDMETHODCALLTYPE FaultySynth::SetHostSite(IUnknown* site) noexcept
{
    if (site == nullptr) return E_POINTER;
    if (fault_ == Fault::kTimerMakesAWindowPastItsImports) {
        if (const auto set = User32Function<SetTimerFunction>("SetTimer")) set(nullptr, 0, 1, &NagTimer);
    }
    if (fault_ == Fault::kHelperSubclassesHostWindow) {
        const HANDLE thread = CreateThread(nullptr, 0, &HelperSubclassesHostWindow, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    }
    if (fault_ == Fault::kSubclassesHostWindowFromItsThread) {
        // Not waited for: the window's own thread is the host's, in this call.
        const HANDLE thread = CreateThread(nullptr, 0, &SubclassHostWindow, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    }
    if (fault_ == Fault::kRunsMessagesOnHostSite) {
        // As a plug-in that shows a window of its own there: the host's
        // windows get their messages inside the call.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    if (fault_ == Fault::kChangesFloatingPoint) SetX87Control(kX87Precision, 0);
    return fault_ == Fault::kRefusesHostSite ? E_FAIL : SampleSynth::SetHostSite(site);
}

HRESULT STDMETHODCALLTYPE FaultySynth::Halt() noexcept
{
    return fault_ == Fault::kNeverSilent || fault_ == Fault::kIgnoresStop ? S_OK : SampleSynth::Halt();
}

HRESULT STDMETHODCALLTYPE FaultySynth::TakeEvents(DWORD zero, IMfxDataQueue* queue) noexcept
{
    if (queue == nullptr) return E_POINTER;
    if (fault_ == Fault::kOverflowsInNotes) Recurse(0);
    if (fault_ == Fault::kLeaksMemory) {
        if (auto* kept = new (std::nothrow) uint8_t[64 * 1024]) std::memset(kept, 1, 64 * 1024);
    }
    Scripted(ScriptedSite::kTakeEvents);
    if (fault_ == Fault::kChangesFloatingPoint) SetMxcsrBits(kFlushToZeroAndDenormalsAreZero);
    return SampleSynth::TakeEvents(zero, queue);
}

HRESULT STDMETHODCALLTYPE FaultySynth::Save(IStream* stream, BOOL clearDirty) noexcept
{
    if (stream == nullptr) return E_POINTER;
    Scripted(ScriptedSite::kSave);
    if (fault_ == Fault::kThrowsInSave) {
        const ULONG_PTR info[3] = {0x19930520, 0, reinterpret_cast<ULONG_PTR>(kThrowInfo)};
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, info);
    }
    const HRESULT hr = SampleSynth::Save(stream, clearDirty);
    if (fault_ == Fault::kChangesFloatingPoint) SetX87Control(kX87Rounding, kX87Rounding);
    if (hr != S_OK || fault_ != Fault::kStateChanges) return hr;
    uint8_t serial[kSerialSize];
    for (ULONG i = 0; i < kSerialSize; ++i) serial[i] = static_cast<uint8_t>(serial_ >> (8 * i));
    ULONG written = 0;
    const HRESULT result = stream->Write(serial, kSerialSize, &written);
    if (FAILED(result)) return result;
    return written == kSerialSize ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT STDMETHODCALLTYPE FaultySynth::GetSizeMax(ULARGE_INTEGER* size) noexcept
{
    const HRESULT hr = SampleSynth::GetSizeMax(size);
    // The adapter saves exactly this many bytes.
    if (SUCCEEDED(hr) && fault_ == Fault::kStateChanges) size->QuadPart += kSerialSize;
    return hr;
}

HRESULT STDMETHODCALLTYPE FaultySynth::GetPages(CAUUID* pages) noexcept
{
    if (fault_ == Fault::kKeepsItsOwnSettings) return SampleSynth::GetPages(pages);
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    const Fault page = fault_ == Fault::kFaultsAfterEditorCloses    ? Fault::kEditorPage
                       : fault_ == Fault::kFaultsAtTwentiethOpening ? Fault::kTwentiethOpeningPage
                                                                    : Fault::kScriptedPage;
    pages->pElems[0] = FaultyClassOf(page).clsid;
    pages->cElems = 1;
    return S_OK;
}

FaultyScript ReadFaultyScript()
{
    char script[48] = {};
    int site = 0;
    int fault = 0;
    unsigned x87 = 0;
    if (GetEnvironmentVariableA(kFaultyScriptVariable, script, sizeof script) > 0 &&
        std::sscanf(script, "%d %d %x", &site, &fault, &x87) >= 2) {
        return {static_cast<ScriptedSite>(site), fault, x87};
    }
    return {ScriptedSite::kNone, 0, 0};
}

HRESULT STDMETHODCALLTYPE FaultySynth::Load(IStream* stream) noexcept
{
    if (stream == nullptr) return E_POINTER;
    Scripted(ScriptedSite::kLoad);
    if (fault_ == Fault::kKeepsItsOwnSettings) {
        uint8_t ignored[64];
        ULONG read = 0;
        stream->Read(ignored, sizeof ignored, &read);
        return S_OK;
    }
    if (fault_ == Fault::kFaultsAfterShortState) {
        ULARGE_INTEGER own = {};
        SampleSynth::GetSizeMax(&own);
        if (BytesAhead(stream, static_cast<ULONG>(own.QuadPart)) < own.QuadPart) {
            badState_ = true;  // taken as it came, to be read at the next render
            return S_OK;
        }
    }
    const HRESULT loaded = SampleSynth::Load(stream);
    if (SUCCEEDED(loaded)) loaded_ = true;
    return loaded;
}
