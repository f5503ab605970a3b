// Strict readings of option values for the command line: whole numbers in
// plain decimal (no "0x40", no "1.5" where a whole one is meant), real
// numbers in plain notation, lists like "1,3-5"; each within its bounds.
#pragma once

#include <set>
#include <string>

#include <CLI/CLI.hpp>

class OptionChecks {
public:
    static CLI::Validator Whole(long long low, long long high);
    static CLI::Validator Real(double low, double high);
    static CLI::Validator List(int low, int high);
    // Any text but an empty one, for file names.
    static CLI::Validator NotEmpty();
    // A file name to write: not empty, and not "-", which would name standard
    // output, where a file's lengths cannot be written back at its start.
    static CLI::Validator OutputName();
    // INSTRUMENT as the adapter's catalogue spells it: in the ANSI code page.
    static CLI::Validator InAnsi();
    // "1,3,5-7" into {1, 3, 5, 6, 7}; false unless each is within low to high.
    static bool ParseList(const std::string& text, int low, int high, std::set<int>& out);
};
