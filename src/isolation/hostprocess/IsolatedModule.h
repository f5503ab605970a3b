// The host's side of a module whose plug-in runs in a process of its own.
// Every slot and port goes across the channel and back within a deadline;
// a process that crashes, leaves or misses one is ended, and the module is
// then silent, deaf, without editor or state, safe to call and to end, and
// says what happened through export 6; unless restarts are on (as they are
// unless the user's Restart is 0), when a thread of its own starts a new
// process, makes the instrument there and loads the state last seen, and
// the module plays again, at most three times a minute. A module of a named
// group runs in the group's process, beside the group's other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CCritSec.h"
#include "HostContract.h"
#include "KernelHandle.h"
#include "module/AdapterModule.h"
#include "isolation/hostprocess/InstrumentProcess.h"
#include "isolation/hostprocess/PageWatch.h"
#include "isolation/hostprocess/ProcessGroup.h"
#include "isolation/hostprocess/StateTransfer.h"

class IsolatedModule final : public AdapterModule {
public:
    // A module of the instrument of that CLSID text in a process of its own,
    // or in the process of the group of that name (empty: none); null when
    // the process made none (as in-process, nothing was made), and a
    // faulted module when the process could not be started or ended.
    static VeskModule* Create(const char* clsidText, const char* group = "") noexcept;

    int32_t RegisterPorts(HostPortRegistry* registry) noexcept override;    // 1
    void LoadState(HostDataStream* stream) noexcept override;               // 2
    void SaveState(HostDataStream* stream) noexcept override;               // 3
    bool HasEditorPage(uint32_t index) noexcept override;                   // 20
    void* OpenEditor(uint32_t index, void* parentWindow) noexcept override;  // 21
    void CloseEditor(uint32_t unused) noexcept override;                    // 22
    VeskModule* End(uint32_t flags) noexcept override;                      // 23
    void OfferHostSite() noexcept override;                                 // 24
    void StopEvents() noexcept override;                                    // 25
    bool DescribeFault(char* text, size_t capacity) const noexcept override;
    bool DescribeWait(char* text, size_t capacity) const noexcept override;
    int32_t DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept override;
    int32_t DescribeDeliveries(char* text, size_t capacity) const noexcept override;

private:
    IsolatedModule() noexcept = default;
    ~IsolatedModule() = default;

    // The port handlers, registered as thiscall members of the module.
    static void HOST_CALL RenderAudio(IsolatedModule* module, const HostAudioBlock* block) noexcept;
    static void HOST_CALL TakeNotes(IsolatedModule* module, const HostNoteBlock* block) noexcept;

    bool Silent() const noexcept { return faulted_ != 0; }
    // The instrument made in the process just started; false once faulted.
    bool MakeInProcess() noexcept;
    // The process was ended: a restart, when one is due and allowed.
    void ProcessEnded() noexcept;
    static DWORD WINAPI RestartThread(void* module);
    void Restart() noexcept;
    // Counts a restart against the budget; false when it is spent.
    bool TakeRestart() noexcept;
    // The state that crossed last (its bytes taken), for a restart to load again.
    void KeepState(int32_t storedBytes, channel::StateBytes& bytes) noexcept;
    // One audio request of frames (-1: notes only); false once the process is gone.
    bool SendAudio(int32_t frames, int32_t channels, uint32_t fpuControl, uint32_t mxcsr) noexcept;
    // One control request, filled by the caller; false once the process is
    // gone or when it did not answer in time (then overdue, when given, is
    // the fault's text). Holds controlLock_ while called.
    bool SendControl(channel::Control kind, uint32_t deadlineMs, const char* during,
                     const char* overdue = nullptr) noexcept;
    // The page of the open editor stopped answering: ends the process.
    static void PageHung(void* module) noexcept;
    void TakeFault(const channel::FaultRecord& record) noexcept;
    void TakeChanges(const channel::FloatChangesRecord& record) noexcept;
    void TakeDeliveries(const channel::DeliveriesRecord& record) noexcept;
    // Ends the process after what went wrong and says so, once.
    void Fail(InstrumentProcess::Outcome outcome, uint32_t deadlineMs, const char* during) noexcept;
    void Malformed(const char* during) noexcept;
    // Says text as the module's fault and ends the process.
    void EndWith(const char* text) noexcept;
    void SetFaultText(const char* text) noexcept;
    channel::SharedChannel* Channel() const noexcept { return process_.Channel(); }

    // The control lane as the state's transfer uses it.
    class StateLane final : public StateTransfer::Lane {
    public:
        explicit StateLane(IsolatedModule& module) noexcept : module_(module) {}
        channel::SharedChannel* Channel() const noexcept override { return module_.Channel(); }
        bool Send(channel::Control kind, uint32_t deadlineMs, const char* during, const char* overdue) noexcept override
        {
            return module_.SendControl(kind, deadlineMs, during, overdue);
        }
        bool Silent() const noexcept override { return module_.Silent() && !module_.reviving_; }
        void EndWith(const char* text) noexcept override { module_.EndWith(text); }

    private:
        IsolatedModule& module_;  // its owner
    };

    InstrumentProcess process_;
    StateLane lane_{*this};
    PageWatch pageWatch_;
    // One request at a time per lane; the audio lock also keeps the notes
    // that ride with the next block.
    CCritSec audioLock_;
    CCritSec controlLock_;
    mutable CCritSec faultLock_;
    volatile LONG faulted_ = 0;  // silent from here on
    char faultText_[channel::kTextBytes] = {};
    // The instrument's floating-point mode changes, as its process last told them.
    int32_t floatChanges_ = 0;
    char floatChangesText_[channel::kTextBytes] = {};
    int32_t deliveries_ = 0;
    char deliveriesText_[channel::kTextBytes] = {};
    uint32_t audioSequence_ = 0;
    // The thread that rendered last and its priority, read when another
    // thread renders: the instrument's audio thread takes it.
    DWORD renderThread_ = 0;
    int32_t renderPriority_ = THREAD_PRIORITY_NORMAL;
    uint32_t controlSequence_ = 0;
    // The restarts. The restart thread holds controlLock_ throughout, and
    // audioLock_ (after it) only to let go of the ended process; faulted_
    // stays set until the new process is ready, so the audio thread never
    // waits on it.
    char clsid_[channel::kClsidTextBytes] = {};
    char group_[ProcessGroup::kNameBytes] = {};  // empty: a process of its own
    bool restarts_ = false;
    bool made_ = false;
    volatile LONG ending_ = 0;
    volatile LONG restarting_ = 0;
    KernelHandle restartThread_;
    bool reviving_ = false;  // the restart thread's requests run while the module is silent
    char revivalFault_[channel::kTextBytes] = {};
    static constexpr int kMostRestarts = 3;
    DWORD restartsAt_[kMostRestarts] = {};
    int restartCount_ = 0;
    char restartText_[2 * channel::kTextBytes] = {};  // guarded by faultLock_
    // The state last seen cross, while restarts are on; guarded by controlLock_.
    channel::StateBytes lastState_;
    int32_t lastStored_ = 0;
    bool stateSeen_ = false;
    // The note blocks written into the next audio request so far; counted
    // here, never read back from the shared memory the child can write.
    int32_t pendingBlocks_ = 0;
    int32_t pendingEntries_ = 0;
};
