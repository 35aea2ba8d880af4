// The plug-in's binding to the host: the module-wide table pointers and one
// typed wrapper per host operation, so that a call site reads like an
// ordinary call: view::alertNote("..."), model::cropBox(page, &box).
//
// The binding state is set once at start-up (plugin/entry.cpp) and kept for
// the life of the module; nothing in it is ever released.
#pragma once

#include "interface/tables.h"

namespace vorn {

namespace binding {
inline ExtensionId extensionId = 0;
inline HostTable core = nullptr;
#define VORN_DECLARE_TABLE(member, hostName) inline HostTable member = nullptr;
VORN_REQUIRED_TABLES(VORN_DECLARE_TABLE)
#undef VORN_DECLARE_TABLE
// Optional: none when the host has no valid WebLink table.
inline HostTable webLink = nullptr;
// Nonzero only while the WebLink table may be called.
inline Bool16 webLinkValid = 0;
}  // namespace binding

// Calls the operation at a selector of a bound table.
template <HostTable* Table, unsigned Selector, class Signature>
struct HostCall;

template <HostTable* Table, unsigned Selector, class R, class... A>
struct HostCall<Table, Selector, R(A...)> {
    R operator()(A... args) const {
        auto operation = reinterpret_cast<typename OperationPointer<R(A...)>::type>((*Table)[Selector]);
        return operation(args...);
    }
};

namespace core {
#define VORN_WRAP_CORE(selector, name, signature) inline constexpr HostCall<&binding::core, selector, signature> name{};
VORN_CORE_OPERATIONS(VORN_WRAP_CORE)
#undef VORN_WRAP_CORE
}  // namespace core

namespace support {
#define VORN_WRAP_SUPPORT(selector, name, signature) \
    inline constexpr HostCall<&binding::acroSupport, selector, signature> name{};
VORN_ACROSUPPORT_OPERATIONS(VORN_WRAP_SUPPORT)
#undef VORN_WRAP_SUPPORT
}  // namespace support

namespace view {
#define VORN_WRAP_VIEW(selector, name, signature) \
    inline constexpr HostCall<&binding::acroView, selector, signature> name{};
VORN_ACROVIEW_OPERATIONS(VORN_WRAP_VIEW)
#undef VORN_WRAP_VIEW
}  // namespace view

namespace model {
#define VORN_WRAP_MODEL(selector, name, signature) \
    inline constexpr HostCall<&binding::pdModel, selector, signature> name{};
VORN_PDMODEL_OPERATIONS(VORN_WRAP_MODEL)
#undef VORN_WRAP_MODEL
}  // namespace model

namespace weblink {
#define VORN_WRAP_WEBLINK(selector, name, signature) \
    inline constexpr HostCall<&binding::webLink, selector, signature> name{};
VORN_WEBLINK_OPERATIONS(VORN_WRAP_WEBLINK)
#undef VORN_WRAP_WEBLINK
}  // namespace weblink

// The low 16 bits of the host's atom for a name.
inline Atom atomOf(const char* name) { return atomBits(core::atomFromString(name)); }

}  // namespace vorn
