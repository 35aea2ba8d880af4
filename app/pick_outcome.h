// What picking the plug-in's menu items did, as both front ends tell it:
// what the plug-in showed, what it let through, whether the viewer itself
// failed inside it, and the one rule for whether a pick failed.
// Session::pick runs a pick and adds to its outcome.
#pragma once

#include <string>
#include <vector>

#include "interface/types.h"

namespace vorn::app {

// Whether an alert is a command's failure message: the plug-in's read
// "Vorn Unexpected Error in AutoCropPage()" and the like. Its notes ("No
// more room") are not failures.
bool isFailureAlert(const std::string& alert);

// One pick's outcome, or that of several on one page, one after another.
struct PickOutcome {
    std::vector<std::string> alerts;       // in the order shown
    std::vector<ErrorCode> escapedErrors;  // errors the plug-in let through to the viewer
    // The viewer's own failure inside a host operation (out of memory,
    // say), the first one: empty when none.
    std::string internalFailure;
    std::vector<std::string> openedAddresses;  // what the plug-in asked the viewer to open

    // Failed: the viewer failed inside it, the plug-in let an error
    // through, or the plug-in showed a failure alert.
    bool failed() const;
};

}  // namespace vorn::app
