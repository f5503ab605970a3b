#include "isolation/hostprocess/IsolatedModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "CAutoLock.h"
#include "OwnedWindow.h"
#include "containment/AdapterImage.h"
#include "editor/EditorWindowClass.h"

namespace {

using channel::Control;
using Outcome = InstrumentProcess::Outcome;

// Deadlines of the host's waits on the instrument's process, by request.
// Audio and notes: 2 s, far beyond any block a host could use, short enough
// that a stuck instrument costs the host a moment, not its session.
constexpr uint32_t kAudioDeadlineMs = 2000;
// Making the module: a new process under the platform's loader, the
// plug-in's DLL and its construction, cold: seconds under Wine at worst.
constexpr uint32_t kCreateDeadlineMs = 20000;
// The editor's page makes its dialog and controls; and a page that does
// not answer this long while the editor is open has its process ended.
constexpr uint32_t kEditorDeadlineMs = 10000;
// A plug-in's Save or Load, which may compress or parse a large state.
constexpr uint32_t kStateDeadlineMs = 10000;
// The state's chunks cross as copies, nothing of the plug-in's runs: all of
// them together have a moment, and a tenth of a second per chunk, so a state
// of 256 MB has 104 s and one that trickles in is ended by its size.
constexpr uint32_t kTransferBaseMs = 2000;
constexpr uint32_t kTransferChunkMs = 100;
// Host-site offer and the end of events: a few quick plug-in calls.
constexpr uint32_t kEventsDeadlineMs = 5000;
// The end: the plug-in's teardown, then the process's own exit.
constexpr uint32_t kEndDeadlineMs = 5000;

// Distinct floating-point mode changes a reply may claim: the guard keeps a few.
constexpr int32_t kMaxFloatChanges = 64;

// Bytes the host's side keeps of one state, a bound on what a reply can claim.
constexpr uint32_t kMaxStateBytes = 256u * 1024u * 1024u;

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

void CurrentFloatModes(uint32_t& fpuControl, uint32_t& mxcsr) noexcept
{
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    fpuControl = control;
}

}  // namespace

VeskModule* IsolatedModule::Create(const char* clsidText) noexcept
{
    auto* module = new (std::nothrow) IsolatedModule();
    if (module == nullptr || clsidText == nullptr) {
        delete module;
        return nullptr;
    }
    char reason[channel::kTextBytes];
    if (!module->process_.Start(reason, sizeof reason)) {
        module->SetFaultText(reason);
        return module;
    }
    channel::ControlRequest& request = module->process_.Channel()->controlRequest;
    std::snprintf(request.clsidText, sizeof request.clsidText, "%s", clsidText);
    if (!module->SendControl(Control::kCreate, kCreateDeadlineMs, "while making the module")) {
        return module;  // faulted, and it says why
    }
    if (module->process_.Channel()->controlReply.result != 1 && !module->Silent()) {
        // Nothing was made: as in-process, no module reaches the host.
        module->process_.Close();
        delete module;
        return nullptr;
    }
    return module;
}

void IsolatedModule::SetFaultText(const char* text) noexcept
{
    CAutoLock lock(&faultLock_);
    if (faulted_ == 0) {
        std::snprintf(faultText_, sizeof faultText_, "%s", text);
        InterlockedExchange(&faulted_, 1);
    }
}

void IsolatedModule::TakeFault(const channel::FaultRecord& record) noexcept
{
    if (record.faulted == 0 || Silent()) {
        return;
    }
    // Copied once and terminated here: the child's text may be anything.
    char text[channel::kTextBytes];
    std::memcpy(text, record.text, sizeof text);
    text[sizeof text - 1] = '\0';
    SetFaultText(text);
}

void IsolatedModule::Fail(Outcome outcome, uint32_t deadlineMs, const char* during) noexcept
{
    char text[channel::kTextBytes + 128];
    if (outcome == Outcome::kTimedOut) {
        std::snprintf(text, sizeof text, "the instrument's process did not answer within %lu s %s; ended",
                      static_cast<unsigned long>(deadlineMs / 1000), during);
    } else {
        char end[channel::kTextBytes];
        process_.DescribeEnd(end, sizeof end);
        const bool outside = std::strcmp(end, InstrumentProcess::kEndedFromOutside) == 0;
        std::snprintf(text, sizeof text, "the instrument's process ended%s%s, %s", outside ? " " : ": ", end, during);
    }
    SetFaultText(text);
    process_.Terminate();
}

