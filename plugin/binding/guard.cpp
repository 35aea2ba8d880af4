// The one place that pushes and pops the plug-in's exception frames.
#include "plugin/binding/guard.h"

#include <csetjmp>

#include "plugin/binding/host_calls.h"

namespace vorn::plugin {

[[noreturn]] void HOSTCALL JumpToHandler(void* jumpBuffer) { std::longjmp(*static_cast<std::jmp_buf*>(jumpBuffer), 1); }

// Nothing in this frame changes after setjmp: the arguments are only read
// and the status is the branch taken.
bool runGuarded(void (*body)(void*), void* context) noexcept {
    std::jmp_buf buffer;
    core::pushHandlerFrame(&buffer, &JumpToHandler);
    if (setjmp(buffer) == 0) {
        body(context);
        core::popHandlerFrame();
        return true;
    }
    core::popHandlerFrame();
    return false;
}

}  // namespace vorn::plugin
