#include "isolation/instrumentprocess/InstrumentServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "isolation/channel/BlockHandoff.h"
#include "isolation/instrumentprocess/AttachedChannel.h"
#include "isolation/instrumentprocess/LastChance.h"

namespace {

using channel::Control;

// How long an attached channel's end waits for its audio thread to leave
// its wait, which a ring ends at once: only a thread the platform does not
// schedule takes longer.
constexpr DWORD kAudioLeaveDeadlineMs = 5000;

// The allocation that tells whether this process can still make one.
constexpr SIZE_T kMemoryProbeBytes = 64 * 1024;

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

// The bytes this process has committed, all of its address space walked.
unsigned long long CommittedBytes() noexcept
{
    unsigned long long committed = 0;
    MEMORY_BASIC_INFORMATION region = {};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT) committed += region.RegionSize;
        const char* const next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return committed;
}

bool AllSilent(const double* values, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        if (values[i] != 0.0) return false;
    }
    return true;
}

}  // namespace

InstrumentServer::InstrumentServer(channel::SharedChannel* shared, const Exports& exports, Role role) noexcept
    : shared_(shared),
      exports_(exports),
      role_(role),
      hostProcess_(HandleOf(shared->hostProcess)),
      audioRequest_(HandleOf(shared->audioRequestEvent)),
      audioReply_(HandleOf(shared->audioReplyEvent)),
      controlRequest_(HandleOf(shared->controlRequestEvent)),
      controlReply_(HandleOf(shared->controlReplyEvent))
{
}

InstrumentServer::~InstrumentServer()
{
    if (audioThread_ != nullptr) CloseHandle(audioThread_);
}

void InstrumentServer::StopAudio() noexcept
{
    if (audioThread_ == nullptr) return;
    // A ring as the host's side makes one; the host sends no more blocks
    // once it ends the module, so none is taken for a block.
    InterlockedExchange(&leaving_, 1);
    __atomic_add_fetch(&shared_->audioHandoff.request.rings, 1u, __ATOMIC_SEQ_CST);
    SetEvent(audioRequest_);
    // See kAudioLeaveDeadlineMs.
    audioLeft_ = WaitForSingleObject(audioThread_, kAudioLeaveDeadlineMs) == WAIT_OBJECT_0;
}

void InstrumentServer::WriteFault(channel::FaultRecord& record) noexcept
{
    char text[channel::kTextBytes];
    if (outOfMemory_[0] != '\0') {
        std::memcpy(record.text, outOfMemory_, sizeof outOfMemory_);
        record.faulted = channel::kProcessFailing;
    } else if (module_ != nullptr && exports_.describe(module_, text, sizeof text) == 1) {
        std::memcpy(record.text, text, sizeof text);
        record.faulted = channel::kContainedFault;
    } else {
        record.faulted = channel::kNoFault;
    }
}

