/*
 * Describes an address from VirtualQuery, the headers of the mapped image and the name of its
 * mapped file. MappedFile supplies the path from which Name takes the file name and which
 * IsPlatform compares with the Windows folder. Folder works that folder out once and keeps it in
 * two forms, since a mapped name may take either. An address that does not fit the question gives
 * false.
 */
#include "containment/guard/CodeAddress.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>

namespace {

// The image's mapped file, "\??\C:\windows\system32\ntdll.dll" under Wine,
// "\Device\HarddiskVolume1\Windows\System32\ntdll.dll" on Windows.
bool MappedFile(uintptr_t address, char* path, DWORD capacity) noexcept
{
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region ||
        region.Type != MEM_IMAGE) {
        return false;
    }
    const DWORD length = K32GetMappedFileNameA(GetCurrentProcess(), reinterpret_cast<void*>(address), path, capacity);
    // A length that fills the buffer may mean a cut path, which could give a wrong file name, so
    // it counts as a failure.
    return length > 0 && length < capacity;
}

bool StartsWithFolder(const char* path, const char* folder, size_t length) noexcept
{
    // The separator test keeps "C:\windows2" from passing as "C:\windows". Without the length test
    // an empty folder form would match any path that begins with a separator.
    return length > 0 && _strnicmp(path, folder, length) == 0 && (path[length] == '\\' || path[length] == '/');
}

// The Windows folder in both forms a mapped name may take; read once, on the
// first question, and the same for the whole process.
struct WindowsFolder {
    char dosForm[MAX_PATH + 8] = {};     // "\??\C:\windows"
    char deviceForm[2 * MAX_PATH] = {};  // "\Device\HarddiskVolume1\windows"
    size_t dosLength = 0;
    size_t deviceLength = 0;
};

const WindowsFolder& Folder() noexcept
{
    static WindowsFolder folder;
    static volatile LONG state = 0;  // 0 not read, 1 being read, 2 read
    if (state == 2) return folder;
    // The caller that moves state from 0 to 1 fills the folder; others wait until it is 2, which
    // is set only after both texts are complete.
    if (InterlockedCompareExchange(&state, 1, 0) == 0) {
        char windows[MAX_PATH] = {};
        const UINT length = GetSystemWindowsDirectoryA(windows, MAX_PATH);
        // When this fails both lengths stay 0, and as state still becomes 2 there is no second
        // try: IsPlatform then answers false for every address.
        if (length >= 3 && length < MAX_PATH && windows[1] == ':') {
            std::strcpy(folder.dosForm, "\\??\\");
            std::strcat(folder.dosForm, windows);
            folder.dosLength = std::strlen(folder.dosForm);
            const char drive[3] = {windows[0], ':', '\0'};
            char device[MAX_PATH] = {};
            // The sum counts the two characters of the drive, which are not copied, and so leaves
            // room for the terminator: 23 for "\Device\HarddiskVolume1" and 10 for "C:\Windows"
            // make a text of 31.
            if (QueryDosDeviceA(drive, device, MAX_PATH) != 0 && std::strlen(device) + length < sizeof folder.deviceForm) {
                std::strcpy(folder.deviceForm, device);
                std::strcat(folder.deviceForm, windows + 2);
                folder.deviceLength = std::strlen(folder.deviceForm);
            }
        }
        InterlockedExchange(&state, 2);
    } else {
        while (state != 2) Sleep(0);
    }
    return folder;
}

}  // namespace

bool CodeAddress::RegionOf(uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept
{
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region) return false;
    // A region is a run of pages with the same attributes, so inside an image it is usually one
    // part, not the whole that ImageOf gives.
    base = reinterpret_cast<uintptr_t>(region.BaseAddress);
    end = base + region.RegionSize;
    return true;
}

bool CodeAddress::ImageOf(uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept
{
    MEMORY_BASIC_INFORMATION region = {};
    if (address == 0 || VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region ||
        region.Type != MEM_IMAGE || region.AllocationBase == nullptr) {
        return false;
    }
    // AllocationBase is the start of the whole image, where its headers lie, even when address is
    // in a later section.
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(region.AllocationBase);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
    base = reinterpret_cast<uintptr_t>(dos);
    end = base + nt->OptionalHeader.SizeOfImage;
    return address < end;
}

bool CodeAddress::Name(uintptr_t address, char* name, size_t capacity, uintptr_t& offset) noexcept
{
    if (name == nullptr || capacity == 0) return false;
    name[0] = '\0';
    uintptr_t base = 0;
    uintptr_t end = 0;
    char path[2 * MAX_PATH] = {};
    if (!ImageOf(address, base, end) || !MappedFile(address, path, sizeof path)) return false;
    const char* file = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') file = p + 1;
    }
    // One byte is kept for the terminator, so a capacity of 1 gives an empty name and still
    // succeeds. On failure name is empty and offset is not written.
    const size_t length = std::min(std::strlen(file), capacity - 1);
    std::memcpy(name, file, length);
    name[length] = '\0';
    offset = address - base;
    return true;
}

bool CodeAddress::IsPlatform(uintptr_t address) noexcept
{
    char path[2 * MAX_PATH] = {};
    if (!MappedFile(address, path, sizeof path)) return false;
    const WindowsFolder& folder = Folder();
    return StartsWithFolder(path, folder.dosForm, folder.dosLength) ||
           StartsWithFolder(path, folder.deviceForm, folder.deviceLength);
}

bool CodeAddress::IsCode(uintptr_t address) noexcept
{
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT) {
        return false;
    }
    if (region.Type == MEM_IMAGE) return true;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A mask, not a comparison, because modifiers such as PAGE_GUARD may be set beside the access
    // bits.
    return (region.Protect & executable) != 0;
}
