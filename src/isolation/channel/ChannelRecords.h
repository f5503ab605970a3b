// The records the host's side of an isolated module and the instrument's own
// process exchange in their shared memory. Both sides include this header;
// nothing else crosses but the events that say a record is ready.
//
// Two lanes, each one request and its reply, so that audio blocks (from the
// host's audio thread) never queue behind the editor or state (from its
// user-interface thread), as in-process they do not. Every record is fixed
// size. The host's side writes only requests and reads replies as untrusted
// input: it bounds every count and copies what it keeps once. No pointer
// crosses; windows cross as their 32-bit handle values, which name the same
// window in every process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace channel {

inline constexpr uint32_t kMagic = 0x49584451;  // "QDXI" in memory order
// Raised with any change to a record below; the child refuses another version.
inline constexpr uint32_t kVersion = 4;

// Frames of one audio request. A longer host block is sent in parts of this
// size; it is a multiple of the engine's 256-frame slice, so the plug-in sees
// the same calls either way.
inline constexpr int32_t kMaxFrames = 8192;
// The child renders one or two channels; the host's side widens two into more.
inline constexpr int32_t kMaxValues = 2 * kMaxFrames;
// Note entries (and host note blocks) that ride with one audio request; more
// pending than this go in a request of their own first, and a longer host
// block in parts that the instrument's process joins into the one block the
// host sent, so every entry keeps its index.
inline constexpr int32_t kMaxNoteEntries = 1024;
inline constexpr int32_t kMaxNoteBlocks = 256;
// State crosses in chunks of this many bytes, with one record per append.
inline constexpr uint32_t kStateChunkBytes = 256 * 1024;
inline constexpr int32_t kMaxAppends = 4096;
inline constexpr uint32_t kTextBytes = 512;
inline constexpr uint32_t kClsidTextBytes = 64;

// What the child says of its module: nothing (faulted 0), a fault its own
// guard contained, or that the process cannot go on (the host's side ends it).
enum FaultKind : uint32_t { kNoFault = 0, kContainedFault = 1, kProcessFailing = 2 };
struct FaultRecord {
    uint32_t faulted;  // a FaultKind
    char text[kTextBytes];
};

// The floating-point mode changes the child's guard found its plug-in made
// and put back (export 7's answer), as last told on this lane.
struct FloatChangesRecord {
    int32_t count;
    char text[kTextBytes];  // the changes, one line each; written when count changes
};

// Where the plug-in's deliveries fell short of their blocks (export 9's
// answer), as last told on the audio lane.
struct DeliveriesRecord {
    int32_t count;
    char text[kTextBytes];  // one line each; written when count changes
};

// --- the audio lane ---

// The host's note blocks since the last audio request, in their order.
struct NoteBatch {
    int32_t blockCount;
    int32_t entriesOf[kMaxNoteBlocks];  // entries of each block, in turn
    // 1: the first block goes on from the last one of the request before;
    // 1 in lastContinues: the last block goes on in the next request.
    int32_t firstContinues;
    int32_t lastContinues;
    // The modes of the host thread that sent each block, under which it plays.
    uint32_t fpuControlOf[kMaxNoteBlocks];
    uint32_t mxcsrOf[kMaxNoteBlocks];
    int32_t codes[kMaxNoteEntries];
    uint32_t velocities[kMaxNoteEntries];
};

// One direction of the audio lane's handoff (see BlockHandoff): the ringing
// side counts its rings, the waiting side says when it sleeps on its event.
// A line of its own each, so a spin reads only what its peer writes once.
struct alignas(64) Doorbell {
    uint32_t rings;
    uint32_t sleeps;  // 1: the waiting side sleeps on its event and must be woken
};

struct HandoffRecord {
    Doorbell request;  // the host's side rings, the instrument's process waits
    Doorbell reply;    // and back
    // Host threads of the host's process that render isolated modules, by
    // which the instrument's process cuts its own spin; written with each request.
    alignas(64) uint32_t spinners;
};

struct AudioRequest {
    uint32_t sequence;
    // The priority of the host thread that renders, which the child's audio
    // thread takes (a THREAD_PRIORITY_ value; another value is ignored).
    int32_t priority;
    int32_t frames;     // 0 to kMaxFrames; -1: the notes alone, no render
    int32_t channels;   // 1 or 2
    uint32_t fpuControl;  // the host thread's x87 control word and MXCSR,
    uint32_t mxcsr;       // under which the block renders
    NoteBatch notes;
};

struct AudioReply {
    uint32_t sequence;  // the request's, once the reply is complete
    FaultRecord fault;
    FloatChangesRecord floatChanges;
    DeliveriesRecord deliveries;
    double values[kMaxValues];  // frames x channels, interleaved
};

// --- the control lane ---

enum class Control : uint32_t {
    kCreate = 1,       // clsidText: make the module
    kHasEditorPage,    // index
    kOpenEditor,       // index, window: the host's parent window
    kCloseEditor,
    kSaveState,        // offset 0 saves (result 1: all recorded); later offsets fetch the rest
    kLoadState,        // bytes at offset of total; the last chunk loads (result 1: taken)
    kOfferHostSite,
    kStopEvents,
    kEnd,
    kAttach,           // index: a section's handle value, copied into the process: one more module's channel
};

struct ControlRequest {
    uint32_t sequence;
    Control kind;
    uint32_t index;
    uint32_t window;
    char clsidText[kClsidTextBytes];
    uint32_t total;   // state: all bytes of the state
    uint32_t offset;  // state: where this chunk starts
    uint32_t length;  // state: bytes in this chunk
    int32_t storedBytes;  // load: what the host's stream said it holds, even negative
    uint8_t bytes[kStateChunkBytes];
};

// Set in an append's length when it goes on from the last append of the
// chunk before: the child cuts appends longer than a chunk, the host joins them.
inline constexpr uint32_t kContinuesAppend = 0x80000000u;

struct ControlReply {
    uint32_t sequence;
    int32_t result;   // made (create), has a page, or the call's own answer
    uint32_t window;  // the open editor's window
    FaultRecord fault;
    FloatChangesRecord floatChanges;
    // Save: the appends of this chunk, in order, and their bytes.
    uint32_t total;  // all bytes the save appended
    int32_t appendCount;
    uint32_t appendLengths[kMaxAppends];
    uint32_t length;  // bytes of this chunk: the sum of its appends
    uint8_t bytes[kStateChunkBytes];
};

// Written by the child's last-chance handler just before it ends itself;
// and, for the last exception raised in the child, as it was raised, which
// names a fault no handler of the child's saw (after a broken chain).
struct CrashRecord {
    volatile uint32_t written;
    uint32_t code;
    char text[kTextBytes];
};

// The whole section. The host's side fills the header before the child starts.
struct SharedChannel {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    // Handle values, valid in the child: inherited by it.
    uint32_t hostProcess;
    uint32_t audioRequestEvent;
    uint32_t audioReplyEvent;
    uint32_t controlRequestEvent;
    uint32_t controlReplyEvent;
    HandoffRecord audioHandoff;
    AudioRequest audioRequest;
    AudioReply audioReply;
    ControlRequest controlRequest;
    ControlReply controlReply;
    CrashRecord crash;
    CrashRecord lastRaised;
};

}  // namespace channel
