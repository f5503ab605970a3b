/*
 * Builds the validators that CLI11 runs on an option's text during parsing. Each returns an empty
 * string to accept the value or a message to refuse it, and InAnsi also rewrites the text. The
 * spelling is checked before the C conversion functions are called, because those would quietly
 * stop at the first character they cannot read.
 */
#include "OptionChecks.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "WideText.h"

namespace {

// False when no characters are left from that position on, which is how "", "-" and "5." come to
// be refused.
bool AllDigits(const std::string& text, size_t from)
{
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Digits, an optional sign, one optional point with digits after it.
bool PlainReal(const std::string& text)
{
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const size_t point = text.find('.', start);
    if (point == std::string::npos) return AllDigits(text, start);
    // "2.5" passes as "2" and "5", and ".5" passes because the point stands at the start. "1.2.3"
    // fails, since its second point is no digit.
    return (point == start || AllDigits(text.substr(0, point), start)) && AllDigits(text, point + 1);
}

// A stream prints 0.5 where std::to_string would give 0.500000.
std::string Number(double v)
{
    std::ostringstream text;
    text << v;
    return text.str();
}

}  // namespace

CLI::Validator OptionChecks::Whole(long long low, long long high)
{
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
            // Twelve characters at most keep the value far inside long long, so strtoll cannot
            // overflow. A leading plus is refused.
            if (!AllDigits(text, start) || text.size() > 12) return "takes a whole number, not " + text;
            const long long v = std::strtoll(text.c_str(), nullptr, 10);
            if (v < low || v > high) return "takes " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text;
            return {};
        },
        "", "whole");
}

CLI::Validator OptionChecks::Real(double low, double high)
{
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            if (!PlainReal(text)) return "takes a number like 2.5, not " + text;
            const double v = std::strtod(text.c_str(), nullptr);
            // Written as a negated range so that a NaN would be refused too.
            if (!(v >= low && v <= high)) return "takes " + Number(low) + " to " + Number(high) + ", not " + text;
            return {};
        },
        "", "real");
}

CLI::Validator OptionChecks::List(int low, int high)
{
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::set<int> ignored;
            if (!ParseList(text, low, high, ignored)) {
                return "takes a list of " + std::to_string(low) + " to " + std::to_string(high) + " like 1,3-5, not " + text;
            }
            return {};
        },
        "", "list");
}

CLI::Validator OptionChecks::NotEmpty()
{
    return CLI::Validator([](std::string& text) { return text.empty() ? std::string("takes a file name") : std::string(); }, "",
                          "not empty");
}

CLI::Validator OptionChecks::OutputName()
{
    return CLI::Validator(
        [](std::string& text) {
            if (text.empty()) return std::string("takes a file name");
            if (text == "-") return std::string("takes a file name: qdxi writes no file to standard output (-)");
            return std::string();
        },
        "", "output name");
}

CLI::Validator OptionChecks::InAnsi()
{
    return CLI::Validator(
        [](std::string& text) {
            text = WideText::Utf8ToAnsi(text);
            return std::string();
        },
        "", "in ANSI");
}

// Clears out first, but a false return may leave the earlier parts in it: "1,9" with a high of 5
// leaves {1}. Repeated numbers merge, and an empty text is false.
bool OptionChecks::ParseList(const std::string& text, int low, int high, std::set<int>& out)
{
    std::stringstream parts(text);
    std::string part;
    out.clear();
    while (std::getline(parts, part, ',')) {
        // The search starts at the second character, so "-3" is not split and fails as a number.
        // "3-5" splits into "3" and "5".
        const size_t dash = part.find('-', 1);
        const std::string first = part.substr(0, dash);
        const std::string last = dash == std::string::npos ? first : part.substr(dash + 1);
        // Six digits at most keep atoi within int.
        if (!AllDigits(first, 0) || !AllDigits(last, 0) || first.size() > 6 || last.size() > 6) return false;
        const int a = std::atoi(first.c_str());
        const int b = std::atoi(last.c_str());
        // With a not above b, testing the two ends bounds every number between them.
        if (a < low || b > high || b < a) return false;
        for (int v = a; v <= b; ++v) out.insert(v);
    }
    return !out.empty();
}