void IsolatedModule::Malformed(const char* during, const char* why) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text, "the instrument's process sent a malformed reply %s%s%s%s; ended", during,
                  why != nullptr ? " (" : "", why != nullptr ? why : "", why != nullptr ? ")" : "");
    EndWith(text);
}

void IsolatedModule::EndWith(const char* text) noexcept
{
    SetFaultText(text);
    process_.Terminate();
}

void IsolatedModule::NoMemory(uint32_t total, const char* during) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text,
                  "no memory in the host's process for a state of %lu bytes %s; the instrument's process ended",
                  static_cast<unsigned long>(total), during);
    EndWith(text);
}

void IsolatedModule::PageHung(void* module) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text, "the instrument's page did not answer within %lu s; ended",
                  static_cast<unsigned long>(kEditorDeadlineMs / 1000));
    static_cast<IsolatedModule*>(module)->EndWith(text);
}

bool IsolatedModule::DescribeFault(char* text, size_t capacity) const noexcept
{
    if (text == nullptr || capacity == 0) {
        return Silent();
    }
    CAutoLock lock(&faultLock_);
    text[0] = '\0';
    if (faulted_ == 0) {
        return false;
    }
    std::snprintf(text, capacity, "%s", faultText_);
    return true;
}

// The instrument's process's own watchdog ends a stuck call; the host's side
// waits no longer than its deadline and says nothing before it.
bool IsolatedModule::DescribeWait(char* text, size_t capacity) const noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
    return false;
}

int32_t IsolatedModule::DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept
{
    CAutoLock lock(&faultLock_);
    if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "%s", floatChangesText_);
    return floatChanges_;
}

void IsolatedModule::TakeChanges(const channel::FloatChangesRecord& record) noexcept
{
    // A count is only ever a few; the text is copied once and terminated here.
    const int32_t count = record.count;
    if (count < 0 || count > kMaxFloatChanges) {
        return;
    }
    CAutoLock lock(&faultLock_);
    if (count == floatChanges_) {
        return;
    }
    std::memcpy(floatChangesText_, record.text, sizeof floatChangesText_);
    floatChangesText_[sizeof floatChangesText_ - 1] = '\0';
    floatChanges_ = count;
}

bool IsolatedModule::SendControl(Control kind, uint32_t deadlineMs, const char* during, const char* overdue) noexcept
{
    if (Silent()) {
        return false;
    }
    channel::SharedChannel* const shared = process_.Channel();
    shared->controlRequest.kind = kind;
    const uint32_t sequence = ++controlSequence_;
    shared->controlRequest.sequence = sequence;
    pageWatch_.RequestBegins();
    const Outcome outcome = process_.RoundTrip(InstrumentProcess::Lane::kControl, deadlineMs);
    pageWatch_.RequestEnds();
    if (outcome == Outcome::kTimedOut && overdue != nullptr) {
        EndWith(overdue);
        return false;
    }
    if (outcome != Outcome::kAnswered) {
        Fail(outcome, deadlineMs, during);
        return false;
    }
    if (shared->controlReply.sequence != sequence) {
        Malformed(during);
        return false;
    }
    TakeFault(shared->controlReply.fault);
    TakeChanges(shared->controlReply.floatChanges);
    return true;
}

