// Loading the plug-in the way the viewer does: open the module file,
// resolve its entry point by name, and run the start-up sequence: version
// negotiation, setup, handshake, the table-import and init callbacks.
#pragma once

#include <memory>
#include <string>

#include "viewer/viewer.h"

namespace vorn::viewer {

// A module file opened with the system's loader. Closing it while its
// procedures are still registered with a viewer is the caller's mistake:
// keep it open for as long as the viewer runs.
class ModuleFile {
public:
    // Opens the file and resolves PlugInMain; none, with the reason in
    // error, when either fails.
    static std::unique_ptr<ModuleFile> open(const std::string& path, std::string& error);
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    PlugInMainProc entry() const { return entry_; }
#if defined(_WIN32)
    // The procedure the module exports at an ordinal, or none. The viewer
    // resolves PlugInMain by name; this is for checking the export table.
    void* procedureAtOrdinal(unsigned ordinal) const;
#endif

private:
    ModuleFile(void* handle, PlugInMainProc entryPoint) : handle_(handle), entry_(entryPoint) {}
    void* handle_;
    PlugInMainProc entry_;
};

struct StartupOptions {
    std::uint32_t offeredVersion = kHandshakeVersion;
    // Whether to run the table-import and init callbacks after the handshake.
    bool runCallbacks = true;
};

// What the start-up conversation gave.
struct PlugInSession {
    std::uint32_t answeredVersion = 0;
    SetupRecord setup{};
    HandshakeRecord handshake{};
    Bool32 initResult = 0;
    Callback unload = 0;
};

// Runs the start-up sequence; false, with the reason in error, when the
// plug-in does not load.
bool startPlugIn(Viewer& viewer, PlugInMainProc entry, const StartupOptions& options, PlugInSession& session,
                 std::string& error);

// Calls the plug-in's unload callback, as the viewer does when it quits.
bool unloadPlugIn(Viewer& viewer, const PlugInSession& session);

}  // namespace vorn::viewer
