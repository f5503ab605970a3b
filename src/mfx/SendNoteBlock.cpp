#include "mfx/SendNoteBlock.h"

#include "containment/guard/PluginGuard.h"
#include "mfx/DataQueuePool.h"
#include "mfx/MyIMfxDataQueue.h"
#include "mfx/SoundingNotes.h"

namespace {
constexpr int32_t kNoteOffCode = 255;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
}  // namespace

uint8_t NoteFromCode(int32_t code)
{
    const int32_t packed = code - 1;
    return static_cast<uint8_t>((packed >> 4) * 12 + (packed & 15));
}

void HOST_CALL SendNoteBlock(DxiModule* module, const HostNoteBlock* block) noexcept
{
    if (module == nullptr || block == nullptr || block->count <= 0 || block->codes == nullptr) {
        return;
    }
    const NotePath path = NotePathOf(module);
    if (path.guard == nullptr || path.sounding == nullptr || path.queues == nullptr) {
        return;
    }
    IDxiEventSink* sink = path.eventSink;
    for (int32_t i = 0; i < block->count; ++i) {
        // A faulted module drops every note, also those behind the fault.
        if (sink == nullptr || path.guard->Faulted()) {
            continue;
        }
        const int32_t code = block->codes[i];
        uint32_t message;
        if (code == kNoteOffCode) {
            // The note this entry index started; a note-off for note 0
            // would leave the sounding note hanging.
            message = ShortMessage(kNoteOff, path.sounding->Take(i), 0);
        } else {
            const uint8_t note = NoteFromCode(code);
            const uint8_t velocity = block->velocities != nullptr ? static_cast<uint8_t>(block->velocities[i] & 0xFF) : 0;
            path.sounding->Remember(i, note);
            message = ShortMessage(kNoteOn, note, velocity);
        }
        // One queue per message: the pool's spare, unless the plug-in kept
        // the last one.
        MyIMfxDataQueue* const queue = path.queues->Take(QueuedEvent{0, message});
        if (queue == nullptr) {
            continue;
        }
        path.guard->WatchedMethod("TakeEvents (method 9)", sink, &IDxiEventSink::TakeEvents, 0, queue->Face());
        path.queues->GiveBack(queue);
    }
}
