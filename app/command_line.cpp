// The options vorn and vorn view share, and how their command lines are read.
#include "app/command_line.h"

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/messages.h"

namespace vorn::app {

namespace {

constexpr const char* kVersion = "vorn " VORN_VERSION;

std::string exitStatusHelp() {
    std::string text = "Exit status:\n";
    for (const ExitStatusDescription& entry : kExitStatuses) {
        char line[160];
        std::snprintf(line, sizeof line, "  %2d  %s\n", static_cast<int>(entry.status), entry.meaning);
        text += line;
    }
    return text;
}

}  // namespace

void addDocumentArgument(CLI::App& app, DocumentOptions& options) {
    app.set_version_flag("--version", kVersion);
    app.add_option("FILE", options.input, "The PDF file")->required();
    app.get_formatter()->column_width(28);
    app.footer(exitStatusHelp());
}

void addOutputOptions(CLI::App& app, DocumentOptions& options, const std::string& outputHelp,
                      const std::string& inPlaceHelp) {
    app.add_option("-o,--output", options.output, outputHelp);
    app.add_flag("--in-place", options.inPlace, inPlaceHelp);
}

void addModuleOptions(CLI::App& app, DocumentOptions& options) {
    app.add_option("--plug-ins", options.plugInsFolder,
                   "The folder to load vorn.api from (also VORN_PLUG_INS; default: plug_ins beside vorn)");
    app.add_option("--password-file", options.passwordFile,
                   "Read the document's password from the first line of this file (- for standard\n"
                   "input); VORN_PASSWORD is used when not given");
}

std::optional<ExitStatus> parseCommandLine(CLI::App& app, int argc, char** argv,
                                           const std::function<void(const CLI::ParseError&)>& onBadArguments) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        std::cout << kVersion << '\n';
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        std::cerr << app.get_name() << ": " << printable(error.what()) << "\n(" << app.get_name()
                  << " --help lists the options)\n";
        if (onBadArguments) onBadArguments(error);
        return kUsage;
    }
    return std::nullopt;
}

}  // namespace vorn::app
