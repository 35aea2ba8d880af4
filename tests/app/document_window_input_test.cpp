// The viewer's window while others change its input or the names beside
// it: what a touch, an overwrite in place (also with its size and time
// put back), an append, a replacement and a removal do to Save, Save As and
// the pages drawn; and the symbolic links Save and Save As refuse to write
// through; a repaired input said by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/view/document_window.h"
#include "pdf/document/pdf_document.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/app/window_fixtures.h"
#include "tests/pdf/temp_folder.h"

namespace vorn::app::view {
namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using window_fixtures::itemId;
using window_fixtures::kBumpLeft;
using fixtures::TestDocument;
using fixtures::TestPage;

// The message of the ApiError a call throws, and its status; 0 when it
// throws none.
struct Refusal {
    int status = 0;
    std::string message;
    json extra;
};
Refusal refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& error) {
        return {error.status, error.what(), error.extra};
    }
    return {};
}

// Writes bytes over a file in place: the same file, new contents.
void overwrite(const std::string& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    fixtures::writeFile(path, bytes);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "not written in place";
}

// Lets the clock move on past the file times last set: some kernels keep
// them in ticks of a few milliseconds, and a change within the tick of the
// write before it would keep its change time.
void nextClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Sets a file's modification time; its change time moves on regardless.
void setModified(const std::string& path, const timespec& when) {
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DocumentWindowInputTest : public fixtures::TempFolderTest {
protected:
    DocumentWindowInputTest() : TempFolderTest("vorn-window-input") {}

    void SetUp() override {
        TempFolderTest::SetUp();
        input_ = path("report.pdf");
        window_fixtures::writeThreePages(input_);
        opened_ = readFile(input_);
        // Another document altogether: one small page.
        fixtures::writePdf(path("other.pdf"), TestDocument().page(TestPage().media({0, 0, 300, 300}).fill(10, 10, 50, 50)));
        other_ = readFile(path("other.pdf"));
        fs::remove(path("other.pdf"));
        ASSERT_LT(other_.size(), opened_.size());
    }

    std::unique_ptr<DocumentWindow> open(ViewOptions options) {
        if (options.input.empty()) options.input = input_;
        return window_fixtures::openWindow(options);
    }

    // Bumps page 2 to the left: a change to save. Gives its new crop box.
    FixedRect bump(DocumentWindow& window) {
        const std::string id = itemId(window, kBumpLeft);
        EXPECT_FALSE(id.empty());
        window.pick(id, 1);
        return window.boxes(1).crop;
    }

    // The pages of a saved file, as the command's reader finds them: their
    // count, and the crop box of page 2.
    static void expectSaved(const std::string& file, const FixedRect& crop) {
        vorn::pdf::OpenError error;
        const auto written = vorn::pdf::PdfDocument::open(file, std::nullopt, error);
        ASSERT_TRUE(written) << error.message;
        EXPECT_EQ(written->pageCount(), 3);
        FixedRect box{};
        ASSERT_EQ(written->cropBox(1, box), viewer::kOk);
        EXPECT_EQ(box, crop);
    }

    std::string input_;
    std::string opened_;  // the input's bytes when the window opened it
    std::string other_;   // another PDF file's
};

// What others do to the input while the window is open, and what the
// window finds it to be then.
struct InputChange {
    const char* name;
    std::function<void(const std::string& input, const std::string& opened, const std::string& other)> change;
    const char* found;  // state()'s "input"
};

const InputChange kChanges[] = {
    {"touched",
     [](const std::string& input, const std::string&, const std::string&) {
         struct stat st {};
         ASSERT_EQ(::stat(input.c_str(), &st), 0);
         setModified(input, {st.st_mtim.tv_sec + 60, 0});
     },
     "unchanged"},
    {"written again with the same bytes",
     [](const std::string& input, const std::string& opened, const std::string&) { overwrite(input, opened); },
     "unchanged"},
    {"replaced by a copy of itself",
     [](const std::string& input, const std::string& opened, const std::string&) {
         fixtures::writeFile(input + ".new", opened);
         ASSERT_EQ(::rename((input + ".new").c_str(), input.c_str()), 0);
     },
     "unchanged"},
    {"overwritten in place by another document",
     [](const std::string& input, const std::string&, const std::string& other) { overwrite(input, other); },
     "changed"},
    {"overwritten in place, with its size and modification time put back",
     [](const std::string& input, const std::string& opened, const std::string& other) {
         struct stat st {};
         ASSERT_EQ(::stat(input.c_str(), &st), 0);
         // Another document, made as long as the one opened by a comment
         // after its end, which readers pass over.
         std::string same = other + "%" + std::string(opened.size() - other.size() - 2, 'x') + "\n";
         ASSERT_EQ(same.size(), opened.size());
         overwrite(input, same);
         setModified(input, st.st_mtim);
         struct stat now {};
         ASSERT_EQ(::stat(input.c_str(), &now), 0);
         ASSERT_EQ(now.st_size, st.st_size);
         ASSERT_EQ(now.st_mtim.tv_sec, st.st_mtim.tv_sec);
         ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
     },
     "changed"},
    {"appended to",
     [](const std::string& input, const std::string& opened, const std::string&) {
         fixtures::writeFile(input, opened + "% changed by another program\n");
     },
     "changed"},
    {"replaced by another document",
     [](const std::string& input, const std::string&, const std::string& other) {
         fixtures::writeFile(input + ".new", other);
         ASSERT_EQ(::rename((input + ".new").c_str(), input.c_str()), 0);
     },
     "changed"},
    {"removed", [](const std::string& input, const std::string&, const std::string&) { fs::remove(input); },
     "gone"},
};

// The window shows, draws and writes the document it opened, whatever is
// done to the input: Save is refused only when the input no longer holds
// the bytes opened, and Save As writes those bytes with the changes made,
// never the other document's, nor a mix of the two.
TEST_F(DocumentWindowInputTest, ShowsDrawsAndSavesTheDocumentOpened) {
    for (const InputChange& row : kChanges) {
        SCOPED_TRACE(row.name);
        for (const char* name : {"report.pdf", "report-cropped.pdf", "copy.pdf"}) fs::remove(path(name));
        fixtures::writeFile(input_, opened_);
        auto window = open({});
        ASSERT_TRUE(window);
        const FixedRect bumped = bump(*window);
        const FixedRect media = window->boxes(0).media;

        nextClockTick();
        row.change(input_, opened_, other_);
        const std::string after = fs::exists(input_) ? readFile(input_) : "";
        EXPECT_EQ(window->state()["input"], row.found);

        // What the pages are drawn from: the document opened.
        vorn::pdf::OpenError error;
        const auto drawn = window->openAgain(error);
        ASSERT_TRUE(drawn) << error.message;
        EXPECT_EQ(drawn->pageCount(), 3);
        FixedRect box{};
        ASSERT_EQ(drawn->mediaBox(0, box), viewer::kOk);
        EXPECT_EQ(box, media);
        EXPECT_EQ(window->pageCount(), 3);

        const Refusal saved = refusalOf([&] { window->save(); });
        if (std::string(row.found) == "unchanged") {
            EXPECT_EQ(saved.status, 0) << saved.message;
            expectSaved(path("report-cropped.pdf"), bumped);
        } else {
            EXPECT_EQ(saved.status, 409);
            EXPECT_NE(saved.message.find(row.found == std::string("gone") ? "report.pdf is no longer on disk"
                                                                          : "report.pdf has changed on disk"),
                      std::string::npos)
                << saved.message;
            EXPECT_NE(saved.message.find("Save As writes"), std::string::npos) << saved.message;
            EXPECT_EQ(saved.extra["inputChanged"], true);
            EXPECT_FALSE(fs::exists(path("report-cropped.pdf")));
            EXPECT_TRUE(window->modified());
        }

        // Save As needs only the bytes opened: the file it writes is those
        // bytes, then the update with the box changed.
        const Refusal savedAs = refusalOf([&] { window->saveAs("copy.pdf", false); });
        EXPECT_EQ(savedAs.status, 0) << savedAs.message;
        const std::string copy = fs::exists(path("copy.pdf")) ? readFile(path("copy.pdf")) : "";
        EXPECT_EQ(copy.substr(0, opened_.size()), opened_);
        expectSaved(path("copy.pdf"), bumped);
        EXPECT_FALSE(window->modified());
        // The input is as the other program left it.
        EXPECT_EQ(fs::exists(input_) ? readFile(input_) : "", after);
        window->quit();
    }
}

// With --in-place, Save writes over the input while it holds what was
// opened or last saved there, touched or not; once another program has
// written it, Save refuses to undo that, and Save As still writes.
TEST_F(DocumentWindowInputTest, InPlaceSaveNeverUndoesAnotherProgramsChange) {
    ViewOptions options;
    options.inPlace = true;
    auto window = open(options);
    ASSERT_TRUE(window);
    FixedRect bumped = bump(*window);
    struct stat st {};
    ASSERT_EQ(::stat(input_.c_str(), &st), 0);
    setModified(input_, {st.st_mtim.tv_sec + 60, 0});
    const Refusal first = refusalOf([&] { window->save(); });
    ASSERT_EQ(first.status, 0) << first.message;
    expectSaved(input_, bumped);

    // What was saved is what the input is to hold from now on.
    EXPECT_EQ(window->state()["input"], "unchanged");
    ASSERT_EQ(::stat(input_.c_str(), &st), 0);
    setModified(input_, {st.st_mtim.tv_sec + 60, 0});
    bumped = bump(*window);
    const Refusal second = refusalOf([&] { window->save(); });
    ASSERT_EQ(second.status, 0) << second.message;
    expectSaved(input_, bumped);

    bumped = bump(*window);
    overwrite(input_, other_);
    EXPECT_EQ(window->state()["input"], "changed");
    const Refusal refused = refusalOf([&] { window->save(); });
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.message.find("report.pdf has changed on disk since it was opened, so Save does not write over it"),
              std::string::npos)
        << refused.message;
    EXPECT_EQ(readFile(input_), other_);
    const Refusal savedAs = refusalOf([&] { window->saveAs("copy.pdf", false); });
    EXPECT_EQ(savedAs.status, 0) << savedAs.message;
    expectSaved(path("copy.pdf"), bumped);
    EXPECT_EQ(readFile(input_), other_);
    window->quit();
}

