// Files written under a temporary name beside their place, then renamed
// into place once complete. Every temporary file is listed while it exists,
// so that a run stopped by a signal removes what it was writing.
#pragma once

#include <sys/types.h>

#include <string>

namespace viewer::pdf {

// The folder a path names a file in: "." for a bare name.
std::string folderOf(const std::string& path);

// Creates an empty file beside `path`, named ".NAME.vorn-XXXXXX" (or
// ".vorn-XXXXXX" where NAME would make the name too long), with mode 0600,
// and lists it. Returns its descriptor and fills `temporary`; -1 with errno
// set on failure.
int createTemporaryBeside(const std::string& path, std::string& temporary);

// Takes a temporary file off the list: it was renamed into place.
void forgetTemporary(const std::string& temporary);

// Removes a temporary file and takes it off the list.
void removeTemporary(const std::string& temporary);

// The mode of a new file made from a file of mode `source`: its read and
// write and execute bits, less the process's umask (no set-id or sticky
// bits), as cp gives.
mode_t newFileMode(mode_t source);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every listed
// temporary file, then end the process as the signal would have.
void removeTemporariesOnSignals();

// A function the handler above calls first, before it removes the files:
// it must be async-signal-safe. Null: none. (The box workers use it to kill
// and reap their processes.)
void runOnSignals(void (*hook)());

}  // namespace viewer::pdf
