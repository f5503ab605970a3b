/*
 * Loads the adapter from the program's own folder, has it make one handler, and works that handler
 * through numbered slots. Open must succeed before a scan, count or text is asked for, because
 * those methods pass handler_ on without testing it. The texts come back through local buffers
 * that the slot fills.
 */
#include "AdapterSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum HandlerSlot { kEnd = 0, kScan = 8, kCount = 9, kDescriptionAt = 10, kClsidTextAt = 11 };

std::string LibraryPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = std::strrchr(path, '\\');
    if (slash != nullptr) slash[1] = '\0';
    return std::string(path) + kAdapterFileName;
}

}  // namespace

uint32_t CallSlotChecked(void* object, int slot, std::initializer_list<uint32_t> args)
{
    const SlotResult result = AdapterLibrary::CallSlot(object, slot, args);
    if (result.stackDelta != 0) {
        std::fprintf(stderr, "bench: slot %d left the stack unbalanced by %d bytes\n", slot, result.stackDelta);
        std::exit(3);
    }
    return result.eax;
}

AdapterSession::AdapterSession() : library_(LibraryPath().c_str()) {}

AdapterSession::~AdapterSession()
{
    // This body runs before library_ is destroyed, so the handler is ended while the library
    // object still exists.
    if (handler_ != nullptr) CallSlotChecked(handler_, kEnd);
}

bool AdapterSession::Open(std::string& error)
{
    if (!library_.Loaded()) {
        error = "cannot load " + std::string(kAdapterFileName) + " (error " + std::to_string(library_.LoadError()) + ")";
        return false;
    }
    handler_ = reinterpret_cast<void*>(library_.CallExport(AdapterLibrary::kCreateAdapterHandler));
    if (handler_ == nullptr) {
        error = "the adapter made no handler";
        return false;
    }
    return true;
}

void AdapterSession::Scan() const
{
    CallSlotChecked(handler_, kScan);
}

int32_t AdapterSession::Count() const
{
    return static_cast<int32_t>(CallSlotChecked(handler_, kCount));
}

std::string AdapterSession::ClsidTextAt(int32_t index) const
{
    // Zero-filled, so a slot that writes nothing yields an empty string.
    char text[64] = {};
    CallSlotChecked(handler_, kClsidTextAt, {Word(index), Word(text)});
    return text;
}

std::string AdapterSession::DescriptionAt(int32_t index) const
{
    char text[128] = {};  // the catalogue's text capacity
    CallSlotChecked(handler_, kDescriptionAt, {Word(index), Word(text)});
    return text;
}
