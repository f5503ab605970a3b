// qdxi: drives the adapter through its exports and tables, as a host does.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "AdapterLibrary.h"

namespace {

enum HandlerSlot { kEnd = 0, kScan = 8, kCount = 9, kDescriptionAt = 10, kClsidTextAt = 11 };

// A slot call that fails loudly when the stack does not balance.
uint32_t Call(void* object, int slot, std::initializer_list<uint32_t> args = {})
{
    const SlotResult result = AdapterLibrary::CallSlot(object, slot, args);
    if (result.stackDelta != 0) {
        std::fprintf(stderr, "qdxi: slot %d unbalanced the stack by %d bytes\n", slot, result.stackDelta);
        std::exit(3);
    }
    return result.eax;
}

std::string LibraryPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = std::strrchr(path, '\\');
    if (slash != nullptr) {
        slash[1] = '\0';
    }
    return std::string(path) + kAdapterFileName;
}

int List(AdapterLibrary& library)
{
    void* handler = reinterpret_cast<void*>(library.CallExport(AdapterLibrary::kCreateAdapterHandler));
    if (handler == nullptr) {
        std::fprintf(stderr, "qdxi: the adapter made no handler\n");
        return 1;
    }
    Call(handler, kScan);
    const int32_t count = static_cast<int32_t>(Call(handler, kCount));
    std::printf("%d DXi instrument%s\n", count, count == 1 ? "" : "s");
    for (int32_t i = 0; i < count; ++i) {
        char description[128] = {};
        char clsid[39] = {};
        Call(handler, kDescriptionAt, {Word(i), Word(description)});
        Call(handler, kClsidTextAt, {Word(i), Word(clsid)});
        std::printf("%-40s %s\n", description, clsid);
    }
    Call(handler, kEnd);
    return 0;
}

void Usage()
{
    std::fprintf(stderr, "usage: qdxi list\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    const std::string command = argv[1];
    if (command != "list") {
        Usage();
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status;
    {
        AdapterLibrary library(LibraryPath().c_str());
        if (!library.Loaded()) {
            std::fprintf(stderr, "qdxi: cannot load %s (error %lu)\n", kAdapterFileName, library.LoadError());
            status = 1;
        } else {
            status = List(library);
        }
    }
    CoUninitialize();
    return status;
}
