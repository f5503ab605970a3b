// qdxi: a host written for trying the adapter. It drives the adapter only
// through its exports and tables, as a host does.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Interruption.h"
#include "WideText.h"

namespace {

// A crash inside an instrument ends the program with a message, not a hang
// in a debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "qdxi: crashed (exception %08lX at %p)\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(4);
}

// The words as the platform has them, in UTF-16, so any file name survives;
// as UTF-8 for the parser and the rest of qdxi.
std::vector<std::string> Words()
{
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return words;
    for (int i = 0; i < count; ++i) words.push_back(WideText::ToUtf8(wide[i]));
    LocalFree(wide);
    return words;
}

// "qdxi 1.0.0", from the program's own version resource.
std::string VersionText()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    std::vector<uint8_t> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path, 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
        return "qdxi (no version resource)";
    }
    return "qdxi " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
}

// Edits (insert, delete, change a letter) from one word to another.
size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name word was most likely meant as: one it begins, or one a slip or
// two away; empty when none is that near.
std::string Nearest(const std::string& word, const std::vector<std::string>& names)
{
    const std::string bare = word.substr(word.find_first_not_of('-') == std::string::npos ? word.size() : word.find_first_not_of('-'));
    if (bare.empty()) return "";
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& name : names) {
        const std::string plain = name.substr(name.find_first_not_of('-') == std::string::npos ? name.size() : name.find_first_not_of('-'));
        const size_t d = plain.compare(0, bare.size(), bare) == 0 ? 0 : Distance(bare, plain);
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return bestDistance <= 2 && bestDistance * 2 < bare.size() ? best : "";
}

std::vector<std::string> CommandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(command->get_name());
    return names;
}

std::vector<std::string> OptionNames(const CLI::App& command)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names)
{
    const std::string guess = Nearest(word, names);
    return guess.empty() ? "" : " (did you mean " + guess + "?)";
}

// The words of a command that it did not expect, in the order given, with
// the option most likely meant, or the quotes an instrument name of several
// words needs.
std::string Unexpected(const CLI::App& command, const std::vector<std::string>& words)
{
    std::vector<std::string> extras = command.remaining();
    std::vector<std::pair<size_t, std::string>> ordered;
    std::vector<bool> used(words.size(), false);
    for (const std::string& extra : extras) {
        size_t at = 1;
        while (at < words.size() && (used[at] || words[at] != extra)) ++at;
        if (at < words.size()) used[at] = true;
        ordered.emplace_back(at, extra);
    }
    std::sort(ordered.begin(), ordered.end());
    std::string listed, hint;
    for (const auto& [at, extra] : ordered) {
        listed += (listed.empty() ? "" : " ") + extra;
        if (!hint.empty()) continue;
        if (extra.compare(0, 1, "-") == 0) {
            hint = DidYouMean(extra.substr(0, extra.find('=')), OptionNames(command));
            continue;
        }
        // Words right after the instrument's: a name given without its quotes.
        const CLI::Option* instrument = command.get_option_no_throw("INSTRUMENT");
        if (instrument == nullptr || instrument->results().empty() || at < 2 || words[at - 1] != instrument->results()[0]) continue;
        std::string name = words[at - 1];
        for (size_t next = at; next < words.size() && used[next]; ++next) name += " " + words[next];
        hint = "; an instrument name of several words goes in quotes: \"" + name + "\"";
    }
    return "not expected: " + listed + hint;
}

