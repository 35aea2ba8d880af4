// The records and procedure types of the host's plug-in interface that the
// plug-in reads and writes at start-up.
//
// On the 32-bit Windows build the field offsets are the host's and are
// checked below; other builds keep the same field order with natural
// alignment.
#pragma once

#include <cstddef>

#include "interface/types.h"

namespace vorn {

// Handed to the setup procedure.
struct SetupRecord {
    std::uint32_t version;    // read; must be kHandshakeVersion
    ExtensionId extensionId;  // read and kept
    HostTable core;           // read and kept
    Callback handshake;       // written: the handshake callback
};

// Handed to the handshake procedure. The first six bytes belong to the host.
struct HandshakeRecord {
    std::uint8_t hostPart[6];
    Atom extensionName;     // written: atom of the extension name
    Callback exportTables;  // written: 0, the plug-in publishes no table
    Callback importTables;  // written: the table-import callback
    Callback init;          // written: the init callback
    Callback unload;        // written: the unload callback
};

using SetupProc = Bool32(HOSTCALL*)(std::uint32_t version, SetupRecord* record);
using HandshakeProc = Bool32(HOSTCALL*)(std::uint32_t version, HandshakeRecord* record);
// The three lifecycle callbacks take nothing and give a truth value.
using LifecycleProc = Bool32(HOSTCALL*)();
// The module's one export.
using PlugInMainProc = Bool32(HOSTCALL*)(std::uint32_t offeredVersion, std::uint32_t* versionAnswer, SetupProc* setup,
                                         void* platformData);
inline constexpr const char* kPlugInMainName = "PlugInMain";

// The extension's name, also the name of its submenu.
inline constexpr const char* kExtensionName = "QLMT:Quorvelta:VORN";

static_assert(offsetof(HandshakeRecord, extensionName) == 6);
static_assert(offsetof(HandshakeRecord, exportTables) == 8);
static_assert(offsetof(HandshakeRecord, importTables) == 12);
static_assert(offsetof(HandshakeRecord, init) == 16);
static_assert(offsetof(HandshakeRecord, unload) == 20);
static_assert(offsetof(SetupRecord, extensionId) == 4);
static_assert(offsetof(SetupRecord, core) == 8);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(SetupRecord, version) == 0);
static_assert(offsetof(SetupRecord, handshake) == 12);
static_assert(sizeof(SetupRecord) == 16);
static_assert(sizeof(HandshakeRecord) == 24);
#endif

}  // namespace vorn
