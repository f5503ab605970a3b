/*
 * Wraps one module's life: the constructor has the module register its ports and keeps the audio
 * and notes handlers, the methods then go through those handlers or through numbered slots, and
 * the destructor gathers reports and ends the module. Later calls to the module pass through
 * Watched, so a watch set with SetWatch sees both sides of each. Fault and the reports ask the
 * HostSession instead and are not watched.
 */
#include "ModuleSession.h"

#include <algorithm>

#include "HostSession.h"

namespace {
// The numbers CallSlot takes. The watch texts below repeat some of them by hand ("slot 23"), so a
// change here needs one there.
enum ModuleSlot { kRegisterPorts = 1, kLoadState = 2, kSaveState = 3, kHasEditorPage = 20, kOpenEditor = 21,
                  kCloseEditor = 22, kEnd = 23, kStopEvents = 25 };
}

namespace {

// Each line once, in the order first seen.
void AddNew(std::vector<std::string>* into, std::vector<std::string> lines)
{
    if (into == nullptr) return;
    for (auto& line : lines) {
        // Searches the lines just added too, so repeats within one batch also collapse: {"a"}
        // given {"b", "a", "b"} becomes {"a", "b"}.
        if (std::find(into->begin(), into->end(), line) == into->end()) into->push_back(std::move(line));
    }
}

// The call between the watch's two halves.
template <class Call>
auto Watched(ModuleCallWatch* watch, const char* name, Call call, bool audioPath = false)
{
    if (watch != nullptr) watch->Before();
    struct After {
        ModuleCallWatch* watch;
        const char* name;
        bool audioPath;
        // A destructor runs after the return value is made, so After follows the call whatever its
        // return type, void included.
        ~After()
        {
            if (watch != nullptr) watch->After(name, audioPath);
        }
    } after{watch, name, audioPath};
    return call();
}

}  // namespace

ModuleSession::ModuleSession(void* module, const HostSession* session, std::vector<std::string>* faults,
                             std::vector<std::string>* floatingPoint, std::vector<std::string>* deliveries)
    : module_(module), session_(session), faults_(faults), floatingPoint_(floatingPoint), deliveries_(deliveries)
{
    // Lives only for this constructor; just the two handlers outlast it.
    RecordingPortRegistry ports;
    CallSlot(module_, kRegisterPorts, {Word(&ports)});
    audio_ = ports.HandlerFor("audio");
    notes_ = ports.HandlerFor("notes");
}

ModuleSession::~ModuleSession()
{
    std::string text;
    // Not merged as the lists below are: two modules with the same fault leave two lines.
    if (faults_ != nullptr && Fault(text)) faults_->push_back(text);
    // Asked before the end, which takes the module's records with it.
    if (session_ != nullptr) {
        if (floatingPoint_ != nullptr) AddNew(floatingPoint_, session_->ModuleFloatingPointChanges(module_));
        if (deliveries_ != nullptr) AddNew(deliveries_, session_->ModuleDeliveries(module_));
    }
    // The watch's After half comes once the module has ended, so it must not use the module.
    Watched(watch_, "ending the module (slot 23)", [&] { return CallSlot(module_, kEnd, {kDeleteFlags}); });
}

bool ModuleSession::Fault(std::string& text) const
{
    // Cleared first, so without a session the caller gets false and no stale text.
    text.clear();
    return session_ != nullptr && session_->ModuleFault(module_, text);
}

void ModuleSession::Render(double* buffer, int32_t frames, int32_t channels)
{
    // Without a handler the buffer stays as it was and the watch hears nothing.
    if (audio_ == nullptr) return;
    // Samples are interleaved, so one pointer serves any channel count.
    double* buffers[1] = {buffer};
    AudioBlockRecord block = {buffers, frames, &channels};
    Watched(watch_, "rendering a block (the audio handler)", [&] { CallHandler(audio_, module_, &block); }, true);
}

void ModuleSession::SendNotes(const std::vector<int32_t>& codes, const std::vector<uint32_t>& velocities)
{
    if (notes_ == nullptr || codes.empty()) return;
    NoteBlockRecord block = {};
    block.codes = const_cast<int32_t*>(codes.data());
    block.velocities = const_cast<uint32_t*>(velocities.data());
    // The count comes from codes alone, so velocities must be at least as long.
    block.count = static_cast<int32_t>(codes.size());
    Watched(watch_, "passing notes (the notes handler)", [&] { CallHandler(notes_, module_, &block); }, true);
}

std::vector<uint8_t> ModuleSession::SaveState()
{
    MemoryDataStream stream;
    Watched(watch_, "saving its state (slot 3)", [&] { return CallSlot(module_, kSaveState, {Word(&stream)}); });
    return stream.bytes;
}

void ModuleSession::LoadState(const std::vector<uint8_t>& bytes)
{
    MemoryDataStream stream;
    stream.bytes = bytes;
    Watched(watch_, "loading a state (slot 2)", [&] { return CallSlot(module_, kLoadState, {Word(&stream)}); });
}

bool ModuleSession::HasEditorPage(uint32_t index)
{
    return AsBool(Watched(watch_, "asking for an editor page (slot 20)", [&] { return CallSlot(module_, kHasEditorPage, {index}); }));
}

HWND ModuleSession::OpenEditor(uint32_t index, HWND parent)
{
    return reinterpret_cast<HWND>(
        Watched(watch_, "opening the editor (slot 21)", [&] { return CallSlot(module_, kOpenEditor, {index, Word(parent)}); }));
}

void ModuleSession::CloseEditor()
{
    Watched(watch_, "closing the editor (slot 22)", [&] { return CallSlot(module_, kCloseEditor, {0}); });
}

void ModuleSession::StopEvents()
{
    Watched(watch_, "the host's stop (slot 25)", [&] { return CallSlot(module_, kStopEvents); });
}
