#include "isolation/hostprocess/IsolatedModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "CAutoLock.h"
#include "OwnedWindow.h"
#include "RegistryKey.h"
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
// Host-site offer and the end of events: a few quick plug-in calls.
constexpr uint32_t kEventsDeadlineMs = 5000;
// The end: the plug-in's teardown, then the process's own exit.
constexpr uint32_t kEndDeadlineMs = 5000;

// A crashed instrument is started again at most kMostRestarts times in this
// long: a plug-in that crashes whenever it plays is not restarted for ever.
constexpr DWORD kRestartWindowMs = 60000;
// How the text of a process's end begins; a restart's line tells the rest.
constexpr char kEndedLead[] = "the instrument's process ended: ";

// Whether a module whose process ended is started again: unless the user's
// REG_DWORD Restart under the adapter's key is 0.
bool RestartsAllowed() noexcept
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter")) {
        return true;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegQueryValueExA(key.Get(), "Restart", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
               ERROR_SUCCESS ||
           type != REG_DWORD || size != sizeof value || value != 0;
}

// Distinct floating-point mode changes a reply may claim: the guard keeps a few.
constexpr int32_t kMaxFloatChanges = 64;
// Ways of falling short a reply may claim: the ledger keeps a few.
constexpr int32_t kMaxDeliveries = 64;

void CurrentFloatModes(uint32_t& fpuControl, uint32_t& mxcsr) noexcept
{
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    fpuControl = control;
}

}  // namespace

VeskModule* IsolatedModule::Create(const char* clsidText, const char* group) noexcept
{
    auto* module = new (std::nothrow) IsolatedModule();
    if (module == nullptr || clsidText == nullptr) {
        delete module;
        return nullptr;
    }
    std::snprintf(module->clsid_, sizeof module->clsid_, "%s", clsidText);
    std::snprintf(module->group_, sizeof module->group_, "%s", group != nullptr ? group : "");
    module->restarts_ = RestartsAllowed();
    char reason[channel::kTextBytes];
    if (!module->process_.Start(module->group_, reason, sizeof reason)) {
        module->SetFaultText(reason);
        return module;
    }
    if (!module->MakeInProcess()) {
        return module;  // faulted, and it says why
    }
    if (module->process_.Channel()->controlReply.result != 1 && !module->Silent()) {
        // Nothing was made: as in-process, no module reaches the host.
        module->process_.Close();
        delete module;
        return nullptr;
    }
    // From here a process that ends is started again.
    module->made_ = true;
    return module;
}

bool IsolatedModule::MakeInProcess() noexcept
{
    channel::ControlRequest& request = process_.Channel()->controlRequest;
    std::snprintf(request.clsidText, sizeof request.clsidText, "%s", clsid_);
    return SendControl(Control::kCreate, kCreateDeadlineMs, "while making the module");
}

void IsolatedModule::ProcessEnded() noexcept
{
    if (!made_ || !restarts_ || ending_ != 0) {
        return;
    }
    // One restart at a time; its thread runs them until one holds or the budget is spent.
    if (InterlockedCompareExchange(&restarting_, 1, 0) != 0) {
        return;
    }
    // The last restart's thread let go of restarting_ as its last step: it is leaving.
    if (restartThread_) WaitForSingleObject(restartThread_.Get(), INFINITE);
    restartThread_ = KernelHandle(CreateThread(nullptr, 0, &IsolatedModule::RestartThread, this, 0, nullptr));
    if (!restartThread_) {
        InterlockedExchange(&restarting_, 0);
    }
}

DWORD WINAPI IsolatedModule::RestartThread(void* module)
{
    static_cast<IsolatedModule*>(module)->Restart();
    return 0;
}

bool IsolatedModule::TakeRestart() noexcept
{
    // At most kMostRestarts in kRestartWindowMs: the oldest of the last ones must be that long ago.
    const DWORD now = GetTickCount();
    const int oldest = restartCount_ % kMostRestarts;
    if (restartCount_ >= kMostRestarts && now - restartsAt_[oldest] < kRestartWindowMs) {
        return false;
    }
    restartsAt_[oldest] = now;
    ++restartCount_;
    return true;
}

