// The plug-in's start-up conversation with the host: the exported entry
// point, setup, handshake and the lifecycle callbacks.
#pragma once

#include "interface/records.h"

#if defined(_WIN32)
#define VORN_EXPORT
#else
#define VORN_EXPORT __attribute__((visibility("default")))
#endif

// The module's only export. Answers the version the plug-in will speak (the
// offered one, at most kHandshakeVersion) and hands back SetupPlugIn.
extern "C" VORN_EXPORT vorn::Bool32 HOSTCALL PlugInMain(std::uint32_t offeredVersion, std::uint32_t* versionAnswer,
                                                        vorn::SetupProc* setup, void* platformData);

namespace vorn::plugin {

// Binds the host: keeps the extension id and the Core table, binds the
// required tables and registers HandshakePlugIn. 1 when bound, 0 when not.
Bool32 HOSTCALL SetupPlugIn(std::uint32_t version, SetupRecord* record);
// Names the extension and registers the three lifecycle callbacks.
Bool32 HOSTCALL HandshakePlugIn(std::uint32_t version, HandshakeRecord* record);
// Binds the optional WebLink table. Always 1.
Bool32 HOSTCALL ImportOptionalTables();
// Always 1, and nothing else: it releases nothing and keeps the binding.
// The menus stay with the host, which may still ask their compute-enabled
// and execute procedures afterwards, and those reach the host through the
// binding.
Bool32 HOSTCALL UnloadPlugIn();

}  // namespace vorn::plugin
