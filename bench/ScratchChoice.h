// The current user's key of this process as a scratch key while it lives,
// so the isolation choices the benchmark makes reach no other program.
#pragma once

#include <windows.h>

#include <string>

class ScratchChoice {
public:
    ScratchChoice();
    ~ScratchChoice();
    ScratchChoice(const ScratchChoice&) = delete;
    ScratchChoice& operator=(const ScratchChoice&) = delete;

    // The instrument's own value: in a process of its own, or not.
    void Isolate(const std::string& clsid, bool isolated);
    // The instrument's own value as a group's name (REG_SZ): its modules
    // made from now on run in that group's process.
    void Group(const std::string& clsid, const std::string& group);

private:
    std::string path_;
    HKEY root_ = nullptr;
};
