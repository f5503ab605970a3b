// Runs one check of qdxi validate, or the facts probe that validate and
// list --details share, in a child process of its own (this program again,
// with the hidden --run-check or --run-facts form) and turns whatever
// happened to it, a result, a crash or a hang, into that check's result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ValidateChecks.h"

// The first word after "validate" that makes a child run one check, or the facts probe.
inline constexpr char kRunCheckOption[] = "--run-check";
inline constexpr char kRunFactsOption[] = "--run-facts";
inline constexpr char kSkipEditorOption[] = "--skip-editor";
inline constexpr char kStateOption[] = "--state";
// Lines of the child's output that carry its result, its crash, and the facts.
inline constexpr char kResultTag[] = "@qdxi-result ";
inline constexpr char kCrashTag[] = "@qdxi-crash ";
// After a result line: each line of its detail, then its figures as one line of JSON.
inline constexpr char kDetailTag[] = "@qdxi-detail ";
inline constexpr char kFiguresTag[] = "@qdxi-figures ";
inline constexpr char kFactTag[] = "@qdxi-fact ";
// "@qdxi-progress BLOCKS AUDIO-SECONDS RENDER-SECONDS": how far a check's
// rendering got, said now and then, so a check ended for its time says it.
inline constexpr char kProgressTag[] = "@qdxi-progress ";
// "@qdxi-made MODULES SECONDS-EACH": modules made so far and their mean
// time; "@qdxi-planned MODULES": how many a check means to make.
inline constexpr char kMadeTag[] = "@qdxi-made ";
inline constexpr char kPlannedTag[] = "@qdxi-planned ";

class ValidateRunner {
public:
    // timeoutSeconds 0 keeps each check's own limit.
    ValidateRunner(std::string clsid, int strictness, int timeoutSeconds, bool skipEditor = false,
                   std::string statePath = "");

    CheckResult Run(const CheckDefinition& check, uint32_t seed) const;
    // The facts probe in its child: how it ended, and in output all it said.
    CheckResult Probe(std::string& output) const;

private:
    CheckResult RunChild(const std::vector<std::string>& words, DWORD defaultTimeoutMs, std::string* output) const;
    // The result a child's exit code and output stand for.
    static CheckResult Interpret(bool timedOut, DWORD timeoutMs, DWORD exitCode, const std::string& output);

    std::string program_;
    std::string clsid_;
    int strictness_;
    int timeoutSeconds_;
    bool skipEditor_;
    std::string statePath_;
};
