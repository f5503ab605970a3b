// Command lines for the validator's child processes, quoted so that the
// child's argument parser gives back exactly the words given, whatever
// spaces, quotes or backslashes they hold.
#pragma once

#include <string>
#include <vector>

std::string QuoteArgument(const std::string& word);
std::string BuildCommandLine(const std::vector<std::string>& words);
