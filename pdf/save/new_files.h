// Files written beside their place, then put in place once complete:
// unnamed where the file system allows it, else under a temporary name.
// Every temporary name is listed while it exists, so that a run stopped by
// a signal removes what it was writing.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorn::pdf {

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

// A file being made beside the place it is for.
struct NewFile {
    int fd = -1;
    std::string temporary;  // its temporary name, listed; empty while it has none
};

// Creates an empty file, mode 0600, in the folder `path` names a file in:
// unnamed (O_TMPFILE) where the file system allows it, so that a process
// killed before putInPlace leaves nothing behind; else named and listed as
// createTemporaryBeside does. False with errno set on failure.
bool createNewFileBeside(const std::string& path, NewFile& file);

// Puts the complete file at `path` in one step, replacing any file there:
// an unnamed file is first linked under a temporary name beside it; the
// descriptor is closed (a write error it reports fails this), then the
// name is renamed over path. False with errno set; discardNewFile then
// removes what is left.
bool putInPlace(NewFile& file, const std::string& path);

// Closes the file if open and removes its temporary name, if any.
void discardNewFile(NewFile& file);

// Ways for tests to make writing fail: all empty outside tests.
struct WriteFaults {
    int (*flush)(int fd) = nullptr;     // called in place of fsync, for files and folders
    bool noUnnamedFiles = false;        // as if the file system refused O_TMPFILE
    void (*written)(int fd) = nullptr;  // called on a new PDF file once written, before it is read back
};
WriteFaults& writeFaults();

// fsync, or the test's stand-in for it.
int flushFile(int fd);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every listed
// temporary file, then end the process as the signal would have.
void removeTemporariesOnSignals();

// A function the handler above calls first, before it removes the files:
// it must be async-signal-safe. Null: none. (The box workers use it to kill
// and reap their processes.)
void runOnSignals(void (*hook)());

}  // namespace vorn::pdf
