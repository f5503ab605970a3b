/*
 * Turns the bytes of a Standard MIDI File into per-track event lists with absolute ticks. Parse
 * checks the header, then walks the chunks, handing each MTrk body to ParseTrack, which appends to
 * tracks_ only once a whole track has been read. Both read through bounds-checked MidiReader
 * objects, and the first problem stops the work with its byte offset in error. On failure tracks_
 * can still hold the tracks before the bad one, so the results count only after true.
 */
#include "MidiFile.h"

#include <cstdio>
#include <cstring>

#include "MidiReader.h"

namespace {

constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kSysexStart = 0xF0;
constexpr uint8_t kSysexContinue = 0xF7;
constexpr uint8_t kEndOfTrack = 0x2F;
constexpr uint8_t kSetTempo = 0x51;
// Far beyond any song; keeps tick sums in 32 bits.
constexpr uint32_t kMaxTick = 0x7FFFFFFF;

std::string Hex(uint32_t value, int digits)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string At(size_t offset)
{
    return "byte " + std::to_string(offset) + ": ";
}

int DataBytes(uint8_t status)
{
    // The low nibble is the channel, so 0xC5 is masked to 0xC0 and takes one data byte, while 0x95
    // takes two. Meant for 0x80 to 0xEF only; system statuses must be sorted out by the caller.
    const uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

bool ChunkType(const std::vector<uint8_t>& bytes, size_t at, const char* type)
{
    return std::memcmp(bytes.data() + at, type, 4) == 0;
}

}  // namespace

bool MidiFile::Parse(const std::vector<uint8_t>& bytes, std::string& error)
{
    tracks_.clear();
    MidiReader file(bytes, 0, bytes.size());
    uint32_t headerLength = 0;
    // The size test must come first: it covers ChunkType's four bytes and makes the Skip and Big32
    // below certain to succeed, which is why their results are not looked at.
    if (bytes.size() < 8 || !ChunkType(bytes, 0, "MThd")) {
        error = At(0) + "not a Standard MIDI File (no \"MThd\" header)";
        return false;
    }
    file.Skip(4);
    file.Big32(headerLength);
    uint32_t format = 0, trackCount = 0, division = 0;
    if (headerLength < 6) {
        error = At(4) + "header length " + std::to_string(headerLength) + " is shorter than 6";
        return false;
    }
    // With at least 6 bytes claimed and present, the three Big16 reads cannot fail.
    if (headerLength > file.Left()) {
        error = At(4) + "header claims " + std::to_string(headerLength) + " bytes, but the file ends at byte " +
                std::to_string(bytes.size());
        return false;
    }
    file.Big16(format);
    file.Big16(trackCount);
    file.Big16(division);
    if (format > 1) {
        error = At(8) + "format " + std::to_string(format) + " (only formats 0 and 1 are played)";
        return false;
    }
    if (trackCount == 0 || (format == 0 && trackCount != 1)) {
        error = At(10) + "format " + std::to_string(format) + " with " + std::to_string(trackCount) + " tracks";
        return false;
    }
    // An SMPTE division holds the negated frame rate in its high byte and the ticks per frame in
    // its low one: 0xE728 gives -25 and 40. Zero ticks in either form is refused, since no time
    // could be worked out from it.
    const bool smpte = (division & 0x8000) != 0;
    const int8_t framesCode = static_cast<int8_t>(division >> 8);
    if ((!smpte && division == 0) ||
        (smpte && ((division & 0xFF) == 0 || (framesCode != -24 && framesCode != -25 && framesCode != -29 && framesCode != -30)))) {
        error = At(12) + "bad time division " + Hex(division, 4);
        return false;
    }
    format_ = static_cast<int>(format);
    division_ = division;
    // A header longer than 6 bytes is accepted; stepping over the surplus puts the reader on the
    // first chunk.
    file.Skip(headerLength - 6);

    // Stops at the declared count, so bytes after the last track are neither read nor checked.
    while (file.Left() > 0 && tracks_.size() < trackCount) {
        const size_t chunk = file.Offset();
        uint32_t length = 0;
        if (file.Left() < 8) {
            error = At(chunk) + "truncated chunk header (" + std::to_string(file.Left()) + " of 8 bytes)";
            return false;
        }
        const bool track = ChunkType(bytes, chunk, "MTrk");
        file.Skip(4);
        file.Big32(length);
        if (length > file.Left()) {
            error = At(chunk) + "chunk claims " + std::to_string(length) + " bytes, but the file ends at byte " +
                    std::to_string(bytes.size());
            return false;
        }
        const size_t body = file.Offset();
        // Moves past the chunk before parsing it: ParseTrack has its own reader limited to the
        // body, so the next chunk is found wherever the track's last event lies.
        file.Skip(length);
        // Chunks of other types are skipped, as readers of the format must.
        if (track && !ParseTrack(bytes, body, body + length, static_cast<int>(tracks_.size()) + 1, error)) return false;
    }
    if (tracks_.size() < trackCount) {
        error = At(bytes.size()) + "the header names " + std::to_string(trackCount) + " tracks, the file holds " +
                std::to_string(tracks_.size());
        return false;
    }
    return true;
}

bool MidiFile::ParseTrack(const std::vector<uint8_t>& bytes, size_t begin, size_t end, int number, std::string& error)
{
    Track track;
    MidiReader in(bytes, begin, end);
    const std::string name = "track " + std::to_string(number) + ": ";
    const auto fail = [&](size_t at, const std::string& what) {
        error = At(at) + name + what;
        return false;
    };
    uint32_t tick = 0;
    uint8_t running = 0;  // 0: no running status
    for (;;) {
        if (in.Left() == 0) return fail(in.Offset(), "no end-of-track event before the chunk ends");
        const size_t eventStart = in.Offset();
        uint32_t delta = 0;
        const auto quantity = in.VariableLength(delta);
        if (quantity == MidiReader::Quantity::kTooLong) return fail(eventStart, "delta time longer than four bytes");
        if (quantity == MidiReader::Quantity::kTruncated) return fail(eventStart, "delta time runs past the end of the chunk");
        // Compared by subtraction because tick + delta could wrap; tick never exceeds kMaxTick, so
        // the difference cannot go below zero.
        if (delta > kMaxTick - tick) return fail(eventStart, "the track runs past 2^31 ticks");
        tick += delta;

        const size_t statusAt = in.Offset();
        uint8_t status = 0;
        // Only peeks, since under running status this byte is data and must stay for the loop
        // below. After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another 0x90 event with
        // data 3E 40.
        if (!in.Peek(status)) return fail(statusAt, "event runs past the end of the chunk");
        if (status >= 0x80) {
            in.Byte(status);
        } else if (running != 0) {
            status = running;  // running status: the data byte is the first of this event
        } else {
            return fail(statusAt, "data byte " + Hex(status, 2) + " with no running status");
        }

        Event event;
        event.tick = tick;
        if (status < 0xF0) {
            running = status;
            uint8_t data[2] = {0, 0};
            for (int i = 0; i < DataBytes(status); ++i) {
                const size_t at = in.Offset();
                if (!in.Byte(data[i])) return fail(at, "channel message runs past the end of the chunk");
                // Keeps data1 and data2 within 0 to 127, which NoteSchedule needs when it indexes
                // by channel * 128 + key.
                if (data[i] >= 0x80) return fail(at, "status byte where a data byte belongs");
            }
            event.kind = Event::Kind::kChannel;
            event.status = status;
            event.data1 = data[0];
            event.data2 = data[1];
            track.events.push_back(event);
            continue;
        }
        // Sysex and meta events cancel running status.
        running = 0;
        if (status == kSysexStart || status == kSysexContinue) {
            uint32_t length = 0;
            const size_t at = in.Offset();
            if (in.VariableLength(length) != MidiReader::Quantity::kOk || !in.Skip(length)) {
                return fail(at, "sysex length runs past the end of the chunk");
            }
            event.kind = Event::Kind::kSysex;
            track.events.push_back(event);
            continue;
        }
        if (status != kMeta) return fail(statusAt, "status " + Hex(status, 2) + " does not belong in a file");
        uint8_t type = 0;
        uint32_t length = 0;
        const size_t at = in.Offset();
        // The order matters: type, then length, then the bounds test, after which reading or
        // skipping length bytes cannot fail.
        if (!in.Byte(type) || in.VariableLength(length) != MidiReader::Quantity::kOk || length > in.Left()) {
            return fail(at, "meta event runs past the end of the chunk");
        }
        // Only this event ends the loop with success; whatever follows it in the chunk is ignored.
        if (type == kEndOfTrack) {
            track.endTick = tick;
            break;
        }
        if (type == kSetTempo && length == 3) {
            uint8_t b[3];
            in.Byte(b[0]);
            in.Byte(b[1]);
            in.Byte(b[2]);
            event.kind = Event::Kind::kTempo;
            // Big-endian, 24 bits: 07 A1 20 gives 500000, or 120 quarter notes a minute.
            event.tempo = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
            if (event.tempo == 0) return fail(at, "tempo of 0 microseconds per quarter note");
            track.events.push_back(event);
        } else {
            in.Skip(length);
        }
    }
    tracks_.push_back(std::move(track));
    return true;
}
