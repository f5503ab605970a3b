// A command's paths, made full against the current folder before any
// instrument code runs (an old plug-in may move the current folder to find
// its own files), and its outputs checked against its inputs and against
// each other before anything is written: the same file under another
// spelling, case, link or relative path counts as the same. qdxi itself, the
// adapter and the instrument's DLL are inputs too.
#pragma once

#include <string>
#include <vector>

class PathGuard {
public:
    // What an output holds, for a name whose extension says otherwise.
    enum class Kind { kAny, kWav, kPng };

    // option names the path in the message, as in "--midi". Each path is made
    // full in place, so the command opens what the user meant.
    void Input(const std::string& option, std::string& path);
    void Output(const std::string& option, std::string& path, Kind kind = Kind::kAny);
    // qdxi, the adapter beside it, and the DLL the instrument's CLSID names
    // in the registry.
    void ProgramFiles(const std::string& clsid);
    // False with a message naming both when an output is an input or
    // another output.
    bool Check(std::string& error) const;
    // False with a message naming an output whose extension is of another
    // kind than it holds; after Check, whose finding is the graver.
    bool CheckKinds(std::string& error) const;

    // The path made full by the platform's rules, against the current
    // folder and drive; unchanged when the platform cannot.
    static std::string Full(const std::string& path);
    static bool SameFile(const std::string& a, const std::string& b);
    // An extension other than the kind's (a name with none says no kind).
    static bool NamesAnotherKind(const std::string& path, Kind kind);

private:
    struct Named {
        std::string what;  // "the --midi file", "the adapter's DLL"
        std::string path;
        Kind kind = Kind::kAny;
    };
    std::vector<Named> inputs_;
    std::vector<Named> outputs_;
};
