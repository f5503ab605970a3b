/*
 * Drives one module through its slots and its two handlers, and fails the running test when a call
 * disturbs the exception chain or writes past a block. A constructor sets the module and then
 * takes the handlers, which Render and Notes need. Loading, saving and the editor go through Slot;
 * calls that bypass it compare the chain's head themselves. After End no call may go into the
 * module.
 */
#include "HostedModule.h"

#include <gtest/gtest.h>

#include "HandlerSlots.h"
#include "HostObjects.h"
#include "ModuleSlots.h"
#include "TestHost.h"

namespace {
// Cells past the block that the module must leave as they were.
constexpr size_t kGuardCells = 16;
}  // namespace

void* HostedModule::ChainHead()
{
    void* head;
    // Volatile forces a fresh read each time; without it the compiler could reuse the reading from
    // before a call for the one after it, and the comparison would prove nothing.
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

HostedModule::HostedModule(void* module) : module_(module) { TakeHandlers(); }

HostedModule::HostedModule(void* handler, const std::string& clsidText)
    : module_(reinterpret_cast<void*>(TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word(clsidText.c_str())})))
{
    TakeHandlers();
}

void HostedModule::TakeHandlers()
{
    // When creation gave null the handlers stay null too, so a test can check Get() before it goes
    // on.
    if (module_ == nullptr) return;
    RecordingPortRegistry ports;
    Slot(module_slot::kRegisterPorts, {Word(&ports)});
    audio_ = ports.HandlerFor("audio");
    notes_ = ports.HandlerFor("notes");
}

uint32_t HostedModule::Slot(int slot, std::initializer_list<uint32_t> args)
{
    void* const chain = ChainHead();
    const uint32_t eax = TestHost::CallSlot(module_, slot, args);
    EXPECT_EQ(ChainHead(), chain) << "slot " << slot;
    return eax;
}

std::vector<double> HostedModule::Render(int32_t frames, int32_t channels, int32_t entryOffset)
{
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // For 256 frames of 2 channels this is 512 values plus 16 guards, so cells 512 to 527 must
    // still hold 777.0 afterwards.
    std::vector<double> buffer(values + kGuardCells, kUnwritten);
    double* buffers[1] = {buffer.data()};
    AudioBlockRecord block = {buffers, frames, &channels};
    const uint32_t args[] = {Word(&block)};
    // Starts at -1 so that a call which never reports its stack delta fails the check for 0.
    int32_t delta = -1;
    void* const chain = ChainHead();
    QuillCallThiscallAt(audio_, module_, args, 1, &delta, entryOffset);
    EXPECT_EQ(delta, 0) << "the audio handler entered at offset " << entryOffset;
    EXPECT_EQ(ChainHead(), chain) << "the audio handler entered at offset " << entryOffset;
    for (size_t i = values; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kUnwritten) << "written past the block, value " << i;
    }
    buffer.resize(values);
    return buffer;
}

void HostedModule::Notes()
{
    void* const chain = ChainHead();
    SendNoteOnAndOff(notes_, module_);
    EXPECT_EQ(ChainHead(), chain);
}

void HostedModule::Notes(std::vector<int32_t> codes, std::vector<uint32_t> velocities)
{
    NoteBlockRecord block = {};
    block.codes = codes.data();
    block.velocities = velocities.data();
    // The count comes from the codes alone, so velocities must be at least as long.
    block.count = static_cast<int32_t>(codes.size());
    void* const chain = ChainHead();
    TestHost::CallHandler(notes_, module_, &block);
    EXPECT_EQ(ChainHead(), chain);
}

std::vector<uint8_t> HostedModule::Save()
{
    MemoryDataStream stream;
    Save(stream);
    return stream.bytes;
}

void HostedModule::Save(MemoryDataStream& stream) { Slot(module_slot::kSaveState, {Word(&stream)}); }

int HostedModule::Load(std::vector<uint8_t> bytes)
{
    MemoryDataStream stream;
    stream.bytes = std::move(bytes);
    Load(stream);
    return stream.reads;
}

void HostedModule::Load(MemoryDataStream& stream) { Slot(module_slot::kLoadState, {Word(&stream)}); }

bool HostedModule::HasEditorPage(uint32_t index) { return AsBool(Slot(module_slot::kHasEditorPage, {index})); }

HWND HostedModule::OpenEditor(HWND parent)
{
    return reinterpret_cast<HWND>(Slot(module_slot::kOpenEditor, {0, Word(parent)}));
}

void HostedModule::CloseEditor() { Slot(module_slot::kCloseEditor, {0}); }

void HostedModule::End()
{
    if (module_ != nullptr) Slot(module_slot::kEnd, {kDeleteFlags});
    // Makes the destructor's End do nothing after an explicit one, so the module is ended once.
    module_ = nullptr;
}
