#include "isolation/instrumentprocess/StateServer.h"

#include <algorithm>
#include <cstring>

void StateServer::Save(VeskModule* module, const channel::ControlRequest& request, channel::ControlReply& reply) noexcept
{
    if (request.offset == 0) {
        // A state of another save, or of a load, is given back before this one grows.
        save_.Clear();
        load_.bytes.clear();
        load_.bytes.shrink_to_fit();
        if (module != nullptr) module->SaveState(&save_);
        saveNext_ = 0;
        saveWithin_ = 0;
        saveSent_ = 0;
    }
    // 0: appends were lost for want of memory, and what is left is no state.
    reply.result = save_.lost ? 0 : 1;
    reply.total = static_cast<uint32_t>(save_.bytes.Size());
    int32_t count = 0;
    uint32_t length = 0;
    while (saveNext_ < save_.appends.size() && count < channel::kMaxAppends && length < channel::kStateChunkBytes) {
        const uint32_t whole = save_.appends[saveNext_];
        const uint32_t piece = std::min(whole - saveWithin_, channel::kStateChunkBytes - length);
        reply.appendLengths[count++] = piece | (saveWithin_ > 0 ? channel::kContinuesAppend : 0);
        save_.bytes.CopyOut(saveSent_, reply.bytes + length, piece);
        length += piece;
        saveSent_ += piece;
        saveWithin_ += piece;
        if (saveWithin_ == whole) {
            ++saveNext_;
            saveWithin_ = 0;
        }
    }
    reply.appendCount = count;
    reply.length = length;
}

void StateServer::Load(VeskModule* module, const channel::ControlRequest& request, channel::ControlReply& reply) noexcept
{
    const uint32_t total = request.total;
    const uint32_t offset = request.offset;
    const uint32_t length = std::min(request.length, channel::kStateChunkBytes);
    // 1: the chunk is taken; 0: no memory for the state, which the host's side says.
    reply.result = 0;
    try {
        if (offset == 0) {
            // What the last save recorded is given back first: its room may be the load's.
            save_.Clear();
            load_.bytes.clear();
            load_.bytes.shrink_to_fit();
            load_.bytes.assign(total, 0);
        }
    } catch (...) {
        load_.bytes.clear();
        return;
    }
    if (offset > load_.bytes.size() || length > load_.bytes.size() - offset) {
        return;
    }
    reply.result = 1;
    std::memcpy(load_.bytes.data() + offset, request.bytes, length);
    if (offset + length == load_.bytes.size() && module != nullptr) {
        load_.storedBytes = request.storedBytes;
        load_.cursor = 0;
        module->LoadState(&load_);
    }
}
