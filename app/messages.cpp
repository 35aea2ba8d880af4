// Messages to the user on standard error.
#include "app/messages.h"

#include <iostream>

namespace vorn::app {

void Messages::say(const std::string& message) {
    std::cerr << "vorn: " << message << '\n';
    last_ = message;
}

}  // namespace vorn::app
