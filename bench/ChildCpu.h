// The CPU time of this program's instruments' processes, read from the
// Unix side's own accounts through the drive Wine maps to the Unix root
// (the platform's GetProcessTimes of another process does not follow it
// under Wine): every task of each process that runs the instruments'
// program from this program's folder, found when this is made.
#pragma once

#include <string>
#include <vector>

class ChildCpu {
public:
    ChildCpu();

    int Processes() const { return static_cast<int>(folders_.size()); }
    // Microseconds run by all their threads so far.
    double Micros() const;

private:
    std::vector<std::string> folders_;  // Z:\proc\<pid>
};
