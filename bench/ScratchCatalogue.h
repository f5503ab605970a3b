// Catalogues of installed instruments in scratch keys under HKCU, each one
// standing in for HKEY_LOCAL_MACHINE of this process while it is in use, so
// the benchmark never reads or writes the machine's own list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RegistryKey.h"

class ScratchCatalogue {
public:
    struct Entry {
        std::string clsid;
        std::string description;
    };

    ScratchCatalogue();
    ~ScratchCatalogue();
    ScratchCatalogue(const ScratchCatalogue&) = delete;
    ScratchCatalogue& operator=(const ScratchCatalogue&) = delete;

    // A catalogue of its own: the entries, then fillers up to total entries.
    // Its index, or -1 when the registry refused.
    int AddSet(const std::vector<Entry>& entries, int total);
    bool Use(int set);
    void Restore();

private:
    std::string path_;
    RegistryKey root_;
    std::vector<std::unique_ptr<RegistryKey>> sets_;
    bool redirected_ = false;
};
