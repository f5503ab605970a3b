#include "isolation/hostprocess/StateTransfer.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using channel::Control;

// The state's chunks cross as copies, nothing of the plug-in's runs: all of
// them together have a moment, and a tenth of a second per chunk, so a state
// of 256 MB has 104 s and one that trickles in is ended by its size.
constexpr uint32_t kTransferBaseMs = 2000;
constexpr uint32_t kTransferChunkMs = 100;

constexpr char kSaving[] = "while saving the state";
constexpr char kLoading[] = "while loading the state";

uint32_t ChunksOf(uint32_t total) noexcept
{
    return total / channel::kStateChunkBytes + (total % channel::kStateChunkBytes != 0 ? 1 : 0);
}

uint32_t TransferDeadlineMs(uint32_t total) noexcept
{
    return kTransferBaseMs + kTransferChunkMs * ChunksOf(total);
}

// "the instrument's process did not send its state of 1048576 bytes within 2.4 s while saving the state; ended"
void OverdueText(char* text, size_t capacity, const char* verb, uint32_t total, uint32_t deadlineMs,
                 const char* during) noexcept
{
    std::snprintf(text, capacity, "the instrument's process did not %s its state of %lu bytes within %lu.%lu s %s; ended",
                  verb, static_cast<unsigned long>(total), static_cast<unsigned long>(deadlineMs / 1000),
                  static_cast<unsigned long>(deadlineMs % 1000 / 100), during);
}

// What is left of a deadline that began at start, at least a moment.
uint32_t LeftOf(DWORD start, uint32_t deadlineMs) noexcept
{
    const DWORD spent = GetTickCount() - start;
    return spent < deadlineMs ? deadlineMs - spent : 1;
}

}  // namespace

void StateTransfer::Malformed(Lane& lane, const char* during, const char* why) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text, "the instrument's process sent a malformed reply %s%s%s%s; ended", during,
                  why != nullptr ? " (" : "", why != nullptr ? why : "", why != nullptr ? ")" : "");
    lane.EndWith(text);
}

void StateTransfer::NoMemory(Lane& lane, uint32_t total, const char* during) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text,
                  "no memory in the host's process for a state of %lu bytes %s; the instrument's process ended",
                  static_cast<unsigned long>(total), during);
    lane.EndWith(text);
}

bool StateTransfer::RoomFor(Lane& lane, uint32_t total, const char* during) noexcept
{
    // The address space the state takes here, asked of the platform in
    // pieces as the state is kept and given straight back: a state this
    // process cannot hold is refused before any of it crosses.
    constexpr SIZE_T kProbeBytes = 16u * 1024u * 1024u;
    void* taken[4096 / 16 + 1] = {};
    size_t count = 0;
    uint64_t reserved = 0;
    while (reserved < total && count < sizeof taken / sizeof taken[0]) {
        const SIZE_T piece = static_cast<SIZE_T>(std::min<uint64_t>(kProbeBytes, total - reserved));
        taken[count] = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS);
        if (taken[count] == nullptr) break;
        ++count;
        reserved += piece;
    }
    for (size_t i = 0; i < count; ++i) VirtualFree(taken[i], 0, MEM_RELEASE);
    if (reserved < total) {
        NoMemory(lane, total, during);
        return false;
    }
    return true;
}

bool StateTransfer::Save(Lane& lane, channel::StateBytes& bytes, std::vector<uint32_t>& appends) noexcept
{
    lane.Channel()->controlRequest.offset = 0;
    // The first request runs the plug-in's Save; its reply announces the total.
    if (!lane.Send(Control::kSaveState, kStateDeadlineMs, kSaving, nullptr) || lane.Silent()) {
        return false;  // a save that did not finish gives the host nothing, as in-process
    }
    const channel::ControlReply& reply = lane.Channel()->controlReply;
    const uint32_t total = reply.total;
    if (reply.result != 1) {
        lane.EndWith("the instrument's process had no memory for its state while saving the state; ended");
        return false;
    }
    return Fetch(lane, total, bytes, appends);
}

bool StateTransfer::Fetch(Lane& lane, uint32_t total, channel::StateBytes& bytes, std::vector<uint32_t>& appends) noexcept
{
    const uint32_t deadlineMs = TransferDeadlineMs(total);
    char overdue[channel::kTextBytes];
    OverdueText(overdue, sizeof overdue, "send", total, deadlineMs, kSaving);
    const DWORD start = GetTickCount();
    try {
        for (;;) {
            if (!TakeChunk(lane, total, bytes, appends)) {
                return false;
            }
            const uint32_t offset = static_cast<uint32_t>(bytes.Size());
            if (offset == total) {
                return true;
            }
            // Once the first reply is known to be sound, whether all of it fits here.
            if (offset <= channel::kStateChunkBytes && !RoomFor(lane, total, kSaving)) {
                bytes.Clear();
                return false;
            }
            if (GetTickCount() - start >= deadlineMs) {
                lane.EndWith(overdue);
                return false;
            }
            lane.Channel()->controlRequest.offset = offset;
            // The transfer's deadline names the fault only where it, not the request's own, ran out.
            const uint32_t left = LeftOf(start, deadlineMs);
            if (!lane.Send(Control::kSaveState, std::min(left, kStateDeadlineMs), kSaving,
                           left <= kStateDeadlineMs ? overdue : nullptr) ||
                lane.Silent()) {
                return false;
            }
        }
    } catch (...) {
        // Only ever what arrived, and never more than the reply announced.
        bytes.Clear();
        NoMemory(lane, total, kSaving);
        return false;
    }
}

