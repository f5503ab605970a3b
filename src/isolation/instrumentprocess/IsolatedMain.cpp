// The instrument's own process: started by the host's side of an isolated
// module with the channel's section handle on its command line, it loads
// the adapter DLL beside it and serves one module until the module ends or
// the host goes; a group's process serves its modules' channels, each added
// on the first channel's control lane, until the host's side ends it.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cwchar>

#include "AdapterExports.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/instrumentprocess/HostWatch.h"
#include "isolation/instrumentprocess/InstrumentServer.h"
#include "isolation/instrumentprocess/LastChance.h"

namespace {

constexpr wchar_t kAdapterName[] = L"Quillmere DXi Adapter.dll";

enum ExitCode { kServed = 0, kUsage = 2, kNoChannel = 3, kNoAdapter = 4 };

HMODULE LoadAdapterBesideUs() noexcept
{
    wchar_t path[MAX_PATH + 64];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* const folderEnd = slash != nullptr ? slash + 1 : path;
    std::wcscpy(folderEnd, kAdapterName);
    return LoadLibraryW(path);
}

// The channel's handles were copied in uninheritable; kept so whatever
// made them, since every process the plug-in starts with its handles
// would get an inheritable one.
void KeepFromChildren(HANDLE section, const channel::SharedChannel& shared) noexcept
{
    const uint32_t values[] = {shared.hostProcess, shared.audioRequestEvent, shared.audioReplyEvent,
                               shared.controlRequestEvent, shared.controlReplyEvent};
    SetHandleInformation(section, HANDLE_FLAG_INHERIT, 0);
    for (const uint32_t value : values) {
        SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), HANDLE_FLAG_INHERIT, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A fault here is the host's to report; no box waits for a person.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc != 2) return kUsage;
    const HANDLE section = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(argv[1], nullptr, 10)));
    void* const view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(channel::SharedChannel));
    auto* const shared = static_cast<channel::SharedChannel*>(view);
    if (shared == nullptr || shared->magic != channel::kMagic || shared->version != channel::kVersion ||
        shared->size != sizeof(channel::SharedChannel)) {
        return kNoChannel;
    }
    // Before anything else runs: from here this process ends with the host's.
    HostWatch::Start(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(shared->hostProcess)));
    KeepFromChildren(section, *shared);
    LastChance::Install(&shared->crash, &shared->lastRaised, GetCurrentThreadId());
    // The host's user-interface thread, which makes modules and their editors, is a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HMODULE adapter = LoadAdapterBesideUs();
    const auto make = adapter != nullptr ? reinterpret_cast<InstrumentServer::MakeModule>(reinterpret_cast<void*>(
                                               GetProcAddress(adapter, MAKEINTRESOURCEA(adapter_export::kVeskInProcessModule))))
                                         : nullptr;
    const auto describe = adapter != nullptr ? reinterpret_cast<InstrumentServer::DescribeFault>(reinterpret_cast<void*>(
                                                   GetProcAddress(adapter, MAKEINTRESOURCEA(adapter_export::kVeskModuleFault))))
                                             : nullptr;
    const auto changes = adapter != nullptr ? reinterpret_cast<InstrumentServer::DescribeChanges>(reinterpret_cast<void*>(
                                                  GetProcAddress(adapter, MAKEINTRESOURCEA(adapter_export::kVeskModuleFloatingPointChanges))))
                                            : nullptr;
    const auto deliveries = adapter != nullptr ? reinterpret_cast<InstrumentServer::DescribeDeliveries>(reinterpret_cast<void*>(
                                                     GetProcAddress(adapter, MAKEINTRESOURCEA(adapter_export::kVeskModuleDeliveries))))
                                               : nullptr;
    if (make == nullptr || describe == nullptr || changes == nullptr || deliveries == nullptr) return kNoAdapter;
    InstrumentServer server(shared, {make, describe, changes, deliveries}, InstrumentServer::Role::kFirst);
    const int served = server.Run();
    // The plug-in's DLLs may hang or fault in their detach: the module has
    // ended, so nothing is left to do that they could spoil.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(served));
    return served;
}