// Parses and runs; every exception stops here, never with the runtime's words.
int Run(std::vector<std::string> words)
{
    CLI::App app("qdxi tries DXi instruments through the Quillmere DXi Adapter, as a host does.", "qdxi");
    app.set_version_flag("--version", VersionText(), "print qdxi's version");
    app.set_help_flag("-h,--help", "print this help, or a command's with COMMAND --help");
    app.require_subcommand(1);
    // Under Wine every absolute Unix path begins with "/": never an option.
    app.allow_windows_style_options(false);
    app.footer("INSTRUMENT is a CLSID text or a unique prefix of a description.\n"
               "Exit codes: 0 done, 1 the work failed, 2 bad usage.\n"
               "qdxi help COMMAND, or qdxi COMMAND --help, tells a command's options.");
    CommandRun run;
    AddListCommand(app, run);
    AddRenderCommand(app, run);
    AddStateCommand(app, run);
    AddEditorCommand(app, run);
    AddValidateCommand(app, run);
    AddIsolateCommand(app, run);
    auto* help = app.add_subcommand("help", "print this help, or a command's");
    std::vector<std::string> topic;
    help->add_option("COMMAND", topic, "the command to tell of, and its subcommand (state save)");
    help->callback([&run, &app, &topic] {
        run = [&app, &topic] {
            // help() would tell of the help command itself, the one chosen.
            CLI::App* command = &app;
            std::string said;  // the words so far, as in "state save"
            for (const std::string& word : topic) {
                said += (said.empty() ? "" : " ") + word;
                try {
                    command = command->get_subcommand(word);
                } catch (const CLI::Error&) {
                    return Fail(kExitUsage, "no command " + said + DidYouMean(word, CommandNames(*command)) + "; qdxi help lists them");
                }
            }
            const std::string name = said.empty() ? "qdxi" : "qdxi " + said;
            std::fputs(command->get_formatter()->make_help(command, name, CLI::AppFormatMode::Normal).c_str(), stdout);
            return kExitDone;
        };
    });

    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& e) {  // help or the version, asked for
        return app.exit(e) == 0 ? kExitDone : kExitUsage;
    } catch (const CLI::ParseError& e) {
        if (words.size() < 2) {
            std::fputs(app.help().c_str(), stderr);
            return kExitUsage;
        }
        const std::string& first = words[1];
        bool known = false;
        const CLI::App& commands = app;
        for (const CLI::App* command : commands.get_subcommands([](const CLI::App*) { return true; })) {
            known = known || command->get_name() == first;
        }
        if (!known && first.compare(0, 1, "-") != 0) {
            return Fail(kExitUsage, "no command " + first + DidYouMean(first, CommandNames(app)) + "; qdxi help lists them");
        }
        const std::string optionName = first.substr(0, first.find('='));
        if (!known && app.get_option_no_throw(optionName) == nullptr) {
            return Fail(kExitUsage, "no option " + optionName + DidYouMean(optionName, OptionNames(app)) +
                                        "; qdxi help lists the options and commands");
        }
        std::string message = e.what();
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            // The command that took the words; CLI11 lists its extras last first and suggests nothing.
            const CLI::App* command = &app;
            for (const CLI::App* sub : commands.get_subcommands([](const CLI::App*) { return true; })) {
                if (sub->get_name() == first) command = sub;
            }
            for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
                if (sub->parsed()) command = sub;
            }
            message = Unexpected(*command, words);
        }
        return Fail(kExitUsage, message + "\n(qdxi " + (known ? first + " --help tells its options)" : "help lists the commands)"));
    }
    return run ? run() : Fail(kExitUsage, "no command given; qdxi help lists them");
}

}  // namespace

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "qdxi: %s\n", message.c_str());
    return code;
}

int main()
{
    SetUnhandledExceptionFilter(ReportCrash);
    Interruption::Install();
    // Paths and messages are UTF-8 throughout.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> words = Words();
    const bool child = words.size() > 1 && IsValidateChild(Args(words.begin() + 1, words.end()));
    // The commands' COM calls (WIC, the instruments) run on this one thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = kExitFailed;
    try {
        status = child ? RunValidateChild(Args(words.begin() + 1, words.end())) : Run(std::move(words));
    } catch (const std::bad_alloc&) {
        status = Fail(kExitFailed, "out of memory: the input is too large for qdxi");
    } catch (const std::exception& e) {
        status = Fail(kExitFailed, std::string("failed: ") + e.what());
    } catch (...) {
        status = Fail(kExitFailed, "failed with an unexpected error");
    }
    CoUninitialize();
    Interruption::Finished();
    return status;
}
