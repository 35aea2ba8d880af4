// One run of the vorn command: the checks on the run as a whole, then each
// input in turn (app/file_runs.h), step by step: the arguments checked, the
// document opened and the plug-in loaded in a session, the pages and the
// items chosen, the items picked on each page, the results written.
#include "app/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "app/arguments.h"
#include "app/box_steps.h"
#include "app/file_runs.h"
#include "app/output.h"
#include "app/page_selection.h"
#include "app/picks.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/session.h"
#include "pdf/workers/box_workers.h"
#include "pdf/document/pdf_document.h"
#include "pdf/save/new_files.h"

namespace vorn::app {

namespace {

using nlohmann::json;

// Each step gives kSuccess or the status to exit with, its message said.
class Run {
public:
    Run(const Options& options, Progress& progress)
        : options_(options),
          writes_(changesBoxes(options)),
          name_(inputName(options)),
          // With the PDF on standard output, the report goes beside the messages.
          report_(options.output == kStandardOutput ? std::cerr : std::cout, options.json, options.given),
          progress_(progress) {
        if (options.dryRun) report_.set("dryRun", true);
        if (options.menus) report_.set("menus", json::array());
        session_.messages().setQuiet(options.quiet);
        session_.messages().beforeSaying = [&progress] { progress.clear(); };
    }

    ExitStatus checkArguments();
    ExitStatus openInput();
    ExitStatus loadPlugIn();
    ExitStatus choosePages();
    ExitStatus checkPreviews();
    ExitStatus choosePicks();
    ExitStatus readRevisions();
    ExitStatus pickOnEachPage();
    ExitStatus alignPages();
    ExitStatus writeResults();
    void finish(ExitStatus status);
    // After a failure said without building anything.
    void forgetLastSaid() { session_.messages().forget(); }
    bool failedInside() { return *session_.viewer().internalFailure() != '\0'; }
    // A failure of the viewer itself inside a host operation (the plug-in
    // has seen a host error): the run's own internal error.
    ExitStatus internalFailure() { return internalFailure(session_.viewer().internalFailure()); }
    ExitStatus internalFailure(const std::string& what) {
        say("internal error: " + what);
        return kInternalError;
    }

private:
    void say(const std::string& message) { session_.say(message); }
    void sayOnPage(int page, const std::string& message) { session_.messages().sayOnPage(name_, page + 1, message); }
    void showAlert(const std::string& message);

