// The checks on a run's arguments, made before any page is touched: options
// that exclude each other, a readable input, an output that can be written
// and is not the input, previews that land on nothing else. The command and
// the browser viewer check the options they share here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "app/page_selection.h"

namespace vorn::app {

class Messages;

// Where a front end writes its result: nowhere (a run that only lists the
// boxes), to a file or standard output (the command), or to a file (the
// viewer's Save).
enum class Writes { kNothing, kFileOrStandardOutput, kFile };

// The checks on the options both front ends take, the first a run makes:
// --in-place and --output exclude each other and need something to write,
// and a folder or file named is not an empty name. Says what is wrong and
// gives kUsage.
ExitStatus checkDocumentOptions(const DocumentOptions& options, Writes writes, Messages& messages);

// The command's checks: the options, the page selection, the input and
// the output. On success fills the page selection and, when the run
// writes, the place of the output (target). Otherwise says why and gives
// the status.
ExitStatus checkArguments(const Options& options, Messages& messages, PageSelection& selection, std::string& target);

// Parts of checkArguments that the browser viewer makes too, after
// checkDocumentOptions. An input that can be read: a regular file we may read (else kUnreadable).
ExitStatus checkInput(const std::string& input, Messages& messages);
// Where the result of a run that writes goes: the input with --in-place,
// the output named, or NAME-cropped.pdf beside the input; through a link,
// the file it points to. Not the input without --in-place
// (kOutputIsInput), and a place that can be written (kCannotWrite).
ExitStatus outputPlace(const std::string& input, const std::optional<std::string>& output, bool inPlace,
                       Messages& messages, std::string& target);

// The place of each selected page's preview (only the first page's unless
// the name has %d), given the output's place (empty when nothing is saved).
ExitStatus checkPreviews(const Options& options, const std::vector<int>& pages, const std::string& target,
                         Messages& messages, std::vector<std::pair<int, std::string>>& previews);

}  // namespace vorn::app
