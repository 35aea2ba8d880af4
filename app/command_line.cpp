// The options vorn and vorn view share, and how their command lines are read.
#include "app/command_line.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app/messages.h"

namespace vorn::app {

namespace {

constexpr const char* kVersion = "vorn " VORN_VERSION;

// Help text fits a terminal of 80 columns.
constexpr std::size_t kHelpWidth = 80;

// Text filled into lines of at most `width` columns, words kept whole (a
// word longer than a line stands alone on one): the first line starts at
// column `first`, every other one with `indent` spaces. The line breaks the
// text had are spaces.
std::string filled(const std::string& text, std::size_t width, std::size_t indent = 0, std::size_t first = 0) {
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
        const std::size_t start = out.empty() ? first : indent;
        if (!line.empty() && start + line.size() + 1 + word.size() > width) {
            out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
    return out;
}

// CLI11's help, with every description filled to the width: the option's
// beside its name, the command's paragraphs (lines that start a new one
// start with a blank line or "vorn"), and the exit statuses with their
// meanings under each other.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* option) const override {
        return filled(CLI::Formatter::make_option_desc(option), kHelpWidth - get_column_width());
    }
    std::string make_description(const CLI::App* app) const override {
        std::string text;
        for (const std::string& paragraph : paragraphs(app->get_description()))
            text += filled(paragraph, kHelpWidth) + "\n";
        return text + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        std::istringstream lines(app->get_footer());
        std::string text, line;
        while (std::getline(lines, line)) {
            // "  14  meaning": the meaning filled beside its number.
            const std::size_t meaning = line.find_first_not_of(' ', line.find_first_not_of(' ') + 2);
            if (line.rfind("  ", 0) == 0 && meaning != std::string::npos)
                text += line.substr(0, meaning) + filled(line.substr(meaning), kHelpWidth, meaning, meaning) + "\n";
            else
                text += line + "\n";
        }
        return text;
    }

private:
    // A description's paragraphs: a line that starts with "vorn" starts one.
    static std::vector<std::string> paragraphs(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (out.empty() || line.rfind("vorn", 0) == 0)
                out.push_back(line);
            else
                out.back() += " " + line;
        }
        return out;
    }
};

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
    app.add_option("FILE", options.input, "The PDF file")->required()->type_name("");
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(28);
    app.footer(exitStatusHelp());
}

void addOutputOptions(CLI::App& app, DocumentOptions& options, const std::string& outputHelp,
                      const std::string& inPlaceHelp) {
    app.add_option("-o,--output", options.output, outputHelp)->type_name("FILE");
    app.add_flag("--in-place", options.inPlace, inPlaceHelp);
}

void addModuleOptions(CLI::App& app, DocumentOptions& options) {
    app.add_option("--plug-ins", options.plugInsFolder,
                   "The folder to load vorn.api from (also VORN_PLUG_INS; default: plug_ins beside vorn)")
        ->type_name("DIR");
    app.add_option("--password-file", options.passwordFile,
                   "Read the document's password from the first line of this file (- for standard "
                   "input); VORN_PASSWORD is used when not given")
        ->type_name("FILE");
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
