// The checks on a run's arguments before any page is touched.
#include "app/arguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/box_steps.h"
#include "app/messages.h"
#include "app/output.h"

namespace vorn::app {

using vorn::pdf::sameFile;

ExitStatus checkDocumentOptions(const DocumentOptions& options, Writes writes, Messages& messages) {
    if (options.inPlace && options.output) {
        messages.say("--in-place and --output exclude each other");
        return kUsage;
    }
    if (writes == Writes::kNothing && (options.inPlace || options.output)) {
        messages.say("nothing to write: no --pick given");
        return kUsage;
    }
    if (options.plugInsFolder && options.plugInsFolder->empty()) {
        messages.say("--plug-ins needs a folder");
        return kUsage;
    }
    // The viewer's Save writes a file, and standard output is none.
    if (options.output &&
        (options.output->empty() || (writes == Writes::kFile && *options.output == kStandardOutput))) {
        messages.say(writes == Writes::kFile ? "--output needs a file name (the viewer cannot save to standard output)"
                                             : "--output needs a file name");
        return kUsage;
    }
    return kSuccess;
}

// Options that exclude each other, a readable input, and an output that
// is not the input: all before anything is opened.
ExitStatus checkArguments(const Options& options, Messages& messages, PageSelection& selection, std::string& target) {
    const bool writes = changesBoxes(options);
    if (const ExitStatus status = checkBoxOptions(options, messages); status != kSuccess) return status;
    if (const ExitStatus status =
            checkDocumentOptions(options, writes ? Writes::kFileOrStandardOutput : Writes::kNothing, messages);
        status != kSuccess)
        return status;
    if (options.preview && options.preview->empty()) {
        messages.say("--preview needs a file name");
        return kUsage;
    }
    std::string error;
    const std::optional<PageSelection> parsed = PageSelection::parse(options.pages, error);
    if (!parsed) {
        messages.say(error);
        return kUsage;
    }
    selection = *parsed;
    if (const ExitStatus status = checkInput(options.input, messages); status != kSuccess) return status;
    if (writes && options.output && *options.output == kStandardOutput) {
        // A PDF is not for a terminal's eyes, as gzip and others refuse it.
        if (::isatty(STDOUT_FILENO)) {
            messages.say("standard output is a terminal: send it to a file or a pipe to write the PDF there");
            return kUsage;
        }
        target = std::string(kStandardOutput);  // (assigning the char array trips GCC 12's -Wrestrict)
    } else if (writes) {
        return outputPlace(options.input, options.output, options.inPlace, messages, target);
    }
    return kSuccess;
}

ExitStatus checkInput(const std::string& input, Messages& messages) {
    struct stat inputStat {};
    std::string unreadable;
    if (::stat(input.c_str(), &inputStat) != 0)
        unreadable = std::strerror(errno);
    else if (S_ISDIR(inputStat.st_mode))
        unreadable = "it is a directory";
    else if (!S_ISREG(inputStat.st_mode))
        unreadable = "it is not a regular file";
    else if (::access(input.c_str(), R_OK) != 0)
        unreadable = std::strerror(errno);
    if (!unreadable.empty()) {
        messages.say("cannot read " + input + ": " + unreadable);
        return kUnreadable;
    }
    return kSuccess;
}

ExitStatus outputPlace(const std::string& input, const std::optional<std::string>& output, bool inPlace,
                       Messages& messages, std::string& target) {
    // Through a link, the file it points to is the one written.
    const std::string given = outputName(input, output, inPlace);
    if (!inPlace && sameFile(given, input)) {
        messages.say("the output " + given + " is the input; use --in-place to change the input");
        return kOutputIsInput;
    }
    std::string why;
    if (!writablePlace(given, target, why)) {
        messages.say("cannot write " + given + ": " + why);
        return kCannotWrite;
    }
    return kSuccess;
}

// Every preview is a new file of its own: not the input, not the output,
// not another page's, in a place that can be written.
ExitStatus checkPreviews(const Options& options, const std::vector<int>& pages, const std::string& target,
                         Messages& messages, std::vector<std::pair<int, std::string>>& previews) {
    if (!options.preview) return kSuccess;
    const bool each = options.preview->find("%d") != std::string::npos;
    for (std::size_t k = 0; k < pages.size() && (each || k == 0); ++k) {
        const std::string given = previewPath(*options.preview, pages[k]);
        std::string place, why;
        if (!writablePlace(given, place, why)) {
            messages.say("cannot write the preview " + given + ": " + why);
            return kCannotWrite;
        }
        const char* clash = samePlace(place, options.input)               ? "the input"
                            : !target.empty() && samePlace(place, target) ? "the output"
                                                                          : nullptr;
        for (const auto& [page, other] : previews)
            if (clash == nullptr && samePlace(place, other)) clash = "the preview of another page";
        if (clash != nullptr) {
            messages.say("the preview " + given + " would be written over " + clash);
            return kUsage;
        }
        previews.emplace_back(pages[k], place);
    }
    return kSuccess;
}

}  // namespace vorn::app
