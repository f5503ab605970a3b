// The adapter DLL as a host sees it: loaded by its file name, exports taken
// by ordinal, table slots called as thiscall with exact argument counts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "AdapterExports.h"

// Calls fn as thiscall with count stack words; see ThiscallThunk.S. With
// entryOffset 0 to 12 the callee is entered that far past a 16-byte boundary,
// with a negative one where the caller's stack happens to be.
extern "C" uint32_t QuillCallThiscallAt(const void* fn, void* self, const uint32_t* args,
                                        int32_t count, int32_t* espDelta, int32_t entryOffset);

inline constexpr char kAdapterFileName[] = "Quillmere DXi Adapter.dll";

// Pointer or integer as one 32-bit stack word.
template <typename T>
uint32_t Word(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        return static_cast<uint32_t>(value);
    }
}

// The one word a deleting destructor slot takes (AdapterHandler slot 0,
// VeskModule slot 23), as `delete p` passes it: bit 0, give the memory back.
inline constexpr uint32_t kDeleteFlags = 1;

// An 8-bit boolean result lives in AL.
inline bool AsBool(uint32_t eax) { return (eax & 0xFF) != 0; }

struct SlotResult {
    uint32_t eax;
    int32_t stackDelta;  // 0 when the callee popped exactly its arguments
};

class AdapterLibrary {
public:
    explicit AdapterLibrary(const char* path = kAdapterFileName);
    ~AdapterLibrary();
    AdapterLibrary(const AdapterLibrary&) = delete;
    AdapterLibrary& operator=(const AdapterLibrary&) = delete;

    bool Loaded() const { return library_ != nullptr; }
    DWORD LoadError() const { return loadError_; }
    HMODULE Handle() const { return library_; }
    FARPROC Export(int ordinal) const;
    FARPROC ExportByName(const char* name) const;
    // Calls an export as cdecl with no arguments; 0 when it is missing.
    uint32_t CallExport(int ordinal) const;
    // Export 6 (cdecl: module, text, capacity): 1 when the module has faulted,
    // with its description in text; -1 when the library lacks the export.
    int32_t ModuleFault(void* module, char* text, int32_t capacity) const;
    // Export 7 (cdecl: module, text, capacity): the number of floating-point
    // mode changes the module's plug-in made, one line each in text; -1 when
    // the library lacks the export.
    int32_t ModuleFloatingPointChanges(void* module, char* text, int32_t capacity) const;
    // Export 9, alike: where the module's plug-in fell short of its blocks.
    int32_t ModuleDeliveries(void* module, char* text, int32_t capacity) const;

    static SlotResult CallSlot(void* object, int slot, std::initializer_list<uint32_t> args);
    static SlotResult CallThiscall(const void* fn, void* self, std::initializer_list<uint32_t> args);

private:
    // An export of the shape int32_t (cdecl*)(void* module, char* text, int32_t capacity); -1 without it.
    int32_t CallModuleText(int ordinal, void* module, char* text, int32_t capacity) const;

    HMODULE library_ = nullptr;
    DWORD loadError_ = 0;
};
