#include "host/AdapterHandler.h"

#include <cstring>
#include <new>

#include "host/ClsidText.h"
#include "host/DxiCatalogue.h"
#include "host/DxiModule.h"
#include "host/DxiModuleFace.h"
#include "isolation/hostprocess/IsolatedModule.h"
#include "isolation/hostprocess/IsolationChoice.h"
#include "isolation/hostprocess/LearnedIsolation.h"

AdapterHandlerBase* AdapterHandler::End(uint32_t flags) noexcept
{
    if (flags & kDeleteMemory) {
        delete this;
    } else {
        this->~AdapterHandler();
    }
    return this;
}

// Blocks the host got from the adapter go back to the same heap; no
// destructor runs.
void AdapterHandler::FreeBlock(void* block) noexcept
{
    ::operator delete(block);
}

VeskModule* AdapterHandler::CreateModule(const char* clsidText) noexcept
{
    CLSID clsid;
    if (!ClsidFromText(clsidText, &clsid)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const int32_t entry = DxiCatalogue::FindByClsid(clsid);
    if (entry < 0 || DxiCatalogue::Description(entry)[0] == '\0') {
        SetLastError(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)));  // not in the catalogue
        return nullptr;
    }
    // The user's choice is read under the text the catalogue lists.
    char listed[DxiCatalogue::kTextCapacity];
    DxiCatalogue::ClsidTextAt(entry, listed);
    char group[IsolationChoice::kGroupBytes];
    if (IsolationChoice::IsIsolated(listed, group)) {
        return IsolatedModule::Create(listed, group);
    }
    VeskModule* const module = DxiModule::CreateInProcess(clsid);
    if (module != nullptr) {
        // What a module of the host's own process teaches, at its make and its end.
        DxiModuleFace::ModuleOf(module)->TeachAtEnd(listed, LearnedIsolation::ModuleMade(listed));
    }
    return module;
}

// The same ports for every instrument; only "audio" and "notes" get handlers.
void AdapterHandler::DeclarePorts(uint32_t, HostPortSink* sink) noexcept
{
    if (sink == nullptr) {
        return;
    }
    sink->DeclareInput("notes", 1);
    sink->DeclareInput("automation", 1);
    sink->DeclareOutput("audio", 1);
}

void AdapterHandler::DescriptionOf(uint32_t, const char* clsidText, char* out) noexcept
{
    DxiCatalogue::DescriptionOf(clsidText, out);
}

int32_t AdapterHandler::Slot6(uint32_t, uint32_t) noexcept
{
    return 11;
}

void AdapterHandler::Scan() noexcept
{
    DxiCatalogue::Scan();
}

int32_t AdapterHandler::Count() noexcept
{
    return DxiCatalogue::Count();
}

void AdapterHandler::DescriptionAt(int32_t index, char* out) noexcept
{
    DxiCatalogue::DescriptionAt(index, out);
}

void AdapterHandler::ClsidTextAt(int32_t index, char* out) noexcept
{
    DxiCatalogue::ClsidTextAt(index, out);
}

void AdapterHandler::Slot12() noexcept {}