void IsolatedModule::Restart() noexcept
{
    // The control lane is the restart's: a host's request waits for it, the audio lane never does.
    CAutoLock control(&controlLock_);
    while (ending_ == 0 && TakeRestart()) {
        char after[channel::kTextBytes];
        {
            CAutoLock fault(&faultLock_);
            // The process's end as it was told, without the words every such text begins with.
            const char* said = faultText_;
            const size_t lead = sizeof kEndedLead - 1;
            if (std::strncmp(said, kEndedLead, lead) == 0) said += lead;
            std::snprintf(after, sizeof after, "%s", said);
        }
        pageWatch_.Stop();
        {
            // The audio thread is out of the channel, and stays out while faulted_ is set.
            CAutoLock audio(&audioLock_);
            process_.Close();
            pendingBlocks_ = 0;
            pendingEntries_ = 0;
        }
        reviving_ = true;
        revivalFault_[0] = '\0';
        char reason[channel::kTextBytes];
        // A group's modules join one new process: the first restart to come starts it.
        bool alive = process_.Start(group_, reason, sizeof reason);
        if (!alive) {
            std::snprintf(revivalFault_, sizeof revivalFault_, "%s", reason);
        } else {
            alive = MakeInProcess() && process_.Channel()->controlReply.result == 1 && revivalFault_[0] == '\0';
            if (alive && stateSeen_) {
                alive = StateTransfer::Load(lane_, lastStored_, lastState_) && revivalFault_[0] == '\0';
            }
        }
        reviving_ = false;
        if (alive) {
            char line[channel::kTextBytes + 96];
            if (stateSeen_) {
                std::snprintf(line, sizeof line, "restarted after: %s; state of %lu bytes loaded again", after,
                              static_cast<unsigned long>(lastState_.Size()));
            } else {
                std::snprintf(line, sizeof line, "restarted after: %s; no state to load again", after);
            }
            CAutoLock fault(&faultLock_);
            const size_t used = std::strlen(restartText_);
            if (used + 2 < sizeof restartText_) {
                std::snprintf(restartText_ + used, sizeof restartText_ - used, "%s%s", used > 0 ? "\n" : "", line);
            }
            faultText_[0] = '\0';
            // Plays again from the host's next block.
            InterlockedExchange(&faulted_, 0);
            break;
        }
        // The new process failed too: that is what the module says now. A
        // group's process, which its other modules may have joined again,
        // goes on without this one.
        if (process_.Grouped()) {
            process_.Close();
        } else {
            process_.Terminate();
        }
        CAutoLock fault(&faultLock_);
        std::snprintf(faultText_, sizeof faultText_, "%s",
                      revivalFault_[0] != '\0' ? revivalFault_ : "the instrument's process made no module again");
    }
    InterlockedExchange(&restarting_, 0);
}

void IsolatedModule::SetFaultText(const char* text) noexcept
{
    CAutoLock lock(&faultLock_);
    if (reviving_) {
        // A restart's own failure, which the restart says when it gives up.
        if (revivalFault_[0] == '\0') std::snprintf(revivalFault_, sizeof revivalFault_, "%s", text);
        return;
    }
    if (faulted_ == 0) {
        std::snprintf(faultText_, sizeof faultText_, "%s", text);
        InterlockedExchange(&faulted_, 1);
    }
}

void IsolatedModule::TakeFault(const channel::FaultRecord& record) noexcept
{
    if (record.faulted == 0 || (Silent() && !reviving_)) {
        return;
    }
    // Copied once and terminated here: the child's text may be anything.
    char text[channel::kTextBytes];
    std::memcpy(text, record.text, sizeof text);
    text[sizeof text - 1] = '\0';
    if (record.faulted == channel::kProcessFailing) {
        EndWith(text);  // an allocation there failed: nothing it does goes on
    } else {
        SetFaultText(text);
    }
}

