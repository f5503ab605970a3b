/*
 * Builds each catalogue as a numbered subkey of a scratch key named after the process id, then
 * points HKEY_LOCAL_MACHINE at one of them in Use. AddSet has to come first, since Use takes the
 * index it returned. Restore lifts the redirection and can be called repeatedly.
 */
#include "ScratchCatalogue.h"

#include <cstdio>

ScratchCatalogue::ScratchCatalogue()
    : path_("Software\\QuillmereBench\\" + std::to_string(GetCurrentProcessId()))
{
    root_.Create(HKEY_CURRENT_USER, path_.c_str(), KEY_ALL_ACCESS);
}

ScratchCatalogue::~ScratchCatalogue()
{
    // The redirection goes first, while the key it points at is still open; then the set handles
    // close and the tree is deleted.
    Restore();
    sets_.clear();
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
}

int ScratchCatalogue::AddSet(const std::vector<Entry>& entries, int total)
{
    if (root_.Get() == nullptr) return -1;
    const int index = static_cast<int>(sets_.size());
    auto set = std::make_unique<RegistryKey>();
    if (!set->Create(root_.Get(), std::to_string(index).c_str())) return -1;
    RegistryKey synths;
    if (!synths.Create(set->Get(), "SOFTWARE\\Classes\\MfxSoftSynths")) return -1;
    std::vector<Entry> all = entries;
    const int fillers = total - static_cast<int>(entries.size());
    for (int i = 0; i < fillers; ++i) {
        char clsid[40];
        char description[64];
        // With 125 fillers the numbers run 0, 97, 69 and so on, each occurring once.
        std::snprintf(clsid, sizeof clsid, "{B3E50000-0000-4000-8000-%012X}", i);
        // Numbered out of the key order (97 is prime to every count used), so the sort has work.
        std::snprintf(description, sizeof description, "Bench Filler %03d", (i * 97) % fillers);
        all.push_back({clsid, description});
    }
    for (const auto& entry : all) {
        RegistryKey key;
        if (!key.Create(synths.Get(), entry.clsid.c_str(), KEY_ALL_ACCESS) || !key.SetString("Description", entry.description.c_str())) {
            return -1;
        }
    }
    // Stored only when complete, so a failed set never gets an index.
    sets_.push_back(std::move(set));
    return index;
}

bool ScratchCatalogue::Use(int set)
{
    if (set < 0 || set >= static_cast<int>(sets_.size())) return false;
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, sets_[static_cast<size_t>(set)]->Get()) != ERROR_SUCCESS) {
        return false;
    }
    redirected_ = true;
    return true;
}

void ScratchCatalogue::Restore()
{
    if (redirected_) {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        redirected_ = false;
    }
}
