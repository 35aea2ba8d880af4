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
// object with a non-trivial destructor alive. Handles the body acquires go
// into plain slots that the caller declares before the block, so that the
// error path can release what is filled.
#pragma once

#include <type_traits>

#include "interface/types.h"

namespace vorn {

// The restore procedure of every frame the plug-in pushes: jumps back to
// the jump buffer, with value 1. Only the host calls it.
void HOSTCALL JumpToHandler(void* jumpBuffer);

// Runs body(context) inside a host exception frame; true if it ran to its
// end, false if a host error was raised in it.
bool runGuarded(void (*body)(void*), void* context) noexcept;

template <class Body>
bool guarded(Body&& body) noexcept {
    using BodyType = std::remove_reference_t<Body>;
    return runGuarded([](void* context) { (*static_cast<BodyType*>(context))(); }, &body);
}

// For host calls made outside the routine's own handled blocks, whose
// errors belong to the caller: runs body; if it raises, runs cleanup (to
// give back what the routine holds) and raises the same error again.
template <class Body, class Cleanup>
void cleanupOnError(Body&& body, Cleanup&& cleanup) noexcept;

}  // namespace vorn

#include "plugin/binding/host_calls.h"

template <class Body, class Cleanup>
void vorn::cleanupOnError(Body&& body, Cleanup&& cleanup) noexcept {
    if (guarded(body)) return;
    cleanup();
    core::raiseError(core::currentErrorCode());
}
