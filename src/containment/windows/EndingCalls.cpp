#include "containment/windows/EndingCalls.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "containment/AdapterImage.h"
#include "containment/guard/GuardSlot.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginImports.h"

namespace {

// Whether a guarded call into a module runs on this thread, innermost: then
// the calling code is the plug-in's, and its guard is the one to end it.
bool InGuardedCall() noexcept
{
    const auto* frame = static_cast<const PluginGuardFrame*>(GuardSlot::Get());
    return frame != nullptr && frame->guard != nullptr;
}

[[noreturn]] void RaiseEnding(const char* call, uint32_t value, EndingForm form) noexcept
{
    const ULONG_PTR information[3] = {reinterpret_cast<ULONG_PTR>(call), value, form};
    RaiseException(kEndingCallCode, EXCEPTION_NONCONTINUABLE, 3, information);
    // A plug-in's handler that takes a noncontinuable exception and goes on
    // gets another exception from the platform, never a way back here.
    for (;;) {
        Sleep(INFINITE);
    }
}

// The C runtimes a plug-in may import them from; each gets stand-ins of its
// own, which outside a guarded call go on to that runtime's function.
constexpr const char* kRuntimes[] = {"msvcrt.dll",   "ucrtbase.dll", "msvcr120.dll", "msvcr110.dll", "msvcr100.dll",
                                     "msvcr90.dll",  "msvcr80.dll",  "msvcr71.dll",  "msvcr70.dll",  "msvcrt20.dll"};
constexpr size_t kRuntimeCount = sizeof kRuntimes / sizeof kRuntimes[0];

using ExitFn = void(__cdecl*)(int);
using AbortFn = void(__cdecl*)();
ExitFn g_exit[kRuntimeCount] = {};
ExitFn g_quickExit[kRuntimeCount] = {};
AbortFn g_abort[kRuntimeCount] = {};

using ExitProcessFn = void(WINAPI*)(UINT);
using TerminateProcessFn = BOOL(WINAPI*)(HANDLE, UINT);
using ExitThreadFn = void(WINAPI*)(DWORD);
using FreeLibraryFn = BOOL(WINAPI*)(HMODULE);
using LoadLibraryAFn = HMODULE(WINAPI*)(LPCSTR);
using LoadLibraryWFn = HMODULE(WINAPI*)(LPCWSTR);
using LoadLibraryExAFn = HMODULE(WINAPI*)(LPCSTR, HANDLE, DWORD);
using LoadLibraryExWFn = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);
ExitProcessFn g_exitProcess = nullptr;
TerminateProcessFn g_terminateProcess = nullptr;
ExitThreadFn g_exitThread = nullptr;
FreeLibraryFn g_freeLibrary = nullptr;
LoadLibraryAFn g_loadLibraryA = nullptr;
LoadLibraryWFn g_loadLibraryW = nullptr;
LoadLibraryExAFn g_loadLibraryExA = nullptr;
LoadLibraryExWFn g_loadLibraryExW = nullptr;

template <size_t I>
struct RuntimeStand {
    static void __cdecl Exit(int code)
    {
        if (InGuardedCall()) RaiseEnding("exit", static_cast<uint32_t>(code), kEndingSigned);
        g_exit[I](code);
    }
    static void __cdecl QuickExit(int code)
    {
        if (InGuardedCall()) RaiseEnding("_exit", static_cast<uint32_t>(code), kEndingSigned);
        g_quickExit[I](code);
    }
    static void __cdecl Abort()
    {
        if (InGuardedCall()) RaiseEnding("abort", 0, kEndingNoValue);
        g_abort[I]();
    }
};

bool IsThisProcess(HANDLE process) noexcept
{
    return process == GetCurrentProcess() || (process != nullptr && GetProcessId(process) == GetCurrentProcessId());
}

