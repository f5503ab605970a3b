#include "FaultySynth.h"

#include <process.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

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

bool IsNoteOff(uint32_t message)
{
    const uint32_t status = message & 0xF0;
    return status == 0x80 || (status == 0x90 && ((message >> 16) & 0x7F) == 0);
}


// The buffer a kWritesDirectBufferLater instance keeps, and how many values.
float* volatile g_keptBuffer = nullptr;
volatile LONG g_keptValues = 0;

DWORD WINAPI WriteKeptBuffer(void*)
{
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        float* const buffer = g_keptBuffer;
        for (LONG i = 0; i < g_keptValues; ++i) buffer[i] = 0.25f;
        Sleep(1);
    }
    return 0;
}

// Keeps the first buffer it is handed and writes into it from a thread of its own.
void WriteLaterInto(float* out, size_t values)
{
    if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_keptBuffer), out, nullptr) != nullptr) return;
    g_keptValues = static_cast<LONG>(values);
    if (HANDLE thread = CreateThread(nullptr, 0, &WriteKeptBuffer, nullptr, 0, nullptr)) CloseHandle(thread);
}

}  // namespace

HRESULT FaultySynth::Create(const FaultyClass& kind, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Expose(new (std::nothrow) FaultySynth(kind), iid, out);
}

FaultySynth::FaultySynth(const FaultyClass& kind) noexcept
    : SampleSynth(L"Quillmere Faulty Instrument", kind.clsid,
                  kind.fault == Fault::kCrashesInDirectRender || kind.fault == Fault::kScriptedByEnvironment ||
                      kind.fault == Fault::kOverrunsDirectBlock || kind.fault == Fault::kWritesDirectBufferLater),
      fault_(kind.fault),
      serial_(static_cast<uint32_t>(InterlockedIncrement(&g_instances)))
{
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

HRESULT STDMETHODCALLTYPE FaultySynth::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // No editor but the scripted kind's: the validator's editor check has nothing to open.
    if ((IsEqualIID(iid, IID_ISpecifyPropertyPages) && fault_ != Fault::kScriptedByEnvironment) ||
        IsEqualIID(iid, IID_ISynthControl)) {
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
    SampleSynth::RenderFrames(out, channels, frames);
    if (fault_ == Fault::kWritesNaN) out[0] = std::nanf("");
    if (fault_ == Fault::kOverrunsDirectBlock) {
        std::memset(out + static_cast<size_t>(channels) * static_cast<size_t>(frames), 0, 16);
    }
    if (fault_ == Fault::kWritesDirectBufferLater) WriteLaterInto(out, static_cast<size_t>(channels) * static_cast<size_t>(frames));
}

void FaultySynth::PlayMessage(uint32_t message) noexcept
{
    if (fault_ == Fault::kNeverSilent && IsNoteOff(message)) return;
    if (fault_ == Fault::kIgnoresVelocityZero && (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) == 0) return;
    SampleSynth::PlayMessage(message);
}

HRESULT STDMETHODCALLTYPE FaultySynth::SetHostSite(IUnknown* site) noexcept
{
    if (site == nullptr) return E_POINTER;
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
    return fault_ == Fault::kNeverSilent ? S_OK : SampleSynth::Halt();
}

HRESULT STDMETHODCALLTYPE FaultySynth::TakeEvents(DWORD zero, IMfxDataQueue* queue) noexcept
{
    if (queue == nullptr) return E_POINTER;
    if (fault_ == Fault::kOverflowsInNotes) Recurse(0);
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
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    for (const auto& kind : kFaultyClasses) {
        if (kind.fault == Fault::kScriptedPage) pages->pElems[0] = kind.clsid;
    }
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
    return SampleSynth::Load(stream);
}