void IsolatedModule::TakeDeliveries(const channel::DeliveriesRecord& record) noexcept
{
    // As for the floating-point changes: a count, and a text copied once.
    const int32_t count = record.count;
    if (count < 0 || count > kMaxDeliveries) {
        return;
    }
    if (count == 0 && deliveries_ == 0) {
        return;
    }
    CAutoLock lock(&faultLock_);
    std::memcpy(deliveriesText_, record.text, sizeof deliveriesText_);
    deliveriesText_[sizeof deliveriesText_ - 1] = '\0';
    deliveries_ = count;
}

int32_t IsolatedModule::DescribeDeliveries(char* text, size_t capacity) const noexcept
{
    CAutoLock lock(&faultLock_);
    if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "%s", deliveriesText_);
    return deliveries_;
}

void IsolatedModule::Fail(Outcome outcome, uint32_t deadlineMs, const char* during) noexcept
{
    char text[channel::kTextBytes + 128];
    if (process_.GroupEndText(text, sizeof text)) {
        // Another module of the group saw the end first: the same text for all.
    } else if (outcome == Outcome::kTimedOut) {
        std::snprintf(text, sizeof text, "the instrument's process did not answer within %lu s %s; ended",
                      static_cast<unsigned long>(deadlineMs / 1000), during);
    } else {
        char end[channel::kTextBytes];
        process_.DescribeEnd(end, sizeof end);
        const bool outside = std::strcmp(end, InstrumentProcess::kEndedFromOutside) == 0;
        std::snprintf(text, sizeof text, "the instrument's process ended%s%s, %s", outside ? " " : ": ", end, during);
    }
    SetFaultText(text);
    process_.EndFor(text);
    ProcessEnded();
}

void IsolatedModule::Malformed(const char* during) noexcept
{
    char text[channel::kTextBytes];
    std::snprintf(text, sizeof text, "the instrument's process sent a malformed reply %s; ended", during);
    EndWith(text);
}

