// What a scriptable test instrument does, set by each test, and what it saw.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "TestFault.h"
#include "MfxContract.h"

// Where a scripted instrument commits its fault.
enum class FaultSite {
    kNowhere,
    kConstructor,  // of the class, inside CoCreateInstance
    kReceive,      // the input pin's Receive
    kHoldingBuffer,// within Receive, holding a delivery buffer it took from downstream
    kHoldingLock,  // within Receive, holding the filter's lock, which Stop takes
    kDirectRender, // IDxiDirectRender method 15
    kTakeEvents,   // IDxiEventSink method 9
    kRelease,      // the last Release of IDxiDirectRender, the first the module gives back
    kSiteOffer,    // IDxiEventSink method 3, which takes the host site
};

// How method 15 returns, when it is hand-written code that breaks the ABI.
enum class ReturnDamage {
    kNone,
    kEbp,    // with EBP pointing at the plug-in's own data
    kChain,  // with a registration of its own left at the head of the exception chain
    kEbx,    // with EBX, ESI or EDI pointing at the plug-in's own data
    kEsi,
    kEdi,
};

// How method 15 fails to return.
enum class Stall {
    kNone,
    kSpin,  // loops in its own code (gives up after kStallGivesUpMillis, so a broken watchdog fails instead of hanging)
    kWait,  // waits on an event, in system code, until the test sets it
    kSpinElsewhere,  // loops in spinElsewhere, code of a second DLL of the plug-in's
};
// An adapter callback that method 9 calls with the wild pointer 0x10, as a
// plug-in with a bad pointer of its own would.
enum class BadPointerCall { kNone, kQueueAdd, kQueueGetCount, kQueueGetAt, kQueueQuery, kSiteQuery, kTempoMapQuery };

struct InstrumentScript {
    // Channel layouts each pin takes (32-bit float, 44100 Hz).
    bool inputMono = true;
    bool inputStereo = true;
    bool outputMono = true;
    bool outputStereo = true;
    int outputPins = 1;
    bool inputHasMemInputPin = true;
    // Within Receive, deliver the signal for the received frames downstream.
    bool renderInReceive = true;
    // The output pin brings its own allocator (the standard memory allocator)
    // and tells the downstream pin of it, instead of asking that pin for one.
    bool ownAllocator = false;

    // The signal, per absolute frame f: left + f * step and right - f * step.
    float left = -1.0f;
    float right = 0.5f;
    float step = 0.0f;

    // Optional interfaces.
    bool heldA = true;
    bool heldB = true;
    bool directRender = false;
    bool eventSink = true;
    bool heldC = true;
    bool directWrites = true;  // method 15 writes the signal, else nothing
    int directOverrunBytes = 0;  // method 15 writes this many bytes past its block
    bool deliverHalf = false;    // each delivered sample claims half the frames it holds

    HRESULT hostSiteAnswer = S_OK;  // method 3's result
    bool keepSite = false;          // hold a reference on the host site
    bool askTempoMap = false;
    bool askMeterMap = false;

    // Faults that real plug-ins have.
    const GUID* nullAnswerFor = nullptr;  // this probe answers S_OK with a null pointer
    // Keeps the site without counting it, counts it once in passing (AddRef,
    // Release) and asks it for a tempo map at every note.
    bool borrowSite = false;
    bool releaseQueue = false;        // gives back each note queue once more than it took
    bool keepQueues = false;          // counts each note queue and keeps it in the record
    int overReleaseSite = 0;          // gives back the site this many times more than it took, at every offer
    bool failFirstEnumPins = false;   // fails it, leaving a wild pointer in the out slot
    // Like an output queue: a downstream pin that says it may block gets its
    // samples from a thread of the queue's, after Receive has returned.
    bool queueWhenDownstreamBlocks = false;

