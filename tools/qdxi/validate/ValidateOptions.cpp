#include "ValidateOptions.h"

bool ParseBoundedNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value)
{
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number < low || number > high) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

bool ParseValidateOptions(const Args& args, ValidateOptions& options, std::string& error)
{
    if (args.empty() || args[0].empty() || args[0].compare(0, 2, "--") == 0) {
        error = "validate needs an INSTRUMENT first";
        return false;
    }
    options.instrument = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool hasValue = i + 1 < args.size();
        uint32_t number = 0;
        if (option == "--strictness") {
            if (!hasValue || !ParseBoundedNumber(args[++i], 1, 10, number)) {
                error = "--strictness takes a number from 1 to 10";
                return false;
            }
            options.strictness = static_cast<int>(number);
        } else if (option == "--seed") {
            if (!hasValue || !ParseBoundedNumber(args[++i], 0, 0xFFFFFFFFu, number)) {
                error = "--seed takes a number from 0 to 4294967295";
                return false;
            }
            options.seed = number;
            options.seedGiven = true;
        } else if (option == "--repeat") {
            if (!hasValue || !ParseBoundedNumber(args[++i], 1, 1000, number)) {
                error = "--repeat takes a number from 1 to 1000";
                return false;
            }
            options.repeat = static_cast<int>(number);
        } else if (option == "--json") {
            if (!hasValue || args[i + 1].empty()) {
                error = "--json takes a file name";
                return false;
            }
            options.json = args[++i];
        } else if (option == "--timeout") {
            if (!hasValue || !ParseBoundedNumber(args[++i], 1, 3600, number)) {
                error = "--timeout takes seconds from 1 to 3600";
                return false;
            }
            options.timeoutSeconds = static_cast<int>(number);
        } else {
            error = "unknown validate option " + option;
            return false;
        }
    }
    return true;
}
