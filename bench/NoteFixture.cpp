/*
 * Prepares 16 note-ons and their note-offs in two forms, the host's note blocks and one-event
 * queues, so that sending them through the adapter or straight to the same instance builds nothing
 * while timed. The blocks point into this object's own arrays, so it must stay where it was built.
 */
#include "NoteFixture.h"

#include "InstrumentFactory.h"

namespace {
constexpr int kFirstNote = 48;
constexpr uint32_t kVelocity = 100;
}  // namespace

NoteFixture::NoteFixture(void* handler, InstrumentFactory& factory, const std::string& clsidText)
    : module_(handler, clsidText)
{
    ComPtr<IUnknown> instance = factory.TakeLast();
    if (!module_.Ready() || !instance) return;
    instance.As(IID_IDxiEventSink, raw_);
    for (int i = 0; i < kNotesPerBlock; ++i) {
        // Note 48 becomes 4 * 16 + 0 + 1 = 65, and note 63 becomes 5 * 16 + 3 + 1 = 84.
        const int note = kFirstNote + i;
        // The host's code: octave in the high nibble, semitone + 1 in the low;
        // 255 stops the note its entry started.
        ons_[i] = ((note / 12) << 4) + (note % 12) + 1;
        offs_[i] = 255;
        velocities_[i] = kVelocity;
        queues_.push_back(std::make_unique<EventQueue>(EventQueue::NoteOns(note, 1, static_cast<int>(kVelocity))));
    }
    for (int i = 0; i < kNotesPerBlock; ++i) {
        const auto note = static_cast<uint32_t>(kFirstNote + i);
        // A MIDI note-off packed with the status in the low byte: note 48 gives 0x3080, with
        // velocity 0.
        queues_.push_back(std::make_unique<EventQueue>(std::vector<uint32_t>{0x80u | (note << 8)}));
    }
    onBlock_.codes = ons_;
    onBlock_.velocities = velocities_;
    onBlock_.count = kNotesPerBlock;
    offBlock_ = onBlock_;
    offBlock_.codes = offs_;
}

void NoteFixture::Adapter(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        module_.SendBlock(&onBlock_);
        module_.SendBlock(&offBlock_);
    }
}

void NoteFixture::Raw(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        for (const auto& queue : queues_) raw_->TakeEvents(0, queue.get());
    }
}

void NoteFixture::AdapterBlocks(int blocks)
{
    // An odd count ends on a note-on block and leaves its notes sounding.
    for (int i = 0; i < blocks; ++i) module_.SendBlock(i % 2 == 0 ? &onBlock_ : &offBlock_);
}
