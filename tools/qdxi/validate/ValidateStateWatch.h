// What a plug-in may change of the process and of the calling thread inside
// a call and leave so: the COM apartment, the current directory, the error
// mode, the unhandled-exception filter, the C runtime's locale and the
// process's priority class, as the adapter's guard reads them; and the
// thread's locale, priority and affinity. All read through HostThreadState,
// once before the first call qdxi makes on a module and after each call,
// and compared with the first reading; each change is named once with the
// call, in the words the adapter's export 7 uses for the same state, and put
// back (all but the apartment, which no call of ours can put back). The
// priority class and the thread's priority and affinity cost a trip to the
// wineserver each: after audio-path calls they are read only now and then,
// and a change first seen there names the calls that may have made it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ModuleCallWatch.h"
#include "containment/guard/HostThreadState.h"

class ValidateStateWatch final : public ModuleCallWatch {
public:
    // The lines go into changes; the caller's, outliving this.
    explicit ValidateStateWatch(std::vector<std::string>& changes) : changes_(changes) {}

    void Before() override;
    void After(const char* call, bool audioPath) override;

private:
    // Audio-path calls after which the priority class and the thread's
    // priority and affinity are read: the first ones, then one in so many.
    static constexpr long kFirstRead = 8;
    static constexpr long kReadEvery = 64;

    // Each change once, however often it comes, with the call it came in first.
    bool Seen(const std::string& change);
    void Note(const std::string& when, const std::vector<std::string>& changes);

    std::vector<std::string>& changes_;
    std::vector<std::string> seen_;
    bool started_ = false;
    HostThreadState::Reading baseline_;
    long audioCalls_ = 0;
    bool lastCallRead_ = true;  // they were read after the last call
};
