// The command lines of vorn and vorn view, read by CLI11: the options both
// take, each defined once, and the one way a command line is answered when
// it asks for help or the version or is wrong. Each front end adds its own
// options around these, in the order its help lists them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/exit_status.h"
#include "app/options.h"

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

namespace vorn::app {

// --version, the help's form and the table of exit statuses below the
// options: what every command line here has.
void addHelp(CLI::App& app);
// addHelp, and FILE: the one document (vorn view).
void addDocumentArgument(CLI::App& app, DocumentOptions& options);
// addHelp, and FILE...: the command's inputs, any number, - for standard
// input.
void addFilesArgument(CLI::App& app, Options& options);
// -q/--quiet and --dry-run.
void addHabitOptions(CLI::App& app, Options& options);
// A check that an option's value is a whole number from first to last,
// which says so in these words.
CLI::Validator wholeNumber(int first, int last);
// -o,--output and --in-place, with what they mean for this front end.
void addOutputOptions(CLI::App& app, DocumentOptions& options, const std::string& outputHelp,
                      const std::string& inPlaceHelp);
// --plug-ins and --password-file.
void addModuleOptions(CLI::App& app, DocumentOptions& options);

// What is wrong with a command line, in this program's words, never the
// option library's ("unknown option --crop", "--page needs a value").
std::string ownWords(const CLI::App& app, const CLI::ParseError& error);

// Reads the command line. Nothing when the run goes on; kSuccess once the
// help or the version is printed; kUsage once what is wrong is said
// ("NAME: ..." in ownWords, and where the options are listed, NAME the
// app's) and onBadArguments has been called with it.
std::optional<ExitStatus> parseCommandLine(CLI::App& app, int argc, char** argv,
                                           const std::function<void(const CLI::ParseError&)>& onBadArguments = {});

}  // namespace vorn::app
