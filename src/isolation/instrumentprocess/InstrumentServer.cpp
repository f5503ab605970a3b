#include "isolation/instrumentprocess/InstrumentServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "isolation/channel/BlockHandoff.h"
#include "isolation/instrumentprocess/LastChance.h"

namespace {

using channel::Control;

HANDLE HandleOf(uint32_t value) noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// The host thread's modes for one block, and this thread's back afterwards.
class FloatModes {
public:
    FloatModes(uint32_t fpuControl, uint32_t mxcsr) noexcept
    {
        asm volatile("fnstcw %0" : "=m"(savedControl_));
        asm volatile("stmxcsr %0" : "=m"(savedMxcsr_));
        const uint16_t control = static_cast<uint16_t>(fpuControl);
        asm volatile("fldcw %0" : : "m"(control));
        asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
    ~FloatModes()
    {
        asm volatile("fldcw %0" : : "m"(savedControl_));
        asm volatile("ldmxcsr %0" : : "m"(savedMxcsr_));
    }
    FloatModes(const FloatModes&) = delete;
    FloatModes& operator=(const FloatModes&) = delete;

private:
    uint16_t savedControl_ = 0;
    uint32_t savedMxcsr_ = 0;
};

// The priorities a thread can be given; a request may hold anything.
bool ThreadPriority(int32_t value) noexcept
{
    return value == THREAD_PRIORITY_IDLE || value == THREAD_PRIORITY_TIME_CRITICAL ||
           (value >= THREAD_PRIORITY_LOWEST && value <= THREAD_PRIORITY_HIGHEST);
}

}  // namespace

InstrumentServer::InstrumentServer(channel::SharedChannel* shared, MakeModule make, DescribeFault describe,
                                   DescribeChanges changes) noexcept
    : shared_(shared),
      make_(make),
      describe_(describe),
      changes_(changes),
      hostProcess_(HandleOf(shared->hostProcess)),
      audioRequest_(HandleOf(shared->audioRequestEvent)),
      audioReply_(HandleOf(shared->audioReplyEvent)),
      controlRequest_(HandleOf(shared->controlRequestEvent)),
      controlReply_(HandleOf(shared->controlReplyEvent))
{
}

void InstrumentServer::WriteFault(channel::FaultRecord& record) noexcept
{
    char text[channel::kTextBytes];
    if (module_ != nullptr && describe_(module_, text, sizeof text) == 1) {
        std::memcpy(record.text, text, sizeof text);
        record.faulted = 1;
    } else {
        record.faulted = 0;
    }
}

void InstrumentServer::WriteChanges(channel::FloatChangesRecord& record, int32_t& told) noexcept
{
    const int32_t count = module_ != nullptr ? changes_(module_, nullptr, 0) : 0;
    if (count != told) {
        char text[channel::kTextBytes];
        changes_(module_, text, sizeof text);
        std::memcpy(record.text, text, sizeof text);
        told = count;
    }
    record.count = count;
}

int InstrumentServer::Run() noexcept
{
    for (;;) {
        HANDLE waits[2] = {controlRequest_, hostProcess_};
        // No deadline: requests come when the host's user asks for them. The
        // host's end ends the wait; the editor's window messages are served
        // in between.
        const DWORD woke = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            if (!ServeControl()) return 0;
        } else if (woke == WAIT_OBJECT_0 + 2) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        } else {
            return 1;  // the host is gone, or the wait failed: nobody to serve
        }
    }
}

bool InstrumentServer::ServeControl() noexcept
{
    const channel::ControlRequest& request = shared_->controlRequest;
    channel::ControlReply& reply = shared_->controlReply;
    const uint32_t sequence = request.sequence;
    bool stay = true;
    reply.result = 0;
    switch (request.kind) {
    case Control::kCreate: {
        char clsid[channel::kClsidTextBytes];
        std::memcpy(clsid, request.clsidText, sizeof clsid);
        clsid[sizeof clsid - 1] = '\0';
        // One module per process: a second request answers with the first.
        if (module_ == nullptr) {
            module_ = make_(clsid);
            if (module_ != nullptr) {
                module_->RegisterPorts(&ports_);
                const HANDLE thread = CreateThread(nullptr, 0, &InstrumentServer::AudioThread, this, 0, nullptr);
                serving_ = thread != nullptr;
                if (thread != nullptr) CloseHandle(thread);
            }
        }
        reply.result = module_ != nullptr && serving_ ? 1 : 0;
        break;
    }
    case Control::kHasEditorPage:
        reply.result = module_ != nullptr && module_->HasEditorPage(request.index) ? 1 : 0;
        break;
    case Control::kOpenEditor:
        editor_ = module_ != nullptr ? static_cast<HWND>(module_->OpenEditor(
                                           request.index, reinterpret_cast<HWND>(static_cast<uintptr_t>(request.window))))
                                     : nullptr;
        // Shown here: the host shows and hides the editor window around it.
        if (editor_ != nullptr) ShowWindow(editor_, SW_SHOW);
        reply.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(editor_));
        break;
    case Control::kCloseEditor:
        if (module_ != nullptr) module_->CloseEditor(0);
        if (editor_ != nullptr && IsWindow(editor_)) DestroyWindow(editor_);
        editor_ = nullptr;
        break;
    case Control::kSaveState: Save(reply); break;
    case Control::kLoadState: Load(request); break;
    case Control::kOfferHostSite:
        if (module_ != nullptr) module_->OfferHostSite();
        break;
    case Control::kStopEvents:
        if (module_ != nullptr) module_->StopEvents();
        break;
    case Control::kEnd:
        if (module_ != nullptr) module_->End(kDeleteMemory);
        module_ = nullptr;
        stay = false;
        break;
    }
    WriteFault(reply.fault);
    WriteChanges(reply.floatChanges, controlToldChanges_);
    reply.sequence = sequence;
    SetEvent(controlReply_);
    return stay;
}