bool StateTransfer::TakeChunk(Lane& lane, uint32_t total, channel::StateBytes& bytes, std::vector<uint32_t>& appends)
{
    const uint32_t offset = static_cast<uint32_t>(bytes.Size());
    // Every count bounded, then the chunk copied out once.
    const channel::ControlReply& reply = lane.Channel()->controlReply;
    const uint32_t claimedTotal = reply.total;
    const int32_t appendCount = reply.appendCount;
    const uint32_t length = reply.length;
    // Every chunk full but the last, so a state crosses in as few round
    // trips as its size allows; or full of appends, when they are short.
    const uint32_t due = std::min(channel::kStateChunkBytes, total - offset);
    char why[128];
    if (claimedTotal != total) {
        std::snprintf(why, sizeof why, "a total of %lu bytes after %lu", static_cast<unsigned long>(claimedTotal),
                      static_cast<unsigned long>(total));
    } else if (length > due || (length != due && appendCount != channel::kMaxAppends)) {
        std::snprintf(why, sizeof why, "a chunk of %lu bytes where %lu were due", static_cast<unsigned long>(length),
                      static_cast<unsigned long>(due));
    } else if (appendCount < (length > 0 ? 1 : 0) || appendCount > channel::kMaxAppends) {
        std::snprintf(why, sizeof why, "%ld appends in a chunk of %lu bytes", static_cast<long>(appendCount),
                      static_cast<unsigned long>(length));
    } else {
        why[0] = '\0';
    }
    if (why[0] != '\0') {
        Malformed(lane, kSaving, why);
        return false;
    }
    uint32_t lengths[channel::kMaxAppends];
    std::memcpy(lengths, reply.appendLengths, sizeof(uint32_t) * static_cast<size_t>(appendCount));
    uint64_t sum = 0;
    for (int32_t i = 0; i < appendCount; ++i) {
        const uint32_t piece = lengths[i] & ~channel::kContinuesAppend;
        // No empty append: each costs the host's side a record for nothing.
        if (piece == 0) {
            Malformed(lane, kSaving, "an empty append");
            return false;
        }
        sum += piece;
    }
    if (sum != length) {
        Malformed(lane, kSaving, "appends that do not make up the chunk");
        return false;
    }
    // Never past the total the first reply announced: every chunk is due.
    bytes.Append(reply.bytes, length);
    for (int32_t i = 0; i < appendCount; ++i) {
        const uint32_t piece = lengths[i] & ~channel::kContinuesAppend;
        if ((lengths[i] & channel::kContinuesAppend) != 0 && !appends.empty()) {
            appends.back() += piece;
        } else {
            appends.push_back(piece);
        }
    }
    return true;
}

bool StateTransfer::Load(Lane& lane, int32_t storedBytes, const channel::StateBytes& bytes) noexcept
{
    const uint32_t total = static_cast<uint32_t>(bytes.Size());
    // The chunks' copies, then in the last one the adapter's copy of all of
    // it into the plug-in's stream and the plug-in's Load: the copies scale
    // with the size, the Load has its own moment.
    const uint32_t deadlineMs = 2 * TransferDeadlineMs(total) + kStateDeadlineMs;
    char overdue[channel::kTextBytes];
    OverdueText(overdue, sizeof overdue, "take", total, deadlineMs, kLoading);
    const DWORD start = GetTickCount();
    uint32_t offset = 0;
    do {
        channel::ControlRequest& request = lane.Channel()->controlRequest;
        const uint32_t length = std::min(channel::kStateChunkBytes, total - offset);
        request.storedBytes = storedBytes;
        request.total = total;
        request.offset = offset;
        request.length = length;
        bytes.CopyOut(offset, request.bytes, length);
        if (GetTickCount() - start >= deadlineMs) {
            lane.EndWith(overdue);
            return false;
        }
        const uint32_t left = LeftOf(start, deadlineMs);
        const bool last = offset + length == total;
        if (!lane.Send(Control::kLoadState, last ? left : std::min(left, kStateDeadlineMs), kLoading,
                       last || left <= kStateDeadlineMs ? overdue : nullptr)) {
            return false;
        }
        if (lane.Channel()->controlReply.result != 1 && !lane.Silent()) {
            char text[channel::kTextBytes];
            std::snprintf(text, sizeof text,
                          "the instrument's process had no memory for a state of %lu bytes %s; ended",
                          static_cast<unsigned long>(total), kLoading);
            lane.EndWith(text);
            return false;
        }
        offset += length;
    } while (offset < total);
    return true;
}
