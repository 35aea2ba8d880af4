// Box workers: the boxes a document gives with workers measuring ahead are
// the ones it gives alone, page for page, whatever happens to the workers.
#include "pdf/workers/box_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "pdf/workers/memory_limit.h"
#include "pdf/document/pdf_document.h"
#include "tests/pdf/pdf_fixtures.h"

using namespace vorn;

namespace {

namespace fs = std::filesystem;
using namespace vorn::fixtures;
using viewer::Status;
using vorn::pdf::BoxWorkers;
using vorn::pdf::BoxWorkerSettings;
using vorn::pdf::OpenError;
using vorn::pdf::PdfDocument;

// What the plug-in's auto-crop asks of a page: the media box set as the
// crop box first, then the marks' box.
struct Answer {
    Status status;
    FixedRect box;
    std::string error;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << "status " << a.status << " [" << a.box.left << " " << a.box.bottom << " " << a.box.right << " " << a.box.top
        << "] " << a.error;
}

std::vector<Answer> answers(PdfDocument& document, const std::vector<int>& pages) {
    std::vector<Answer> all;
    for (int page : pages) {
        FixedRect media{};
        EXPECT_EQ(document.mediaBox(page, media), viewer::kOk);
        EXPECT_EQ(document.setCropBox(page, media), viewer::kOk);
        Answer answer{};
        answer.status = document.contentsBoundingBox(page, answer.box);
        if (answer.status != viewer::kOk) answer.error = document.lastError();
        all.push_back(answer);
    }
    return all;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Pages of every kind the measure distinguishes: text, fills, empty pages,
// rotated and cropped pages, an inherited media box, a page larger than
// Letter.
TestDocument variedDocument(int pages) {
    TestDocument doc;
    doc.pagesMedia({0, 0, 612, 792});
    for (int i = 0; i < pages; ++i) {
        TestPage page;
        switch (i % 6) {
        case 0: page.line(72 + i % 40, 700 - i % 300, 12, "Page " + std::to_string(i + 1) + " text"); break;
        case 1: page.fill(100 + i % 50, 100, 200, 300 + i % 90).rotated(90); break;
        case 2: break;  // empty
        case 3: page.crop({36, 36, 500, 700}).fill(50, 60, 10, 10).line(300, 300, 30, "Wide"); break;
        case 4: page.inheritMedia().line(40, 40, 8, "inherited").rotated(270); break;
        case 5: page.media({0, 0, 1000, 1400}).fill(900, 1300, 50, 50).rotated(180); break;
        }
        doc.page(page);
    }
    return doc;
}

class BoxWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorn-workers-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const TestDocument& doc) {
        const std::string path = dir_ / name;
        writePdf(path, doc);
        return path;
    }

    static std::unique_ptr<PdfDocument> open(const std::string& path, std::optional<std::string> password = {}) {
        OpenError error;
        auto document = PdfDocument::open(path, password, error);
        EXPECT_TRUE(document) << error.message;
        return document;
    }

    static BoxWorkerSettings settings(int workers) {
        BoxWorkerSettings s;
        s.workers = workers;
        s.chunk = 2;
        s.window = 8;
        return s;
    }

    fs::path dir_;
};

TEST_F(BoxWorkersTest, BoxesAreTheDocumentsOwnOnEveryKindOfPage) {
    const std::string path = write("varied.pdf", variedDocument(60));
    std::vector<int> pages(60);
    std::iota(pages.begin(), pages.end(), 0);
    const std::vector<Answer> alone = answers(*open(path), pages);

    auto document = open(path);
    std::vector<pid_t> workers;
    {
        BoxWorkers ahead(*document, pages, settings(3));
        EXPECT_EQ(answers(*document, pages), alone);
        EXPECT_EQ(ahead.counts().started, 3);
        EXPECT_EQ(ahead.counts().lost, 0);
        // The first page is measured here while the workers start; the
        // rest come from them.
        EXPECT_EQ(ahead.counts().measuredHere, 1);
        EXPECT_EQ(ahead.counts().measuredThere, 59);
        workers = ahead.processes();
    }
    for (pid_t pid : workers) EXPECT_TRUE(processGone(pid)) << pid;
    // Detached: the document measures alone again.
    EXPECT_EQ(answers(*document, {4, 5}), std::vector<Answer>(alone.begin() + 4, alone.begin() + 6));
}

TEST_F(BoxWorkersTest, SomePagesInAnyOrderAndAskedTwice) {
    const std::string path = write("varied.pdf", variedDocument(30));
    const std::vector<int> pages = {29, 3, 4, 5, 17, 18, 0, 1, 2, 25};
    const std::vector<Answer> alone = answers(*open(path), pages);
    auto document = open(path);
    BoxWorkers ahead(*document, pages, settings(2));
    EXPECT_EQ(answers(*document, pages), alone);
    // A page asked for again, and one not in the list, are measured here.
    EXPECT_EQ(answers(*document, {2, 2, 11}), (std::vector<Answer>{alone[8], alone[8], answers(*open(path), {11})[0]}));
    EXPECT_EQ(ahead.counts().measuredThere + ahead.counts().measuredHere, 13);
}

