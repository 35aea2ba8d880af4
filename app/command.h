// The vorn command: a PDF file opened in a session, the named menu items
// picked on each selected page in turn, the report on standard output,
// the result written beside the input (or where -o says).
#pragma once

#include "app/exit_status.h"
#include "app/options.h"

namespace vorn::app {

// Runs the command; messages go to standard error, the report to
// standard output.
ExitStatus runCommand(const Options& options);

}  // namespace vorn::app