struct KernelStand {
    static void WINAPI ExitProcess(UINT code)
    {
        if (InGuardedCall()) RaiseEnding("ExitProcess", code, kEndingUnsigned);
        g_exitProcess(code);
    }
    static BOOL WINAPI TerminateProcess(HANDLE process, UINT code)
    {
        if (InGuardedCall() && IsThisProcess(process)) RaiseEnding("TerminateProcess", code, kEndingUnsigned);
        return g_terminateProcess(process, code);
    }
    static void WINAPI ExitThread(DWORD code)
    {
        if (InGuardedCall()) RaiseEnding("ExitThread", code, kEndingUnsigned);
        g_exitThread(code);
    }
    static BOOL WINAPI FreeLibrary(HMODULE module)
    {
        if (module != nullptr && module == LibraryInstance() && InGuardedCall()) {
            RaiseEnding("FreeLibrary on the adapter", 0, kEndingNamed);
        }
        return g_freeLibrary(module);
    }
    static HMODULE WINAPI LoadLibraryA(LPCSTR name)
    {
        return Loaded(g_loadLibraryA(name));
    }
    static HMODULE WINAPI LoadLibraryW(LPCWSTR name)
    {
        return Loaded(g_loadLibraryW(name));
    }
    static HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
    {
        return Loaded(g_loadLibraryExA(name, file, flags), flags);
    }
    static HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags)
    {
        return Loaded(g_loadLibraryExW(name, file, flags), flags);
    }
    // A module loaded as data or an image resource has no imports to patch.
    static HMODULE Loaded(HMODULE module, DWORD flags = 0) noexcept
    {
        constexpr DWORD kAsData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
        if (module != nullptr && (flags & kAsData) == 0) {
            const DWORD error = GetLastError();
            PluginImports::NoteLoaded(module);
            SetLastError(error);
        }
        return module;
    }
};

// Filled under g_resolve before each patch (a runtime loaded since gets its
// entries then); entries once filled keep their value, so a patch made with
// an earlier fill is put back by a later one. Lock order: g_resolve, then
// PluginImports' own.
SRWLOCK g_resolve = SRWLOCK_INIT;
constexpr size_t kKernelNames = 8;
constexpr size_t kTableSize = 2 * kKernelNames + 3 * kRuntimeCount;
PluginImports::Replacement g_table[kTableSize] = {};

const void* Address(HMODULE module, const char* name) noexcept
{
    return module != nullptr ? reinterpret_cast<const void*>(GetProcAddress(module, name)) : nullptr;
}

template <size_t... I>
void ResolveRuntimes(std::index_sequence<I...>) noexcept
{
    const void* const exits[] = {reinterpret_cast<const void*>(&RuntimeStand<I>::Exit)...};
    const void* const quickExits[] = {reinterpret_cast<const void*>(&RuntimeStand<I>::QuickExit)...};
    const void* const aborts[] = {reinterpret_cast<const void*>(&RuntimeStand<I>::Abort)...};
    for (size_t i = 0; i < kRuntimeCount; ++i) {
        PluginImports::Replacement* const row = g_table + 2 * kKernelNames + 3 * i;
        if (row[0].platform != nullptr) continue;
        const HMODULE runtime = GetModuleHandleA(kRuntimes[i]);
        if (runtime == nullptr) continue;
        // Through the generic function type, which any function type casts to and from.
        const auto find = [runtime](const char* name) {
            return reinterpret_cast<void (*)()>(GetProcAddress(runtime, name));
        };
        const auto exitAt = reinterpret_cast<ExitFn>(find("exit"));
        const auto quickExitAt = reinterpret_cast<ExitFn>(find("_exit"));
        const auto abortAt = reinterpret_cast<AbortFn>(find("abort"));
        if (exitAt == nullptr || quickExitAt == nullptr || abortAt == nullptr) continue;
        g_exit[i] = exitAt;
        g_quickExit[i] = quickExitAt;
        g_abort[i] = abortAt;
        row[1] = {reinterpret_cast<const void*>(quickExitAt), quickExits[i]};
        row[2] = {reinterpret_cast<const void*>(abortAt), aborts[i]};
        row[0] = {reinterpret_cast<const void*>(exitAt), exits[i]};
    }
}

