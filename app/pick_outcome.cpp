// When a pick is a failure.
#include "app/pick_outcome.h"

#include <algorithm>

namespace vorn::app {

bool isFailureAlert(const std::string& alert) { return alert.find("Unexpected Error") != std::string::npos; }

bool PickOutcome::failed() const {
    return !internalFailure.empty() || !escapedErrors.empty() ||
           std::any_of(alerts.begin(), alerts.end(), isFailureAlert);
}

}  // namespace vorn::app
