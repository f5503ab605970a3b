#include "HostSession.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum HandlerSlot { kEnd = 0, kCreateModule = 3, kScan = 8, kCount = 9, kDescriptionAt = 10, kClsidTextAt = 11 };

std::string LibraryPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = std::strrchr(path, '\\');
    if (slash != nullptr) slash[1] = '\0';
    return std::string(path) + kAdapterFileName;
}

std::string Upper(std::string text)
{
    // The lambda takes unsigned char because toupper is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A nonzero delta means the callee popped a different amount than was passed, 4 bytes for each
// word. Execution cannot sensibly go on from there, so the process ends with code 3.
void CheckBalanced(const SlotResult& result, const char* what, int slot)
{
    if (result.stackDelta != 0) {
        std::fprintf(stderr, "%s %d of the adapter left the stack unbalanced by %d bytes\n", what, slot, result.stackDelta);
        std::exit(3);
    }
}

}  // namespace

uint32_t CallSlot(void* object, int slot, std::initializer_list<uint32_t> args)
{
    const SlotResult result = AdapterLibrary::CallSlot(object, slot, args);
    CheckBalanced(result, "slot", slot);
    return result.eax;
}

void CallHandler(const void* handler, void* module, const void* record)
{
    // The handler is a bare function address, not a table slot; the 1 is only a label for the
    // message.
    CheckBalanced(AdapterLibrary::CallThiscall(handler, module, {Word(record)}), "port handler", 1);
}

HostSession::HostSession() : library_(LibraryPath().c_str()) {}

HostSession::~HostSession()
{
    // Runs before library_ is destroyed, as members go after the destructor's body, so the slot's
    // code is still loaded.
    if (handler_ != nullptr) CallSlot(handler_, kEnd, {kDeleteFlags});
}

bool HostSession::Open(std::string& error)
{
    if (!library_.Loaded()) {
        // A host loads the adapter from beside itself: say where that was.
        const DWORD code = library_.LoadError();
        const std::string why = code == ERROR_MOD_NOT_FOUND ? "it is not there, or a DLL it needs is missing"
                                : code == ERROR_BAD_EXE_FORMAT ? "it is not a 32-bit Windows DLL"
                                                               : "error " + std::to_string(code);
        error = "cannot load the adapter " + LibraryPath() + ": " + why + " (it must sit in the same folder as the program)";
        return false;
    }
    handler_ = reinterpret_cast<void*>(library_.CallExport(adapter_export::kCreateAdapterHandler));
    if (handler_ == nullptr) {
        error = "the adapter made no handler";
        return false;
    }
    Scan();
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) catalogue_.push_back({DescriptionAt(i), ClsidTextAt(i)});
    return true;
}

void HostSession::Scan() const
{
    CallSlot(handler_, kScan);
}

int32_t HostSession::Count() const
{
    return static_cast<int32_t>(CallSlot(handler_, kCount));
}

std::string HostSession::DescriptionAt(int32_t index) const
{
    char text[128] = {};  // the catalogue's text capacity
    CallSlot(handler_, kDescriptionAt, {Word(index), Word(text)});
    return text;
}

std::string HostSession::ClsidTextAt(int32_t index) const
{
    // A CLSID in braces takes 38 characters, which leaves one for the null.
    char text[39] = {};
    CallSlot(handler_, kClsidTextAt, {Word(index), Word(text)});
    return text;
}

// Tries the CLSID, then the whole description, then a prefix. With "Piano" and "Piano Grand" in
// the catalogue, "piano" finds the first, "piano g" the second, and "pia" fails as ambiguous. On
// failure found is left untouched.
bool HostSession::Find(const std::string& query, CatalogueEntry& found, std::string& error) const
{
    const std::string wanted = Upper(query);
    for (const auto& entry : catalogue_) {
        if (Upper(entry.clsid) == wanted) {
            found = entry;
            return true;
        }
    }
    std::vector<const CatalogueEntry*> matches;
    for (const auto& entry : catalogue_) {
        if (Upper(entry.description) == wanted) {
            found = entry;  // an exact description wins over longer ones it prefixes
            return true;
        }
        // Every text begins with the empty one, so without this test an empty query would match
        // the whole catalogue.
        if (!wanted.empty() && Upper(entry.description).compare(0, wanted.size(), wanted) == 0) {
            matches.push_back(&entry);
        }
    }
    // Prefix matches are judged only after the loop, since an exact description may stand later in
    // the catalogue.
    if (matches.size() == 1) {
        found = *matches[0];
        return true;
    }
    if (matches.empty()) {
        error = "no installed DXi instrument matches \"" + query + "\" (qdxi list shows them)";
    } else {
        error = "\"" + query + "\" is ambiguous; it matches:";
        for (const auto* m : matches) error += "\n  " + m->description + "  " + m->clsid;
    }
    return false;
}

void* HostSession::CreateModule(const std::string& clsid) const
{
    return reinterpret_cast<void*>(CallSlot(handler_, kCreateModule, {Word(clsid.c_str())}));
}

namespace {

// One line each of an export that writes lines; none when it writes none or is missing.
template <class Ask>
std::vector<std::string> TextLines(Ask ask)
{
    // The adapter keeps a bounded number of lines of a few hundred bytes
    // each; a text cut short loses only its last line's end.
    std::vector<char> text(16 * 1024, '\0');
    std::vector<std::string> lines;
    if (ask(text.data(), static_cast<int32_t>(text.size())) <= 0) return lines;
    text.back() = '\0';
    std::string line;
    for (const char* c = text.data(); ; ++c) {
        if (*c == '\n' || *c == '\0') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            if (*c == '\0') break;
        } else {
            line += *c;
        }
    }
    return lines;
}

}  // namespace

std::vector<std::string> HostSession::ModuleFloatingPointChanges(void* module) const
{
    return TextLines([&](char* text, int32_t capacity) { return library_.ModuleFloatingPointChanges(module, text, capacity); });
}

std::vector<std::string> HostSession::ModuleDeliveries(void* module) const
{
    return TextLines([&](char* text, int32_t capacity) { return library_.ModuleDeliveries(module, text, capacity); });
}

std::string HostSession::KeptGraphs() const
{
    // Asked for no module, the fault export tells of the graphs kept.
    char text[512] = {};
    library_.ModuleFault(nullptr, text, sizeof text);
    return text;
}

bool HostSession::ModuleFault(void* module, std::string& description) const
{
    char text[512] = {};
    // Only 1 counts as a fault; the -1 of a library without the export reads as none and empties
    // description.
    const bool faulted = library_.ModuleFault(module, text, sizeof text) == 1;
    description = faulted ? text : "";
    return faulted;
}
