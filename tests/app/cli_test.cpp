// The vorn command as a user runs it: real PDF files in, the plug-in module
// loaded from its folder, results read back with poppler's pdfinfo and qpdf.
#include "tests/app/cli_fixtures.h"

#include <sys/file.h>
#include <sys/stat.h>

namespace vorn::app {
namespace {

// The auto-crop table on real files, one row a page, and cases only a PDF
// file has: inherited media box, a crop box set before, a rotated page,
// a page without marks.
TEST_F(VornCommand, AutoCropsEveryPageAsTheTableSays) {
    // A row gives the page to build, the crop box expected for it and the label that names it in a
    // failure message. Its place in the table is also its page number less one, so rows can be
    // added or moved freely.
    struct Row {
        const char* what;
        TestPage page;
        Box expected;  // [left bottom right top]
    };
    // The four numbers of fill are left, bottom, width and height: the first row's marks span 72
    // to 540 and 72 to 720. The expected cut is the margin rounded down to a multiple of 9 pt,
    // less another 9, and not below 0: 72 gives 63, 50 gives 36, 10 gives 0. Left and right share
    // the cut of the smaller margin: 100 and 112 in the second row both give 90, so the right edge
    // is 612 - 90 = 522. Bottom and top are cut separately: a top margin of 92 gives 81, and 792 -
    // 81 = 711.
    const Row rows[] = {
        {"even margins", TestPage().fill(72, 72, 468, 648), {63, 63, 549, 729}},
        {"own steps top and bottom", TestPage().fill(100, 50, 400, 650), {90, 36, 522, 711}},
        {"margins under 18 pt", TestPage().fill(10, 5, 590, 780), {0, 0, 612, 792}},
        {"margins at 18 pt", TestPage().fill(18, 26.5, 576, 738.5), {9, 9, 603, 774}},
        {"marks beyond the media box", TestPage().fill(-20, -5, 660, 805), {0, 0, 612, 792}},
        {"negative coordinates",
         TestPage().media({-306, -396, 306, 396}).fill(-234, -324, 468, 648),
         {-243, -333, 243, 333}},
        {"inherited media box", TestPage().inheritMedia().fill(72, 72, 200, 200), {63, 63, 337, 282}},
        {"crop box set before", TestPage().crop({200, 300, 300, 400}).fill(72, 72, 468, 648), {63, 63, 549, 729}},
        {"rotated page", TestPage().rotated(90).fill(72, 72, 468, 648), {63, 63, 549, 729}},
        {"white page", TestPage(), {0, 0, 612, 792}},
    };
    TestDocument layout;
    // This box counts for the row that inherits its media box. There the marks end at 272 both
    // ways, so the sides lose 63 (right edge 400 - 63 = 337) and the top margin of 28 loses 18
    // (300 - 18 = 282).
    layout.pagesMedia({0, 0, 400, 300});
    for (const Row& row : rows) layout.page(row.page);
    const std::string input = write("table.pdf", layout);

    // Without --page the pick applies to every page, so a single run covers the whole table.
    const Result r = vorn({input, "--pick", "CropPage", "-o", path("out.pdf")});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    // Pages count from 1 and rows from 0, hence the row at page - 1.
    for (int page = 1; page <= static_cast<int>(std::size(rows)); ++page) {
        const Box got = cropOf(path("out.pdf"), page);
        const Box& want = rows[page - 1].expected;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.005) << rows[page - 1].what << " edge " << i;
    }
}

// Five picks in a row, naming items in several ways: by short name, by menu title in another case,
// by short name in lower case and by the full colon-separated name. The input file stands between
// the options to show that its place does not matter.
TEST_F(VornCommand, PicksApplyInOrderAndNotesAreNotFailures) {
    // The second page's crop box spans the full width of the page, 0 to 612, so that one of the
    // picks finds no room there.
    const std::string input = write(
        "moves.pdf", TestDocument().page(TestPage().crop({63, 63, 549, 729})).page(TestPage().crop({0, 63, 612, 729})));
    const Result r =
        vorn({"--pick", "TrimPageLeft", "--pick", "trim page left edge (9 PTS)", input, "--pick", "bumppageright",
              "--pick", "QLMT:Quorvelta:VORN:ExtendPageRight", "--pick", "ExtendPageLeft", "-o", path("out.pdf")});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    // The left edge goes 63, 72, 81 with the two trims, 80 with the bump and 71 with the extension
    // left. The right edge goes from 549 to 548 with the bump and to 557 with the extension right.
    // Bumping the page right thus moves the crop box 1 pt to the left.
    EXPECT_EQ(cropOf(path("out.pdf"), 1), (Box{71, 63, 557, 729}));
    // The second page is as wide as its media box: the extension right
    // has no room, and says so.
    EXPECT_EQ(cropOf(path("out.pdf"), 2), (Box{8, 63, 611, 729}));
    // The run still ended with success. The extension would have taken the right edge from 611 to
    // 620, past 612, and it is refused whole: the edge stays at 611 instead of stopping at 612.
    // The later extension left is still applied, taking 17 to 8.
    EXPECT_NE(r.err.find("page 2: No more room on page to extend right."), std::string::npos) << r.err;
    // Said with the program and the file it is about, as in a loop over files.
    EXPECT_NE(r.err.find("vorn: " + input + ": page 2: No more room"), std::string::npos) << r.err;
}

// The output is checked in three ways: by its bytes, object by object through qpdf, and against
// the JSON report of the same run.
TEST_F(VornCommand, KeepsEverythingButTheCropBoxes) {
    TestDocument layout;
    // The outline, links, note and text field give the document objects of other kinds, which a
    // crop has to leave as they are.
    layout.withOutline()
        .page(TestPage().fill(72, 72, 100, 100).withLink().withNote().withTextField())
        .page(TestPage().fill(200, 200, 100, 100).withLink());
    const std::string input = write("full.pdf", layout);
    const std::string before = fixtures::readFile(input);

    // No output is named, so the result goes beside the input with -cropped added to its name.
    const Result r = vorn({input, "--pick", "CropPage", "--json"});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    const std::string output = path("full-cropped.pdf");
    const std::string after = fixtures::readFile(output);
    // An incremental update leaves the old bytes in place and appends the changed objects, so the
    // whole input must be a prefix of the output.
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the output does not begin with the input's bytes";
    EXPECT_EQ(fixtures::readFile(input), before);
    EXPECT_EQ(runProgram({"qpdf", "--check", output}).status, 0);

    // Object for object, stream data included, the output is the input
    // but for the pages' crop boxes.
    auto objects = [&](const std::string& file) {
        // Stream data is taken inline and undecoded, so the comparison covers the stored bytes of
        // each stream and not only its dictionary.
        const Result q = runProgram(
            {"qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=none", file});
        // In version 2 of qpdf's JSON the "qpdf" entry is an array of two: a header first, then
        // the map of objects, which is the part compared here.
        nlohmann::json all = nlohmann::json::parse(q.out)["qpdf"][1];
        int pages = 0;
        for (auto& [name, object] : all.items()) {
            // Only plain dictionaries can be pages. Streams have no "value" entry and are passed
            // over here, but they stay in the map and are still compared.
            if (name.rfind("obj:", 0) != 0 || !object.contains("value") || !object["value"].is_object()) continue;
            // The type is matched exactly, so the page tree's /Pages nodes keep all their entries.
            if (object["value"].value("/Type", "") == "/Page") {
                object["value"].erase("/CropBox");
                ++pages;
            }
        }
        // Without this count, a filter that matched no page would go unnoticed in the helper
        // itself.
        EXPECT_EQ(pages, 2) << file;
        all.erase("trailer");  // the update's trailer points back to the input's
        return all;
    };
    // The same steps run on both files, so a crop box found in only one of them makes no
    // difference.
    const nlohmann::json was = objects(input), is = objects(output);
    EXPECT_EQ(was, is);
    // The comparison above shows that the objects are the same; this asks whether a reader still
    // reaches the outline and the form field from the output's own trailer and catalog.
    const Result shown = runProgram({"qpdf", "--json=2", "--json-key=outlines", "--json-key=acroform", output});
    const nlohmann::json kept = nlohmann::json::parse(shown.out);
    EXPECT_EQ(kept["outlines"].size(), 2u);
    EXPECT_EQ(kept["acroform"]["fields"].size(), 1u);

    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["output"], output);
    EXPECT_EQ(report["saved"], "incremental update");
    ASSERT_EQ(report["pages"].size(), 2u);
    // The array counts from 0 and the reported page from 1.
    EXPECT_EQ(report["pages"][1]["page"], 2);
    EXPECT_EQ(report["pages"][1]["mediaBox"], nlohmann::json::parse("[0, 0, 612, 792]"));
    EXPECT_EQ(report["pages"][1]["cropBoxBefore"], nlohmann::json::parse("[0, 0, 612, 792]"));
    // The marks span 200 to 300 both ways. The left margin of 200 is the smaller one and gives a
    // cut of 189, so the sides are at 189 and 612 - 189 = 423. The top margin of 492 gives 477, so
    // the top is at 792 - 477 = 315.
    EXPECT_EQ(report["pages"][1]["cropBoxAfter"], nlohmann::json::parse("[189, 189, 423, 315]"));
    // A page without alerts still has the field, as an empty array.
    EXPECT_EQ(report["pages"][1]["alerts"], nlohmann::json::array());
    // Each page's fields in the order the README gives them.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
    // The plain json type keeps its keys sorted by name, so the order of the fields only shows in
    // the ordered parse.
    std::vector<std::string> fields;
    for (const auto& [key, value] : ordered["pages"][1].items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"page", "mediaBox", "cropBoxBefore", "cropBoxAfter", "alerts"}));
}

