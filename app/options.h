// What the user asks of the vorn command and of vorn view: the options as
// parsed, and where the plug-in module and the password come from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"

namespace vorn::app {

class Messages;

// What both front ends take: the document, where its result is written,
// and where the plug-in module and the password come from.
struct DocumentOptions {
    std::string input;
    std::optional<std::string> output;
    bool inPlace = false;
    std::optional<std::string> plugInsFolder;
    std::optional<std::string> passwordFile;  // "-": standard input
};

// The vorn command's.
struct Options : DocumentOptions {
    std::string pages = "all";       // a page selection, as PageSelection::parse reads it
    std::vector<std::string> picks;  // item titles or name suffixes, in order
    bool menus = false;
    bool noWait = false;  // with --in-place: fail when another run holds the input
    bool json = false;
    std::optional<std::string> preview;
    int jobs = 0;  // processes measuring the pages' marks; 0: one for each core, at most 8

    // The crop boxes across pages, after the picks (app/box_steps.h).
    std::optional<std::string> uniform;  // --uniform: "all", or "odd-even"
    bool sameSize = false;               // --same-size
    std::optional<int> restore;          // --restore N: the revision the boxes come back from, from 1
    bool revisions = false;              // --revisions: list the file's revisions
    // Many files, and the habits of a command-line program.
    std::vector<std::string> inputs;  // the files as given, in order; "-": standard input
    bool quiet = false;               // only what went wrong: no page lines, notes or progress line
    bool dryRun = false;              // everything but the write of the PDF
    // Set for each file's run (input is then the file it reads): the input
    // as given, which the report names ("-" for standard input).
    std::string given;
};

// How messages name a file's run's input: its path, or "standard input".
inline std::string inputName(const Options& options) {
    return options.given == "-" ? "standard input" : options.input;
}

// Where the plug-in module is looked for when no folder is named: the
// plug_ins folder beside the executable, then ../lib/vorn/plug_ins.
std::vector<std::string> defaultPlugInsFolders();

// The module file to load: in the folder named (--plug-ins), else in
// VORN_PLUG_INS, else in the first default folder that has it.
std::string plugInModulePath(const std::optional<std::string>& plugInsFolder);

// The document's password: the first line of the password file ("-":
// standard input, read once, the same for every file of the run), else
// VORN_PASSWORD, else none. A password file that
// cannot be read is said and gives status kUsage.
std::optional<std::string> readPassword(const std::optional<std::string>& passwordFile, Messages& messages,
                                        ExitStatus& status);

}  // namespace vorn::app