    // The floating-point modes it leaves behind at this site, as careless
    // plug-ins do (0: leaves that unit's modes alone).
    FaultSite modesIn = FaultSite::kNowhere;
    uint16_t leftX87Control = 0;
    uint32_t leftMxcsr = 0;
    ReturnDamage returnDamage = ReturnDamage::kNone;
    // The input pin's QueryInterface, asked every block, returns with EBX at
    // 0x10 while quillTestPinQueryDamages is set (after the links are made).
    bool pinQueryLeavesEbx = false;
    // Changes the host thread's or the process's state at this site and leaves it so.
    FaultSite stateIn = FaultSite::kNowhere;
    void (*leaveState)() = nullptr;
    // Leaves MMX state at its way out of this site: every x87 register in use.
    FaultSite x87LeftIn = FaultSite::kNowhere;
    Stall stall = Stall::kNone;
    HANDLE stallEvent = nullptr;  // kWait's event; not owned
    void (*spinElsewhere)(const volatile LONG* release) = nullptr;
    // Set once method 15 has begun its stall.
    volatile LONG* stalling = nullptr;

    // The graph it joined: paused through the graph's IMediaControl inside
    // Receive, before it delivers; what leaving it (JoinFilterGraph with no
    // graph) answers, and what unlinking its input pin does.
    bool pauseGraphInReceive = false;
    HRESULT leaveGraphAnswer = S_OK;
    HRESULT inputDisconnectAnswer = S_OK;  // its input pin's Disconnect, which then stays linked
    // Keeps the first sample it receives and gives it back this many ms
    // later, from a thread of its own; 0 keeps none. With an event (not
    // owned), not before the event is set either, so a slow machine keeps
    // the order the test wants.
    DWORD keepSampleMillis = 0;
    HANDLE keepSampleUntil = nullptr;

    BadPointerCall badPointer = BadPointerCall::kNone;  // needs keepSite for the site and the tempo map
    bool badPointerFromOwnThread = false;               // made from a thread of the plug-in's, within method 9
    TestFault fault = TestFault::kNone;
    FaultSite faultIn = FaultSite::kNowhere;
    // Commits the fault when this is its site.
    void FaultAt(FaultSite site) const
    {
        if (site == modesIn) LeaveFloatingPointModes(leftX87Control, leftMxcsr);
        if (site == stateIn && leaveState != nullptr) leaveState();
        if (site == faultIn) CommitFault(fault);
    }
};

extern "C" volatile LONG quillTestPinQueryDamages;

// Placed first in a site's body: on the way out, after its result is made,
// leaves the x87 stack as MMX code without EMMS does.
struct LeavesX87Stack {
    const InstrumentScript& script;
    FaultSite site;
    ~LeavesX87Stack()
    {
        if (script.x87LeftIn == site) LeaveMmxState();
    }
};

// Shared by every instance a factory makes; cleared by the test.
struct InstrumentRecord {
    std::vector<std::string> calls;
    int instancesMade = 0;
    int instancesAlive = 0;
    ComPtr<IUnknown> site;
    ComPtr<IMfxTempoMap> tempoMap;
    HRESULT meterMapAnswer = S_OK;
    HRESULT badPointerAnswer = S_OK;  // what the callback answered the wild pointer
    const void* siteSeen = nullptr;  // the site method 3 was given; not a reference
    ULONG siteCountInPassing = 0;    // what Release answered in borrowSite's passing count
    int tempoMapsAtNotes = 0;
    int leaveGraphCalls = 0;  // JoinFilterGraph with no graph
    // Set by the thread that gave back the kept sample, once that Release returned.
    volatile LONG keptSampleReleased = 0;
    void* meterMapOut = reinterpret_cast<void*>(1);

    struct Event {
        QueuedEvent event;
        void* queue;
        LONG countDuringCall;
        LONG reportedCount;
    };
    std::vector<Event> events;
    // keepQueues' queues, in the order of their notes.
    std::vector<ComPtr<IMfxDataQueue>> keptQueues;

    // Calls whose text starts with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
        return out;
    }
};
