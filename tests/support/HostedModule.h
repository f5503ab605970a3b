// One module as a host holds it: its handlers taken once, every host call on
// it checked for a balanced stack (by the test host) and for the thread's
// exception chain being as it was, and every block it renders followed by
// guard cells that must stay as they were. The module ends with the holder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class MemoryDataStream;

class HostedModule {
public:
    // What a block is when a test names no size: 256 frames of two channels.
    static constexpr int32_t kBlockFrames = 256;
    static constexpr int32_t kBlockChannels = 2;
    // What a rendered buffer holds before the module writes it.
    static constexpr double kUnwritten = 777.0;

    // Holds a module already made; null holds nothing.
    explicit HostedModule(void* module);
    // Makes a module of the instrument through the adapter handler.
    HostedModule(void* handler, const std::string& clsidText);
    ~HostedModule() { End(); }
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    void* Get() const { return module_; }

    // Calls a slot of the module's table and returns EAX.
    uint32_t Slot(int slot, std::initializer_list<uint32_t> args = {});
    // One block through the "audio" handler, into a buffer that holds
    // kUnwritten first; the host enters the handler at entryOffset bytes past
    // a 16-byte boundary (-1: as its stack happens to be).
    std::vector<double> Render(int32_t frames = kBlockFrames, int32_t channels = kBlockChannels, int32_t entryOffset = -1);
    // The default block, entered at the given stack alignment.
    std::vector<double> RenderAt(int32_t entryOffset) { return Render(kBlockFrames, kBlockChannels, entryOffset); }
    // A note-on of code 0x41 and its entry's note-off, one block.
    void Notes();
    // One block of notes through the "notes" handler.
    void Notes(std::vector<int32_t> codes, std::vector<uint32_t> velocities);
    std::vector<uint8_t> Save();
    void Save(MemoryDataStream& stream);
    // Loads the bytes; returns how many bytes the module read.
    int Load(std::vector<uint8_t> bytes);
    void Load(MemoryDataStream& stream);
    bool HasEditorPage(uint32_t index);
    HWND OpenEditor(HWND parent);
    void CloseEditor();
    void End();

    // The head of this thread's exception chain (fs:[0]).
    static void* ChainHead();

private:
    void TakeHandlers();

    void* module_;
    const void* audio_ = nullptr;
    const void* notes_ = nullptr;
};