// A symbolic link beside the input, to a file outside its folder (or to
// nothing): neither Save nor Save As writes through it, and the refusal
// says where it points. The input named through a link is the file it
// points to, as for the command.
TEST_F(DocumentWindowInputTest, SaveAndSaveAsRefuseLinks) {
    fs::create_directory(path("in"));
    fs::create_directory(path("outside"));
    const std::string input = path("in/report.pdf");
    fs::rename(input_, input);
    const std::string important = path("outside/important.rc");
    fixtures::writeFile(important, "set keep=me\n");
    fs::create_symlink("../outside/important.rc", path("in/report-cropped.pdf"));
    fs::create_symlink("../outside/none.pdf", path("in/dangling.pdf"));
    fs::create_symlink("../outside/important.rc", path("in/out.pdf"));

    struct Case {
        const char* name;
        std::optional<std::string> output;  // -o
        std::function<void(DocumentWindow&)> save;
        const char* said;
    } cases[] = {
        {"Save to the name it makes", std::nullopt, [](DocumentWindow& w) { w.save(); },
         "report-cropped.pdf is a symbolic link to ../outside/important.rc"},
        {"Save to -o", path("in/out.pdf"), [](DocumentWindow& w) { w.save(); },
         "out.pdf is a symbolic link to ../outside/important.rc"},
        {"Save As, replacing", std::nullopt, [](DocumentWindow& w) { w.saveAs("report-cropped.pdf", true); },
         "report-cropped.pdf is a symbolic link to ../outside/important.rc"},
        {"Save As, not replacing", std::nullopt, [](DocumentWindow& w) { w.saveAs("report-cropped.pdf", false); },
         "report-cropped.pdf is a symbolic link to ../outside/important.rc"},
        {"Save As a link to nothing", std::nullopt, [](DocumentWindow& w) { w.saveAs("dangling.pdf", true); },
         "dangling.pdf is a symbolic link to ../outside/none.pdf"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ViewOptions options;
        options.input = input;
        options.output = row.output;
        auto window = open(options);
        ASSERT_TRUE(window);
        // The status line names where Save's target points.
        EXPECT_EQ(window->state()["targetLink"], "../outside/important.rc");
        bump(*window);
        const Refusal refused = refusalOf([&] { row.save(*window); });
        EXPECT_EQ(refused.status, 409);
        EXPECT_NE(refused.message.find(row.said), std::string::npos) << refused.message;
        EXPECT_TRUE(window->modified());
        EXPECT_EQ(readFile(important), "set keep=me\n");
        EXPECT_FALSE(fs::exists(path("outside/none.pdf")));
        for (const char* link : {"in/report-cropped.pdf", "in/dangling.pdf", "in/out.pdf"})
            EXPECT_TRUE(fs::is_symlink(path(link))) << link;
        window->quit();
    }

    // A plain name is written; the input through a link, with --in-place,
    // is the file the link points to.
    ViewOptions options;
    options.input = input;
    auto window = open(options);
    ASSERT_TRUE(window);
    FixedRect bumped = bump(*window);
    EXPECT_EQ(refusalOf([&] { window->saveAs("copy.pdf", false); }).status, 0);
    expectSaved(path("in/copy.pdf"), bumped);
    window->quit();
    window.reset();  // one viewer at a time

    fs::create_symlink("report.pdf", path("in/alias.pdf"));
    options.input = path("in/alias.pdf");
    options.inPlace = true;
    window = open(options);
    ASSERT_TRUE(window);
    bumped = bump(*window);
    const Refusal inPlace = refusalOf([&] { window->save(); });
    EXPECT_EQ(inPlace.status, 0) << inPlace.message;
    expectSaved(input, bumped);
    EXPECT_TRUE(fs::is_symlink(path("in/alias.pdf")));
    window->quit();
    EXPECT_EQ(readFile(important), "set keep=me\n");
}

// A damaged input MuPDF repaired is said when the window opens, and a save
// of it says it is a full rewrite, by the files' names alone; the folder
// Save As writes in is named in full.
TEST_F(DocumentWindowInputTest, SaysARepairedInputByName) {
    fixtures::writePdf(input_, TestDocument()
                                   .page(TestPage().line(72, 700, 12, "Page 1"))
                                   .page(TestPage().line(72, 700, 12, "Page 2"))
                                   .damaged(fixtures::Damage::kBrokenXref));
    auto window = open({});
    ASSERT_TRUE(window);
    const json state = window->state();
    EXPECT_EQ(state["repaired"], true);
    EXPECT_EQ(state["folder"], fs::canonical(dir_).string());
    window->pick(itemId(*window, kBumpLeft), 0);
    const json saved = window->save();
    EXPECT_EQ(saved["method"], "full rewrite");
    EXPECT_EQ(saved["note"],
              "report.pdf was damaged and has been repaired: report-cropped.pdf is a full rewrite, not an update of "
              "its original bytes");
    window->quit();
}

}  // namespace
}  // namespace vorn::app::view