void Resolve() noexcept
{
    if (g_table[0].platform == nullptr) {
        const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        const HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
        const auto find = [kernel32](const char* name) {
            return reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name));
        };
        g_exitProcess = reinterpret_cast<ExitProcessFn>(find("ExitProcess"));
        g_terminateProcess = reinterpret_cast<TerminateProcessFn>(find("TerminateProcess"));
        g_exitThread = reinterpret_cast<ExitThreadFn>(find("ExitThread"));
        g_freeLibrary = reinterpret_cast<FreeLibraryFn>(find("FreeLibrary"));
        g_loadLibraryA = reinterpret_cast<LoadLibraryAFn>(find("LoadLibraryA"));
        g_loadLibraryW = reinterpret_cast<LoadLibraryWFn>(find("LoadLibraryW"));
        g_loadLibraryExA = reinterpret_cast<LoadLibraryExAFn>(find("LoadLibraryExA"));
        g_loadLibraryExW = reinterpret_cast<LoadLibraryExWFn>(find("LoadLibraryExW"));
        const std::pair<const char*, const void*> kernel[kKernelNames] = {
            {"ExitProcess", reinterpret_cast<const void*>(&KernelStand::ExitProcess)},
            {"TerminateProcess", reinterpret_cast<const void*>(&KernelStand::TerminateProcess)},
            {"ExitThread", reinterpret_cast<const void*>(&KernelStand::ExitThread)},
            {"FreeLibrary", reinterpret_cast<const void*>(&KernelStand::FreeLibrary)},
            {"LoadLibraryA", reinterpret_cast<const void*>(&KernelStand::LoadLibraryA)},
            {"LoadLibraryW", reinterpret_cast<const void*>(&KernelStand::LoadLibraryW)},
            {"LoadLibraryExA", reinterpret_cast<const void*>(&KernelStand::LoadLibraryExA)},
            {"LoadLibraryExW", reinterpret_cast<const void*>(&KernelStand::LoadLibraryExW)},
        };
        const bool all = g_exitProcess != nullptr && g_terminateProcess != nullptr && g_exitThread != nullptr &&
                         g_freeLibrary != nullptr && g_loadLibraryA != nullptr && g_loadLibraryW != nullptr &&
                         g_loadLibraryExA != nullptr && g_loadLibraryExW != nullptr;
        // The same functions as imported through the API sets, which land in kernelbase.
        for (size_t i = 0; all && i < kKernelNames; ++i) {
            const void* const base = Address(kernelbase, kernel[i].first);
            const void* const main = Address(kernel32, kernel[i].first);
            g_table[kKernelNames + i] = {base != main ? base : nullptr, kernel[i].second};
        }
        // The first row last: it says the kernel's rows are filled.
        for (size_t i = all ? kKernelNames : 0; i-- > 0;) {
            g_table[i] = {Address(kernel32, kernel[i].first), kernel[i].second};
        }
    }
    ResolveRuntimes(std::make_index_sequence<kRuntimeCount>());
}

}  // namespace

void EndingCalls::Adopt(HMODULE module) noexcept
{
    // The host's own code calls them as the host's, wherever it runs.
    if (module == nullptr || module == LibraryInstance() || module == GetModuleHandleW(nullptr)) return;
    AcquireSRWLockExclusive(&g_resolve);
    Resolve();
    PluginImports::Patch(module, g_table, kTableSize);
    ReleaseSRWLockExclusive(&g_resolve);
}

void EndingCalls::LetGo(HMODULE module) noexcept
{
    if (module == nullptr || module == LibraryInstance() || module == GetModuleHandleW(nullptr)) return;
    AcquireSRWLockExclusive(&g_resolve);
    PluginImports::Unpatch(module, g_table, kTableSize);
    ReleaseSRWLockExclusive(&g_resolve);
}
