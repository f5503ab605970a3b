// One module of the adapter as qdxi drives it: made from a CLSID text, its
// ports registered, blocks rendered and notes sent through its handlers, its
// editor and state through its slots; ended when the session goes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HostObjects.h"
#include "ModuleCallWatch.h"

class HostSession;

class ModuleSession {
public:
    // Takes over a module the adapter made; registers its ports. With the
    // session the module can tell a contained fault of its plug-in, and with
    // faults, the fault's text goes there when the module ends; with
    // floatingPoint, so do the floating-point mode changes of its plug-in,
    // each once however many modules made it, and with deliveries, where
    // its deliveries fell short of their blocks.
    explicit ModuleSession(void* module, const HostSession* session = nullptr, std::vector<std::string>* faults = nullptr,
                           std::vector<std::string>* floatingPoint = nullptr,
                           std::vector<std::string>* deliveries = nullptr);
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
    // The host's stop (slot 25), as when the transport stops.
    void StopEvents();
    // Whether the plug-in faulted (the module silenced it), and how.
    bool Fault(std::string& text) const;
    // Told around every later call on the module, its end included; the
    // caller's, outliving this.
    void SetWatch(ModuleCallWatch* watch) { watch_ = watch; }

private:
    void* module_;
    const HostSession* session_;         // the caller's, outlives this
    std::vector<std::string>* faults_;   // the caller's, outlives this
    std::vector<std::string>* floatingPoint_;  // the caller's, outlives this
    std::vector<std::string>* deliveries_;     // the caller's, outlives this
    ModuleCallWatch* watch_ = nullptr;
    const void* audio_ = nullptr;
    const void* notes_ = nullptr;
};
