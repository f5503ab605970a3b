// A trying host's hold on the adapter: the library loaded from beside the
// program, one adapter handler that has scanned the catalogue, and lookups of
// an instrument by CLSID text or description prefix.
#pragma once

#include <string>
#include <vector>

#include "AdapterLibrary.h"

struct CatalogueEntry {
    std::string description;
    std::string clsid;
};

class HostSession {
public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // False, with a message in error, when the library or its handler is missing.
    bool Open(std::string& error);
    const std::vector<CatalogueEntry>& Catalogue() const { return catalogue_; }
    // A CLSID text (any case) or a unique, case-blind description prefix.
    bool Find(const std::string& query, CatalogueEntry& found, std::string& error) const;

    // Handler slots 8 to 11: a fresh scan, and the catalogue as it stands.
    void Scan() const;
    int32_t Count() const;
    std::string DescriptionAt(int32_t index) const;
    std::string ClsidTextAt(int32_t index) const;

    void* Handler() const { return handler_; }
    void* CreateModule(const std::string& clsid) const;
    // Whether the module has contained a fault of its plug-in, and what it was.
    bool ModuleFault(void* module, std::string& description) const;
    // The floating-point mode changes its plug-in made (which the adapter put
    // back), one line each; none when it made none or the adapter cannot tell.
    std::vector<std::string> ModuleFloatingPointChanges(void* module) const;
    // Where its plug-in's deliveries fell short of their blocks, one line each.
    std::vector<std::string> ModuleDeliveries(void* module) const;
    // The filter graphs the adapter keeps for the rest of the process because
    // an ended module's plug-in would not leave them ("kept 1 filter graph
    // whose plug-in would not leave it: ..."); empty when it keeps none.
    std::string KeptGraphs() const;

private:
    AdapterLibrary library_;
    void* handler_ = nullptr;
    std::vector<CatalogueEntry> catalogue_;
};

// A slot call whose stack must balance: an unbalanced one ends the program.
uint32_t CallSlot(void* object, int slot, std::initializer_list<uint32_t> args = {});
void CallHandler(const void* handler, void* module, const void* record);