bool IsolatedModule::SendAudio(int32_t frames, int32_t channels, uint32_t fpuControl, uint32_t mxcsr) noexcept
{
    channel::SharedChannel* const shared = process_.Channel();
    channel::AudioRequest& request = shared->audioRequest;
    request.frames = frames;
    request.channels = channels;
    request.fpuControl = fpuControl;
    request.mxcsr = mxcsr;
    request.priority = renderPriority_;
    request.notes.blockCount = pendingBlocks_;
    const uint32_t sequence = ++audioSequence_;
    request.sequence = sequence;
    pendingBlocks_ = 0;
    pendingEntries_ = 0;
    const char* const during = frames < 0 ? "during a note block" : "during an audio block";
    const Outcome outcome = process_.RoundTrip(InstrumentProcess::Lane::kAudio, kAudioDeadlineMs);
    if (outcome != Outcome::kAnswered) {
        Fail(outcome, kAudioDeadlineMs, during);
        return false;
    }
    if (shared->audioReply.sequence != sequence) {
        Malformed(during);
        return false;
    }
    TakeFault(shared->audioReply.fault);
    TakeChanges(shared->audioReply.floatChanges);
    return !Silent();
}

void HOST_CALL IsolatedModule::RenderAudio(IsolatedModule* module, const HostAudioBlock* block) noexcept
{
    if (module == nullptr || block == nullptr) {
        return;
    }
    const HostAudioTarget target = HostAudioTarget::Of(*block);
    if (target.values == nullptr) {
        return;
    }
    const int32_t frames = target.frames;
    const int32_t channels = target.channels;
    double* host = target.values;
    const size_t values = target.Count();
    CAutoLock lock(&module->audioLock_);
    // The block renders under the modes of the thread that asks for it.
    uint32_t fpuControl = 0;
    uint32_t mxcsr = 0;
    CurrentFloatModes(fpuControl, mxcsr);
    // The thread's id is its own memory's; its priority a call of the platform's.
    const DWORD thread = GetCurrentThreadId();
    if (thread != module->renderThread_) {
        module->renderThread_ = thread;
        module->renderPriority_ = GetThreadPriority(GetCurrentThread());
    }
    // More than two channels are the two the plug-in renders, then silence,
    // as in-process: the child sends two and they are widened here.
    const int32_t sent = channels == 1 ? 1 : 2;
    const double* const reply = module->process_.Channel() != nullptr ? module->process_.Channel()->audioReply.values : nullptr;
    int32_t done = 0;
    bool rendered = !module->Silent();
    // An empty block still reaches the plug-in once, as in-process.
    while (rendered) {
        const int32_t part = std::min(channel::kMaxFrames, frames - done);
        if (!module->SendAudio(part, sent, fpuControl, mxcsr)) {
            rendered = false;
            break;
        }
        double* out = host + static_cast<size_t>(done) * static_cast<size_t>(channels);
        // The count is the host's own, never the reply's.
        if (channels <= 2) {
            std::memcpy(out, reply, sizeof(double) * static_cast<size_t>(part) * static_cast<size_t>(channels));
        } else {
            for (int32_t f = 0; f < part; ++f) {
                double* frame = out + static_cast<size_t>(f) * static_cast<size_t>(channels);
                frame[0] = reply[2 * f];
                frame[1] = reply[2 * f + 1];
                std::fill(frame + 2, frame + channels, 0.0);
            }
        }
        done += part;
        if (done >= frames) break;
    }
    if (!rendered) {
        std::fill(host, host + values, 0.0);  // a silent module, and what came before its fault in this block too
    }
}

void HOST_CALL IsolatedModule::TakeNotes(IsolatedModule* module, const HostNoteBlock* block) noexcept
{
    if (module == nullptr || block == nullptr || block->count <= 0 || block->codes == nullptr) {
        return;
    }
    CAutoLock lock(&module->audioLock_);
    if (module->Silent()) {
        return;  // a faulted module drops every note
    }
    // A block longer than a whole request keeps its first entries.
    const int32_t count = std::min(block->count, channel::kMaxNoteEntries);
    // The block plays under this thread's modes, as in-process.
    uint32_t fpuControl = 0;
    uint32_t mxcsr = 0;
    CurrentFloatModes(fpuControl, mxcsr);
    if (module->pendingBlocks_ == channel::kMaxNoteBlocks ||
        module->pendingEntries_ + count > channel::kMaxNoteEntries) {
        if (!module->SendAudio(-1, 2, fpuControl, mxcsr)) {
            return;
        }
    }
    channel::NoteBatch& notes = module->process_.Channel()->audioRequest.notes;
    const int32_t first = module->pendingEntries_;
    for (int32_t i = 0; i < count; ++i) {
        notes.codes[first + i] = block->codes[i];
        notes.velocities[first + i] = block->velocities != nullptr ? block->velocities[i] : 0;
    }
    notes.entriesOf[module->pendingBlocks_] = count;
    notes.fpuControlOf[module->pendingBlocks_] = fpuControl;
    notes.mxcsrOf[module->pendingBlocks_] = mxcsr;
    ++module->pendingBlocks_;
    module->pendingEntries_ += count;
}

