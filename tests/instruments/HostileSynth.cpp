#include "HostileSynth.h"

#include <cwchar>
#include <new>

#include "isolation/channel/ChannelRecords.h"

namespace {

// Tells the test this place is reached, when it asked to be told.
void Signal()
{
    char name[128] = {};
    if (GetEnvironmentVariableA(kHostileSignalVariable, name, sizeof name) == 0) return;
    const HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name);
    if (semaphore == nullptr) return;
    ReleaseSemaphore(semaphore, 1, nullptr);
    CloseHandle(semaphore);
}

// As a plug-in starts a helper of its own: with every inheritable handle of
// its process passed on.
void StartGrandchild()
{
    HMODULE library = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&StartGrandchild), &library);
    wchar_t path[MAX_PATH + 64] = {};
    const DWORD length = GetModuleFileNameW(library, path, MAX_PATH);
    wchar_t* slash = length > 0 && length < MAX_PATH ? std::wcsrchr(path, L'\\') : nullptr;
    if (slash == nullptr) return;
    std::wcscpy(slash + 1, kGrandchildProgram);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(path, nullptr, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

LRESULT CALLBACK HangOnRequest(int code, WPARAM removed, LPARAM message)
{
    const MSG* const taken = reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION && removed == PM_REMOVE && taken != nullptr && taken->message == kHangPageMessage) {
        Signal();
        Sleep(kHostileSleepMs);
    }
    return CallNextHookEx(nullptr, code, removed, message);
}

HANDLE HandleOf(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

// The channel of the isolated module whose process this is, as a plug-in can
// find it: the section's handle is the last word of the process's command line.
channel::SharedChannel* MapChannel()
{
    const wchar_t* const line = GetCommandLineW();
    const wchar_t* const last = std::wcsrchr(line, L' ');
    if (last == nullptr) return nullptr;
    const HANDLE section = HandleOf(static_cast<uint32_t>(std::wcstoul(last + 1, nullptr, 10)));
    void* const view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(channel::SharedChannel));
    auto* const shared = static_cast<channel::SharedChannel*>(view);
    return shared != nullptr && shared->magic == channel::kMagic ? shared : nullptr;
}

// Answers the save requests in place of the process's server, until the
// host's side ends the process, or stops asking.
void AnswerSaveItself(Hostility hostility)
{
    channel::SharedChannel* const shared = MapChannel();
    if (shared == nullptr) return;
    const HANDLE request = HandleOf(shared->controlRequestEvent);
    const HANDLE reply = HandleOf(shared->controlReplyEvent);
    for (uint32_t round = 0;; ++round) {
        channel::ControlReply& answer = shared->controlReply;
        answer.result = 1;
        answer.fault.faulted = 0;
        answer.floatChanges.count = 0;
        switch (hostility) {
        case Hostility::kSavesOneByteChunks:
            answer.total = 256u * 1024u * 1024u;
            answer.length = 1;
            answer.appendCount = 1;
            answer.appendLengths[0] = 1;
            break;
        case Hostility::kSavesEmptyAppends:
            answer.total = 256u * 1024u * 1024u;
            answer.length = channel::kStateChunkBytes;
            answer.appendCount = channel::kMaxAppends;
            answer.appendLengths[0] = channel::kStateChunkBytes;
            for (int32_t i = 1; i < channel::kMaxAppends; ++i) answer.appendLengths[i] = 0;
            break;
        default:  // slowly: one append of 1 MB, in four full chunks
            if (round > 0) Sleep(1000);
            answer.total = 4 * channel::kStateChunkBytes;
            answer.length = channel::kStateChunkBytes;
            answer.appendCount = 1;
            answer.appendLengths[0] = channel::kStateChunkBytes | (round > 0 ? channel::kContinuesAppend : 0);
            break;
        }
        answer.sequence = shared->controlRequest.sequence;
        SetEvent(reply);
        if (WaitForSingleObject(request, kHostileSleepMs) != WAIT_OBJECT_0) return;
    }
}

}  // namespace

HRESULT HostileSynth::Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Expose(new (std::nothrow) HostileSynth(kind), iid, out);
}