TEST_F(BoxWorkersTest, NoWorkerUntilAMarksBoxIsAskedFor) {
    const std::string path = write("varied.pdf", variedDocument(10));
    auto document = open(path);
    BoxWorkers ahead(*document, {0, 1, 2, 3}, settings(4));
    FixedRect box{};
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(document->mediaBox(page, box), viewer::kOk);
        EXPECT_EQ(document->cropBox(page, box), viewer::kOk);
        EXPECT_EQ(document->setCropBox(page, box), viewer::kOk);
    }
    EXPECT_EQ(ahead.counts().started, 0);
    EXPECT_TRUE(ahead.processes().empty());
}

// A worker's password comes with the fork; a repaired file is repaired in
// the workers too.
TEST_F(BoxWorkersTest, EncryptedAndRepairedFiles) {
    TestDocument encrypted = variedDocument(12);
    encrypted.secured(Security::kUserPassword);
    TestDocument broken = variedDocument(12);
    broken.damaged(Damage::kBrokenXref);
    const std::vector<int> pages = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (const auto& [name, doc, password] :
         {std::tuple{"encrypted.pdf", encrypted, std::optional<std::string>(kUserPassword)},
          std::tuple{"broken.pdf", broken, std::optional<std::string>()}}) {
        SCOPED_TRACE(name);
        const std::string path = write(name, doc);
        auto alone = open(path, password);
        const std::vector<Answer> expected = answers(*alone, pages);
        auto document = open(path, password);
        BoxWorkers ahead(*document, pages, settings(2));
        EXPECT_EQ(answers(*document, pages), expected);
        EXPECT_EQ(ahead.counts().measuredThere, 11);
        EXPECT_EQ(document->wasRepaired(), alone->wasRepaired());
    }
}

// Whatever befalls a worker costs only time: the pages it had are measured
// by another or by the document, and the boxes are the same.
TEST_F(BoxWorkersTest, WorkersThatCrashHangOrRunOutOfMemory) {
    const std::string path = write("varied.pdf", variedDocument(40));
    std::vector<int> pages(40);
    std::iota(pages.begin(), pages.end(), 0);
    const std::vector<Answer> alone = answers(*open(path), pages);
    // Once in all the workers: the first to reach the page.
    const std::string once = dir_ / "once";
    auto first = [once] { return ::open(once.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600) >= 0; };

    struct Case {
        const char* name;
        std::function<void(BoxWorkerSettings&)> arrange;
        int lost;                // workers lost, at least
        bool costsPages = true;  // whether pages besides the first are measured by the document
    };
    const Case cases[] = {
        {"killed on a page",
         [&](BoxWorkerSettings& s) {
             s.beforePage = [&](int page) {
                 if (page == 9 && first()) ::raise(SIGKILL);
             };
         },
         1},
        {"aborts on a page",
         [&](BoxWorkerSettings& s) {
             s.beforePage = [&](int page) {
                 if (page == 20 && first()) ::_exit(1);
             };
         },
         1},
        {"hangs on a page",
         [&](BoxWorkerSettings& s) {
             s.pageTimeLimit = std::chrono::milliseconds(300);
             s.beforePage = [&](int page) {
                 if (page == 5 && first()) ::pause();
             };
         },
         1},
        {"every worker dies", [&](BoxWorkerSettings& s) { s.beforePage = [](int) { ::raise(SIGKILL); }; }, 6},
        // From a page on, MuPDF's allocations fail in that worker: its
        // measures fail, and those pages are measured again here.
        {"runs out of memory",
         [&](BoxWorkerSettings& s) {
             s.beforePage = [&](int page) {
                 if (page == 12 && first()) vorn::pdf::limitedAllocator(1);
             };
         },
         0},
        {"opens the file afresh after every page", [&](BoxWorkerSettings& s) { s.renewBytes = 0; }, 0, false},
        {"too little memory to open the file", [&](BoxWorkerSettings& s) { s.context.memoryLimit = 64 << 10; }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(once);
        auto document = open(path);
        BoxWorkerSettings s = settings(3);
        c.arrange(s);
        BoxWorkers ahead(*document, pages, s);
        EXPECT_EQ(answers(*document, pages), alone);
        EXPECT_GE(ahead.counts().lost, c.lost);
        if (c.costsPages)
            EXPECT_GT(ahead.counts().measuredHere, 1);
        else
            EXPECT_EQ(ahead.counts().measuredHere, 1);
    }
}

}  // namespace
