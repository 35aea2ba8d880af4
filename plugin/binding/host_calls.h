// The plug-in's binding to the host: the module-wide table pointers and one
// typed wrapper per host operation, so that a call site reads like an
// ordinary call: view::alertNote("..."), model::cropBox(page, &box).
//
// The binding state is module-wide: set at start-up (plugin/entry.cpp) and
// kept for the life of the module, past UnloadPlugIn, since the host may
// still call the menus' procedures after it. Nothing in it is ever
// released.
#pragma once

#include <cstdlib>

#include "interface/tables.h"

namespace vorn::plugin {

namespace binding {
inline ExtensionId extensionId = 0;
inline HostTable core = nullptr;
#define VORN_DECLARE_TABLE(member, hostName, use) inline HostTable member = nullptr;
VORN_REQUIRED_TABLES(VORN_DECLARE_TABLE)
#undef VORN_DECLARE_TABLE
// Optional: none when the host has no valid WebLink table.
inline HostTable webLink = nullptr;
// Nonzero only while the WebLink table may be called.
inline Bool16 webLinkValid = 0;
}  // namespace binding

// Calls the operation at a selector of a bound table of Size slots.
template <HostTable* Table, unsigned Size, unsigned Selector, class Signature>
struct HostCall;

template <HostTable* Table, unsigned Size, unsigned Selector, class R, class... A>
struct HostCall<Table, Size, Selector, R(A...)> {
    static_assert(Selector < Size, "selector beyond the end of its table");
    R operator()(A... args) const {
        auto operation = reinterpret_cast<typename OperationPointer<R(A...)>::type>((*Table)[Selector]);
        return operation(args...);
    }
};

// The same for an operation that never returns. Should the host return
// all the same, the plug-in stops there rather than run on.
template <HostTable* Table, unsigned Size, unsigned Selector, class Signature>
struct NoReturnHostCall;

template <HostTable* Table, unsigned Size, unsigned Selector, class... A>
struct NoReturnHostCall<Table, Size, Selector, void(A...)> {
    static_assert(Selector < Size, "selector beyond the end of its table");
    [[noreturn]] void operator()(A... args) const {
        auto operation = reinterpret_cast<typename OperationPointer<void(A...)>::type>((*Table)[Selector]);
        operation(args...);
        std::abort();
    }
};

namespace core {
#define VORN_WRAP_CORE(selector, name, signature) \
    inline constexpr HostCall<&binding::core, kCoreTableSize, selector, signature> name{};
#define VORN_WRAP_CORE_NO_RETURN(selector, name, signature) \
    inline constexpr NoReturnHostCall<&binding::core, kCoreTableSize, selector, signature> name{};
VORN_CORE_NO_RETURN_OPERATIONS(VORN_WRAP_CORE_NO_RETURN)
VORN_CORE_OPERATIONS(VORN_WRAP_CORE)
#undef VORN_WRAP_CORE_NO_RETURN
#undef VORN_WRAP_CORE
}  // namespace core

namespace support {
#define VORN_WRAP_SUPPORT(selector, name, signature) \
    inline constexpr HostCall<&binding::acroSupport, kAcroSupportTableSize, selector, signature> name{};
VORN_ACROSUPPORT_OPERATIONS(VORN_WRAP_SUPPORT)
#undef VORN_WRAP_SUPPORT
}  // namespace support

namespace view {
#define VORN_WRAP_VIEW(selector, name, signature) \
    inline constexpr HostCall<&binding::acroView, kAcroViewTableSize, selector, signature> name{};
VORN_ACROVIEW_OPERATIONS(VORN_WRAP_VIEW)
#undef VORN_WRAP_VIEW
}  // namespace view

namespace model {
#define VORN_WRAP_MODEL(selector, name, signature) \
    inline constexpr HostCall<&binding::pdModel, kPDModelTableSize, selector, signature> name{};
VORN_PDMODEL_OPERATIONS(VORN_WRAP_MODEL)
#undef VORN_WRAP_MODEL
}  // namespace model

namespace weblink {
#define VORN_WRAP_WEBLINK(selector, name, signature) \
    inline constexpr HostCall<&binding::webLink, kWebLinkTableSize, selector, signature> name{};
VORN_WEBLINK_OPERATIONS(VORN_WRAP_WEBLINK)
#undef VORN_WRAP_WEBLINK
}  // namespace weblink

// The low 16 bits of the host's atom for a name.
inline Atom atomOf(const char* name) { return atomBits(core::atomFromString(name)); }

}  // namespace vorn::plugin
