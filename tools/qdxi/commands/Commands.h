// qdxi's commands. Each adds its words to the command line; the one given
// sets run to its work, which returns the exit code: 0 done, 1 the work
// failed, 2 bad usage, whatever the option.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

using Args = std::vector<std::string>;
using CommandRun = std::function<int()>;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void AddListCommand(CLI::App& app, CommandRun& run);
void AddRenderCommand(CLI::App& app, CommandRun& run);
void AddStateCommand(CLI::App& app, CommandRun& run);
void AddEditorCommand(CLI::App& app, CommandRun& run);
void AddValidateCommand(CLI::App& app, CommandRun& run);
void AddIsolateCommand(CLI::App& app, CommandRun& run);

// The validator's child forms (validate --run-check, --run-facts), which
// qdxi writes itself for its child processes: read by hand, not offered.
bool IsValidateChild(const Args& words);
int RunValidateChild(const Args& words);

// Prints "qdxi: message" to stderr and returns code.
int Fail(int code, const std::string& message);
