/*
 * Drives one adapter module through numbered slots and through the two handlers it registers for
 * audio and notes. The constructor collects those handlers, so rendering and notes work as soon as
 * the object exists. The destructor gathers the module's last reports and then ends it, after
 * which the module pointer must not be used.
 */
#include "ModuleSession.h"

#include <algorithm>

#include "HostSession.h"

namespace {
// These numbers are positions in the module's table, so they must match the adapter's own order.
enum ModuleSlot { kRegisterPorts = 1, kLoadState = 2, kSaveState = 3, kHasEditorPage = 20, kOpenEditor = 21,
                  kCloseEditor = 22, kEnd = 23 };
}

ModuleSession::ModuleSession(void* module, const HostSession* session, std::vector<std::string>* faults,
                             std::vector<std::string>* floatingPoint)
    : module_(module), session_(session), faults_(faults), floatingPoint_(floatingPoint)
{
    RecordingPortRegistry ports;
    CallSlot(module_, kRegisterPorts, {Word(&ports)});
    // Either handler may be null; Render and SendNotes then do nothing.
    audio_ = ports.HandlerFor("audio");
    notes_ = ports.HandlerFor("notes");
}

ModuleSession::~ModuleSession()
{
    std::string text;
    // Like the floating-point changes below, the fault must be read while the module still exists.
    if (faults_ != nullptr && Fault(text)) faults_->push_back(text);
    // Asked before the end, which takes the module's record with it.
    if (floatingPoint_ != nullptr && session_ != nullptr) {
        for (auto& line : session_->ModuleFloatingPointChanges(module_)) {
            if (std::find(floatingPoint_->begin(), floatingPoint_->end(), line) == floatingPoint_->end()) {
                floatingPoint_->push_back(std::move(line));
            }
        }
    }
    CallSlot(module_, kEnd, {kDeleteFlags});
}

bool ModuleSession::Fault(std::string& text) const
{
    text.clear();
    return session_ != nullptr && session_->ModuleFault(module_, text);
}

void ModuleSession::Render(double* buffer, int32_t frames, int32_t channels)
{
    // The buffer is left untouched here, so the caller must not expect it to be cleared.
    if (audio_ == nullptr) return;
    double* buffers[1] = {buffer};
    AudioBlockRecord block = {buffers, frames, &channels};
    CallHandler(audio_, module_, &block);
}

void ModuleSession::SendNotes(const std::vector<int32_t>& codes, const std::vector<uint32_t>& velocities)
{
    if (notes_ == nullptr || codes.empty()) return;
    NoteBlockRecord block = {};
    block.codes = const_cast<int32_t*>(codes.data());
    block.velocities = const_cast<uint32_t*>(velocities.data());
    // The count comes from codes alone, so velocities must hold at least as many entries.
    block.count = static_cast<int32_t>(codes.size());
    CallHandler(notes_, module_, &block);
}

std::vector<uint8_t> ModuleSession::SaveState()
{
    MemoryDataStream stream;
    CallSlot(module_, kSaveState, {Word(&stream)});
    return stream.bytes;
}

void ModuleSession::LoadState(const std::vector<uint8_t>& bytes)
{
    MemoryDataStream stream;
    stream.bytes = bytes;
    CallSlot(module_, kLoadState, {Word(&stream)});
}

bool ModuleSession::HasEditorPage(uint32_t index)
{
    return AsBool(CallSlot(module_, kHasEditorPage, {index}));
}

HWND ModuleSession::OpenEditor(uint32_t index, HWND parent)
{
    // The caller has to handle a null window, as Probe does, and destroys the window itself after
    // CloseEditor.
    return reinterpret_cast<HWND>(CallSlot(module_, kOpenEditor, {index, Word(parent)}));
}

void ModuleSession::CloseEditor()
{
    CallSlot(module_, kCloseEditor, {0});
}
