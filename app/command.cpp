// One run of the vorn command, step by step: the arguments checked, the
// document opened and the plug-in loaded in a session, the pages and the
// items chosen, the items picked on each page, the results written.
#include "app/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/arguments.h"
#include "app/output.h"
#include "app/page_selection.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/session.h"
#include "pdf/box_workers.h"
#include "pdf/pdf_document.h"

namespace vorn::app {

namespace {

using nlohmann::json;

// Each step gives kSuccess or the status to exit with, its message said.
class Run {
public:
    explicit Run(const Options& options)
        : options_(options), writes_(!options.picks.empty()), report_(std::cout, options.json, options.input) {}

    ExitStatus checkArguments();
    ExitStatus openInput();
    ExitStatus loadPlugIn();
    ExitStatus choosePages();
    ExitStatus checkPreviews();
    ExitStatus choosePicks();
    ExitStatus pickOnEachPage();
    ExitStatus writeResults();
    void finish(ExitStatus status);
    // After a failure said without building anything.
    void forgetLastSaid() { session_.messages().forget(); }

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
};

ExitStatus Run::checkArguments() { return app::checkArguments(options_, session_.messages(), selection_, target_); }

ExitStatus Run::openInput() { return session_.openDocument(options_.input, options_.passwordFile); }

// The module from its folder, started as the viewer starts it.
ExitStatus Run::loadPlugIn() {
    session_.onAlert = [this](const std::string& message) { showAlert(message); };
    return session_.loadPlugIn(options_.plugInsFolder);
}

ExitStatus Run::choosePages() {
    const int pageCount = session_.document().pageCount();
    long outOfRange = 0;
    std::optional<std::vector<int>> pages = selection_.resolve(pageCount, outOfRange);
    if (!pages) {
        say("page " + std::to_string(outOfRange) + " is out of range: " + options_.input + " has " +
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

// The items named, found in the plug-in's menu and enabled for this document.
ExitStatus Run::choosePicks() {
    viewer::Viewer& host = session_.viewer();
    entries_ = session_.pageItems();
    for (const std::string& pick : options_.picks) {
        const MenuEntry* entry = Session::findItem(entries_, pick);
        if (entry == nullptr) {
            say("unknown item " + quoted(pick) + "; the items are:" + Session::itemList(entries_));
            return kUnknownItem;
        }
        picks_.push_back(entry);
    }
    for (const MenuEntry* entry : picks_) {
        if (!host.isEnabled(entry->handle)) {
            say(quoted(entry->title) + " is disabled for " + options_.input +
                " (its security settings do not allow changes)");
            return kItemDisabled;
        }
    }
    host.clearLogs();
    return kSuccess;
}

// Each selected page in turn is the page on screen, and the items are
// picked on it one after another.
ExitStatus Run::pickOnEachPage() {
    Progress bar(pages_.size());
    progress_ = &bar;
    struct Reset {
        Progress*& progress;
        int& page;
        ~Reset() { progress = nullptr, page = -1; }
    } reset{progress_, alertPage_};
    // Marks' boxes measured ahead in other processes, from the first the
    // plug-in asks for on.
    std::optional<viewer::pdf::BoxWorkers> workers;
    const int jobs = options_.jobs > 0 ? options_.jobs : viewer::pdf::defaultJobs();
    if (jobs > 1 && !picks_.empty()) {
        viewer::pdf::BoxWorkerSettings settings;
        settings.workers = jobs;
        workers.emplace(session_.document(), pages_, std::move(settings));
    }

    std::size_t done = 0;
    for (int page : pages_) {
        // A page whose boxes cannot be read is left to the plug-in: its
        // commands read them too, and say so in their own way.
        FixedRect media{}, before{};
        const bool readable = session_.document().mediaBox(page, media) == viewer::kOk &&
                              session_.document().cropBox(page, before) == viewer::kOk;
        if (!readable && picks_.empty()) {
            say("cannot read the boxes of page " + std::to_string(page + 1) + ": " + session_.document().lastError());
            return kDamaged;
        }
        session_.showPage(page);
        alertPage_ = page;
        for (const MenuEntry* entry : picks_) {
            if (!session_.viewer().pick(entry->handle)) {
                say(quoted(entry->title) + " is disabled on page " + std::to_string(page + 1));
                return kItemDisabled;
            }
        }
        alertPage_ = -1;
        FixedRect after = before;
        bool failed = !readable || session_.document().cropBox(page, after) != viewer::kOk ||
                      !session_.viewer().escapedErrors().empty();
        json alerts = json::array();
        for (const std::string& alert : session_.viewer().alerts()) {
            alerts.push_back(alert);
            if (Session::isFailureMessage(alert)) failed = true;
        }
        session_.viewer().clearLogs();

        bar.makeRoom();
        std::string line = "page " + std::to_string(page + 1) + ": ";
        if (readable) {
            line += "media " + boxText(media) + ", crop " + boxText(before);
            if (writes_) line += before == after ? " (unchanged)" : " -> " + boxText(after);
            report_.page({{"page", page + 1},
                          {"mediaBox", boxJson(media)},
                          {"cropBoxBefore", boxJson(before)},
                          {"cropBoxAfter", boxJson(after)},
                          {"alerts", alerts}},
                         line);
        } else {
            report_.page({{"page", page + 1}, {"alerts", alerts}}, line + "boxes unreadable");
        }
        if (failed) {
            say("a command failed; nothing written");
            return kCommandFailed;
        }
        bar.update(++done);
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
        viewer::pdf::SaveMethod method{};
        if (ExitStatus status = saveDocument(session_, target_, method); status != kSuccess) {
            removeTemporaries(previews);
            return status;
        }
        report_.set("output", target_);
        report_.set("saved", method == viewer::pdf::SaveMethod::kIncremental ? "incremental update" : "full rewrite");
    }
    std::vector<std::string> placed;
    if (ExitStatus status = placePreviews(session_, previews, placed); status != kSuccess) return status;
    if (options_.preview) report_.set("previews", placed);
    report_.finish(false, {});
    if (writes_) say("wrote " + target_);
    return kSuccess;
}

void Run::finish(ExitStatus status) {
    report_.finish(status != kSuccess, session_.messages().last());
    session_.unloadPlugIn();
}

void Run::showAlert(const std::string& message) {
    if (progress_ != nullptr) progress_->clear();
    if (alertPage_ < 0)
        std::cerr << "alert: " << message << '\n';
    else
        std::cerr << "alert (page " << alertPage_ + 1 << "): " << message << '\n';
}

}  // namespace

ExitStatus runCommand(const Options& options) {
    Run command(options);
    ExitStatus status = kSuccess;
    try {
        for (ExitStatus (Run::*step)() :
             {&Run::checkArguments, &Run::openInput, &Run::loadPlugIn, &Run::choosePages, &Run::checkPreviews,
              &Run::choosePicks, &Run::pickOnEachPage, &Run::writeResults}) {
            status = (command.*step)();
            if (status != kSuccess) break;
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("vorn: cannot write the report to standard output\n", stderr);
        if (status == kSuccess) status = kCannotWrite;
    }
    return status;
}

}  // namespace vorn::app