    const Options& options_;
    const bool writes_;
    const std::string name_;  // the input, as messages name it
    std::string target_;
    Session session_;
    PageSelection selection_ = PageSelection::all();
    std::vector<int> pages_;
    std::vector<std::pair<int, std::string>> previews_;  // page, where its preview goes
    std::vector<MenuEntry> entries_;
    std::vector<const MenuEntry*> picks_;
    Report report_;
    int alertPage_ = -1;
    // --restore: the revision the boxes come from.
    std::unique_ptr<vorn::pdf::PdfDocument> revision_;
    // --uniform, --same-size: each page's boxes, reported once aligned.
    struct Picked {
        int page;
        FixedRect media, before, after;
        json alerts;
    };
    const viewer::Alignment alignment_ = alignmentOf(options_);
    std::vector<Picked> picked_;
    Progress& progress_;
};

ExitStatus Run::checkArguments() { return app::checkArguments(options_, session_.messages(), selection_, target_); }

// A run that writes over its input holds it from opening to the rename, so
// that two such runs take turns and neither loses the other's change.
ExitStatus Run::openInput() {
    const Session::Hold hold = !(writes_ && options_.inPlace) || options_.dryRun ? Session::Hold::kNone
                               : options_.noWait                                ? Session::Hold::kNoWait
                                                                                : Session::Hold::kWait;
    return session_.openDocument(options_.input, options_.passwordFile, hold, false,
                                 name_ == options_.input ? std::string() : name_);
}

// The module from its folder, started as the viewer starts it.
ExitStatus Run::loadPlugIn() {
    session_.onAlert = [this](const std::string& message) { showAlert(message); };
    return session_.loadPlugIn(options_.plugInsFolder);
}

ExitStatus Run::choosePages() {
    const int pageCount = session_.document().pageCount();
    std::string outOfRange;
    std::optional<std::vector<int>> pages = selection_.resolve(pageCount, outOfRange);
    if (!pages) {
        say("page " + outOfRange + " is out of range: " + name_ + " has " + std::to_string(pageCount) +
            (pageCount == 1 ? " page" : " pages"));
        return kPageOutOfRange;
    }
    if (pages->empty()) {
        say("the page selection \"" + options_.pages + "\" selects no page of " + name_ + ", which has " +
            std::to_string(pageCount) + (pageCount == 1 ? " page" : " pages"));
        return kPageOutOfRange;
    }
    pages_ = std::move(*pages);
    session_.showDocument(pages_.empty() ? 0 : pages_.front());
    if (options_.menus) {
        const std::string tree = session_.viewer().menuTree();
        if (report_.asJson()) {
            json lines = json::array();
            std::istringstream in(tree);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            report_.set("menus", std::move(lines));
        } else {
            report_.line(tree);
        }
    }
    return kSuccess;
}

ExitStatus Run::checkPreviews() {
    return app::checkPreviews(options_, pages_, writes_ ? target_ : std::string(), session_.messages(), previews_);
}

// --revisions lists them; --restore opens the one it names.
ExitStatus Run::readRevisions() {
    if (options_.revisions) return listRevisions(session_.document(), pages_, session_.messages(), report_);
    if (!options_.restore) return kSuccess;
    return openRestoredRevision(session_.document(), options_.input, *options_.restore, session_.messages(),
                                revision_);
}

ExitStatus Run::choosePicks() {
    const ExitStatus status = app::choosePicks(session_, options_, entries_, picks_);
    return status == kSuccess && failedInside() ? internalFailure() : status;
}

// Each selected page in turn is the page on screen, and the items are
// picked on it one after another.
ExitStatus Run::pickOnEachPage() {
    if (options_.revisions) return kSuccess;
    progress_.fileStarts(pages_.size());
    struct Reset {
        Progress& progress;
        int& page;
        ~Reset() { progress.clear(), page = -1; }
    } reset{progress_, alertPage_};
    // Marks' boxes measured ahead in other processes, from the first the
    // plug-in asks for on.
    std::optional<vorn::pdf::BoxWorkers> workers;
    const int jobs = options_.jobs > 0 ? options_.jobs : vorn::pdf::defaultJobs();
    if (jobs > 1 && !picks_.empty()) {
        vorn::pdf::BoxWorkerSettings settings;
        settings.workers = jobs;
        workers.emplace(session_.document(), pages_, std::move(settings));
    }

    // A run that only lists the boxes goes on past a page it cannot read,
    // and ends with that page's status; a run that writes stops there.
    ExitStatus listingStatus = kSuccess;
    vorn::pdf::PdfDocument& document = session_.document();
    for (int page : pages_) {
        // A page whose boxes cannot be read is left to the plug-in: its
        // commands read them too, and say so in their own way. The run
        // then ends with the page's own cause.
        FixedRect media{}, before{};
        viewer::Status read = document.mediaBox(page, media);
        if (read == viewer::kOk) read = document.cropBox(page, before);
        const bool readable = read == viewer::kOk;
        std::string problem;
        const ExitStatus cause = readable ? kSuccess : session_.pageProblem(page, read, problem);
        session_.showPage(page);
        alertPage_ = page;
        PickOutcome outcome;
        std::string unrestored;
        ExitStatus restoreStatus = kSuccess;
        if (revision_ && readable && !restorePage(document, *revision_, page, unrestored, restoreStatus)) {
            say(unrestored + "; nothing written");
            return restoreStatus;
        }
        for (const MenuEntry* entry : picks_) {
            if (!session_.pick(entry->handle, outcome)) {
                sayOnPage(page, quoted(entry->title) + " is disabled");
                return kItemDisabled;
            }
        }
        alertPage_ = -1;
        // The viewer's own failure, not the plug-in's or the document's.
        if (!outcome.internalFailure.empty()) return internalFailure(outcome.internalFailure);
        FixedRect after = before;
        const bool failed = !readable || document.cropBox(page, after) != viewer::kOk || outcome.failed();
        json alerts = json::array();
        for (const std::string& alert : outcome.alerts) alerts.push_back(alert);

        // A quiet run prints no page lines; its JSON, asked for, it prints.
        progress_.makeRoom();
        if (!readable)
            report_.pageUnreadable(page, alerts, problem);
        else if (alignment_.any())
            picked_.push_back({page, media, before, after, std::move(alerts)});
        else if (report_.asJson() || !options_.quiet)
            report_.pageBoxes(page, media, before, writes_ ? std::optional(after) : std::nullopt, alerts);
        if (!readable && !writes_) {
            sayOnPage(page, problem);
            if (listingStatus == kSuccess) listingStatus = cause;
        } else if (!readable) {
            sayOnPage(page, problem + "; nothing written");
            return cause;
        } else if (failed) {
            sayOnPage(page, "a command failed; nothing written");
            return kCommandFailed;
        }
        progress_.pageDone();
    }
    return listingStatus;
}

// After the picks, the boxes made alike across the pages, as one step;
// each page's line then shows the box the picks gave and the one written.
ExitStatus Run::alignPages() {
    if (!alignment_.any()) return kSuccess;
    std::vector<FixedRect> written;
    if (viewer::alignCropBoxes(session_.document(), pages_, alignment_, &written) != viewer::kOk) {
        say(session_.document().lastError() + "; nothing written");
        return kCommandFailed;
    }
    if (!report_.asJson() && options_.quiet) return kSuccess;
    for (std::size_t k = 0; k < picked_.size(); ++k) {
        const Picked& page = picked_[k];
        report_.pageBoxes(page.page, page.media, page.before, page.after, page.alerts, written[k]);
    }
    return kSuccess;
}

// The previews are drawn to temporary files first, then the document is
// saved, then the previews are renamed into place: a failure on the way
// leaves nothing written. A dry run does all of it but the save: the
// report names the output as if saved, with nothing saved.
ExitStatus Run::writeResults() {
    std::vector<PendingFile> previews;
    if (ExitStatus status = drawPreviews(session_, previews_, previews); status != kSuccess) return status;
    if (writes_ && options_.dryRun) {
        report_.set("output", target_);
    } else if (writes_) {
        vorn::pdf::SaveMethod method{};
        if (ExitStatus status = saveDocument(session_, target_, method); status != kSuccess) {
            removeTemporaries(previews);
            return status;
        }
        report_.set("output", target_);
        report_.set("saved", saveMethodName(method));
    }
    std::vector<std::string> placed;
    if (ExitStatus status = placePreviews(session_, previews, placed); status != kSuccess) return status;
    report_.set("previews", placed);
    report_.finish(false, {});
    const std::string where = target_ == kStandardOutput ? "the PDF to standard output" : target_;
    if (writes_) session_.messages().note(options_.dryRun ? "would write " + where + " (a dry run: nothing written)"
                                                          : "wrote " + where);
    return kSuccess;
}

void Run::finish(ExitStatus status) {
    report_.finish(status != kSuccess, session_.messages().last());
    session_.unloadPlugIn();
}

// "vorn: FILE: page 2: ...", as every warning about a page is said, so
// that a run over many files says which one the plug-in spoke of; an alert
// of no page (at start-up) is "vorn: FILE: ...".
void Run::showAlert(const std::string& message) {
    progress_.clear();
    if (alertPage_ < 0)
        std::cerr << "vorn: " << printable(name_) << ": " << printable(message) << '\n';
    else
        std::cerr << "vorn: " << printable(name_) << ": page " << alertPage_ + 1 << ": " << printable(message) << '\n';
}

// One input's run, its steps in turn. Said failures end it with their
// status; a failure of vorn itself is said without building anything.
ExitStatus runFile(const Options& options, Progress& progress) {
    Run command(options, progress);
    ExitStatus status = kSuccess;
    try {
        for (ExitStatus (Run::*step)() :
             {&Run::checkArguments, &Run::openInput, &Run::loadPlugIn, &Run::choosePages, &Run::checkPreviews,
              &Run::choosePicks, &Run::readRevisions, &Run::pickOnEachPage, &Run::alignPages,
              &Run::writeResults}) {
            status = (command.*step)();
            if (status != kSuccess) break;
            if (command.failedInside()) {
                status = command.internalFailure();
                break;
            }
        }
    } catch (const std::exception& failure) {
        // Said without building anything: it may be memory that ran out.
        std::fputs("vorn: internal error: ", stderr);
        std::fputs(failure.what(), stderr);
        std::fputc('\n', stderr);
        command.forgetLastSaid();
        status = kInternalError;
    }
    try {
        command.finish(status);
    } catch (const std::exception&) {
        status = kInternalError;
    }
    return status;
}

// The name a file's output gets in the folder -o DIR/ names: its own.
std::string inFolder(const std::string& folder, const std::string& input) {
    const std::size_t slash = input.rfind('/');
    return folder + (slash == std::string::npos ? input : input.substr(slash + 1));
}

bool namesFolder(const std::optional<std::string>& output) {
    return output && output->size() > 1 && output->back() == '/';
}

// The checks on the run as a whole, before any file is opened: what its
// inputs and outputs ask is possible, and no two files are written to one
// place. Says what is wrong; kUsage.
ExitStatus checkRun(const Options& options, Messages& messages) {
    const std::size_t count = options.inputs.size();
    const bool writes = changesBoxes(options);
    const bool fromStandardInput =
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    const auto refuse = [&](const std::string& message) {
        messages.say(message);
        return kUsage;
    };
    if (const ExitStatus status =
            checkDocumentOptions(options, writes ? Writes::kFileOrStandardOutput : Writes::kNothing, messages);
        status != kSuccess)
        return status;
    std::string error;
    if (!PageSelection::parse(options.pages, error)) return refuse(error);
    if (fromStandardInput && count > 1)
        return refuse("- (standard input) must be the only input: it cannot be read with other files");
    if (count > 1 && options.output && !namesFolder(options.output)) {
        std::string message = "-o " + *options.output + " names one file, but " + std::to_string(count) +
                              " files are given: name a folder (-o DIR/), or write over each with --in-place";
        std::error_code ignored;
        if (std::filesystem::is_directory(*options.output, ignored))
            message = "-o " + *options.output + " names one file, but " + std::to_string(count) +
                      " files are given (for the folder, write -o " + *options.output + "/)";
        return refuse(message);
    }
    if (count > 1 && options.preview)
        return refuse("--preview draws pages of one file, but " + std::to_string(count) + " files are given");
    if (fromStandardInput && options.passwordFile == "-")
        return refuse("standard input cannot give both the PDF and its password: give the password in a file");
    if (fromStandardInput && writes && options.inPlace)
        return refuse("--in-place cannot write over standard input: name the output with -o FILE, or -o - for "
                      "standard output");
    if (fromStandardInput && writes && (!options.output || namesFolder(options.output)))
        return refuse("the PDF read from standard input needs its output named: -o FILE, or -o - for standard "
                      "output");
    if (!writes || count < 2 || options.inPlace) return kSuccess;
    // Two files written to one place, or a file written over another input.
    std::map<std::filesystem::path, std::string> inputs, outputs;
    const auto place = [](const std::string& path) {
        std::error_code ignored;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
        return canonical.empty() ? std::filesystem::path(path) : canonical;
    };
    for (const std::string& input : options.inputs) inputs.emplace(place(input), input);
    for (const std::string& input : options.inputs) {
        const std::string output =
            namesFolder(options.output) ? inFolder(*options.output, input) : derivedOutputPath(input);
        const std::filesystem::path where = place(output);
        if (const auto other = outputs.find(where); other != outputs.end())
            return refuse(other->second + " and " + input + " would both be written to " + output);
        if (const auto other = inputs.find(where); other != inputs.end() && other->second != input)
            return refuse("the output " + output + " of " + input + " is also an input");
        outputs.emplace(where, input);
    }
    return kSuccess;
}

// Standard input, copied to a temporary file that the run reads as its
// input (a PDF is read from anywhere in the file, a pipe from its start
// only), removed at the end.
class StandardInputCopy {
public:
    ~StandardInputCopy() {
        if (!path_.empty()) vorn::pdf::removeTemporary(path_);
    }
    // The copy's path; false with the reason said.
    bool make(Messages& messages, ExitStatus& status) {
        if (::isatty(STDIN_FILENO)) {
            messages.say("standard input is a terminal: send the PDF to vorn through a pipe or a redirection");
            status = kUsage;
            return false;
        }
        const char* folder = std::getenv("TMPDIR");
        const int fd = vorn::pdf::createTemporaryBeside(
            std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/vorn-input.pdf", path_);
        if (fd < 0) {
            messages.say(std::string("cannot make a temporary file for standard input: ") + std::strerror(errno));
            status = kCannotWrite;
            return false;
        }
        char buffer[1 << 16];
        bool ok = true;
        int error = 0;
        for (ssize_t got; ok && (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
            if (got < 0) {
                ok = errno == EINTR;
                error = errno;
                continue;
            }
            for (ssize_t put = 0; ok && put < got;) {
                const ssize_t wrote = ::write(fd, buffer + put, static_cast<std::size_t>(got - put));
                if (wrote < 0 && errno != EINTR) ok = false, error = errno;
                if (wrote > 0) put += wrote;
            }
        }
        if (::close(fd) != 0 && ok) ok = false, error = errno;
        if (!ok) {
            messages.say(std::string("cannot read standard input: ") + std::strerror(error));
            status = kUnreadable;
        }
        return ok;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

ExitStatus runCommand(const Options& options) {
    Messages messages;
    messages.setQuiet(options.quiet);
    const auto failEach = [&](ExitStatus status) {
        // Asked for JSON, each file gets its document, which says why.
        for (const std::string& input : options.inputs)
            if (options.json) Report(std::cout, true, input).finish(true, messages.last());
        return status;
    };
    if (const ExitStatus status = checkRun(options, messages); status != kSuccess) return failEach(status);
    // A password from standard input is read once, for every file.
    if (options.passwordFile == "-") {
        ExitStatus status = kSuccess;
        readPassword(options.passwordFile, messages, status);
    }
    StandardInputCopy standardInput;
    if (options.inputs.size() == 1 && options.inputs[0] == "-") {
        ExitStatus status = kSuccess;
        if (!standardInput.make(messages, status)) return failEach(status);
    }

    // The cores go to the files first: as many at a time as there are
    // jobs, each with its share of them for its pages.
    const std::size_t count = options.inputs.size();
    const int jobs = options.jobs > 0 ? options.jobs : vorn::pdf::defaultJobs();
    const int atATime = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), count));
    std::vector<Options> runs;
    runs.reserve(count);
    for (const std::string& input : options.inputs) {
        Options one = options;
        one.inputs.clear();
        one.given = input;
        one.input = input == "-" ? standardInput.path() : input;
        if (namesFolder(options.output)) one.output = inFolder(*options.output, input);
        one.jobs = std::max(1, jobs / atATime);
        runs.push_back(std::move(one));
    }
    Progress progress(count, options.quiet);
    bool outputLost = false;
    ExitStatus status = runFiles(runs, atATime, progress, runFile, outputLost);

    // A report that could not be written is a failure too (a full disk).
    // When the results are in place, the status says so: only the report
    // is missing.
    if (outputLost || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const bool wrote = (changesBoxes(options) && !options.dryRun) || options.preview;
        if (status == kSuccess && wrote) {
            std::fputs("vorn: the result was written, but the report could not be written to standard output\n",
                       stderr);
            status = kReportUnwritten;
        } else {
            std::fputs("vorn: cannot write the report to standard output\n", stderr);
            if (status == kSuccess) status = kCannotWrite;
        }
    }
    return status;
}

}  // namespace vorn::app
