// What a host that wants to see each call of a ModuleSession around it
// implements: told before the call, and after it with the call's name.
#pragma once

class ModuleCallWatch {
public:
    virtual void Before() = 0;
    virtual void After(const char* call) = 0;

protected:
    ~ModuleCallWatch() = default;
};
