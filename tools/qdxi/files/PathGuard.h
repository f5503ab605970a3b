// Checks a command's output paths against its inputs, and against each
// other, before anything is written: the same file under another spelling,
// case, link or relative path counts as the same.
#pragma once

#include <string>
#include <vector>

class PathGuard {
public:
    // option names the path in the message, as in "--midi".
    void Input(const std::string& option, const std::string& path);
    void Output(const std::string& option, const std::string& path);
    // False with a message naming both options when an output is an input
    // or another output.
    bool Check(std::string& error) const;

    static bool SameFile(const std::string& a, const std::string& b);

private:
    struct Named {
        std::string option;
        std::string path;
    };
    std::vector<Named> inputs_;
    std::vector<Named> outputs_;
};
