// One adapter module as the benchmark's host drives it: made from a CLSID
// text, its ports registered, blocks rendered through its "audio" handler
// called straight through a thiscall pointer, as a host calls it, and notes
// through its "notes" handler. Ended when the holder goes.
#pragma once

#include <cstdint>
#include <string>

class BenchModule {
public:
    using PortHandler = void(__attribute__((thiscall)) *)(void* module, const void* record);

    BenchModule(void* handler, const std::string& clsidText);
    ~BenchModule();
    BenchModule(const BenchModule&) = delete;
    BenchModule& operator=(const BenchModule&) = delete;

    bool Ready() const { return module_ != nullptr && audio_ != nullptr && notes_ != nullptr; }
    // blocks blocks of frames interleaved stereo frames into buffer.
    void Render(double* buffer, int32_t frames, int blocks);
    // Note-ons for MIDI notes first, first + 1, ...
    void SendNotes(int firstNote, int count, int velocity);
    // A note block of the host's (a NoteBlockRecord) through the "notes"
    // handler, straight through its thiscall pointer.
    void SendBlock(const void* block) { notes_(module_, block); }

private:
    void* module_ = nullptr;
    PortHandler audio_ = nullptr;
    PortHandler notes_ = nullptr;
    int32_t channels_ = 2;
};
