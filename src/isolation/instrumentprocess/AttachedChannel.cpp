#include "isolation/instrumentprocess/AttachedChannel.h"

#include <objbase.h>

#include <new>

#include "isolation/channel/ChannelRecords.h"
#include "isolation/instrumentprocess/LastChance.h"

namespace {

HANDLE HandleOf(uint32_t value) noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// What the serving thread gets: the channel, and the modes it starts under.
struct Attached {
    HANDLE section;
    channel::SharedChannel* shared;
    InstrumentServer::Exports exports;
    uint16_t fpuControl;
    uint32_t mxcsr;
};

// The channel's handles the host's side copied in, none inheritable, so
// nothing the plug-in starts gets one; closed when the channel goes.
void Disown(HANDLE section, const channel::SharedChannel* shared, bool close) noexcept
{
    if (shared != nullptr) {
        const uint32_t values[] = {shared->hostProcess, shared->audioRequestEvent, shared->audioReplyEvent,
                                   shared->controlRequestEvent, shared->controlReplyEvent};
        for (const uint32_t value : values) {
            if (close) {
                CloseHandle(HandleOf(value));
            } else {
                SetHandleInformation(HandleOf(value), HANDLE_FLAG_INHERIT, 0);
            }
        }
    }
    if (close) {
        if (shared != nullptr) UnmapViewOfFile(shared);
        CloseHandle(section);
    } else {
        SetHandleInformation(section, HANDLE_FLAG_INHERIT, 0);
    }
}

}  // namespace

bool AttachedChannel::Start(uint32_t sectionValue, const InstrumentServer::Exports& exports) noexcept
{
    const HANDLE section = HandleOf(sectionValue);
    auto* const shared = static_cast<channel::SharedChannel*>(
        MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(channel::SharedChannel)));
    if (shared == nullptr || shared->magic != channel::kMagic || shared->version != channel::kVersion ||
        shared->size != sizeof(channel::SharedChannel)) {
        if (shared != nullptr) UnmapViewOfFile(shared);
        CloseHandle(section);
        return false;
    }
    Disown(section, shared, false);
    auto* const attached = new (std::nothrow) Attached{section, shared, exports, 0, 0};
    if (attached == nullptr) {
        Disown(section, shared, true);
        return false;
    }
    // A new thread starts with the platform's x87 control word, not the
    // main thread's: the plug-in's construction there computes as it
    // would on the first channel's.
    asm volatile("fnstcw %0" : "=m"(attached->fpuControl));
    asm volatile("stmxcsr %0" : "=m"(attached->mxcsr));
    const HANDLE thread = CreateThread(nullptr, 0, &AttachedChannel::Serve, attached, 0, nullptr);
    if (thread == nullptr) {
        Disown(section, shared, true);
        delete attached;
        return false;
    }
    CloseHandle(thread);
    return true;
}

DWORD WINAPI AttachedChannel::Serve(void* argument)
{
    Attached* const attached = static_cast<Attached*>(argument);
    asm volatile("fldcw %0" : : "m"(attached->fpuControl));
    asm volatile("ldmxcsr %0" : : "m"(attached->mxcsr));
    LastChance::AddServerThread(GetCurrentThreadId());
    // The host's user-interface thread, which makes modules and their editors, is a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* const server =
        new (std::nothrow) InstrumentServer(attached->shared, attached->exports, InstrumentServer::Role::kAttached);
    const int served = server != nullptr ? server->Run() : 1;
    CoUninitialize();
    LastChance::RemoveServerThread(GetCurrentThreadId());
    if (served != 0) {
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(served));  // the host is gone, or no server: nobody to serve
    }
    // An audio thread that did not leave may still use the server and read
    // the channel: it keeps both, at the cost of their memory, rather than
    // fault on their end.
    if (server != nullptr && server->AudioLeft()) {
        delete server;
        Disown(attached->section, attached->shared, true);
    }
    delete attached;
    return 0;
}