// Through a link, the file it points to is written, and keeps its mode;
// a new file gets the mode of a copy.
TEST_F(VornCommand, WritesThroughLinksAndKeepsTheMode) {
    const std::string input = write("a.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)));
    // Mode 0604 gives others a right that the group lacks. Common umasks do not produce it for a
    // new file, so finding it again after the run means the mode was kept.
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::create_symlink(input, path("link.pdf"));
    const Result r = vorn({path("link.pdf"), "--page", "1", "--pick", "CropPage", "--in-place"});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    // Replacing the path it was given, instead of the file behind it, would have turned the link
    // into a regular file.
    EXPECT_TRUE(fs::is_symlink(path("link.pdf")));
    EXPECT_EQ(cropOf(input, 1), (Box{63, 63, 549, 729}));
    EXPECT_EQ(fs::status(input).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    // The file behind the link starts out as a blank page, so the crop box read from it below can
    // only come from this run.
    const std::string other = write("b.pdf", TestDocument().page(TestPage()));
    fs::create_symlink(other, path("out.pdf"));
    const Result o = vorn({input, "--pick", "ExtendPageLeft", "-o", path("out.pdf")});
    ASSERT_EQ(o.status, kSuccess) << o.err;
    EXPECT_TRUE(fs::is_symlink(path("out.pdf")));
    // This builds on the in-place run above, which left the input's left edge at 63; the extension
    // takes it to 54.
    EXPECT_EQ(cropOf(other, 1), (Box{54, 63, 549, 729}));

    // A new file gets the input's permissions less the umask, and no
    // set-id bits, as cp gives it.
    ASSERT_EQ(::chmod(input.c_str(), 06764), 0);
    // The command inherits this process's umask. The old one is put back right after the run and
    // before the next ASSERT, which could leave the test early and pass the changed umask on to
    // later tests.
    const mode_t mask = ::umask(027);
    const Result n = vorn({input, "--pick", "CropPage", "-o", path("new.pdf")});
    ::umask(mask);
    ASSERT_EQ(n.status, kSuccess) << n.err;
    struct stat made {};
    ASSERT_EQ(::stat(path("new.pdf").c_str(), &made), 0);
    // From 06764 the set-id bits go, leaving 0764; the umask 027 then takes write from the group
    // and everything from others: 0740. Masking with 07777 keeps the set-id bits in view.
    EXPECT_EQ(made.st_mode & 07777, 0740u);
    // The exact list also shows that no temporary file is left in the folder.
    EXPECT_EQ(listing(), (std::set<std::string>{"a.pdf", "b.pdf", "link.pdf", "new.pdf", "out.pdf"}));
}

// A broken cross-reference table is no failure: the run succeeds, but it says on standard error
// that it wrote the file anew instead of appending an update. The crop itself is the same as for a
// sound file.
TEST_F(VornCommand, RepairedInputIsWrittenInFull) {
    const std::string input = write(
        "broken.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)).damaged(fixtures::Damage::kBrokenXref));
    const Result r = vorn({input, "--pick", "CropPage", "-o", path("out.pdf")});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    EXPECT_NE(r.err.find("full rewrite"), std::string::npos) << r.err;
    EXPECT_EQ(runProgram({"qpdf", "--check", path("out.pdf")}).status, 0);
    EXPECT_EQ(cropOf(path("out.pdf"), 1), (Box{63, 63, 549, 729}));
}

// Three ways to give the password: a file, standard input and the environment. Either the user's
// or the owner's password opens the document.
TEST_F(VornCommand, PasswordFromAFileOrTheEnvironment) {
    const std::string input =
        write("locked.pdf",
              TestDocument().page(TestPage().fill(72, 72, 468, 648)).secured(fixtures::Security::kUserPassword));
    // The line end stands in the file as an editor would leave it, and must not count as part of
    // the password.
    std::ofstream(path("password")) << fixtures::kUserPassword << "\n";
    EXPECT_EQ(vorn({input, "--password-file", path("password")}).status, kSuccess);
    // A password file named "-" means standard input, which the third argument of vorn fills.
    EXPECT_EQ(vorn({input, "--password-file", "-"}, {}, std::string(fixtures::kOwnerPassword) + "\n").status, kSuccess);
    const Result r = vorn({input, "--pick", "CropPage", "-o", path("out.pdf")},
                          {std::string("VORN_PASSWORD=") + fixtures::kUserPassword});
    ASSERT_EQ(r.status, kSuccess) << r.err;
}

// The same item is listed for two documents that differ in their permissions. A disabled item is
// still shown, and listing it is a success; picking one is an error of its own.
TEST_F(VornCommand, MenusShowWhatThisDocumentAllows) {
    const std::string open = write("open.pdf", TestDocument());
    const std::string locked = write("locked.pdf", TestDocument().secured(fixtures::Security::kNoModify));
    const Result a = vorn({open, "--menus"}), b = vorn({locked, "--menus"});
    ASSERT_EQ(a.status, kSuccess) << a.err;
    ASSERT_EQ(b.status, kSuccess) << b.err;
    // The line end belongs to the text searched for, so nothing may follow the state on its line.
    EXPECT_NE(a.out.find("Auto-Crop Current Page  [QLMT:Quorvelta:VORN:CropPage]  enabled\n"), std::string::npos)
        << a.out;
    EXPECT_NE(b.out.find("Auto-Crop Current Page  [QLMT:Quorvelta:VORN:CropPage]  disabled\n"), std::string::npos)
        << b.out;
}

TEST_F(VornCommand, PreviewIsAPicture) {
    const std::string input =
        write("p.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)).page(TestPage().fill(9, 9, 9, 9)));
    // The %d stands for the page number, so the two pages give two files.
    const Result r = vorn({input, "--pick", "CropPage", "--preview", path("page-%d.png")});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    // The first eight bytes of a PNG file are its fixed signature.
    for (const char* name : {"page-1.png", "page-2.png"})
        EXPECT_EQ(fixtures::readFile(path(name)).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
}

// Bad input: one clear error line, its own exit status, nothing written and
// the input untouched.
TEST_F(VornCommand, BadInputFailsClearlyAndWritesNothing) {
    // Two pages make page 3 the first one out of range, and give a preview pattern two names to
    // fill in.
    const std::string good = write("good.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)).page(TestPage()));
    const std::string locked = write("locked.pdf", TestDocument().secured(fixtures::Security::kNoModify));
    const std::string secret = write("secret.pdf", TestDocument().secured(fixtures::Security::kUserPassword));
    const std::string ruined = write("ruined.pdf", TestDocument().damaged(fixtures::Damage::kBeyondRepair));
    // Found out only when it is written.
    const std::string cut = write("cut.pdf", TestDocument()
                                                 .page(TestPage().fill(72, 72, 468, 648))
                                                 .page(TestPage().fill(72, 72, 100, 100).withLink())
                                                 .damaged(fixtures::Damage::kCutInALink));
    // A media box beyond what the viewer's numbers hold: the command fails.
    const std::string huge = write("huge.pdf", TestDocument().page(TestPage().media({0, 0, 40000, 40000})));
    // A page whose boxes read well but whose marks cannot be measured (an
    // image too wide for MuPDF): auto-crop fails on it.
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ImageMask true "
                              "/BitsPerComponent 1 /Length 64 >>\nstream\n" +
                              std::string(64, '\0') + "\nendstream";
    // The matrix draws the image 200 by 200 pt with its lower left corner at (100, 300), well
    // inside the page, so the image's own size is all that is wrong with it.
    const std::string draw = "q 200 0 0 200 100 300 cm /Im0 Do Q";
    // A repaired file whose full rewrite shows page 2 otherwise: its save
    // fails, after the preview of page 1 was drawn.
    const std::string rewritten = path("rewritten.pdf");
    fs::copy_file(std::string(VORN_SOURCE_DIR) + "/tests/fuzz/regressions/file/rewrite-media-box-changed.pdf",
                  rewritten);
    const std::string unmeasured = path("unmeasured.pdf");
    // An object's number is its place in this list, so the image has to stay fifth for "/Im0 5 0
    // R" to find it, and the content stream fourth.
    std::ofstream(unmeasured, std::ios::binary) << fixtures::rawPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream", image});
    fixtures::writeNotPdf(path("text.pdf"));
    fs::create_directories(dir / "folder.pdf");
    // The symbolic link and the hard link are other names of good.pdf. Comparing paths as text
    // would miss both, and writing to them would change the input.
    fs::create_symlink(good, path("alias.pdf"));
    fs::create_hard_link(good, path("twin.pdf"));
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "foreign");
    // The folder holds a file with the module's name that cannot be loaded, which has to be told
    // apart from the folder with no module at all.
    std::ofstream(dir / "foreign" / "vorn.api") << "not a module";
    // With page 2 chosen, the pattern p%d.pdf becomes this very name, which is also that run's
    // input.
    fs::copy_file(good, path("p2.pdf"));
    // Opening a pipe for writing waits until somebody reads from it. The command has to refuse it
    // before that, or the test would hang here.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // The link's target is missing, and so is the folder that the target would be in.
    fs::create_symlink(path("nowhere/missing.pdf"), path("dangling.pdf"));
    fs::create_directories(dir / "sub1");
    // The names sub1/p.png and sub2/p.png differ as text but lead to one file, so the second
    // preview would replace the first.
    fs::create_directory_symlink(dir / "sub1", dir / "sub2");

    // Each case has the arguments and extra environment entries of one run, the exit status it
    // must end with and a piece of text its message must contain. The cases share one folder, so a
    // file left by one of them would also show up in the checks of those after it.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        std::string message;
    } cases[] = {
        {"missing file", {path("none.pdf"), "--pick", "CropPage"}, {}, kUnreadable, "none.pdf"},
        {"a directory", {path("folder.pdf"), "--pick", "CropPage"}, {}, kUnreadable, "directory"},
        {"not a regular file", {"/dev/null", "--pick", "CropPage"}, {}, kUnreadable, "not a regular file"},
        {"not a PDF", {path("text.pdf"), "--pick", "CropPage"}, {}, kNotPdf, "text.pdf"},
        {"damaged beyond repair", {ruined, "--pick", "CropPage"}, {}, kDamaged, "ruined.pdf"},
        {"damaged, found out when written",
         {cut, "--pick", "CropPage", "-o", path("out.pdf")},
         {},
         kDamaged,
         "cut.pdf is damaged"},
        {"damaged, found out when written after its preview was drawn",
         {rewritten, "-p", "1", "--pick", "TrimPageLeft", "-o", path("out.pdf"), "--preview", path("page.png")},
         {},
         kDamaged,
         "rewritten.pdf is damaged beyond repair: its full rewrite does not read back as meant"},
        {"a command fails on a page that reads well",
         {unmeasured, "--pick", "CropPage", "-o", path("out.pdf"), "--preview", path("page.png")},
         {},
         kCommandFailed,
         "a command failed; nothing written"},
        {"password needed", {secret, "--pick", "CropPage"}, {}, kPassword, "password"},
        {"wrong password", {secret, "--pick", "CropPage"}, {"VORN_PASSWORD=wrong"}, kPassword, "password"},
        {"password file is a directory", {secret, "--password-file", path("empty")}, {}, kUsage, "directory"},
        {"page out of range",
         {good, "--page", "3", "--pick", "CropPage"},
         {},
         kPageOutOfRange,
         "page 3 is out of range"},
        {"unknown item", {good, "--pick", "Crop"}, {}, kUnknownItem, "unknown item \"Crop\""},
        {"disabled item", {locked, "--pick", "TrimPageLeft"}, {}, kItemDisabled, "disabled"},
        {"output cannot be written",
         {good, "--pick", "CropPage", "-o", path("no/such/dir/out.pdf")},
         {},
         kCannotWrite,
         "out.pdf"},
        {"output is a directory", {good, "--pick", "CropPage", "-o", path("empty")}, {}, kCannotWrite, "empty"},
        {"preview cannot be written, in place",
         {good, "--pick", "CropPage", "--in-place", "--preview", path("no/dir/p.png")},
         {},
         kCannotWrite,
         "p.png"},
        {"preview is the output",
         {good, "--pick", "CropPage", "-o", path("out.pdf"), "--preview", path("out.pdf")},
         {},
         kUsage,
         "would be written over the output"},
        {"preview of page 2 is the input",
         {path("p2.pdf"), "--page", "2", "--preview", path("p%d.pdf")},
         {},
         kUsage,
         "would be written over the input"},
        {"two previews in one place",
         {good, "--preview", path("sub%d/p.png")},
         {},
         kUsage,
         "would be written over the preview of another page"},
        {"output is a pipe", {good, "--pick", "CropPage", "-o", path("fifo")}, {}, kCannotWrite, "not a regular file"},
        {"output is a link to nothing",
         {good, "--pick", "CropPage", "-o", path("dangling.pdf")},
         {},
         kCannotWrite,
         "link to nothing"},
        {"empty output name", {good, "--pick", "CropPage", "-o", ""}, {}, kUsage, "--output needs a file name"},
        {"empty preview name",
         {good, "--pick", "CropPage", "--preview", ""},
         {},
         kUsage,
         "--preview needs a file name"},
        {"output is the input", {good, "--pick", "CropPage", "-o", good}, {}, kOutputIsInput, "--in-place"},
        {"output links to the input",
         {good, "--pick", "CropPage", "-o", path("alias.pdf")},
         {},
         kOutputIsInput,
         "--in-place"},
        {"output is a hard link of the input",
         {good, "--pick", "CropPage", "-o", path("twin.pdf")},
         {},
         kOutputIsInput,
         "--in-place"},
        {"module missing", {good, "--pick", "CropPage", "--plug-ins", path("empty")}, {}, kModuleUnusable, "missing"},
        {"module missing, folder from the environment",
         {good, "--pick", "CropPage"},
         {"VORN_PLUG_INS=" + path("empty")},
         kModuleUnusable,
         "missing"},
        {"module refuses to load",
         {good, "--pick", "CropPage", "--plug-ins", path("foreign")},
         {},
         kModuleUnusable,
         "refuses to load"},
        {"a box beyond the viewer's numbers", {huge, "--pick", "CropPage"}, {}, kBeyondLimits, "32767 pt"},
        {"unknown option", {good, "--crop"}, {}, kUsage, "--crop"},
        {"no plug-ins folder named", {good, "--plug-ins", ""}, {}, kUsage, "--plug-ins"},
        {"bad page selection", {good, "--page", "0"}, {}, kUsage, "page selection"},
        {"a page beyond 2^31", {good, "--page", "2147483648"}, {}, kPageOutOfRange, "page 2147483648 is out of range"},
        {"output without a pick", {good, "-o", path("out.pdf")}, {}, kUsage, "--pick"},
    };
    const std::string goodBytes = fixtures::readFile(good);
    // Taken after all the files above are made, so any name that appears later comes from a run.
    const std::set<std::string> files = listing();
    for (const auto& c : cases) {
        const Result r = vorn(c.arguments, c.environment);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // The error line may follow other messages, so it has to begin either the whole output or
        // one of its lines.
        EXPECT_EQ(r.err.rfind("vorn: ", 0) == 0 || r.err.find("\nvorn: ") != std::string::npos, true) << c.what << "\n"
                                                                                                      << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(listing(), files) << c.what;
        // The listing does not go into subfolders, so the folder that is named as an output is
        // looked into separately.
        EXPECT_EQ(fs::is_empty(dir / "empty"), true) << c.what;
    }
    EXPECT_EQ(fixtures::readFile(good), goodBytes);
    // This file was the input that a preview would have replaced. It began as a copy of good.pdf,
    // so the same bytes serve for both.
    EXPECT_EQ(fixtures::readFile(path("p2.pdf")), goodBytes);
    // The message for an unknown item also lists names that could have been picked.
    const Result unknown = vorn({good, "--pick", "Crop"});
    for (const char* name : {"CropPage", "BumpPageLeft", "TrimPageRight", "ExtendPageRight"})
        EXPECT_NE(unknown.err.find(name), std::string::npos) << unknown.err;
    // The viewer's own alert is passed on as well, with the page it belongs to.
    EXPECT_NE(vorn({huge, "--pick", "CropPage"}).err.find(": page 1: Vorn Unexpected Error"), std::string::npos);
}

// The JSON report is written page by page; a run that fails, before its
// first page or part-way, still leaves one whole document that says so.
TEST_F(VornCommand, JsonReportIsWholeWhenARunFails) {
    // The page too large for the viewer stands between two good ones, so the run fails part-way
    // and not at its start.
    const std::string input = write("mixed.pdf", TestDocument()
                                                     .page(TestPage().fill(72, 72, 468, 648))
                                                     .page(TestPage().media({0, 0, 40000, 40000}))
                                                     .page(TestPage()));
    const std::string fine = write("fine.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)));
    // The field pages is the number of page entries expected in the report: two of the three in
    // the run that fails part-way, and none where the run fails before its first page.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::size_t pages;
        std::string error;
    } cases[] = {
        {"page 2 is beyond the viewer's numbers",
         {input, "--pick", "CropPage", "--json"},
         kBeyondLimits,
         2,
         "page 2 is too large"},
        {"the options cannot be read", {fine, "--json", "--bogus"}, kUsage, 0, "--bogus"},
        {"the output cannot be written",
         {fine, "--pick", "CropPage", "--json", "-o", path("no/dir/out.pdf")},
         kCannotWrite,
         0,
         "does not exist"},
        {"an unknown item", {fine, "--pick", "Crop", "--json", "--menus"}, kUnknownItem, 0, "unknown item"},
    };
    for (const auto& c : cases) {
        const Result r = vorn(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // With false as the last argument a parse error gives a discarded value instead of an
        // exception, so the failure can be shown with the case and the text that was read.
        const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << c.what << "\n" << r.out;
        EXPECT_EQ(report["pages"].size(), c.pages) << c.what;
        EXPECT_EQ(report.value("failed", false), true) << c.what;
        EXPECT_NE(report.value("error", "").find(c.error), std::string::npos) << c.what << "\n" << r.out;
        // The same fields as a run that succeeds, in the same order, nothing written.
        const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
        std::vector<std::string> keys;
        for (const auto& [key, value] : ordered.items()) keys.push_back(key);
        std::vector<std::string> expected{"file", "pages", "output", "saved", "previews", "failed", "error"};
        // The menus field is there only when it was asked for, and it comes last, even after the
        // error.
        if (std::find(c.arguments.begin(), c.arguments.end(), "--menus") != c.arguments.end())
            expected.push_back("menus");
        EXPECT_EQ(keys, expected) << c.what;
        // Output and saved are present with the value null, so a reader of the report finds the
        // same keys after a failure.
        EXPECT_TRUE(report["output"].is_null() && report["saved"].is_null()) << c.what;
        EXPECT_EQ(report["previews"], nlohmann::json::array()) << c.what;
    }
}

// Both commands' help fits a terminal of 80 columns and names each
// option's value for what it is.
TEST_F(VornCommand, HelpFitsEightyColumns) {
    // The first argument tells the two apart in a failure message: "--help" for the main command
    // and "view" for the other.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"view", "--help"}}) {
        const Result r = vorn(arguments);
        EXPECT_EQ(r.status, kSuccess);
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << arguments[0] << ": " << line;
        EXPECT_EQ(r.out.find(" TEXT"), std::string::npos) << r.out;
        // No space is asked for before INT, so a longer word in capitals that contains it, such as
        // PRINT, fails here too.
        EXPECT_EQ(r.out.find("INT"), std::string::npos) << r.out;
    }
}

TEST_F(VornCommand, HelpListsTheExitStatuses) {
    const Result r = vorn({"--help"});
    EXPECT_EQ(r.status, kSuccess);
    // Each meaning must be found unbroken, so the help cannot wrap it. Together with the limit of
    // 80 columns, this bounds how long a meaning can be.
    for (const ExitStatusDescription& entry : kExitStatuses)
        EXPECT_NE(r.out.find(entry.meaning), std::string::npos) << entry.meaning;
    EXPECT_EQ(vorn({"--version"}).out.rfind("vorn ", 0), 0u);
}

// A page that cannot be read gives the same status whether or not items
// are picked on it, said once, naming the page; a run that only lists
// boxes goes on with the pages it can read.
TEST_F(VornCommand, AnUnreadablePageHasOneStatusAndOneMessage) {
    const std::string letter = "/MediaBox [0 0 612 792]";
    std::ofstream(path("huge.pdf")) << rawPdf({letter, "/MediaBox [0 0 40000 792]", letter}, 3);
    // The page tree claims five pages but holds three, so page 4 is the first that cannot be
    // found.
    std::ofstream(path("short.pdf")) << rawPdf({letter, letter, letter}, 5);
    // Other readers take it as it is, and show nothing of the page.
    std::ofstream(path("flat.pdf")) << rawPdf({letter, "/MediaBox [100 100 100 500]", letter}, 3);
    // The width 40000 is beyond 32767, and the box [100 100 100 500] is 400 pt high but 100 - 100
    // = 0 wide.
    const struct {
        const char* file;
        int status;
        std::string message;
    } cases[] = {
        {"huge.pdf", kBeyondLimits, "media box of page 2 is too large for the viewer, whose numbers end at 32767 pt"},
        {"short.pdf", kDamaged, "cannot read the boxes of page 4: cannot find page 4"},
        {"flat.pdf", kDamaged, "page 2 has a media box of no area, [100 100 100 500]: no reader shows anything of it"},
    };
    for (const auto& c : cases) {
        const std::set<std::string> files = listing();
        const Result listed = vorn({path(c.file)});
        const Result picked = vorn({path(c.file), "--pick", "CropPage"});
        // Nothing is picked here: drawing previews alone must end with the same status.
        const Result previewed = vorn({path(c.file), "--preview", path("page-%d.png")});
        EXPECT_EQ(previewed.status, c.status) << c.file << "\n" << previewed.err;
        EXPECT_EQ(listed.status, c.status) << c.file << "\n" << listed.err;
        EXPECT_EQ(picked.status, c.status) << c.file << "\n" << picked.err;
        // The wording is compared for the run that lists and the run that picks; for the preview
        // run only the status counts.
        for (const Result* r : {&listed, &picked}) {
            const std::size_t at = r->err.find(c.message);
            EXPECT_NE(at, std::string::npos) << c.file << "\n" << r->err;
            // The reason must not be wrapped a second time in the same words on its way up.
            EXPECT_EQ(r->err.find("cannot read the boxes of page 4: cannot read"), std::string::npos) << r->err;
        }
        EXPECT_NE(picked.err.find("nothing written"), std::string::npos) << picked.err;
        // In huge.pdf and flat.pdf page 3 comes after the page that failed, so finding it shows
        // that the listing went on.
        EXPECT_NE(listed.out.find("page 3: media [0 0 612 792]"), std::string::npos) << listed.out;
        // No output is left, and no preview either, although page 1 could have been drawn.
        EXPECT_EQ(listing(), files) << c.file;
    }
    // Pages that can be represented are served when they are the ones chosen.
    EXPECT_EQ(vorn({path("huge.pdf"), "-p", "1,3", "--pick", "CropPage", "-o", path("out.pdf")}).status, kSuccess);
    EXPECT_EQ(vorn({path("flat.pdf"), "-p", "1,3", "--pick", "CropPage", "-o", path("flat-out.pdf")}).status,
              kSuccess);
}

// Standard output: "-o -" is the PDF there, with the page lines beside the
// messages; a report that cannot be written after the PDF was says so.
TEST_F(VornCommand, StandardOutputTakesThePdfOrTheReport) {
    const std::string input = write("in.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)));
    // runProgram keeps the two streams apart, so a page line that strayed into the PDF would show.
    const Result piped = vorn({input, "--pick", "CropPage", "-o", "-"});
    EXPECT_EQ(piped.status, kSuccess) << piped.err;
    EXPECT_EQ(piped.out.rfind("%PDF-", 0), 0u);
    EXPECT_NE(piped.err.find("page 1: media [0 0 612 792], crop [0 0 612 792] -> [63 63 549 729]"),
              std::string::npos)
        << piped.err;
    // Saved byte for byte, so that pdfinfo can judge what came through the stream.
    std::ofstream(path("piped.pdf"), std::ios::binary) << piped.out;
    EXPECT_EQ(cropOf(path("piped.pdf"), 1), (Box{63, 63, 549, 729}));
    // Neither a file named "-" nor one with the default output name may appear.
    EXPECT_EQ(listing(), (std::set<std::string>{"in.pdf", "piped.pdf"}));

    // runProgram sends standard output to a file of its own, so this goes through the shell to
    // choose another target. Arguments are put in single quotes and must not contain one; the path
    // of err.txt is not quoted and must have no spaces.
    const auto full = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VORN_COMMAND);
        std::string command;
        for (const std::string& a : arguments) command += "'" + a + "' ";
        // Writing to /dev/full fails as it would on a full disk. Messages go to err.txt, which
        // each call starts afresh.
        const int status = std::system((command + ">/dev/full 2>" + path("err.txt")).c_str());
        return std::pair{WEXITSTATUS(status), fixtures::readFile(path("err.txt"))};
    };
    // The PDF goes to a file and only the report is lost. This has a status of its own, so a
    // caller can tell that the output is there, as the crop box below confirms.
    const auto [saved, savedErr] = full({input, "--pick", "CropPage", "-o", path("out.pdf")});
    EXPECT_EQ(saved, kReportUnwritten) << savedErr;
    EXPECT_NE(savedErr.find("the result was written, but the report could not be written"), std::string::npos);
    EXPECT_EQ(cropOf(path("out.pdf"), 1), (Box{63, 63, 549, 729}));
    const auto [listed, listedErr] = full({input});
    // Without a pick the list of boxes is the only result, so losing it counts as output that
    // cannot be written.
    EXPECT_EQ(listed, kCannotWrite) << listedErr;
}

// What comes from the document or its name never drives the terminal.
TEST_F(VornCommand, ControlCharactersDoNotReachTheTerminal) {
    // The name holds an escape sequence that clears the screen and the single byte 0x9b, which
    // some terminals take as the start of such a sequence.
    const std::string input = write("e\x1b[2Jvil\x9b.pdf", TestDocument().page(TestPage()));
    // The document has one page, so asking for page 9 gives an error message that carries the
    // file's name.
    const Result r = vorn({input, "-p", "9"});
    EXPECT_EQ(r.status, kPageOutOfRange);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
    // The bytes are spelled out as text instead of dropped, so the user can still tell which file
    // is meant.
    EXPECT_NE(r.err.find("e\\x1b[2Jvil\\x9b.pdf"), std::string::npos) << r.err;
}

// Boxes in the JSON report are the shortest decimals that read back as
// the viewer's values, as the PDF has them.
TEST_F(VornCommand, JsonBoxesAreShortDecimals) {
    const std::string input = write("a4.pdf", TestDocument().page(TestPage().media({0, 0, 595.273, 841.89})));
    const Result r = vorn({input, "--json"});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    // The comma here and the bracket below are part of the search, so not even a trailing zero may
    // follow the digits.
    EXPECT_NE(r.out.find("595.273,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("841.89]"), std::string::npos) << r.out;
    // Held with 16 binary digits after the point, 595.273 becomes about 595.272995. These digits
    // would show such a value written out in full.
    EXPECT_EQ(r.out.find("595.2729"), std::string::npos) << r.out;
}

// Two runs that change one file take turns: the second waits for the
// first's lock on the input, or with --no-wait fails at once.
TEST_F(VornCommand, InPlaceRunsTakeTurns) {
    const std::string input = write("shared.pdf", TestDocument().page(TestPage().fill(72, 72, 468, 648)));
    const std::string before = fixtures::readFile(input);
    // A lock taken with flock belongs to the open file, not to the process. The command opens the
    // input itself and so competes with this lock; O_CLOEXEC keeps it from inheriting the
    // descriptor that holds it.
    const int held = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Result refused = vorn({input, "--pick", "CropPage", "--in-place", "--no-wait"});
    EXPECT_EQ(refused.status, kLocked) << refused.err;
    EXPECT_NE(refused.err.find("locked"), std::string::npos) << refused.err;
    EXPECT_EQ(fixtures::readFile(input), before);

    // A second process is needed because vorn returns only when the command has ended, and this
    // run cannot end while the lock is held. The child has its own process id, so its capture
    // files do not clash with the parent's.
    const pid_t waiting = ::fork();
    // The child has to close its copy of the descriptor: otherwise the lock would outlive the
    // parent's close, and the command would wait for it without end. It leaves through _exit,
    // handing on the command's status, so it does not carry on with the parent's tests.
    if (waiting == 0) {
        ::close(held);  // the lock stays with the parent's descriptor
        const Result r = vorn({input, "--pick", "CropPage", "--in-place"});
        ::_exit(r.status);
    }
    ::usleep(300 * 1000);
    int status = 0;
    // With WNOHANG a result of 0 means that the child is still running.
    EXPECT_EQ(::waitpid(waiting, &status, WNOHANG), 0) << "did not wait for the lock";
    EXPECT_EQ(fixtures::readFile(input), before);
    ::close(held);
    // Closing the parent's descriptor has released the lock, so this wait ends once the second run
    // has had its turn.
    ASSERT_EQ(::waitpid(waiting, &status, 0), waiting);
    EXPECT_EQ(WEXITSTATUS(status), kSuccess);
    EXPECT_EQ(cropOf(input, 1), (Box{63, 63, 549, 729}));
}

// The README's table of exit statuses is the one --help prints: the same
// rows, in the same order, with the same words (less the markdown).
TEST(ExitStatuses, ReadmeTableIsTheOneTheCommandHas) {
    // The README is read from the source tree, whose path is built into the test, so the working
    // folder does not matter.
    std::istringstream readme(fixtures::readFile(VORN_SOURCE_DIR "/README.md"));
    // The first cell must be a number, which leaves out the table's heading and the line of
    // dashes. The whole README is searched, so another table whose rows begin with a number would
    // be taken in too.
    const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
    std::vector<std::pair<int, std::string>> rows;
    for (std::string line; std::getline(readme, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        std::string meaning = m[2];
        // The code marks are the only markdown taken out; any other would make the row differ from
        // the command's text.
        std::erase(meaning, '`');
        rows.emplace_back(std::stoi(m[1]), meaning);
    }
    // Both lists are compared whole, so a row that is missing, added, moved or reworded on either
    // side fails the test.
    std::vector<std::pair<int, std::string>> expected;
    for (const ExitStatusDescription& entry : kExitStatuses) expected.emplace_back(entry.status, entry.meaning);
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace vorn::app
