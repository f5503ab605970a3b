// qdxi.exe, found beside the test program, run as a person would run it,
// with its output read back into one line per check.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

struct QdxiRun {
    struct Line {
        std::string status;
        std::string reason;
        std::string detail = {};  // with --verbose: the lines under it, each ended by a newline
        // The line's words, then its detail: where a piece of either is looked for.
        std::string Words() const { return reason + "\n" + detail; }
    };

    bool finished = false;  // neither failed to start nor timed out
    DWORD exitCode = 0;
    std::string output;
    std::map<std::string, Line> checks;
    std::string facts;     // the facts line's text, after "facts"
    bool summary = false;  // the run's closing line was printed

    // How long a validation's check children wait once their work is done:
    // the validator's own wait, which only a fault that strikes after a
    // check needs, or none.
    enum class AfterCheck { kNoWait, kValidatorsWait };

    static QdxiRun Start(const std::vector<std::string>& arguments, DWORD timeoutMs,
                         AfterCheck afterCheck = AfterCheck::kNoWait);
    // Each list of arguments run as by Start, up to atOnce of them at the same
    // time; the runs in the lists' order. afterCheck, if given, one for each.
    static std::vector<QdxiRun> StartAll(const std::vector<std::vector<std::string>>& argumentLists, DWORD timeoutMs,
                                         int atOnce, const std::vector<AfterCheck>& afterCheck = {});
};
