// The vorn command over many files and the habits of a command-line
// program: outputs for each file, one damaged among them, standard input
// through a pipe, JSON Lines, page selections from the end, odd and even,
// --quiet and --dry-run, option errors in the program's words, the man
// page and the bash completion.
#include "tests/app/cli_fixtures.h"

namespace vorn::app {
namespace {

class VornFiles : public VornCommand {
protected:
    // A one-page document whose auto-crop gives [63 63 549 729].
    std::string letter(const std::string& name) {
        return write(name, TestDocument().page(TestPage().fill(72, 72, 468, 648)));
    }
};

const Box kCropped{63, 63, 549, 729};

// JSON Lines: every line one whole document.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> documents;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) documents.push_back(nlohmann::json::parse(line, nullptr, false));
    return documents;
}

// A damaged file and a file that is not a PDF among good ones: the good
// ones are written, each to its own output, whether the files run in one
// process or several; the status is that of the first failure in the order
// given; the JSON report is one line a file, in that order.
TEST_F(VornFiles, OneFileFailsAndTheOthersAreWritten) {
    const std::string a = letter("a.pdf");
    const std::string b = write("b.pdf", TestDocument().page(TestPage().fill(100, 50, 400, 650)).page(TestPage()));
    const std::string c = letter("c.pdf");
    fixtures::writeNotPdf(path("text.pdf"));
    const std::string ruined = write("ruined.pdf", TestDocument().damaged(fixtures::Damage::kBeyondRepair));
    for (const char* jobs : {"1", "3", "8"}) {
        for (const char* name : {"a-cropped.pdf", "b-cropped.pdf", "c-cropped.pdf"}) fs::remove(path(name));
        const Result r = vorn({a, path("text.pdf"), b, ruined, c, "--pick", "CropPage", "-j", jobs, "--json"});
        EXPECT_EQ(r.status, kNotPdf) << jobs << "\n" << r.err;
        EXPECT_EQ(cropOf(path("a-cropped.pdf"), 1), kCropped) << jobs;
        EXPECT_EQ(cropOf(path("b-cropped.pdf"), 1), (Box{90, 36, 522, 711})) << jobs;
        EXPECT_EQ(cropOf(path("b-cropped.pdf"), 2), (Box{0, 0, 612, 792})) << jobs;
        EXPECT_EQ(cropOf(path("c-cropped.pdf"), 1), kCropped) << jobs;
        EXPECT_FALSE(fs::exists(path("text-cropped.pdf")) || fs::exists(path("ruined-cropped.pdf"))) << jobs;
        EXPECT_NE(r.err.find("text.pdf is not a PDF file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ruined.pdf is damaged beyond repair"), std::string::npos) << r.err;
        // Messages in the order of the files, as if run one after another.
        EXPECT_LT(r.err.find("wrote " + path("a-cropped.pdf")), r.err.find("text.pdf is not")) << r.err;
        EXPECT_LT(r.err.find("ruined.pdf is damaged"), r.err.find("wrote " + path("c-cropped.pdf"))) << r.err;
        const std::vector<nlohmann::json> documents = jsonLines(r.out);
        ASSERT_EQ(documents.size(), 5u) << r.out;
        const std::string order[] = {a, path("text.pdf"), b, ruined, c};
        const bool failed[] = {false, true, false, true, false};
        for (std::size_t k = 0; k < 5; ++k) {
            ASSERT_FALSE(documents[k].is_discarded()) << r.out;
            EXPECT_EQ(documents[k]["file"], order[k]) << jobs;
            EXPECT_EQ(documents[k]["failed"], failed[k]) << order[k];
        }
        EXPECT_EQ(documents[2]["pages"].size(), 2u);
        EXPECT_EQ(documents[2]["output"], path("b-cropped.pdf"));
    }
    // Two failures of their own kinds: the first given is the status.
    EXPECT_EQ(vorn({a, ruined, path("text.pdf"), "--pick", "CropPage"}).status, kDamaged);
    EXPECT_EQ(vorn({a, c}).status, kSuccess);
}

// -o DIR/ takes each file under its own name; what would write two files
// to one place, or one file over another input, is refused before any
// file is opened, and says so plainly.
TEST_F(VornFiles, OutputsOfManyFiles) {
    const std::string a = letter("a.pdf");
    const std::string b = letter("b.pdf");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "other");
    const std::string otherA = letter("other/a.pdf");
    const Result r = vorn({a, b, "--pick", "CropPage", "-o", path("out") + "/"});
    ASSERT_EQ(r.status, kSuccess) << r.err;
    EXPECT_EQ(cropOf(path("out/a.pdf"), 1), kCropped);
    EXPECT_EQ(cropOf(path("out/b.pdf"), 1), kCropped);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const std::string bCropped = letter("b-cropped.pdf");

    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"one output file", {a, b, "--pick", "CropPage", "-o", path("one.pdf")}, "names one file, but 2 files"},
        {"a folder without its slash", {a, b, "--pick", "CropPage", "-o", path("out")}, "-o " + path("out") + "/"},
        {"standard output", {a, b, "--pick", "CropPage", "-o", "-"}, "names one file"},
        {"two files of one name into a folder",
         {a, otherA, "--pick", "CropPage", "-o", path("out") + "/"},
         "would both be written to " + path("out") + "/a.pdf"},
        {"one file twice", {a, a, "--pick", "CropPage"}, "would both be written"},
        {"an output that is another input", {b, bCropped, "--pick", "CropPage"}, "is also an input"},
        {"previews of many files", {a, b, "--preview", path("p.png")}, "--preview draws pages of one file"},
        {"standard input with other files", {a, "-"}, "must be the only input"},
    };
    const std::set<std::string> before = listing();
    for (const auto& c : cases) {
        const Result refused = vorn(c.arguments);
        EXPECT_EQ(refused.status, kUsage) << c.what << "\n" << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.what << "\n" << refused.err;
        EXPECT_EQ(listing(), before) << c.what;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << c.what;
    }
    // Asked for JSON, each file still gets its document, which says why.
    const Result json = vorn({a, b, "--pick", "CropPage", "-o", path("one.pdf"), "--json"});
    const std::vector<nlohmann::json> documents = jsonLines(json.out);
    ASSERT_EQ(documents.size(), 2u) << json.out;
    EXPECT_EQ(documents[1]["file"], b);
    EXPECT_NE(documents[1]["error"].get<std::string>().find("names one file"), std::string::npos);
    // In place, each file is its own output.
    const std::string before1 = fixtures::readFile(a);
    ASSERT_EQ(vorn({a, b, "--pick", "CropPage", "--in-place"}).status, kSuccess);
    EXPECT_EQ(cropOf(a, 1), kCropped);
    EXPECT_EQ(cropOf(b, 1), kCropped);
    EXPECT_EQ(fixtures::readFile(a).compare(0, before1.size(), before1), 0) << "the input's bytes stay first";
}

