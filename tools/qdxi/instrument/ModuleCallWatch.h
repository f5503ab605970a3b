// What a host that wants to see each call of a ModuleSession around it
// implements: told before the call, and after it with the call's name and
// whether it was an audio-path call (a render or a note block), which a
// host makes hundreds of times a second.
#pragma once

class ModuleCallWatch {
public:
    virtual void Before() = 0;
    virtual void After(const char* call, bool audioPath) = 0;

protected:
    ~ModuleCallWatch() = default;
};