void InstrumentServer::Save(channel::ControlReply& reply) noexcept
{
    if (shared_->controlRequest.offset == 0) {
        save_.bytes.clear();
        save_.appends.clear();
        save_.lost = false;
        if (module_ != nullptr) module_->SaveState(&save_);
        saveNext_ = 0;
        saveWithin_ = 0;
        saveSent_ = 0;
    }
    // 0: appends were lost for want of memory, and what is left is no state.
    reply.result = save_.lost ? 0 : 1;
    reply.total = static_cast<uint32_t>(save_.bytes.size());
    int32_t count = 0;
    uint32_t length = 0;
    while (saveNext_ < save_.appends.size() && count < channel::kMaxAppends && length < channel::kStateChunkBytes) {
        const uint32_t whole = save_.appends[saveNext_];
        const uint32_t piece = std::min(whole - saveWithin_, channel::kStateChunkBytes - length);
        reply.appendLengths[count++] = piece | (saveWithin_ > 0 ? channel::kContinuesAppend : 0);
        std::memcpy(reply.bytes + length, save_.bytes.data() + saveSent_, piece);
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

void InstrumentServer::Load(const channel::ControlRequest& request) noexcept
{
    const uint32_t total = request.total;
    const uint32_t offset = request.offset;
    const uint32_t length = std::min(request.length, channel::kStateChunkBytes);
    channel::ControlReply& reply = shared_->controlReply;
    // 1: the chunk is taken; 0: no memory for the state, which the host's side says.
    try {
        if (offset == 0) load_.bytes.assign(total, 0);
    } catch (...) {
        load_.bytes.clear();
        return;
    }
    if (offset > load_.bytes.size() || length > load_.bytes.size() - offset) {
        return;
    }
    reply.result = 1;
    std::memcpy(load_.bytes.data() + offset, request.bytes, length);
    if (offset + length == load_.bytes.size() && module_ != nullptr) {
        load_.storedBytes = request.storedBytes;
        load_.cursor = 0;
        module_->LoadState(&load_);
    }
}

DWORD WINAPI InstrumentServer::AudioThread(void* server)
{
    static_cast<InstrumentServer*>(server)->ServeAudio();
    return 0;
}

void InstrumentServer::ServeAudio() noexcept
{
    LastChance::SetAudioThread(GetCurrentThreadId());
    channel::AudioRequest& request = shared_->audioRequest;
    channel::AudioReply& reply = shared_->audioReply;
    channel::BlockHandoff handoff(&shared_->audioHandoff, channel::BlockHandoff::Side::kChild, audioRequest_,
                                  audioReply_, hostProcess_);
    int32_t priority = THREAD_PRIORITY_NORMAL;
    for (;;) {
        // No deadline: blocks come at the host's pace, or not at all while it
        // is stopped; the host's end ends the wait.
        if (handoff.Await(INFINITE) != channel::BlockHandoff::Outcome::kRang) {
            TerminateProcess(GetCurrentProcess(), 1);
        }
        const uint32_t sequence = request.sequence;
        // Set only when the host's renders move to a thread of another priority.
        const int32_t asked = request.priority;
        if (asked != priority && ThreadPriority(asked)) {
            SetThreadPriority(GetCurrentThread(), asked);
            priority = asked;
        }
        // The notes first, block by block, each as the host's note port had it.
        const int32_t blocks = std::clamp(request.notes.blockCount, 0, channel::kMaxNoteBlocks);
        int32_t at = 0;
        for (int32_t b = 0; b < blocks && ports_.notes != nullptr; ++b) {
            const int32_t count = std::clamp(request.notes.entriesOf[b], 0, channel::kMaxNoteEntries - at);
            HostNoteBlock notes = {};
            notes.codes = request.notes.codes + at;
            notes.velocities = request.notes.velocities + at;
            notes.count = count;
            const FloatModes modes(request.notes.fpuControlOf[b], request.notes.mxcsrOf[b]);
            ports_.notes(module_, &notes);
            at += count;
        }
        const int32_t frames = std::min(request.frames, channel::kMaxFrames);
        if (frames >= 0 && ports_.audio != nullptr) {
            int32_t channels = request.channels == 1 ? 1 : 2;
            double* buffers[1] = {reply.values};
            HostAudioBlock block = {buffers, frames, &channels};
            const FloatModes modes(request.fpuControl, request.mxcsr);
            ports_.audio(module_, &block);
        }
        WriteFault(reply.fault);
        WriteChanges(reply.floatChanges, audioToldChanges_);
        reply.sequence = sequence;
        handoff.Ring();
    }
}