// "-" reads the PDF from a pipe; its output must be named, a file or
// standard output; messages call it standard input; nothing is left in
// TMPDIR.
TEST_F(VornFiles, StandardInputThroughAPipe) {
    const std::string input = letter("in.pdf");
    fs::create_directories(dir / "tmp");
    const std::string tmp = "TMPDIR=" + path("tmp");
    const auto piped = [&](const std::string& from, const std::string& arguments) {
        return runProgram({"bash", "-c", "cat '" + from + "' | '" VORN_COMMAND "' - " + arguments}, {tmp});
    };
    const Result toFile = piped(input, "--pick CropPage -o '" + path("out.pdf") + "'");
    ASSERT_EQ(toFile.status, kSuccess) << toFile.err;
    EXPECT_EQ(cropOf(path("out.pdf"), 1), kCropped);
    EXPECT_EQ(fixtures::readFile(path("out.pdf")).compare(0, fixtures::readFile(input).size(),
                                                           fixtures::readFile(input)),
              0);
    const Result toStandardOutput = piped(input, "--pick CropPage -o -");
    ASSERT_EQ(toStandardOutput.status, kSuccess) << toStandardOutput.err;
    EXPECT_EQ(toStandardOutput.out.rfind("%PDF-", 0), 0u);
    std::ofstream(path("piped.pdf"), std::ios::binary) << toStandardOutput.out;
    EXPECT_EQ(cropOf(path("piped.pdf"), 1), kCropped);
    const Result listed = piped(input, "--json");
    ASSERT_EQ(listed.status, kSuccess) << listed.err;
    const nlohmann::json report = nlohmann::json::parse(listed.out);
    EXPECT_EQ(report["file"], "-");
    EXPECT_EQ(report["pages"][0]["mediaBox"], nlohmann::json::parse("[0, 0, 612, 792]"));

    fixtures::writeNotPdf(path("text.pdf"));
    const struct {
        const char* what;
        std::string from, arguments;
        int status;
        std::string message;
    } cases[] = {
        {"no output named", input, "--pick CropPage", kUsage, "needs its output named"},
        {"in place", input, "--pick CropPage --in-place", kUsage, "--in-place cannot write over standard input"},
        {"the password too", input, "--password-file -", kUsage, "both the PDF and its password"},
        {"not a PDF", path("text.pdf"), "", kNotPdf, "standard input is not a PDF file"},
        {"nothing", "/dev/null", "", kNotPdf, "standard input is not a PDF file"},
    };
    for (const auto& c : cases) {
        const Result r = piped(c.from, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err.find(path("tmp")), std::string::npos) << c.what << "\n" << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Selections from the end, odd and even, as the command reads them; one
// that selects no page of a file fails it.
TEST_F(VornFiles, PageSelectionsFromTheEnd) {
    TestDocument layout;
    for (int k = 0; k < 5; ++k) layout.page(TestPage().fill(72, 72, 468, 648));
    const std::string input = write("five.pdf", layout);
    const struct {
        const char* pages;
        std::vector<int> cropped;  // from 1
    } cases[] = {{"z", {5}}, {"r2", {4}}, {"odd", {1, 3, 5}}, {"even", {2, 4}}, {"r3-z", {3, 4, 5}}, {"1,even", {1, 2, 4}}};
    for (const auto& c : cases) {
        const Result r = vorn({input, "-p", c.pages, "--pick", "CropPage", "-o", path("out.pdf")});
        ASSERT_EQ(r.status, kSuccess) << c.pages << "\n" << r.err;
        for (int page = 1; page <= 5; ++page) {
            const bool cropped = std::find(c.cropped.begin(), c.cropped.end(), page) != c.cropped.end();
            EXPECT_EQ(cropOf(path("out.pdf"), page), (cropped ? kCropped : Box{0, 0, 612, 792}))
                << c.pages << " page " << page;
        }
    }
    const std::string one = letter("one.pdf");
    const Result none = vorn({one, "-p", "even", "--pick", "CropPage"});
    EXPECT_EQ(none.status, kPageOutOfRange);
    EXPECT_NE(none.err.find("selects no page of " + one), std::string::npos) << none.err;
    const Result beyond = vorn({input, "-p", "r6"});
    EXPECT_EQ(beyond.status, kPageOutOfRange);
    EXPECT_NE(beyond.err.find("page r6 is out of range"), std::string::npos) << beyond.err;
}

// --quiet says only what goes wrong; --dry-run does everything but the
// write: the same report, the previews, the output named and not written.
TEST_F(VornFiles, QuietAndDryRuns) {
    const std::string input = letter("in.pdf");
    const Result quiet = vorn({input, "--pick", "CropPage", "-q"});
    EXPECT_EQ(quiet.status, kSuccess);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(cropOf(path("in-cropped.pdf"), 1), kCropped);
    const Result quietFailure = vorn({input, "-p", "4", "--quiet"});
    EXPECT_EQ(quietFailure.status, kPageOutOfRange);
    EXPECT_NE(quietFailure.err.find("page 4 is out of range"), std::string::npos);
    fs::remove(path("in-cropped.pdf"));

    const std::set<std::string> before = listing();
    const Result real = vorn({input, "--pick", "CropPage", "-o", path("out.pdf"), "--json"});
    fs::remove(path("out.pdf"));
    const Result dry =
        vorn({input, "--pick", "CropPage", "-o", path("out.pdf"), "--json", "--dry-run", "--preview", path("p.png")});
    ASSERT_EQ(dry.status, kSuccess) << dry.err;
    std::set<std::string> expected = before;
    expected.insert("p.png");
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(fixtures::readFile(path("p.png")).substr(1, 3), "PNG");
    const nlohmann::json was = nlohmann::json::parse(real.out), is = nlohmann::json::parse(dry.out);
    EXPECT_EQ(is["pages"], was["pages"]);
    EXPECT_EQ(is["output"], path("out.pdf"));
    EXPECT_TRUE(is["saved"].is_null());
    EXPECT_EQ(is["dryRun"], true);
    EXPECT_FALSE(was.contains("dryRun"));
    EXPECT_NE(dry.err.find("would write " + path("out.pdf")), std::string::npos) << dry.err;
    // Its checks are the real run's.
    EXPECT_EQ(vorn({input, "--pick", "CropPage", "--dry-run", "-o", path("no/dir/out.pdf")}).status, kCannotWrite);
    EXPECT_EQ(vorn({input, "--pick", "CropPage", "--dry-run", "-o", input}).status, kOutputIsInput);
}

// Every option error is said in the program's own words, never the
// option library's.
TEST_F(VornFiles, OptionErrorsInTheProgramsWords) {
    const std::string input = letter("in.pdf");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "vorn: no PDF file named"},
        {{input, "--crop"}, "vorn: unknown option --crop"},
        {{input, "-p"}, "vorn: --page needs a value"},
        {{input, "--pick"}, "vorn: --pick needs a value"},
        {{input, "-j", "0"}, "vorn: --jobs needs a whole number from 1 to 64, not \"0\""},
        {{input, "-j", "many"}, "vorn: --jobs needs a whole number from 1 to 64, not \"many\""},
        {{input, "-j", "2", "-j", "3"}, "vorn: --jobs takes one value"},
        {{"view"}, "vorn view: no PDF file named"},
        {{"view", input, input}, "vorn view: one file at a time: " + input + " is one too many"},
        {{"view", input, "--port", "70000"}, "vorn view: --port needs a whole number from 1 to 65535"},
        {{"view", input, "--bogus"}, "vorn view: unknown option --bogus"},
    };
    for (const auto& c : cases) {
        const Result r = vorn(c.arguments);
        EXPECT_EQ(r.status, kUsage) << c.message << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        for (const char* theirs : {"following argument", "not expected", "is required", "Expected", "required but",
                                   "Could not convert", "not in range", "Value ", "INT", "TEXT", "REQUIRED", "At Most",
                                   "Should be", "missing"})
            EXPECT_EQ(r.err.find(theirs), std::string::npos) << theirs << " in\n" << r.err;
    }
    // Asked for JSON, a command line that cannot be read still gives one document, on one line.
    const Result json = vorn({input, "--json", "-j", "0"});
    const std::vector<nlohmann::json> documents = jsonLines(json.out);
    ASSERT_EQ(documents.size(), 1u) << json.out;
    EXPECT_EQ(documents[0]["error"], "--jobs needs a whole number from 1 to 64, not \"0\"");
}

