// The module's "notes" port handler: every entry of a host note block becomes
// one MIDI message handed to the plug-in in a one-event data queue of the
// module's pool.
#pragma once

#include <cstdint>

#include "DxiContract.h"
#include "HostContract.h"

class DataQueuePool;
class DxiModule;
class PluginGuard;
class SoundingNotes;

// What a note block needs of its module. The module says it (NotePathOf is
// defined with the module), so the notes need nothing else of it.
struct NotePath {
    IDxiEventSink* eventSink;  // null: the plug-in takes no events
    PluginGuard* guard;        // faulted: every note is dropped
    SoundingNotes* sounding;
    DataQueuePool* queues;     // null: no queue could be made, every note is dropped
};
NotePath NotePathOf(DxiModule* module) noexcept;

// Registered with the host as a thiscall member of the module.
void HOST_CALL SendNoteBlock(DxiModule* module, const HostNoteBlock* block) noexcept;

// The host's code packs octave and semitone into the high and low nibble of
// code - 1; the note is kept in 8 bits, as MIDI data bytes are not limited here.
uint8_t NoteFromCode(int32_t code);

// Packed short MIDI message: status, first data byte, second data byte.
inline uint32_t ShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    return static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1) << 8) | (static_cast<uint32_t>(data2) << 16);
}
