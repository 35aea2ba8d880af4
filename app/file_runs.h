// The vorn command's files, each run to its end: one after another in this
// process, or several at a time, each in a process of its own forked from
// this one, so that a run over many files uses the machine's cores (MuPDF's
// threads do not scale; processes do). Either way the reports and messages
// come out as if the files had run one after another, in the order given:
// a file's standard output and error are passed on as it runs while it is
// the first file not yet done, and held until then otherwise, each stream's
// bytes in the order written (a process writes its standard output a line
// at a time). The progress line counts every file's pages, from records
// the processes send.
//
// Fork only from a single-threaded process (the command, before any file
// is opened). A file's process reads nothing from standard input, ends
// with the run's process (PR_SET_PDEATHSIG: a stopped run's files remove
// their temporary files and workers), and leaves by _exit.
#pragma once

#include <functional>
#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "app/progress.h"

namespace vorn::app {

// Runs one file's options (input, output, jobs set for it) to its end.
using FileRunner = std::function<ExitStatus(const Options& run, Progress& progress)>;

// Runs each of runs, at most atATime at once (1: all in this process), and
// gives the status of the first, in their order, that failed (kSuccess
// when none did). outputLost: the reports could not all be passed on to
// standard output.
ExitStatus runFiles(const std::vector<Options>& runs, int atATime, Progress& progress, const FileRunner& run,
                    bool& outputLost);

}  // namespace vorn::app
