// The viewer's side of loading a plug-in: the module opened with the
// system's loader, then the start-up conversation, strict about every
// record and callback the plug-in hands back.
#include "viewer/loader.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vorn::viewer {

#if defined(_WIN32)

// The handle is kept as void*; an HMODULE is a pointer.
std::unique_ptr<ModuleFile> ModuleFile::open(const std::string& path, std::string& error) {
    // A successful load holds one reference on the module. From here on it is either dropped with
    // FreeLibrary on the failure path or passed to the ModuleFile, whose destructor drops it.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Through void*: a FARPROC has a signature of its own.
    void* symbol = reinterpret_cast<void*>(GetProcAddress(module, kPlugInMainName));
    if (symbol == nullptr) {
        error = path + " has no entry point " + kPlugInMainName;
        FreeLibrary(module);
        return nullptr;
    }
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<ModuleFile>(new ModuleFile(module, reinterpret_cast<PlugInMainProc>(symbol)));
}

ModuleFile::~ModuleFile() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* ModuleFile::procedureAtOrdinal(unsigned ordinal) const {
    // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer value, which is how
    // GetProcAddress tells an ordinal from a name. The cast to WORD keeps 16 bits, so ordinals run
    // up to 65535.
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

#else

std::unique_ptr<ModuleFile> ModuleFile::open(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the module's undefined symbols at once, so a missing one fails here with a
    // reason and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving
    // modules loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once read, so it is called a single time and the result
        // kept; it can be null, hence the fallback text.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot open " + path;
        return nullptr;
    }
    void* symbol = dlsym(handle, kPlugInMainName);
    if (symbol == nullptr) {
        error = path + " has no entry point " + kPlugInMainName;
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<ModuleFile>(new ModuleFile(handle, reinterpret_cast<PlugInMainProc>(symbol)));
}

ModuleFile::~ModuleFile() { dlclose(handle_); }

#endif

namespace {

// Looks the value up among those makeCallback gave out; 0 or an unknown value gives null, and the
// caller decides whether that is fatal. The cast is unchecked, so Procedure must match what the
// plug-in registered.
template <class Procedure>
Procedure procedureFor(const Viewer& viewer, Callback callback) {
    return reinterpret_cast<Procedure>(viewer.procedureOf(callback));
}

}  // namespace

// Each step supplies the next: the entry point gives setup, setup names the handshake, and the
// handshake record names the remaining callbacks. A step fails when an error escapes the plug-in,
// which makes callPlugIn false, or when the plug-in answers 0.
bool startPlugIn(Viewer& viewer, PlugInMainProc entry, const StartupOptions& options, PlugInSession& session,
                 std::string& error) {
    SetupProc setup = nullptr;
    Bool32 answered = 0;
    if (!viewer.callPlugIn(
            [&] { answered = entry(options.offeredVersion, &session.answeredVersion, &setup, nullptr); }) ||
        answered == 0 || setup == nullptr) {
        error = "the plug-in's entry point refused to start";
        return false;
    }
    // The plug-in may answer lower than the offer but not higher: offered 0x20000, an answer of
    // 0x10000 passes, while 0x30000 and 0 are refused.
    if (session.answeredVersion == 0 || session.answeredVersion > options.offeredVersion) {
        char text[96];
        std::snprintf(text, sizeof text, "the plug-in answered version 0x%x to an offer of 0x%x",
                      static_cast<unsigned>(session.answeredVersion), static_cast<unsigned>(options.offeredVersion));
        error = text;
        return false;
    }

    session.setup = {kHandshakeVersion, viewer.extensionId(), viewer.coreTable(), 0};
    Bool32 bound = 0;
    if (!viewer.callPlugIn([&] { bound = setup(session.answeredVersion, &session.setup); }) || bound == 0) {
        error = "the plug-in could not bind the host's tables";
        return false;
    }
    const auto handshake = procedureFor<HandshakeProc>(viewer, session.setup.handshake);
    // The host's own bytes at the head of the record, which the plug-in
    // leaves as they are.
    static constexpr std::uint8_t hostPart[sizeof session.handshake.hostPart] = {'V', 'i', 'e', 'w', 0x5A, 0xA5};
    // Cleared first, so a callback the plug-in does not fill in reads as 0.
    session.handshake = {};
    std::memcpy(session.handshake.hostPart, hostPart, sizeof hostPart);
    Bool32 shaken = 0;
    if (handshake == nullptr ||
        !viewer.callPlugIn([&] { shaken = handshake(kHandshakeVersion, &session.handshake); }) || shaken == 0) {
        error = "the plug-in's handshake failed";
        return false;
    }
    // Kept before import and init run, so unloadPlugIn can reach the callback even when one of
    // them fails.
    session.unload = session.handshake.unload;
    // This breach and the next are recorded with the viewer but do not stop the start-up.
    if (session.handshake.exportTables != 0) viewer.violation("the handshake named an export callback");
    if (std::memcmp(session.handshake.hostPart, hostPart, sizeof hostPart) != 0)
        viewer.violation("the handshake wrote into the host's part of the record");
    if (!options.runCallbacks) return true;

    // Importing is optional: a callback that resolves to nothing skips the step, whereas init
    // below must resolve.
    if (const auto import = procedureFor<LifecycleProc>(viewer, session.handshake.importTables)) {
        Bool32 imported = 0;
        if (!viewer.callPlugIn([&] { imported = import(); }) || imported == 0) {
            error = "the plug-in could not import its tables";
            return false;
        }
    }
    const auto init = procedureFor<LifecycleProc>(viewer, session.handshake.init);
    if (init == nullptr || !viewer.callPlugIn([&] { session.initResult = init(); }) || session.initResult == 0) {
        error = "the plug-in failed to initialise";
        return false;
    }
    return true;
}

// False covers three cases: no unload callback resolved, an error escaped from it, or it answered
// 0.
bool unloadPlugIn(Viewer& viewer, const PlugInSession& session) {
    const auto unload = procedureFor<LifecycleProc>(viewer, session.unload);
    Bool32 result = 0;
    return unload != nullptr && viewer.callPlugIn([&] { result = unload(); }) && result != 0;
}

}  // namespace vorn::viewer
