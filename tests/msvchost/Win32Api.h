// The few system functions the host calls, declared by hand: the host is
// built without the platform's headers and without a C runtime.
#pragma once

#include <stdint.h>

typedef void* HMODULE;
typedef void* HWND;
typedef void* HANDLE;
// An int rather than a bool: any nonzero value means success, so test against 0 and not against 1.
typedef int BOOL;
// Negative values are failures. Zero and positive values are successes, which is why the entry
// point tests com >= 0 and not com == 0.
typedef int32_t HRESULT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
// Only a placeholder type: cast it to the function's real signature and calling convention before
// the call.
typedef void (*FARPROC)();

struct Rect {
    int32_t left, top, right, bottom;
};

// PeekMessageA writes into this structure, so the order and width of the fields must match the
// system's own layout. A missing or narrower field would shift the ones after it, or let the
// system write past the end.
struct WindowMessage {
    HWND window;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;
    int32_t x, y;
};

// The system defines this selector as a negative number but takes it unsigned; the cast wraps -11
// to 0xFFFFFFF5.
constexpr uint32_t kStdOutputHandle = static_cast<uint32_t>(-11);
constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
constexpr uint32_t kGwChild = 5;
constexpr uint32_t kPmRemove = 1;

// In 32-bit code the callee pops its arguments under this convention. A declaration with a wrong
// parameter list would leave the stack pointer off after the call, or fail to link, as the
// argument size is part of the symbol's name.
#define WINAPI __stdcall
#define IMPORT extern "C" __declspec(dllimport)

// kernel32
IMPORT HMODULE WINAPI LoadLibraryA(const char* name);
IMPORT FARPROC WINAPI GetProcAddress(HMODULE module, const char* name);
IMPORT BOOL WINAPI FreeLibrary(HMODULE module);
IMPORT HMODULE WINAPI GetModuleHandleA(const char* name);
IMPORT HANDLE WINAPI GetStdHandle(uint32_t which);
// With a null overlapped argument, written must point to a real variable.
IMPORT BOOL WINAPI WriteFile(HANDLE file, const void* data, uint32_t size, uint32_t* written, void* overlapped);
IMPORT const char* WINAPI GetCommandLineA();
IMPORT HANDLE WINAPI GetProcessHeap();
IMPORT void* WINAPI HeapAlloc(HANDLE heap, uint32_t flags, uintptr_t size);
IMPORT BOOL WINAPI HeapFree(HANDLE heap, uint32_t flags, void* block);
IMPORT uint32_t WINAPI GetLastError();
// The noreturn mark lets a function with a result, such as _purecall, end in this call without a
// return statement.
IMPORT __declspec(noreturn) void WINAPI ExitProcess(uint32_t code);

// advapi32
typedef void* HKEY;
// A predefined handle, usable without opening it first. It is a macro because a reinterpret_cast
// cannot initialise a constexpr constant.
#define QDXI_HKEY_CURRENT_USER reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u))
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kKeyAllAccess = 0xF003F;
// The registry functions return an error code, so 0 is success here, the reverse of the BOOL
// functions above.
IMPORT int32_t WINAPI RegCreateKeyExA(HKEY parent, const char* name, uint32_t reserved, char* className, uint32_t options,
                                      uint32_t access, void* security, HKEY* key, uint32_t* disposition);
IMPORT int32_t WINAPI RegSetValueExA(HKEY key, const char* name, uint32_t reserved, uint32_t type, const void* data,
                                     uint32_t size);
// Redirects a predefined key for the calling process only. A null replacement restores the usual
// key, which must happen before the scratch key can be deleted under its real parent.
IMPORT int32_t WINAPI RegOverridePredefKey(HKEY predefined, HKEY replacement);
IMPORT int32_t WINAPI RegCloseKey(HKEY key);
IMPORT int32_t WINAPI RegDeleteTreeA(HKEY key, const char* subkey);

// user32
IMPORT HWND WINAPI CreateWindowExA(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                                   int32_t y, int32_t width, int32_t height, HWND parent, void* menu, HMODULE instance,
                                   void* param);
IMPORT BOOL WINAPI DestroyWindow(HWND window);
IMPORT BOOL WINAPI IsWindow(HWND window);
IMPORT HWND WINAPI GetParent(HWND window);
IMPORT HWND WINAPI GetWindow(HWND window, uint32_t relation);
IMPORT BOOL WINAPI GetWindowRect(HWND window, Rect* rect);
IMPORT int32_t WINAPI GetClassNameA(HWND window, char* name, int32_t size);
IMPORT int32_t WINAPI GetWindowTextA(HWND window, char* text, int32_t size);
IMPORT BOOL WINAPI PeekMessageA(WindowMessage* message, HWND window, uint32_t first, uint32_t last, uint32_t remove);
IMPORT BOOL WINAPI TranslateMessage(const WindowMessage* message);
IMPORT LPARAM WINAPI DispatchMessageA(const WindowMessage* message);

// ole32
IMPORT HRESULT WINAPI CoInitialize(void* reserved);
IMPORT void WINAPI CoUninitialize();

#undef IMPORT
