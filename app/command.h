// The vorn command: each PDF file given opened in a session of its own, the
// named menu items picked on each selected page in turn, the report on
// standard output, each result written beside its input (or where -o
// says). One file's failure is said and the others go on.
#pragma once

#include "app/exit_status.h"
#include "app/options.h"

namespace vorn::app {

// Runs the command over options.inputs; messages go to standard error, the
// reports to standard output, in the order the files were given. The
// status is the first failed file's, in that order (kSuccess when none).
ExitStatus runCommand(const Options& options);

}  // namespace vorn::app
