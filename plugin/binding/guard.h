// Guarded blocks: a group of host calls run inside one host exception frame.
//
//   bool ok = guarded([&] { ...host calls... });
//
// guarded() pushes a frame, runs the body and pops the frame on both ways
// out: after the body returns (ok is true) and, first thing, after a host
// error was raised inside it (ok is false; core::currentErrorCode() tells
// which). A `return` in the body leaves only the body. Blocks nest.
//
// A host error jumps over the body's frames with longjmp, so destructors
// there never run: while a host call is in progress the body keeps no
// object with a non-trivial destructor alive, and what it captures has a
// trivial destructor too (guarded() refuses any other body when it is
// compiled; capture by reference). Handles the body acquires go into plain
// slots that the caller declares before the block, so that the error path
// can release what is filled; releaseAll() makes every release of such an
// error path, also when one of them raises.
#pragma once

#include <type_traits>

#include "interface/types.h"

namespace vorn::plugin {

// The restore procedure of every frame the plug-in pushes: jumps back to
// the jump buffer, with value 1. Only the host calls it.
[[noreturn]] void HOSTCALL JumpToHandler(void* jumpBuffer);

// Runs body(context) inside a host exception frame; true if it ran to its
// end, false if a host error was raised in it.
bool runGuarded(void (*body)(void*), void* context) noexcept;

template <class Body>
bool guarded(Body&& body) noexcept {
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Body>>,
                  "a guarded body may hold nothing with a destructor: capture by reference");
    // Through a pointer to the body, which may be const.
    using BodyType = std::remove_reference_t<Body>;
    BodyType* pointer = &body;
    return runGuarded([](void* context) { (**static_cast<BodyType**>(context))(); }, &pointer);
}

// For host calls made outside the routine's own handled blocks, whose
// errors belong to the caller: runs body; if it raises, runs cleanup (to
// give back what the routine holds) and raises the same error again.
template <class Body, class Cleanup>
void cleanupOnError(Body&& body, Cleanup&& cleanup) noexcept;

// For error paths that give back several handles: runs each release in a
// guarded block of its own, in order, so that one that raises keeps none
// of the others; then, if one raised, raises the first such error again.
template <class... Releases>
void releaseAll(Releases&&... releases) noexcept;

// Gives back the handle in a slot, if it holds one, and then empties the
// slot. A release that raises leaves the slot as it was.
template <class Handle, class Release>
void releaseSlot(Handle& slot, Release release) {
    if (slot == nullptr) return;
    release(slot);
    slot = nullptr;
}

}  // namespace vorn::plugin

#include "plugin/binding/host_calls.h"

template <class Body, class Cleanup>
void vorn::plugin::cleanupOnError(Body&& body, Cleanup&& cleanup) noexcept {
    // The error raised again jumps over the caller's frame, where cleanup lives.
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Cleanup>>,
                  "a cleanup may hold nothing with a destructor: capture by reference");
    if (guarded(body)) return;
    cleanup();
    core::raiseError(core::currentErrorCode());
}

template <class... Releases>
void vorn::plugin::releaseAll(Releases&&... releases) noexcept {
    bool raised = false;
    ErrorCode first = 0;
    const auto release = [&](auto& one) {
        if (guarded(one) || raised) return;
        raised = true;
        first = core::currentErrorCode();
    };
    (release(releases), ...);
    if (raised) core::raiseError(first);
}
