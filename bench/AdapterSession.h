// The adapter as the benchmark's host holds it: the library loaded from beside
// the program by its file name, and one adapter handler.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "AdapterLibrary.h"

class AdapterSession {
public:
    AdapterSession();
    ~AdapterSession();
    AdapterSession(const AdapterSession&) = delete;
    AdapterSession& operator=(const AdapterSession&) = delete;

    // False, with the reason, when the library or its handler is missing.
    bool Open(std::string& error);
    void* Handler() const { return handler_; }
    // Handler slot 8: the catalogue scan with its sort.
    void Scan() const;
    int32_t Count() const;
    std::string ClsidTextAt(int32_t index) const;
    std::string DescriptionAt(int32_t index) const;

private:
    AdapterLibrary library_;
    void* handler_ = nullptr;
};

// A slot call whose stack must balance; an unbalanced one ends the program.
uint32_t CallSlotChecked(void* object, int slot, std::initializer_list<uint32_t> args = {});
