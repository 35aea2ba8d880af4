// One run of the vorn command, step by step: the arguments checked, the
// document opened and the plug-in loaded in a session, the pages and the
// items chosen, the items picked on each page, the results written.
#include "app/command.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/arguments.h"
#include "app/box_steps.h"
#include "app/output.h"
#include "app/page_selection.h"
#include "app/picks.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/session.h"
#include "pdf/workers/box_workers.h"
#include "pdf/document/pdf_document.h"

namespace vorn::app {

namespace {

using nlohmann::json;

// Each step gives kSuccess or the status to exit with, its message said.
class Run {
public:
    explicit Run(const Options& options)
        : options_(options),
          writes_(changesBoxes(options)),
          // With the PDF on standard output, the report goes beside the messages.
          report_(options.output == kStandardOutput ? std::cerr : std::cout, options.json, options.input) {
        if (options.menus) report_.set("menus", json::array());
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

    // Whether the result was written (the PDF, or the previews).
    bool wroteResult() const { return wrote_; }

private:
    void say(const std::string& message) { session_.say(message); }
    void showAlert(const std::string& message);

    const Options& options_;
    const bool writes_;
    std::string target_;
    Session session_;
    PageSelection selection_ = PageSelection::all();
    std::vector<int> pages_;
    std::vector<std::pair<int, std::string>> previews_;  // page, where its preview goes
    std::vector<MenuEntry> entries_;
    std::vector<const MenuEntry*> picks_;
    Report report_;
    int alertPage_ = -1;
    Progress* progress_ = nullptr;
    bool wrote_ = false;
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
};

ExitStatus Run::checkArguments() { return app::checkArguments(options_, session_.messages(), selection_, target_); }

// A run that writes over its input holds it from opening to the rename, so
// that two such runs take turns and neither loses the other's change.
ExitStatus Run::openInput() {
    const Session::Hold hold = !(writes_ && options_.inPlace) ? Session::Hold::kNone
                               : options_.noWait               ? Session::Hold::kNoWait
                                                               : Session::Hold::kWait;
    return session_.openDocument(options_.input, options_.passwordFile, hold);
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
        say("page " + outOfRange + " is out of range: " + options_.input + " has " + std::to_string(pageCount) +
            (pageCount == 1 ? " page" : " pages"));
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
    Progress bar(pages_.size());
    progress_ = &bar;
    struct Reset {
        Progress*& progress;
        int& page;
        ~Reset() { progress = nullptr, page = -1; }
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

    std::size_t done = 0;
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
                say(quoted(entry->title) + " is disabled on page " + std::to_string(page + 1));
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

        bar.makeRoom();
        if (readable && alignment_.any())
            picked_.push_back({page, media, before, after, std::move(alerts)});
        else if (readable)
            report_.pageBoxes(page, media, before, writes_ ? std::optional(after) : std::nullopt, alerts);
        else
            report_.pageUnreadable(page, alerts, problem);
        if (!readable && !writes_) {
            say(problem);
            if (listingStatus == kSuccess) listingStatus = cause;
        } else if (!readable) {
            say(problem + "; nothing written");
            return cause;
        } else if (failed) {
            say("a command failed; nothing written");
            return kCommandFailed;
        }
        bar.update(++done);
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
    for (std::size_t k = 0; k < picked_.size(); ++k) {
        const Picked& page = picked_[k];
        report_.pageBoxes(page.page, page.media, page.before, page.after, page.alerts, written[k]);
    }
    return kSuccess;
}

// The previews are drawn to temporary files first, then the document is
// saved, then the previews are renamed into place: a failure on the way
// leaves nothing written.
ExitStatus Run::writeResults() {
    std::vector<PendingFile> previews;
    if (ExitStatus status = drawPreviews(session_, previews_, previews); status != kSuccess) return status;
    if (writes_) {
        vorn::pdf::SaveMethod method{};
        if (ExitStatus status = saveDocument(session_, target_, method); status != kSuccess) {
            removeTemporaries(previews);
            return status;
        }
        wrote_ = true;
        report_.set("output", target_);
        report_.set("saved", saveMethodName(method));
    }
    std::vector<std::string> placed;
    if (ExitStatus status = placePreviews(session_, previews, placed); status != kSuccess) return status;
    wrote_ = wrote_ || !placed.empty();
    report_.set("previews", placed);
    report_.finish(false, {});
    if (writes_) say(target_ == kStandardOutput ? "wrote the PDF to standard output" : "wrote " + target_);
    return kSuccess;
}

void Run::finish(ExitStatus status) {
    report_.finish(status != kSuccess, session_.messages().last());
    session_.unloadPlugIn();
}

void Run::showAlert(const std::string& message) {
    if (progress_ != nullptr) progress_->clear();
    // "vorn: FILE: alert (page 2): ...", so that a loop over files says
    // which one the plug-in spoke of.
    std::cerr << "vorn: " << printable(options_.input) << ": ";
    if (alertPage_ < 0)
        std::cerr << "alert: " << printable(message) << '\n';
    else
        std::cerr << "alert (page " << alertPage_ + 1 << "): " << printable(message) << '\n';
}

}  // namespace

ExitStatus runCommand(const Options& options) {
    Run command(options);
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
    // A report that could not be written is a failure too (a full disk).
    // When the result is in place, the status says so: only the report is
    // missing.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (status == kSuccess && command.wroteResult()) {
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