int32_t IsolatedModule::RegisterPorts(HostPortRegistry* registry) noexcept
{
    if (registry == nullptr) {
        return 0;
    }
    registry->RegisterPort("audio", 0, reinterpret_cast<PortHandler>(&IsolatedModule::RenderAudio));
    return registry->RegisterPort("notes", 0, reinterpret_cast<PortHandler>(&IsolatedModule::TakeNotes));
}

bool IsolatedModule::HasEditorPage(uint32_t index) noexcept
{
    CAutoLock lock(&controlLock_);
    if (Silent()) {
        return false;
    }
    process_.Channel()->controlRequest.index = index;
    return SendControl(Control::kHasEditorPage, kEditorDeadlineMs, "while asking for the editor") &&
           process_.Channel()->controlReply.result == 1 && !Silent();
}

void* IsolatedModule::OpenEditor(uint32_t index, void* parentWindow) noexcept
{
    CAutoLock lock(&controlLock_);
    if (Silent()) {
        return nullptr;
    }
    // The editor window is ours, in the host's process, as in-process, so the
    // host can show, move and destroy it; the page's window of the
    // instrument's process sits inside it.
    OwnedWindow window(CreateWindowExA(WS_EX_NOPARENTNOTIFY, kEditorWindowClass, "ParamWindow", kEditorStyle, 0, 0, 100,
                                         100, static_cast<HWND>(parentWindow), nullptr, LibraryInstance(), nullptr));
    if (window.Get() == nullptr) {
        return nullptr;
    }
    // From before the page exists until the window is gone, however it goes:
    // the host's destroying it must never wait on a page that hangs.
    pageWatch_.Start(window.Get(), process_.Id(), kEditorDeadlineMs, &IsolatedModule::PageHung, this);
    channel::ControlRequest& request = process_.Channel()->controlRequest;
    request.index = index;
    request.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window.Get()));
    if (!SendControl(Control::kOpenEditor, kEditorDeadlineMs, "while opening the editor") || Silent()) {
        return nullptr;
    }
    const HWND page = reinterpret_cast<HWND>(static_cast<uintptr_t>(process_.Channel()->controlReply.window));
    // Only a window of the instrument's process, inside ours, counts; none of
    // these calls waits on that process.
    DWORD owner = 0;
    if (page == nullptr || !IsWindow(page) || GetWindowThreadProcessId(page, &owner) == 0 || owner != process_.Id() ||
        GetAncestor(page, GA_PARENT) != window.Get()) {
        return nullptr;
    }
    RECT area = {};
    GetWindowRect(page, &area);
    SetWindowPos(window.Get(), nullptr, 0, 0, area.right - area.left, area.bottom - area.top, SWP_NOMOVE | SWP_NOZORDER);
    // From here the window is the host's to show and destroy.
    return window.Release();
}

void IsolatedModule::CloseEditor(uint32_t) noexcept
{
    CAutoLock lock(&controlLock_);
    SendControl(Control::kCloseEditor, kEditorDeadlineMs, "while closing the editor");
    pageWatch_.Stop();
}

void IsolatedModule::OfferHostSite() noexcept
{
    CAutoLock lock(&controlLock_);
    SendControl(Control::kOfferHostSite, kEventsDeadlineMs, "while offering the host site");
}

void IsolatedModule::StopEvents() noexcept
{
    CAutoLock lock(&controlLock_);
    SendControl(Control::kStopEvents, kEventsDeadlineMs, "while stopping events");
}

