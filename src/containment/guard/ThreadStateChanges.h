// The changes a plug-in made to its caller's thread and process and left,
// each put back already: the floating-point modes, the x87 stack, the
// thread block's fiber data and stack guarantee and EFLAGS.AC after every
// call, and off the audio path the thread's COM apartment, the current
// directory, the error mode, the unhandled-exception filter, the C runtime's
// locale and the process's priority class (HostThreadState). Kept once per
// distinct change, the first kMaxChanges, for export 7.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// What a plug-in left changed besides the floating-point modes, each put back.
constexpr uint32_t kLeftX87Stack = 1;       // values on the x87 stack, or MMX state
constexpr uint32_t kLeftApartment = 2;      // the thread's COM apartment
constexpr uint32_t kLeftDirectory = 4;      // the process's current directory
constexpr uint32_t kLeftErrorMode = 8;      // the process's error mode
constexpr uint32_t kLeftUnhandledFilter = 16;
constexpr uint32_t kLeftPriorityClass = 32;   // the process's priority class
constexpr uint32_t kLeftLocale = 64;          // the C runtime's locale, where the plug-in shares it
constexpr uint32_t kLeftFiberData = 128;      // the thread block's fiber data (a fiber made, never undone)
constexpr uint32_t kLeftStackGuarantee = 256; // the thread's stack guarantee
constexpr uint32_t kLeftAlignmentCheck = 512; // EFLAGS.AC

// One distinct change a plug-in made in a call and left: the floating-point
// modes, and the kLeft* state.
struct ThreadStateChange {
    const char* call;
    uint16_t x87Before;
    uint16_t x87After;
    uint32_t mxcsrBefore;
    uint32_t mxcsrAfter;
    uint32_t left;
    // kLeftApartment: APTTYPE values, -1 for none; kLeftErrorMode: the modes.
    int32_t apartmentBefore;
    int32_t apartmentAfter;
    uint32_t errorModeBefore;
    uint32_t errorModeAfter;
    // kLeftPriorityClass: the classes.
    uint32_t priorityBefore;
    uint32_t priorityAfter;
};

class ThreadStateChanges {
public:
    static constexpr size_t kMaxChanges = 16;

    ThreadStateChanges() = default;
    ThreadStateChanges(const ThreadStateChanges&) = delete;
    ThreadStateChanges& operator=(const ThreadStateChanges&) = delete;

    // Keeps the change unless the same one is kept already; from any thread.
    void Note(const ThreadStateChange& change) noexcept;
    // One line each ("during Render (method 15): x87 exceptions unmasked (invalid,
    // zero-divide)"), cut to fit and always terminated; how many there are.
    int32_t Describe(char* text, size_t capacity) const noexcept;
    // The clause of one kLeft* state of a change, as Describe words it, with
    // putBack after the states it puts back (" (put back)"; "" for a caller
    // whose line says so once); always terminated. For every text that tells
    // these states, so that each has one wording.
    static void DescribeState(const ThreadStateChange& change, uint32_t state, const char* putBack, char* text,
                              size_t capacity) noexcept;

private:
    // Guards count_, changes_ and the writes of last_; a leaf lock, taken
    // with no other held and holding none while it is held.
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    size_t count_ = 0;
    ThreadStateChange changes_[kMaxChanges] = {};
    // The change noted last, compared without the lock; written under it.
    // Calls on two threads that change the modes at once could tear it, and
    // only a tear that matches the new change in every field skips a record.
    ThreadStateChange last_ = {};
};
