// One module of the adapter as qdxi drives it: made from a CLSID text, its
// ports registered, blocks rendered and notes sent through its handlers, its
// editor and state through its slots; ended when the session goes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "HostObjects.h"

class ModuleSession {
public:
    // Takes over a module the adapter made; registers its ports.
    explicit ModuleSession(void* module);
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    void* Module() const { return module_; }
    // Interleaved host values, full scale +-32767.
    void Render(double* buffer, int32_t frames, int32_t channels);
    void SendNotes(const std::vector<int32_t>& codes, const std::vector<uint32_t>& velocities);
    std::vector<uint8_t> SaveState();
    void LoadState(const std::vector<uint8_t>& bytes);
    bool HasEditorPage(uint32_t index);
    HWND OpenEditor(uint32_t index, HWND parent);
    void CloseEditor();

private:
    void* module_;
    const void* audio_ = nullptr;
    const void* notes_ = nullptr;
};
