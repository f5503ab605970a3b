// A scratch key that stands in for HKEY_CURRENT_USER in this process while it
// lives, so the choices a test writes (isolated or not, the spare process,
// what the adapter learns) reach no other program of the prefix.
#pragma once

#include <windows.h>

#include <string>

class ScratchUserKey {
public:
    ScratchUserKey();
    ~ScratchUserKey();
    ScratchUserKey(const ScratchUserKey&) = delete;
    ScratchUserKey& operator=(const ScratchUserKey&) = delete;

    // The user's choice for an instrument (its CLSID text, or "*" for every
    // one): a number (1: a process of its own), or a text (a group's name).
    void Choose(const std::string& name, DWORD value);
    void ChooseText(const std::string& name, const std::string& text);
    // A value of the adapter's own key (Spare, Restart, Learn).
    void Set(const char* name, DWORD value);
    // What the adapter learned of an instrument, as the adapter writes it.
    void SetLearned(const std::string& clsid, const std::string& text);
    // No choice made, nothing learned, and no spare process: the tests count
    // the processes they start (the spare's own test turns it on).
    void Clear();

private:
    std::string path_;
    HKEY root_ = nullptr;
};
