// The note path of one instrument: rounds of a note block of 16 note-ons and
// the block of their 16 note-offs, through an adapter module's "notes"
// handler, and the same 32 events handed to the same instance's method 9 in
// one-event queues of the bench's own, made beforehand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchModule.h"
#include "ComPtr.h"
#include "DxiContract.h"
#include "EventQueue.h"
#include "HostObjects.h"

class InstrumentFactory;

class NoteFixture {
public:
    static constexpr int kNotesPerBlock = 16;

    NoteFixture(void* handler, InstrumentFactory& factory, const std::string& clsidText);

    bool Ready() const { return module_.Ready() && raw_; }
    // rounds rounds: each two note blocks, on then off.
    void Adapter(int rounds);
    void Raw(int rounds);
    // blocks note blocks, on and off in turn.
    void AdapterBlocks(int blocks);

private:
    BenchModule module_;
    ComPtr<IDxiEventSink> raw_;
    int32_t ons_[kNotesPerBlock] = {};
    int32_t offs_[kNotesPerBlock] = {};
    uint32_t velocities_[kNotesPerBlock] = {};
    NoteBlockRecord onBlock_ = {};
    NoteBlockRecord offBlock_ = {};
    std::vector<std::unique_ptr<EventQueue>> queues_;
};
