/*
 * Passes the host's calls on to a module through a small block that Wrap makes. Calls go on only
 * while module_ is set; End clears it, and from then on the slots do nothing or answer zero, false
 * or null. The Describe methods also empty the caller's text first, so old content does not pass
 * for an answer.
 */
#include "host/DxiModuleFace.h"

#include <new>
#include <utility>

#include "host/DxiModule.h"

namespace {

void ClearText(char* text, size_t capacity) noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
}

}  // namespace

// Takes the module over in either outcome: after a null return the caller must not end it again. A
// null module gives null and leaves the last error as it was.
VeskModule* DxiModuleFace::Wrap(DxiModule* module) noexcept
{
    if (module == nullptr) return nullptr;
    auto* const face = new (std::nothrow) DxiModuleFace(module);
    if (face == nullptr) {
        module->End(kDeleteMemory);
        // Set after the module's end, whose own calls could change the thread's last error.
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    }
    return face;
}

// Each slot reads the module before the call and touches the face no more
// after it: the host may end the face from inside that very call.
int32_t DxiModuleFace::RegisterPorts(HostPortRegistry* registry) noexcept
{
    DxiModule* const module = module_;
    return module != nullptr ? module->RegisterPorts(registry) : 0;
}

void DxiModuleFace::LoadState(HostDataStream* stream) noexcept
{
    if (DxiModule* const module = module_) module->LoadState(stream);
}

void DxiModuleFace::SaveState(HostDataStream* stream) noexcept
{
    if (DxiModule* const module = module_) module->SaveState(stream);
}

bool DxiModuleFace::HasEditorPage(uint32_t index) noexcept
{
    DxiModule* const module = module_;
    return module != nullptr && module->HasEditorPage(index);
}

void* DxiModuleFace::OpenEditor(uint32_t index, void* parentWindow) noexcept
{
    DxiModule* const module = module_;
    return module != nullptr ? module->OpenEditor(index, parentWindow) : nullptr;
}

void DxiModuleFace::CloseEditor(uint32_t unused) noexcept
{
    if (DxiModule* const module = module_) module->CloseEditor(unused);
}

// The flags decide only about the face. module_ is null before the module's End runs, so a second
// End, or a slot called from within it, finds no module.
VeskModule* DxiModuleFace::End(uint32_t flags) noexcept
{
    // The module is the adapter's memory whenever its end is carried out;
    // the face is the host's from here on, or given back now.
    if (DxiModule* const module = std::exchange(module_, nullptr)) module->End(kDeleteMemory);
    if (flags & kDeleteMemory) delete this;
    return this;
}

void DxiModuleFace::OfferHostSite() noexcept
{
    if (DxiModule* const module = module_) module->OfferHostSite();
}

void DxiModuleFace::StopEvents() noexcept
{
    if (DxiModule* const module = module_) module->StopEvents();
}

bool DxiModuleFace::DescribeFault(char* text, size_t capacity) const noexcept
{
    // Comes before the null check, so an ended face leaves an empty string; a null text or a
    // capacity of 0 is not written to.
    ClearText(text, capacity);
    return module_ != nullptr && module_->DescribeFault(text, capacity);
}

bool DxiModuleFace::DescribeWait(char* text, size_t capacity) const noexcept
{
    ClearText(text, capacity);
    return module_ != nullptr && module_->DescribeWait(text, capacity);
}

int32_t DxiModuleFace::DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept
{
    ClearText(text, capacity);
    return module_ != nullptr ? module_->DescribeFloatingPointChanges(text, capacity) : 0;
}

int32_t DxiModuleFace::DescribeDeliveries(char* text, size_t capacity) const noexcept
{
    ClearText(text, capacity);
    return module_ != nullptr ? module_->DescribeDeliveries(text, capacity) : 0;
}