void InstrumentServer::CheckMemory(channel::FaultRecord& record, const char* during) noexcept
{
    if (outOfMemory_[0] == '\0') {
        // A small allocation of the platform's own: where even that fails,
        // nothing this process does (the plug-in's render included) can go on.
        void* const probe = VirtualAlloc(nullptr, kMemoryProbeBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (probe != nullptr) {
            VirtualFree(probe, 0, MEM_RELEASE);
            return;
        }
        RanOutOfMemory(during);
    }
    WriteFault(record);
}

void InstrumentServer::RanOutOfMemory(const char* during) noexcept
{
    if (outOfMemory_[0] != '\0') return;
    std::snprintf(outOfMemory_, sizeof outOfMemory_, "the instrument's process ran out of memory (%.1f GB in use) %s",
                  static_cast<double>(CommittedBytes()) / (1024.0 * 1024.0 * 1024.0), during);
}

void InstrumentServer::WriteDeliveries(channel::DeliveriesRecord& record) noexcept
{
    const int32_t count = module_ != nullptr ? exports_.deliveries(module_, nullptr, 0) : 0;
    // Its text counts the blocks too, so it is written with every block while there is any.
    if (count != 0 || count != toldDeliveries_) {
        char text[channel::kTextBytes];
        exports_.deliveries(module_, text, sizeof text);
        std::memcpy(record.text, text, sizeof text);
        toldDeliveries_ = count;
    }
    record.count = count;
}

void InstrumentServer::WriteChanges(channel::FloatChangesRecord& record, int32_t& told) noexcept
{
    const int32_t count = module_ != nullptr ? exports_.changes(module_, nullptr, 0) : 0;
    if (count != told) {
        char text[channel::kTextBytes];
        exports_.changes(module_, text, sizeof text);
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
        // One module per channel: a second request answers with the first.
        if (module_ == nullptr) {
            module_ = exports_.make(clsid);
            if (module_ != nullptr) {
                module_->RegisterPorts(&ports_);
                audioThread_ = CreateThread(nullptr, 0, &InstrumentServer::AudioThread, this, 0, nullptr);
                serving_ = audioThread_ != nullptr;
                audioLeft_ = !serving_;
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
    case Control::kSaveState: state_.Save(module_, request, reply); break;
    case Control::kLoadState: state_.Load(module_, request, reply); break;
    case Control::kOfferHostSite:
        if (module_ != nullptr) module_->OfferHostSite();
        break;
    case Control::kStopEvents:
        if (module_ != nullptr) module_->StopEvents();
        break;
    case Control::kEnd:
        if (module_ != nullptr) module_->End(kDeleteMemory);
        module_ = nullptr;
        // The process goes on with the group's other modules: this
        // channel's threads leave, and the reply says they have.
        if (role_ == Role::kAttached) StopAudio();
        stay = false;
        break;
    case Control::kAttach:
        reply.result = AttachedChannel::Start(request.index, exports_) ? 1 : 0;
        break;
    }
    WriteFault(reply.fault);
    WriteChanges(reply.floatChanges, controlToldChanges_);
    reply.sequence = sequence;
    SetEvent(controlReply_);
    return stay;
}

void InstrumentServer::PlayNotes(channel::NoteBatch& notes) noexcept
{
    // Block by block, each as the host's note port had it.
    const int32_t blocks = std::clamp(notes.blockCount, 0, channel::kMaxNoteBlocks);
    int32_t at = 0;
    for (int32_t b = 0; b < blocks && ports_.notes != nullptr; ++b) {
        const int32_t count = std::clamp(notes.entriesOf[b], 0, channel::kMaxNoteEntries - at);
        const bool joinsLast = b == 0 && notes.firstContinues == 1 && !joinedCodes_.empty();
        const bool goesOn = b == blocks - 1 && notes.lastContinues == 1;
        HostNoteBlock block = {};
        if (joinsLast || goesOn) {
            // A host block longer than one request: gathered, then played as one.
            try {
                joinedCodes_.insert(joinedCodes_.end(), notes.codes + at, notes.codes + at + count);
                joinedVelocities_.insert(joinedVelocities_.end(), notes.velocities + at, notes.velocities + at + count);
            } catch (...) {
                joinedCodes_.clear();
                joinedVelocities_.clear();
                RanOutOfMemory("during a note block");
                return;
            }
            at += count;
            if (goesOn) continue;
            block.codes = joinedCodes_.data();
            block.velocities = joinedVelocities_.data();
            block.count = static_cast<int32_t>(joinedCodes_.size());
        } else {
            block.codes = notes.codes + at;
            block.velocities = notes.velocities + at;
            block.count = count;
            at += count;
        }
        const FloatModes modes(notes.fpuControlOf[b], notes.mxcsrOf[b]);
        ports_.notes(module_, &block);
        if (joinsLast) {
            // Its memory stays for the next long block; its entries go.
            joinedCodes_.clear();
            joinedVelocities_.clear();
        }
    }
}

DWORD WINAPI InstrumentServer::AudioThread(void* server)
{
    static_cast<InstrumentServer*>(server)->ServeAudio();
    return 0;
}

void InstrumentServer::ServeAudio() noexcept
{
    LastChance::AddServerThread(GetCurrentThreadId());
    channel::AudioRequest& request = shared_->audioRequest;
    channel::AudioReply& reply = shared_->audioReply;
    channel::BlockHandoff handoff(&shared_->audioHandoff, channel::BlockHandoff::Side::kChild, audioRequest_,
                                  audioReply_, hostProcess_);
    int32_t priority = THREAD_PRIORITY_NORMAL;
    bool lastSilent = false;
    for (;;) {
        // No deadline: blocks come at the host's pace, or not at all while it
        // is stopped; the host's end ends the wait.
        if (handoff.Await(INFINITE) != channel::BlockHandoff::Outcome::kRang) {
            TerminateProcess(GetCurrentProcess(), 1);
        }
        if (leaving_ != 0) {
            LastChance::RemoveServerThread(GetCurrentThreadId());
            return;
        }
        const uint32_t sequence = request.sequence;
        // Set only when the host's renders move to a thread of another priority.
        const int32_t asked = request.priority;
        if (asked != priority && ThreadPriority(asked)) {
            SetThreadPriority(GetCurrentThread(), asked);
            priority = asked;
        }
        PlayNotes(request.notes);
        const int32_t frames = std::min(request.frames, channel::kMaxFrames);
        if (frames >= 0 && ports_.audio != nullptr) {
            int32_t channels = request.channels == 1 ? 1 : 2;
            double* buffers[1] = {reply.values};
            HostAudioBlock block = {buffers, frames, &channels};
            const FloatModes modes(request.fpuControl, request.mxcsr);
            ports_.audio(module_, &block);
        }
        WriteFault(reply.fault);
        const int32_t shortBefore = toldDeliveries_;
        WriteDeliveries(reply.deliveries);
        // Only a block that fell short, or the first silent one after sound,
        // costs a look at the memory: a quiet instrument pays it once.
        if (frames > 0 && reply.fault.faulted == channel::kNoFault) {
            const bool silent = AllSilent(reply.values, static_cast<size_t>(frames) * (request.channels == 1 ? 1u : 2u));
            if (toldDeliveries_ != shortBefore || (silent && !lastSilent)) {
                CheckMemory(reply.fault, "during an audio block");
            }
            lastSilent = silent;
        }
        WriteChanges(reply.floatChanges, audioToldChanges_);
        reply.sequence = sequence;
        handoff.Ring();
    }
}
