// qdxi's commands. Each takes the words after its name and returns the exit
// code: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int RunList(const Args& args);
int RunRender(const Args& args);
int RunState(const Args& args);
int RunEditor(const Args& args);
int RunValidate(const Args& args);

// Prints "qdxi: message" to stderr and returns code.
int Fail(int code, const std::string& message);
