// vorn: VORN's crop-box commands on PDF files, through the plug-in module
// itself, loaded and driven as the viewer does.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/command.h"
#include "app/messages.h"
#include "app/report.h"
#include "pdf/new_files.h"

namespace {

std::string exitStatusHelp() {
    std::string text = "Exit status:\n";
    for (const vorn::app::ExitStatusDescription& entry : vorn::app::kExitStatuses) {
        char line[160];
        std::snprintf(line, sizeof line, "  %2d  %s\n", static_cast<int>(entry.status), entry.meaning);
        text += line;
    }
    return text;
}

// Whether --json is among the arguments, before any "--".
bool asksForJson(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--") break;
        if (argument == "--json") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn::app;
    Options options;
    std::string pages = "all";

    CLI::App app{
        "Adjusts the crop boxes of a PDF file's pages with the VORN plug-in: auto-crop to the\n"
        "page's marks in 9 pt steps, 1 pt nudges, 9 pt trims and extensions. The plug-in\n"
        "module vorn.api is loaded from its plug-ins folder and its menu items are picked\n"
        "on each selected page, as in the viewer.",
        "vorn"};
    app.set_version_flag("--version", std::string("vorn ") + VORN_VERSION);
    app.add_option("FILE", options.input, "The PDF file")->required();
    app.get_formatter()->column_width(28);
    app.add_option("-p,--page", pages, "Pages to act on, from 1: N, N-M, N-, -M, lists such as 1,3-5, or all")
        ->default_str("all");
    app.add_option("--pick", options.picks,
                   "A VORN menu item to pick on each selected page: its title or its name, such as\n"
                   "CropPage, BumpPageLeft, BumpPageRight, TrimPageLeft, TrimPageRight, ExtendPageLeft,\n"
                   "ExtendPageRight. Repeat it to pick several, in order")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--menus", options.menus, "Print the menu tree the plug-in built, enabled for this document");
    app.add_option("-o,--output", options.output,
                   "Where to write the result (default: NAME-cropped.pdf beside the input)");
    app.add_flag("--in-place", options.inPlace, "Write the result over the input");
    app.add_flag("--no-wait", options.noWait,
                 "With --in-place: fail at once when another run is changing the input, rather than wait");
    app.add_flag("--json", options.json, "Print the boxes and alerts of each page as JSON");
    app.add_option("--preview", options.preview,
                   "Write a PNG picture of the first selected page with its media box and crop box drawn;\n"
                   "with %d in the name, one for each selected page");
    app.add_option("--plug-ins", options.plugInsFolder,
                   "The folder to load vorn.api from (also VORN_PLUG_INS; default: plug_ins beside vorn)");
    app.add_option("--password-file", options.passwordFile,
                   "Read the document's password from the first line of this file (- for standard\n"
                   "input); VORN_PASSWORD is used when not given");
    app.add_option("-j,--jobs", options.jobs,
                   "Processes that measure the pages' marks for auto-crop, ahead of the plug-in\n"
                   "(default: one for each core, at most 8; 1: this process alone)")
        ->check(CLI::Range(1, 64));
    app.footer(exitStatusHelp());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        std::cout << "vorn " << VORN_VERSION << '\n';
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        std::cerr << "vorn: " << printable(error.what()) << "\n(vorn --help lists the options)\n";
        // Asked for JSON, a run always gives one whole document.
        if (asksForJson(argc, argv)) {
            Report report(std::cout, true, options.input.empty() ? std::nullopt : std::optional(options.input));
            report.finish(true, error.what());
        }
        return kUsage;
    }

    options.pages = pages;
    viewer::pdf::removeTemporariesOnSignals();
    try {
        return runCommand(options);
    } catch (const std::exception& failure) {
        std::cerr << "vorn: internal error: " << failure.what() << '\n';
        return kInternalError;
    }
}
