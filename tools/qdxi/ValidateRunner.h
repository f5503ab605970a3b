// Runs one check of qdxi validate in a child process of its own (this
// program again, with the hidden --run-check form) and turns whatever
// happened to it, a result, a crash or a hang, into that check's result.
#pragma once

#include <cstdint>
#include <string>

#include "ValidateChecks.h"

// The first word after "validate" that makes a child run one check.
inline constexpr char kRunCheckOption[] = "--run-check";
// Lines of the child's output that carry its result and its crash.
inline constexpr char kResultTag[] = "@qdxi-result ";
inline constexpr char kCrashTag[] = "@qdxi-crash ";

class ValidateRunner {
public:
    // timeoutSeconds 0 keeps each check's own limit.
    ValidateRunner(std::string clsid, int strictness, int timeoutSeconds);

    CheckResult Run(const CheckDefinition& check, uint32_t seed) const;

private:
    // The result a child's exit code and output stand for.
    static CheckResult Interpret(bool timedOut, DWORD timeoutMs, DWORD exitCode, const std::string& output);

    std::string program_;
    std::string clsid_;
    int strictness_;
    int timeoutSeconds_;
};
