// The checks on a run's arguments, made before any page is touched: options
// that exclude each other, a readable input, an output that can be written
// and is not the input, previews that land on nothing else.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "app/page_selection.h"

namespace vorn::app {

class Messages;

// On success fills the page selection and, when the run writes, the place
// of the output (target). Otherwise says why and gives the status.
ExitStatus checkArguments(const Options& options, Messages& messages, PageSelection& selection, std::string& target);

// Parts of checkArguments that the browser viewer makes too. An input that
// can be read: a regular file we may read (else kUnreadable).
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
