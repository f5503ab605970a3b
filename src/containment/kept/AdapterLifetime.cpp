#include "containment/kept/AdapterLifetime.h"

#include <cstdint>
#include <new>

#include "LiveObjects.h"

namespace {

HMODULE g_self = nullptr;
uintptr_t g_imageBegin = 0;
uintptr_t g_imageEnd = 0;
// References on the library the live objects hold: one from the first to the last.
volatile LONG g_held = 0;

// Threads inside a host call that holds the library. A host ending modules
// on more threads at once than this only gives some of them back later.
constexpr int kHostCallSlots = 8;
volatile LONG g_hostCallThreads[kHostCallSlots] = {};

// How far above the last object's end a return into the adapter is looked
// for: more than the frames of any release, less than a plug-in's own frames
// are likely to hold of the adapter's addresses.
constexpr uintptr_t kFramesBytes = 4096;
// A thread that seems to stay in the adapter's code keeps it mapped for good.
constexpr DWORD kGiveUpMillis = 30000;

struct Handoff {
    HANDLE thread;
    uintptr_t mark;         // a frame of the last object's end
    uintptr_t stackBottom;  // that thread's stack: its reservation
    uintptr_t stackBase;    // and its top
};

bool InImage(uintptr_t address)
{
    return address >= g_imageBegin && address < g_imageEnd;
}

uintptr_t StackBase()
{
    uintptr_t base;
    asm volatile("movl %%fs:4, %0" : "=r"(base));
    return base;
}

// Whether the thread runs outside the adapter's image with no return into it
// left in the frames above the mark. Read while it is suspended, so nothing
// that could wait on a lock it holds runs meanwhile.
bool HasLeft(const Handoff& handoff)
{
    if (SuspendThread(handoff.thread) == static_cast<DWORD>(-1)) {
        return false;
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    // A thread on another stack than its own cannot be read: it counts as
    // still inside.
    bool left = GetThreadContext(handoff.thread, &context) && !InImage(context.Eip) &&
                context.Esp >= handoff.stackBottom && context.Esp < handoff.stackBase;
    if (left) {
        const uintptr_t top =
            handoff.mark + kFramesBytes < handoff.stackBase ? handoff.mark + kFramesBytes : handoff.stackBase;
        for (uintptr_t at = context.Esp & ~uintptr_t{3}; left && at + 4 <= top; at += 4) {
            left = !InImage(*reinterpret_cast<const volatile uint32_t*>(at));
        }
    }
    ResumeThread(handoff.thread);
    return left;
}

}  // namespace

void AdapterLifetime::Attach(HINSTANCE self) noexcept
{
    g_self = self;
    const auto base = reinterpret_cast<uintptr_t>(self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    g_imageBegin = base;
    g_imageEnd = base + nt->OptionalHeader.SizeOfImage;
    LiveObjects::Listen(&AdapterLifetime::FirstObject, &AdapterLifetime::LastObject);
}

AdapterLifetime::HostCall::HostCall() noexcept
{
    const LONG thread = static_cast<LONG>(GetCurrentThreadId());
    for (int i = 0; i < kHostCallSlots && slot_ < 0; ++i) {
        if (InterlockedCompareExchange(&g_hostCallThreads[i], thread, 0) == 0) slot_ = i;
    }
}

AdapterLifetime::HostCall::~HostCall()
{
    if (slot_ >= 0) InterlockedExchange(&g_hostCallThreads[slot_], 0);
}

bool AdapterLifetime::InHostCall() noexcept
{
    const LONG thread = static_cast<LONG>(GetCurrentThreadId());
    for (int i = 0; i < kHostCallSlots; ++i) {
        if (g_hostCallThreads[i] == thread) return true;
    }
    return false;
}

void AdapterLifetime::FirstObject() noexcept
{
    HMODULE library = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&AdapterLifetime::FirstObject), &library)) {
        InterlockedIncrement(&g_held);
    }
}

void AdapterLifetime::LastObject() noexcept
{
    if (InterlockedDecrement(&g_held) < 0) {
        InterlockedIncrement(&g_held);  // the first object took none
        return;
    }
    if (InHostCall()) {
        FreeLibrary(g_self);  // the host's own reference keeps the library
        return;
    }
    // Anything failing here leaves the reference held: the library then stays
    // mapped for the rest of the process, which is safe.
    auto* handoff = new (std::nothrow) Handoff{};
    if (handoff == nullptr) {
        return;
    }
    handoff->thread = OpenThread(SYNCHRONIZE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                                 FALSE, GetCurrentThreadId());
    handoff->mark = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    handoff->stackBase = StackBase();
    MEMORY_BASIC_INFORMATION stack = {};
    if (VirtualQuery(reinterpret_cast<void*>(handoff->mark), &stack, sizeof stack) != 0) {
        handoff->stackBottom = reinterpret_cast<uintptr_t>(stack.AllocationBase);
    }
    HANDLE giver =
        handoff->thread != nullptr ? CreateThread(nullptr, 0, &GiveBackOnceLeft, handoff, 0, nullptr) : nullptr;
    if (giver == nullptr) {
        if (handoff->thread != nullptr) CloseHandle(handoff->thread);
        delete handoff;
        return;
    }
    CloseHandle(giver);
}

unsigned long __stdcall AdapterLifetime::GiveBackOnceLeft(void* parameter) noexcept
{
    const Handoff handoff = *static_cast<Handoff*>(parameter);
    delete static_cast<Handoff*>(parameter);
    bool left = false;
    for (DWORD waited = 0; !left && waited < kGiveUpMillis; ++waited) {
        left = WaitForSingleObject(handoff.thread, 0) != WAIT_TIMEOUT || HasLeft(handoff);
        if (!left) Sleep(1);
    }
    CloseHandle(handoff.thread);
    if (!left) {
        ExitThread(0);  // the reference stays: mapped for good
    }
    FreeLibraryAndExitThread(g_self, 0);
}
