// Start-up: version negotiation, table binding and the handshake. None of
// these procedures opens a guarded block or shows a message; each reports
// failure by its result only.
#include "plugin/entry.h"

#include "plugin/binding/host_calls.h"
#include "plugin/menus/menus.h"

namespace vorn::plugin {

namespace {

// Goes through the core table and passes the extension id, so it works only once SetupPlugIn has
// stored both.
template <class Procedure>
Callback callbackFor(Procedure procedure) {
    return core::makeCallback(binding::extensionId, reinterpret_cast<HostOperation>(procedure));
}

// The required tables in binding order.
struct RequiredTable {
    HostTable* slot;
    const char* name;
};
#define VORN_REQUIRED_ENTRY(member, hostName, use) {&binding::member, hostName},
// Expands the same list that declares the table pointers in host_calls.h, so a table added there
// is bound here as well.
constexpr RequiredTable kRequiredTables[] = {VORN_REQUIRED_TABLES(VORN_REQUIRED_ENTRY)};
#undef VORN_REQUIRED_ENTRY

}  // namespace

Bool32 HOSTCALL SetupPlugIn(std::uint32_t version, SetupRecord* record) {
    if (version != kHandshakeVersion || record->version != kHandshakeVersion) return 0;
    // The id and the core table come first: atomOf, getTable and callbackFor below all call
    // through binding::core.
    binding::extensionId = record->extensionId;
    binding::core = record->core;
    for (const RequiredTable& table : kRequiredTables) {
        *table.slot = core::getTable(atomOf(table.name), kRequiredTableVersion);
        // The first missing table ends the setup: slots filled before it stay filled, and the
        // record gets no handshake callback.
        if (*table.slot == nullptr) return 0;
    }
    record->handshake = callbackFor(&HandshakePlugIn);
    return 1;
}

Bool32 HOSTCALL HandshakePlugIn(std::uint32_t version, HandshakeRecord* record) {
    if (version != kHandshakeVersion) return 0;
    record->extensionName = atomOf(kExtensionName);
    record->exportTables = 0;
    record->importTables = callbackFor(&ImportOptionalTables);
    record->init = callbackFor(&InitPlugIn);
    record->unload = callbackFor(&UnloadPlugIn);
    return 1;
}

Bool32 HOSTCALL ImportOptionalTables() {
    binding::webLink = core::getTable(atomOf(kWebLinkTableName), kWebLinkTableVersion);
    // The check is itself a call through the AcroSupport table, which SetupPlugIn has bound. A
    // missing WebLink table is no failure, so the result is 1 either way.
    binding::webLinkValid = support::isTableValid(binding::webLink);
    return 1;
}

Bool32 HOSTCALL UnloadPlugIn() { return 1; }

}  // namespace vorn::plugin

// Answers with the lower of the offered version and kHandshakeVersion; SetupPlugIn then accepts
// kHandshakeVersion alone. No table is bound yet, so no host call can be made here.
extern "C" VORN_EXPORT vorn::Bool32 HOSTCALL PlugInMain(std::uint32_t offeredVersion, std::uint32_t* versionAnswer,
                                                        vorn::SetupProc* setup, void*) {
    *versionAnswer = offeredVersion <= vorn::kHandshakeVersion ? offeredVersion : vorn::kHandshakeVersion;
    *setup = &vorn::plugin::SetupPlugIn;
    return 1;
}
