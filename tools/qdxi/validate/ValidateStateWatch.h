// What a plug-in may change of the process and of the calling thread inside
// a call and leave so: the current directory, the error mode and the
// unhandled-exception filter; the thread's priority, affinity, locale and COM
// apartment. Read once before the first call qdxi makes on a module and
// compared after each call with that; each change is named once with the
// call, and put back (all but the apartment, which no call of ours can put
// back). The thread's priority and affinity cost a trip to the wineserver
// each: after audio-path calls they are read only now and then, and a change
// first seen there names the calls that may have made it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ModuleCallWatch.h"

class ValidateStateWatch final : public ModuleCallWatch {
public:
    // The lines go into changes; the caller's, outliving this.
    explicit ValidateStateWatch(std::vector<std::string>& changes) : changes_(changes) {}

    void Before() override;
    void After(const char* call, bool audioPath) override;

private:
    // Audio-path calls whose priority and affinity are read: the first ones,
    // then one in so many.
    static constexpr long kFirstRead = 8;
    static constexpr long kReadEvery = 64;

    struct State {
        std::string directory;
        UINT errorMode = 0;
        LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
        int priority = 0;
        DWORD_PTR affinity = 0;
        LCID locale = 0;
        int apartment = -1;  // as HostThreadState::Apartment names it
    };
    // The thread's priority and affinity only when full.
    static State Now(bool full);
    static void PutBack(const State& was, const State& now, bool full);
    // Each change once, however often it comes, with the call it came in first.
    bool Seen(const std::string& change);
    void Note(const std::string& when, const std::vector<std::string>& changes);

    std::vector<std::string>& changes_;
    std::vector<std::string> seen_;
    bool started_ = false;
    State baseline_;
    long audioCalls_ = 0;
    bool lastCallRead_ = true;  // the priority and affinity were read after the last call
};
