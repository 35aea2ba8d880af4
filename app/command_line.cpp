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

// VORN_VERSION has to be a string literal, since it is joined to "vorn " at compile time. Both the
// --version flag and the line parseCommandLine prints use this one text.
constexpr const char* kVersion = "vorn " VORN_VERSION;

// Help text fits a terminal of 80 columns.
constexpr std::size_t kHelpWidth = 80;

// Text filled into lines of at most `width` columns, words kept whole (a
// word longer than a line stands alone on one): the first line starts at
// column `first`, every other one with `indent` spaces. The line breaks the
// text had are spaces.
std::string filled(const std::string& text, std::size_t width, std::size_t indent = 0, std::size_t first = 0) {
    // Reading word by word turns any run of spaces and line breaks into one space; text without
    // words gives an empty string.
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
        // While out is empty the first line is still being built. Its starting column only counts
        // towards the width: no spaces are written for it, as the caller has already put text
        // there.
        const std::size_t start = out.empty() ? first : indent;
        // The 1 is the space before the word. At width 10 with no indent, "aaaa bbbbb" is 4 + 1 +
        // 5 = 10 and stays on one line; a following "cc" would make 13 and starts the next. The
        // test for an empty line keeps an overlong word from leaving a blank line before it.
        if (!line.empty() && start + line.size() + 1 + word.size() > width) {
            out += (out.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line out only when the next word does not fit, so the last one is still
    // waiting here.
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
        // With the column width of 28 that addHelp sets, 52 columns are left for the description.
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
        // The 2 steps past the number's first digit and what follows it: in "  14  meaning" the
        // digits start at 2, the search goes on from 4 and finds the meaning at 6. With "   2
        // meaning" it goes 3, 5 and again 6, so all meanings line up.
        while (std::getline(lines, line)) {
            // "  14  meaning": the meaning filled beside its number.
            const std::size_t meaning = line.find_first_not_of(' ', line.find_first_not_of(' ') + 2);
            // The leading spaces tell an entry from the heading "Exit status:", in which the
            // search above also finds a position.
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
            // The first line opens a paragraph whatever it says, so out.back() below always has
            // one to add to.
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
        // The two spaces, the number padded to two places and two more spaces are the form
        // make_footer looks for; change them together. A meaning too long for the buffer would be
        // cut and lose its newline, running into the next entry.
        std::snprintf(line, sizeof line, "  %2d  %s\n", static_cast<int>(entry.status), entry.meaning);
        text += line;
    }
    return text;
}

}  // namespace

void addHelp(CLI::App& app) {
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version", kVersion, "Show the version and exit");
    // Set before the calls below, which change whichever formatter the app holds at that moment.
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(28);
    // The arguments' heading in the program's words; FILE is needed, as the usage line says.
    app.get_formatter()->label("Positionals", "Arguments");
    app.get_formatter()->label("REQUIRED", "");
    app.footer(exitStatusHelp());
}

void addDocumentArgument(CLI::App& app, DocumentOptions& options) {
    addHelp(app);
    // CLI11 writes into options.input while parsing, so options must outlive the parse. The name
    // FILE is also what ownWords looks for when the argument is missing.
    app.add_option("FILE", options.input, "The PDF file")->required()->type_name("");
}

void addFilesArgument(CLI::App& app, Options& options) {
    addHelp(app);
    app.add_option("FILE", options.inputs, "The PDF files, each run in turn (- reads one from standard input)")
        ->required()
        ->type_name("");
}

void addHabitOptions(CLI::App& app, Options& options) {
    app.add_flag("-q,--quiet", options.quiet,
                 "Say only what goes wrong: no page lines, no progress line, no notes such as \"wrote\n"
                 "FILE\" (--json and --menus still print)");
    app.add_flag("--dry-run", options.dryRun,
                 "Do everything but write the PDF: the checks, the picks, the report and the previews\n"
                 "as if it were saved");
}

CLI::Validator wholeNumber(int first, int last) {
    // An empty string accepts the value, anything else is the complaint. It starts with a verb
    // because ownWords puts the option's name before it. The bounds are captured by copy, as the
    // validator outlives this call.
    return CLI::Validator(
        [first, last](std::string& value) -> std::string {
            // Nine digits at most, leading zeros included, so std::stol cannot overflow even where
            // long has 32 bits. Signs, spaces and fractions are refused too.
            const bool digits = !value.empty() && value.size() <= 9 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            // -1 stands for text that is not a number, so first must not be negative: a range
            // holding -1 would let such text through.
            const long number = digits ? std::stol(value) : -1;
            if (number >= first && number <= last) return {};
            return "needs a whole number from " + std::to_string(first) + " to " + std::to_string(last) + ", not \"" +
                   value + "\"";
        },
        "", "");
}

namespace {

// The name an option library message starts with, before ": ".
std::string nameBefore(const std::string& text, const std::string& mark = ": ") {
    const std::size_t at = text.find(mark);
    return at == std::string::npos ? std::string() : text.substr(0, at);
}

}  // namespace

// The error's class picks the branch, then the option's name and value are cut out of CLI11's
// English message. The phrases searched for must match the library's wording, so check them when
// CLI11 is upgraded.
std::string ownWords(const CLI::App& app, const CLI::ParseError& error) {
    const std::string text = error.what();
    const std::string command = app.get_name();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // "...not expected: B A", the arguments in reverse.
        std::istringstream words(text.substr(text.find(": ") + 2));
        std::vector<std::string> extras;
        // Inserting at the front undoes the reversal: "B A" becomes A, B, and the first extra
        // argument typed, A, is the one reported.
        for (std::string word; words >> word;) extras.insert(extras.begin(), word);
        const std::string extra = extras.empty() ? std::string() : extras.front();
        // A lone "-" means standard input, so it counts as one file too many and not as an unknown
        // option.
        if (!extra.empty() && extra[0] == '-' && extra != "-") return "unknown option " + extra;
        return "one file at a time: " + extra + " is one too many";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        const std::string name = nameBefore(text, " is required");
        if (name == "FILE") return "no PDF file named (" + command + " FILE" + (command == "vorn" ? "..." : "") + ")";
        return name + " is needed";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (text.find(" was given a disallowed flag override") != std::string::npos)
            return nameBefore(text, " was given") + " takes no value";
        // 14 is the length of " arguments to ": the name runs from there to the comma, or to the
        // end of the text when there is none.
        if (const std::size_t to = text.find(" arguments to "); to != std::string::npos)
            return text.substr(to + 14, text.find(',', to) - to - 14) + " needs a value";
        const std::string name = nameBefore(text);
        if (text.find("At Most") != std::string::npos) return name + " takes one value";
        return name + " needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        if (text.find("Should be true/false") != std::string::npos || text.find("too many inputs") != std::string::npos)
            return nameBefore(text) + " takes no value";
        if (const std::size_t at = text.find("Could not convert: "); at != std::string::npos) {
            // 19 is the length of "Could not convert: ". From "Could not convert: --page = x" this
            // leaves "--page = x", which becomes: --page cannot take "x".
            const std::string rest = text.substr(at + 19);
            return nameBefore(rest, " = ") + " cannot take \"" + rest.substr(rest.find(" = ") + 3) + "\"";
        }
        return "a value that cannot be read: see " + command + " --help";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        const std::string name = nameBefore(text);
        // Drops the ": " after the name, so "--page: needs a whole number" reads "--page needs a
        // whole number". Without a name the text is passed on unchanged.
        return name.empty() ? text : name + " " + text.substr(name.size() + 2);
    }
    return "the command line cannot be read: see " + command + " --help";
}

void addOutputOptions(CLI::App& app, DocumentOptions& options, const std::string& outputHelp,
                      const std::string& inPlaceHelp) {
    app.add_option("-o,--output", options.output, outputHelp)->type_name("FILE");
    app.add_flag("--in-place", options.inPlace, inPlaceHelp);
}

void addModuleOptions(CLI::App& app, DocumentOptions& options) {
    // Only the path is stored; whether the folder exists is not checked while parsing.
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
    // CLI11 reports help, version and mistakes alike by throwing. The first two exceptions derive
    // from ParseError, so their handlers must come first, or asking for help would end as kUsage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        std::cout << kVersion << '\n';
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        std::cerr << app.get_name() << ": " << printable(ownWords(app, error)) << "\n(" << app.get_name()
                  << " --help lists the options)\n";
        // The default is an empty std::function, and calling that would throw.
        if (onBadArguments) onBadArguments(error);
        return kUsage;
    }
    return std::nullopt;
}

}  // namespace vorn::app