void IsolatedModule::EndWith(const char* text) noexcept
{
    SetFaultText(text);
    process_.EndFor(text);
    ProcessEnded();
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
    if (text != nullptr && capacity > 0) {
        // What it is doing now is playing: the restarts it came back from, one line each.
        CAutoLock lock(&faultLock_);
        std::snprintf(text, capacity, "%s", restartText_);
    }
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
    if (Silent() && !reviving_) {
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
    TakeChanges(shared->controlReply.floatChanges);
    TakeFault(shared->controlReply.fault);
    return !Silent() || shared->controlReply.fault.faulted != channel::kProcessFailing;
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
    TakeChanges(shared->audioReply.floatChanges);
    TakeDeliveries(shared->audioReply.deliveries);
    TakeFault(shared->audioReply.fault);
    // The next request's notes start afresh; a part of a longer block says so itself.
    request.notes.firstContinues = 0;
    request.notes.lastContinues = 0;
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
    // Never a wait on a restart: while one runs the module is silent, and no lock is taken.
    if (module->Silent()) {
        std::fill(host, host + values, 0.0);
        return;
    }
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
    if (module->Silent()) {
        return;  // a faulted or restarting module drops every note
    }
    CAutoLock lock(&module->audioLock_);
    if (module->Silent()) {
        return;
    }
    // The block plays under this thread's modes, as in-process.
    uint32_t fpuControl = 0;
    uint32_t mxcsr = 0;
    CurrentFloatModes(fpuControl, mxcsr);
    // Every entry crosses: a block longer than the room left goes in parts,
    // each filling a request, which the instrument's process joins again.
    const int32_t count = block->count;
    int32_t sent = 0;
    while (sent < count) {
        if (module->pendingBlocks_ == channel::kMaxNoteBlocks || module->pendingEntries_ == channel::kMaxNoteEntries) {
            if (!module->SendAudio(-1, 2, fpuControl, mxcsr)) {
                return;
            }
            module->Channel()->audioRequest.notes.firstContinues = sent > 0 ? 1 : 0;
        } else if (module->pendingBlocks_ == 0) {
            module->Channel()->audioRequest.notes.firstContinues = 0;
        }
        // A whole block that fits no more in what is left starts a request of its own.
        if (sent == 0 && module->pendingEntries_ > 0 && module->pendingEntries_ + count > channel::kMaxNoteEntries) {
            if (!module->SendAudio(-1, 2, fpuControl, mxcsr)) {
                return;
            }
            module->Channel()->audioRequest.notes.firstContinues = 0;
        }
        channel::NoteBatch& notes = module->Channel()->audioRequest.notes;
        const int32_t first = module->pendingEntries_;
        const int32_t part = std::min(count - sent, channel::kMaxNoteEntries - first);
        for (int32_t i = 0; i < part; ++i) {
            notes.codes[first + i] = block->codes[sent + i];
            notes.velocities[first + i] = block->velocities != nullptr ? block->velocities[sent + i] : 0;
        }
        notes.entriesOf[module->pendingBlocks_] = part;
        notes.fpuControlOf[module->pendingBlocks_] = fpuControl;
        notes.mxcsrOf[module->pendingBlocks_] = mxcsr;
        ++module->pendingBlocks_;
        module->pendingEntries_ += part;
        sent += part;
        // Said with each part: whether the block goes on in the next request.
        notes.lastContinues = sent < count ? 1 : 0;
    }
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
    channel::StateBytes bytes;
    std::vector<uint32_t> appends;
    if (!StateTransfer::Save(lane_, bytes, appends)) {
        return;
    }
    // An append across two of the pieces the state is kept in goes to the
    // host from one block, made before the first append.
    size_t at = 0;
    size_t across = 0;
    for (const uint32_t length : appends) {
        if (bytes.Within(at, length) == nullptr) across = std::max<size_t>(across, length);
        at += length;
    }
    std::vector<uint8_t> joined;
    try {
        joined.resize(across);
    } catch (...) {
        char text[channel::kTextBytes];
        std::snprintf(text, sizeof text,
                      "no memory in the host's process for a state of %lu bytes while saving the state; "
                      "the instrument's process ended",
                      static_cast<unsigned long>(bytes.Size()));
        EndWith(text);
        return;
    }
    // The same appends, of the same bytes, as the plug-in's save made in-process.
    at = 0;
    for (const uint32_t length : appends) {
        const uint8_t* data = bytes.Within(at, length);
        if (data == nullptr) {
            bytes.CopyOut(at, joined.data(), length);
            data = joined.data();
        }
        stream->Append(data, static_cast<int32_t>(length));
        at += length;
    }
    KeepState(static_cast<int32_t>(bytes.Size()), bytes);
}

void IsolatedModule::KeepState(int32_t storedBytes, channel::StateBytes& bytes) noexcept
{
    // What a restart loads again: kept only where restarts are on.
    if (!restarts_) {
        return;
    }
    lastState_.Swap(bytes);
    lastStored_ = storedBytes;
    stateSeen_ = true;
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
    channel::StateBytes bytes;
    if (count > 0) {
        if (!StateTransfer::RoomFor(lane_, static_cast<uint32_t>(count), "while loading the state")) {
            return;
        }
        try {
            uint8_t block[4096];
            for (int32_t done = 0; done < count;) {
                const int32_t part = std::min<int32_t>(count - done, static_cast<int32_t>(sizeof block));
                for (int32_t i = 0; i < part; ++i) stream->ReadByte(&block[i]);
                bytes.Append(block, static_cast<size_t>(part));
                done += part;
            }
        } catch (...) {
            char text[channel::kTextBytes];
            std::snprintf(text, sizeof text,
                          "no memory in the host's process for a state of %lu bytes while loading the state; "
                          "the instrument's process ended",
                          static_cast<unsigned long>(count));
            EndWith(text);
            return;
        }
    }
    if (StateTransfer::Load(lane_, count, bytes)) {
        KeepState(count, bytes);
    }
}

VeskModule* IsolatedModule::End(uint32_t flags) noexcept
{
    // No restart from here; one under way is waited for (each of its waits has its deadline).
    InterlockedExchange(&ending_, 1);
    while (restarting_ != 0) Sleep(1);
    if (restartThread_) WaitForSingleObject(restartThread_.Get(), INFINITE);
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
