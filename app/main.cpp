// vorn: VORN's crop-box commands on PDF files, through the plug-in module
// itself, loaded and driven as the viewer does; vorn view: the viewer
// itself, in a web browser. Each has its command line here, built from
// the options they share (app/command_line.h) and its own.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/command.h"
#include "app/command_line.h"
#include "app/page_selection.h"
#include "app/report.h"
#include "app/view/view.h"
#include "pdf/save/new_files.h"

namespace {

// Whether --json is among the arguments, before any "--".
bool asksForJson(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--") break;
        if (argument == "--json") return true;
    }
    return false;
}

// --uniform and --restore may go without their value. CLI11 lets such an
// option take the next argument whatever it is, unless it is the last, so
// that `vorn --restore a.pdf -o b.pdf` would read a.pdf as N: here the
// next argument goes to the option only when it is one of its values.
std::vector<char*> withOptionalValues(int argc, char** argv, std::vector<std::string>& made) {
    made.reserve(static_cast<std::size_t>(argc));
    std::vector<char*> out(argv, argv + argc);
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--") break;
        const std::string next = k + 1 < argc ? argv[k + 1] : "";
        const bool number = !next.empty() && next.find_first_not_of("0123456789") == std::string::npos;
        if (argument == "--restore" && !number)
            out[static_cast<std::size_t>(k)] = made.emplace_back("--restore=1").data();
        else if (argument == "--uniform" && next != "odd-even" && next != "all")
            out[static_cast<std::size_t>(k)] = made.emplace_back("--uniform=all").data();
    }
    out.push_back(nullptr);
    return out;
}

// vorn view FILE [options]. Its arguments are taken apart by a CLI11 app
// of its own, before the command's, so that `vorn FILE ...` and its help
// stay exactly as they are: a file named "view" is opened as ./view (or
// after --, as in `vorn -- view`).
int viewMain(int argc, char** argv) {
    using namespace vorn::app;
    vorn::app::view::ViewOptions options;
    CLI::App app{
        "Opens a PDF file in the viewer, in a web browser: the page on screen, the menus the VORN\n"
        "plug-in builds, Undo and Redo, Save. It prints the address to open, with its access token,\n"
        "and serves it on 127.0.0.1 until stopped (Ctrl-C) or closed (File > Close).",
        "vorn view"};
    addDocumentArgument(app, options);
    app.add_option("--port", options.port, "The port to listen on (default: a free one)")
        ->type_name("N")
        ->check(wholeNumber(1, 65535));
    app.add_flag("--open", options.open, "Start the desktop's browser on the address (xdg-open)");
    addOutputOptions(app, options, "Where Save writes (default: NAME-cropped.pdf beside the input)",
                     "Save writes over the input");
    addModuleOptions(app, options);
    if (const std::optional<ExitStatus> answered = parseCommandLine(app, argc, argv)) return *answered;
    try {
        return vorn::app::view::runView(options);
    } catch (const std::exception& failure) {
        std::cerr << "vorn: internal error: " << failure.what() << '\n';
        return kInternalError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn::app;
    if (argc > 1 && std::string(argv[1]) == "view") return viewMain(argc - 1, argv + 1);
    Options options;
    std::string pages = "all";

    CLI::App app{
        "Adjusts the crop boxes of PDF files' pages with the VORN plug-in: auto-crop to the\n"
        "page's marks in 9 pt steps, 1 pt nudges, 9 pt trims and extensions. The plug-in\n"
        "module vorn.api is loaded from its plug-ins folder and its menu items are picked\n"
        "on each selected page, as in the viewer. Each file is saved to its own output.\n"
        "vorn view FILE opens one in the viewer in a web browser instead (vorn view --help).",
        "vorn"};
    addFilesArgument(app, options);
    app.add_option("-p,--page", pages, std::string("Pages to act on, from 1: ") + PageSelection::kForms)
        ->type_name("PAGES")
        ->default_str("all");
    app.add_option("--pick", options.picks,
                   "A VORN menu item to pick on each selected page: its title or its name, such as\n"
                   "CropPage, BumpPageLeft, BumpPageRight, TrimPageLeft, TrimPageRight, ExtendPageLeft,\n"
                   "ExtendPageRight. Repeat it to pick several, in order")
        ->type_name("ITEM")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--menus", options.menus, "Print the menu tree the plug-in built, enabled for this document");
    // The crop boxes across the selected pages, and the file's revisions.
    app.add_option("--uniform", options.uniform,
                   "After the picks, give every selected page one crop box: the union of their boxes, as\n"
                   "the pages are shown, clipped to each media box; odd-even: one for the odd pages and\n"
                   "one for the even pages")
        ->type_name("[odd-even]")
        ->expected(0, 1)
        ->check(CLI::IsMember({"all", "odd-even"}).description(""));
    app.add_flag("--same-size", options.sameSize,
                 "After the picks (and --uniform), grow each selected page's crop box about its centre\n"
                 "to the largest width and height among them, as far as its media box allows");
    app.add_option("--restore", options.restore,
                   "Give each selected page back the crop box it had in revision N of the file (default:\n"
                   "1, the file as its producer wrote it), written as an update like any other")
        ->type_name("[N]")
        ->expected(0, 1);
    app.add_flag("--revisions", options.revisions,
                 "List the file's revisions (each update adds one) and on how many of the selected\n"
                 "pages each changed the crop box");
    addOutputOptions(app, options,
                     "Where to write the result (default: NAME-cropped.pdf beside the input); a folder\n"
                     "with a slash at the end (DIR/) takes each file under its own name; - is standard output",
                     "Write each result over its input");
    app.add_flag("--no-wait", options.noWait,
                 "With --in-place: fail at once when another run is changing the input, rather than wait");
    app.add_flag("--json", options.json, "Print the boxes and alerts of each page as JSON");
    app.add_option("--preview", options.preview,
                   "Write a PNG picture of the first selected page with its media box and crop box drawn;\n"
                   "with %d in the name, one for each selected page")
        ->type_name("PNG");
    addModuleOptions(app, options);
    app.add_option("-j,--jobs", options.jobs,
                   "Processes that share the work: with several files, up to N files at a time;\n"
                   "within a file, processes that measure its pages' marks for auto-crop ahead of the\n"
                   "plug-in (default: one for each core, at most 8; 1: this process alone)")
        ->type_name("N")
        ->check(wholeNumber(1, 64));
    addHabitOptions(app, options);

    // Asked for JSON, a run always gives one whole document.
    const auto reportBadArguments = [&](const CLI::ParseError& error) {
        if (!asksForJson(argc, argv)) return;
        Report report(std::cout, true, std::nullopt);
        report.finish(true, ownWords(app, error));
    };
    std::vector<std::string> made;
    std::vector<char*> arguments = withOptionalValues(argc, argv, made);
    if (const std::optional<ExitStatus> answered = parseCommandLine(app, argc, arguments.data(), reportBadArguments))
        return *answered;

    options.pages = pages;
    vorn::pdf::removeTemporariesOnSignals();
    try {
        return runCommand(options);
    } catch (const std::exception& failure) {
        std::cerr << "vorn: internal error: " << failure.what() << '\n';
        return kInternalError;
    }
}
