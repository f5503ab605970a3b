// A host the isolation tests can kill: it makes an isolated module of the
// instrument named on its command line and drives it until it is killed.
//   "Quillmere Isolation Host.exe" CLSID make             makes the module, no more
//   "Quillmere Isolation Host.exe" CLSID render-and-save  then saves on one thread and renders on another
// A third argument names the group every module runs in (a process of its own each without).
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>

#include "HostObjects.h"
#include "HostSession.h"

namespace {

constexpr int kRegisterPortsSlot = 1;
constexpr int kSaveStateSlot = 3;

// Every module isolated, in a user key of this process alone: volatile, so
// that a host killed mid-test leaves nothing in the prefix.
bool IsolateEverything(const char* group)
{
    const std::string root = "Software\\QuillmereTests\\IsolationHost" + std::to_string(GetCurrentProcessId());
    HKEY scratch = nullptr;
    HKEY choice = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &scratch, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, scratch) != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Isolated", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &choice, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    if (group != nullptr) {
        return RegSetValueExA(choice, "*", 0, REG_SZ, reinterpret_cast<const BYTE*>(group),
                              static_cast<DWORD>(std::strlen(group) + 1)) == ERROR_SUCCESS;
    }
    const DWORD on = 1;
    return RegSetValueExA(choice, "*", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on) == ERROR_SUCCESS;
}

DWORD WINAPI Save(void* module)
{
    MemoryDataStream stream;
    CallSlot(module, kSaveStateSlot, {Word(&stream)});
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HostSession session;
    std::string error;
    if (!IsolateEverything(argc == 4 ? argv[3] : nullptr) || !session.Open(error)) return 3;
    void* const module = session.CreateModule(argv[1]);
    if (module == nullptr) return 4;
    if (std::strcmp(argv[2], "render-and-save") == 0) {
        RecordingPortRegistry ports;
        CallSlot(module, kRegisterPortsSlot, {Word(&ports)});
        CloseHandle(CreateThread(nullptr, 0, &Save, module, 0, nullptr));
        double values[2 * 256] = {};
        double* buffers[1] = {values};
        int32_t channels = 2;
        AudioBlockRecord block = {buffers, 256, &channels};
        for (;;) CallHandler(ports.HandlerFor("audio"), module, &block);
    }
    // The test kills this process; nothing here ends by itself before that.
    Sleep(INFINITE);
    return 0;
}