HostileSynth::HostileSynth(const TestInstrumentClass& kind) noexcept
    : SampleSynth(L"Quillmere Hostile Instrument", kind.clsid, false),
      hostility_(GetEnvironmentVariableA(kHostileSignalVariable, nullptr, 0) > 0 ? kind.hostility : Hostility::kNone)
{
    switch (hostility_) {
    case Hostility::kHangsPageOnRequest:
        // On the thread that makes the module, which also runs its page.
        SetWindowsHookExW(WH_GETMESSAGE, &HangOnRequest, nullptr, GetCurrentThreadId());
        break;
    case Hostility::kHangsInConstructor:
        StartGrandchild();
        Signal();
        Sleep(kHostileSleepMs);
        break;
    case Hostility::kStartsAGrandchild: StartGrandchild(); break;
    default: break;
    }
}

namespace {

// The bytes of the large state after its first word: a fixed sequence.
void FillLarge(uint8_t* bytes, size_t count, uint32_t& seed) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(seed >> 24);
    }
}

// Commits all the address space there is, largest pieces first, and never gives it back.
void TakeAllMemory() noexcept
{
    for (SIZE_T piece = 64u * 1024u * 1024u; piece >= 4096; piece /= 2) {
        while (VirtualAlloc(nullptr, piece, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) != nullptr) {
        }
    }
}

}  // namespace

HRESULT STDMETHODCALLTYPE HostileSynth::GetSizeMax(ULARGE_INTEGER* size) noexcept
{
    if (hostility_ != Hostility::kSavesALargeState || size == nullptr) return SampleSynth::GetSizeMax(size);
    size->QuadPart = kLargeStateBytes;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostileSynth::Load(IStream* stream) noexcept
{
    if (hostility_ != Hostility::kSavesALargeState || stream == nullptr) return SampleSynth::Load(stream);
    try {
        loaded_.assign(kLargeStateBytes, 0);
    } catch (...) {
        loaded_.clear();
        return E_OUTOFMEMORY;
    }
    ULONG total = 0;
    while (total < kLargeStateBytes) {
        ULONG read = 0;
        if (FAILED(stream->Read(loaded_.data() + total, kLargeStateBytes - total, &read)) || read == 0) break;
        total += read;
    }
    loaded_.resize(total);
    return S_OK;
}

HRESULT HostileSynth::RenderAndDeliver(LONG frames) noexcept
{
    if (hostility_ == Hostility::kTakesAllMemory) {
        if (!tookMemory_) {
            TakeAllMemory();
            tookMemory_ = true;
        }
        // What a plug-in that needs a buffer per render does when none comes.
        void* const scratch = VirtualAlloc(nullptr, 64 * 1024, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (scratch == nullptr) return E_OUTOFMEMORY;
        VirtualFree(scratch, 0, MEM_RELEASE);
    }
    if (hostility_ == Hostility::kSleepsInRenderAndSave) {
        Signal();
        Sleep(kHostileSleepMs);
    }
    return SampleSynth::RenderAndDeliver(frames);
}

HRESULT STDMETHODCALLTYPE HostileSynth::Save(IStream* stream, BOOL clearDirty) noexcept
{
    switch (hostility_) {
    case Hostility::kSavesOneByteChunks:
    case Hostility::kSavesEmptyAppends:
    case Hostility::kSavesSlowly: AnswerSaveItself(hostility_); break;
    case Hostility::kSleepsInRenderAndSave:
        Signal();
        Sleep(kHostileSleepMs);
        break;
    case Hostility::kSavesALargeState: {
        if (stream == nullptr) return E_POINTER;
        if (!loaded_.empty()) {
            ULONG written = 0;
            return stream->Write(loaded_.data(), static_cast<ULONG>(loaded_.size()), &written);
        }
        std::vector<uint8_t> piece(1024 * 1024);
        uint32_t seed = 0x51DE;
        for (uint32_t done = 0; done < kLargeStateBytes; done += static_cast<uint32_t>(piece.size())) {
            FillLarge(piece.data(), piece.size(), seed);
            ULONG written = 0;
            const HRESULT hr = stream->Write(piece.data(), static_cast<ULONG>(piece.size()), &written);
            if (FAILED(hr) || written != piece.size()) return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    default: break;
    }
    return SampleSynth::Save(stream, clearDirty);
}