// The man page renders without a warning at 80 columns, names this
// version, and lists the exit statuses the command has, word for word.
TEST(ManPage, RendersCleanlyAndListsTheExitStatuses) {
    const std::string page = VORN_SOURCE_DIR "/docs/vorn.1";
    const Result shown = runProgram({"man", "--warnings", "-l", page}, {"MANWIDTH=80", "MANPAGER=cat", "LANG=C.UTF-8"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find("vorn - crop the pages of PDF files"), std::string::npos) << shown.out;
    std::istringstream lines(fixtures::readFile(page));
    std::vector<std::pair<int, std::string>> statuses;
    bool inStatuses = false;
    for (std::string line, previous; std::getline(lines, line); previous = line) {
        if (line.rfind(".SH", 0) == 0) inStatuses = line == ".SH EXIT STATUS";
        std::smatch m;
        if (!inStatuses || !std::regex_match(previous, m, std::regex(R"(\.B (\d+))"))) continue;
        std::string meaning = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        statuses.emplace_back(std::stoi(m[1]), meaning);
    }
    std::vector<std::pair<int, std::string>> expected;
    for (const ExitStatusDescription& entry : kExitStatuses) expected.emplace_back(entry.status, entry.meaning);
    EXPECT_EQ(statuses, expected);
    const std::string version = vorn({"--version"}).out;
    EXPECT_NE(fixtures::readFile(page).find(".TH VORN 1 2027-01-02 \"" + version.substr(0, version.size() - 1) + "\""),
              std::string::npos)
        << version;
}

// The bash completion loads in a bash without the bash-completion
// package, offers every option of both commands' help and no other, the
// values of --page and --pick, and PDF files and folders for the inputs.
TEST_F(VornFiles, BashCompletion) {
    for (const char* name : {"a.pdf", "B.PDF", "notes.txt", "p.png", "two words.pdf"}) std::ofstream(path(name)) << "x";
    fs::create_directories(dir / "sub");
    const auto complete = [&](const std::vector<std::string>& words) {
        std::string line;
        for (const std::string& word : words) line += " '" + word + "'";
        const Result r = runProgram({"bash", "--norc", "--noprofile", "-c",
                                     "cd '" + dir.string() + "' && source '" VORN_SOURCE_DIR
                                     "/docs/vorn.bash' && COMP_WORDS=(" + line + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _vorn && printf '%s\\n' \"${COMPREPLY[@]}\""});
        EXPECT_EQ(r.err, "") << line;
        std::set<std::string> offered;
        std::istringstream lines(r.out);
        for (std::string entry; std::getline(lines, entry);)
            if (!entry.empty()) offered.insert(entry);
        return offered;
    };
    using Set = std::set<std::string>;
    EXPECT_EQ(complete({"vorn", "--dr"}), (Set{"--dry-run"}));
    EXPECT_EQ(complete({"vorn", "--p"}), (Set{"--page", "--pick", "--preview", "--plug-ins", "--password-file"}));
    EXPECT_EQ(complete({"vorn", "view", "--p"}), (Set{"--port", "--plug-ins", "--password-file"}));
    EXPECT_EQ(complete({"vorn", ""}), (Set{"a.pdf", "B.PDF", "two words.pdf", "sub", "view"}));
    EXPECT_EQ(complete({"vorn", "a.pdf", "t"}), (Set{"two words.pdf"}));
    EXPECT_EQ(complete({"vorn", "a.pdf", "--preview", ""}), (Set{"p.png", "sub"}));
    EXPECT_EQ(complete({"vorn", "-p", "e"}), (Set{"even"}));
    EXPECT_EQ(complete({"vorn", "--pick", "Ext"}), (Set{"ExtendPageLeft", "ExtendPageRight"}));
    // The options are those the help lists.
    const std::regex option(R"((?:^|[ ,])(--?[a-z][a-z-]*))");
    for (const std::vector<std::string>& command : {std::vector<std::string>{"vorn"}, {"vorn", "view"}}) {
        std::vector<std::string> help = command;
        help.erase(help.begin());
        help.push_back("--help");
        const std::string text = vorn(help).out;
        Set listed;
        std::istringstream lines(text.substr(text.find("\nOptions:"), text.find("\nExit status:") - text.find("\nOptions:")));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) != 0) continue;
            const std::string names = line.substr(0, line.find(' ', 2));
            for (auto it = std::sregex_iterator(names.begin(), names.end(), option); it != std::sregex_iterator(); ++it)
                listed.insert((*it)[1]);
        }
        std::vector<std::string> words = command;
        words.push_back("-");
        EXPECT_EQ(complete(words), listed) << text;
    }
}

// The command loads what it uses: its server speaks plain HTTP on
// loopback, so no TLS library and not Debian's cpp-httplib, which brings
// OpenSSL, zlib and brotli (brotli and zlib still come with MuPDF's
// FreeType and streams).
TEST(Linking, NoTlsForTheServer) {
    const Result loaded = runProgram({"ldd", VORN_COMMAND});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    for (const char* library : {"libssl", "libcrypto", "libcpp-httplib"})
        EXPECT_EQ(loaded.out.find(library), std::string::npos) << library << "\n" << loaded.out;
}

}  // namespace
}  // namespace vorn::app
