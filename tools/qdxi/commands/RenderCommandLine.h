// The render options, on the command line of render and of state load
// --render: what each means and its default, for --help; the rules between
// them, checked once the words are read.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "RenderJob.h"

class RenderCommandLine {
public:
    // Adds the options to command, read into options (which must outlive it).
    RenderCommandLine(CLI::App& command, RenderOptions& options);

    // Whether any render option was given.
    bool AnyGiven() const;
    // The rules between options; false with a message (bad usage).
    bool Check(std::string& error) const;

private:
    RenderOptions& options_;
    std::vector<CLI::Option*> all_;
    CLI::Option* notes_ = nullptr;
    CLI::Option* notesFile_ = nullptr;
    CLI::Option* midi_ = nullptr;
    CLI::Option* stepMs_ = nullptr;
    CLI::Option* velocity_ = nullptr;
};