void IsolatedModule::SaveState(HostDataStream* stream) noexcept
{
    if (stream == nullptr) {
        return;
    }
    CAutoLock lock(&controlLock_);
    // A module whose process never started has no channel to write into.
    if (Silent()) {
        return;
    }
    const char* const during = "while saving the state";
    process_.Channel()->controlRequest.offset = 0;
    // The first request runs the plug-in's Save; its reply announces the total.
    if (!SendControl(Control::kSaveState, kStateDeadlineMs, during) || Silent()) {
        return;  // a save that did not finish gives the host nothing, as in-process
    }
    const channel::ControlReply& reply = process_.Channel()->controlReply;
    const uint32_t total = reply.total;
    if (reply.result != 1) {
        EndWith("the instrument's process had no memory for its state while saving the state; ended");
        return;
    }
    if (total > kMaxStateBytes) {
        char why[96];
        std::snprintf(why, sizeof why, "a state of %lu bytes, more than %lu MB", static_cast<unsigned long>(total),
                      static_cast<unsigned long>(kMaxStateBytes >> 20));
        Malformed(during, why);
        return;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> appends;
    if (!FetchState(total, bytes, appends)) {
        return;
    }
    // The same appends, of the same bytes, as the plug-in's save made in-process.
    size_t at = 0;
    for (const uint32_t length : appends) {
        stream->Append(bytes.data() + at, static_cast<int32_t>(length));
        at += length;
    }
}

bool IsolatedModule::FetchState(uint32_t total, std::vector<uint8_t>& bytes, std::vector<uint32_t>& appends) noexcept
{
    const char* const during = "while saving the state";
    const uint32_t deadlineMs = TransferDeadlineMs(total);
    char overdue[channel::kTextBytes];
    OverdueText(overdue, sizeof overdue, "send", total, deadlineMs, during);
    const DWORD start = GetTickCount();
    try {
        for (;;) {
            if (!TakeChunk(total, static_cast<uint32_t>(bytes.size()), bytes, appends)) {
                return false;
            }
            const uint32_t offset = static_cast<uint32_t>(bytes.size());
            if (offset == total) {
                return true;
            }
            if (GetTickCount() - start >= deadlineMs) {
                EndWith(overdue);
                return false;
            }
            process_.Channel()->controlRequest.offset = offset;
            // The transfer's deadline names the fault only where it, not the request's own, ran out.
            const uint32_t left = LeftOf(start, deadlineMs);
            if (!SendControl(Control::kSaveState, std::min(left, kStateDeadlineMs), during,
                             left <= kStateDeadlineMs ? overdue : nullptr) ||
                Silent()) {
                return false;
            }
        }
    } catch (...) {
        // Only ever as much as the reply announced, and no more than kMaxStateBytes.
        NoMemory(total, during);
        return false;
    }
}

bool IsolatedModule::TakeChunk(uint32_t total, uint32_t offset, std::vector<uint8_t>& bytes,
                               std::vector<uint32_t>& appends)
{
    const char* const during = "while saving the state";
    // Every count bounded, then the chunk copied out once.
    const channel::ControlReply& reply = process_.Channel()->controlReply;
    const uint32_t claimedTotal = reply.total;
    const int32_t appendCount = reply.appendCount;
    const uint32_t length = reply.length;
    // Every chunk full but the last, so a state crosses in as few round
    // trips as its size allows.
    const uint32_t due = std::min(channel::kStateChunkBytes, total - offset);
    char why[128];
    if (claimedTotal != total) {
        std::snprintf(why, sizeof why, "a total of %lu bytes after %lu", static_cast<unsigned long>(claimedTotal),
                      static_cast<unsigned long>(total));
    } else if (length != due) {
        std::snprintf(why, sizeof why, "a chunk of %lu bytes where %lu were due", static_cast<unsigned long>(length),
                      static_cast<unsigned long>(due));
    } else if (appendCount < (length > 0 ? 1 : 0) || appendCount > channel::kMaxAppends) {
        std::snprintf(why, sizeof why, "%ld appends in a chunk of %lu bytes", static_cast<long>(appendCount),
                      static_cast<unsigned long>(length));
    } else {
        why[0] = '\0';
    }
    if (why[0] != '\0') {
        Malformed(during, why);
        return false;
    }
    uint32_t lengths[channel::kMaxAppends];
    std::memcpy(lengths, reply.appendLengths, sizeof(uint32_t) * static_cast<size_t>(appendCount));
    uint64_t sum = 0;
    for (int32_t i = 0; i < appendCount; ++i) {
        const uint32_t piece = lengths[i] & ~channel::kContinuesAppend;
        // No empty append: each costs the host's side a record for nothing.
        if (piece == 0) {
            Malformed(during, "an empty append");
            return false;
        }
        sum += piece;
    }
    if (sum != length) {
        Malformed(during, "appends that do not make up the chunk");
        return false;
    }
    // Grown by doubling, never past the total the first reply announced.
    if (bytes.capacity() < offset + length) {
        bytes.reserve(std::min<size_t>(total, std::max<size_t>(2 * bytes.capacity(), offset + length)));
    }
    bytes.insert(bytes.end(), reply.bytes, reply.bytes + length);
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

void IsolatedModule::LoadState(HostDataStream* stream) noexcept
{
    if (stream == nullptr) {
        return;
    }
    CAutoLock lock(&controlLock_);
    if (Silent()) {
        return;
    }
    const int32_t count = stream->StoredBytes();
    std::vector<uint8_t> bytes;
    if (count > 0) {
        if (static_cast<uint32_t>(count) > kMaxStateBytes) {
            return;
        }
        try {
            bytes.resize(static_cast<size_t>(count));
        } catch (...) {
            NoMemory(static_cast<uint32_t>(count), "while loading the state");
            return;
        }
        for (int32_t i = 0; i < count; ++i) stream->ReadByte(&bytes[static_cast<size_t>(i)]);
    }
    SendState(count, bytes);
}

bool IsolatedModule::SendState(int32_t count, const std::vector<uint8_t>& bytes) noexcept
{
    const char* const during = "while loading the state";
    const uint32_t total = static_cast<uint32_t>(bytes.size());
    // The chunks' copies, then the plug-in's Load in the last one.
    const uint32_t deadlineMs = TransferDeadlineMs(total) + kStateDeadlineMs;
    char overdue[channel::kTextBytes];
    OverdueText(overdue, sizeof overdue, "take", total, deadlineMs, during);
    const DWORD start = GetTickCount();
    uint32_t offset = 0;
    do {
        channel::ControlRequest& request = process_.Channel()->controlRequest;
        const uint32_t length = std::min(channel::kStateChunkBytes, total - offset);
        request.storedBytes = count;
        request.total = total;
        request.offset = offset;
        request.length = length;
        if (length > 0) std::memcpy(request.bytes, bytes.data() + offset, length);
        if (GetTickCount() - start >= deadlineMs) {
            EndWith(overdue);
            return false;
        }
        const uint32_t left = LeftOf(start, deadlineMs);
        if (!SendControl(Control::kLoadState, std::min(left, kStateDeadlineMs), during,
                         left <= kStateDeadlineMs ? overdue : nullptr)) {
            return false;
        }
        if (process_.Channel()->controlReply.result != 1 && !Silent()) {
            char text[channel::kTextBytes];
            std::snprintf(text, sizeof text,
                          "the instrument's process had no memory for a state of %lu bytes %s; ended",
                          static_cast<unsigned long>(total), during);
            EndWith(text);
            return false;
        }
        offset += length;
    } while (offset < total);
    return true;
}

VeskModule* IsolatedModule::End(uint32_t flags) noexcept
{
    {
        CAutoLock lock(&controlLock_);
        if (SendControl(Control::kEnd, kEndDeadlineMs, "while ending")) {
            process_.WaitForExit(kEndDeadlineMs);  // see kEndDeadlineMs; Close ends it otherwise
        }
        pageWatch_.Stop();
        // Nothing of the module stays in the host's process: process, section, events.
        process_.Close();
    }
    if (flags & kDeleteMemory) {
        delete this;
    } else {
        this->~IsolatedModule();  // the host keeps the block
    }
    return this;
}
