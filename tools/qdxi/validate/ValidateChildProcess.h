// One child process of the validator: started from a quoted command line,
// its output (stdout and stderr together) collected, ended when it outlives
// its time.
#pragma once

#include <windows.h>

#include <string>

class ValidateChildProcess {
public:
    struct Outcome {
        bool started = false;
        DWORD startError = 0;
        bool timedOut = false;
        DWORD exitCode = 0;
        std::string output;
    };

    // program is the executable's path; commandLine starts with its quoted
    // name; environment, a block as CreateProcess takes it, or null for ours.
    static Outcome Run(const std::string& program, const std::string& commandLine, DWORD timeoutMs,
                       const char* environment = nullptr);
};
